#pragma once
// The file system of a Windows machine as ReplaceWithPayload needs it: the
// payload is an RCDATA resource of the program's own module, files are
// reached through the W functions.

#include "platform/win32/WinApi.h"

#include "app/update/GameFileReplacement.h"

class TWin32ReplacementFiles : public TReplacementFiles {
public:
    // Payloads are looked up in module.
    explicit TWin32ReplacementFiles(HINSTANCE module);
    ~TWin32ReplacementFiles() override;  // releases the held file
    TWin32ReplacementFiles(const TWin32ReplacementFiles&) = delete;
    TWin32ReplacementFiles& operator=(const TWin32ReplacementFiles&) = delete;

    bool HoldInstalled(const std::wstring& path) override;
    void ReleaseInstalled() noexcept override;
    std::unique_ptr<TStream> OpenPayload(const std::wstring& name) override;
    std::unique_ptr<TNewFile> CreateNew(const std::wstring& path) override;
    void Remove(const std::wstring& path) noexcept override;
    void RenameOver(const std::wstring& from, const std::wstring& to) override;

private:
    HINSTANCE module_;
    HANDLE installed_ = INVALID_HANDLE_VALUE;
};
