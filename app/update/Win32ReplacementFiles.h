#pragma once
// The file system of a Windows machine as ReplaceWithPayload needs it: the
// payload is an RCDATA resource of the program's own module, files are
// reached through the W functions and, once created, through their handles.
//
// The updater may run elevated over a folder that others can write, so the
// temporary file is only ever a file that this run created (CREATE_NEW,
// checked by its handle), and every later step acts on that handle rather
// than on the name, which someone else may have changed meanwhile. The steps
// hold on Wine as well, where a symbolic link cannot be opened or deleted as
// a link: a name is cleared by renaming a file of ours over it, which
// replaces the link itself on both. On Windows nobody else may rename or
// delete the file while we hold it unshared; on Wine a program outside it
// can, so before acting on the name the run checks that the name still leads
// to its file, which leaves only the moment between that check and the act.

#include <cstdint>

#include "platform/win32/WinApi.h"

#include "app/update/GameFileReplacement.h"

// The bytes of whatever file a handle variable holds at the time of a read.
class THeldFileBytes : public payload::PatchBase {
public:
    explicit THeldFileBytes(const HANDLE* file) : file_(file) {}
    void ReadAt(std::uint32_t offset, void* buffer, std::size_t count) override;

private:
    const HANDLE* file_;
};

class TWin32ReplacementFiles : public TReplacementFiles {
public:
    // Payloads are looked up in module.
    explicit TWin32ReplacementFiles(HINSTANCE module);
    ~TWin32ReplacementFiles() override;  // releases the held file
    TWin32ReplacementFiles(const TWin32ReplacementFiles&) = delete;
    TWin32ReplacementFiles& operator=(const TWin32ReplacementFiles&) = delete;

    THold HoldInstalled(const std::wstring& path) override;
    void ReleaseInstalled() noexcept override;
    payload::PatchBase& HeldBytes() override;
    std::uint64_t HeldSize() override;
    std::uint64_t Milliseconds() override;
    void Pause(unsigned milliseconds) override;
    std::unique_ptr<TStream> OpenPayload(const std::wstring& name) override;
    std::unique_ptr<TNewFile> CreateNew(const std::wstring& path) override;

private:
    HINSTANCE module_;
    HANDLE installed_ = INVALID_HANDLE_VALUE;
    THeldFileBytes heldBytes_{&installed_};
};
