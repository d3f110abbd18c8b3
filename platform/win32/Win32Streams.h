#pragma once
// The Windows program's byte streams: a file it creates and a resource of its
// own module. Paths and names are UTF-16 and reach the system through the W
// functions.

#include <cstdint>
#include <string>

#include "platform/base/Stream.h"
#include "platform/win32/ModuleResource.h"
#include "platform/win32/WinApi.h"

// The mode that creates a file, or empties it when it exists.
constexpr std::uint16_t fmCreate = 0xFFFF;

class TFileStream : public TStream {
public:
    // Creates path with read and write access, no sharing, CREATE_ALWAYS and
    // FILE_ATTRIBUTE_NORMAL. mode must be fmCreate. Raises EFCreateError
    // naming the path.
    TFileStream(const std::wstring& path, std::uint16_t mode);
    // Closes the file; it keeps everything written to it.
    ~TFileStream() override;

    std::size_t Read(void* buffer, std::size_t count) override;
    std::size_t Write(const void* buffer, std::size_t count) override;

    // Returns once everything written so far is on the disk
    // (FlushFileBuffers). Raises EWriteError when the system cannot do that.
    void FlushToDisk();

private:
    HANDLE file_;
};

class TResourceStream : public TReadOnlyMemoryStream {
public:
    // A read-only stream over exactly the bytes of resource name of type
    // resourceType (RT_RCDATA, say) in module instance, from its first byte.
    // Raises EResNotFound naming the resource when the module holds none.
    TResourceStream(HINSTANCE instance, const std::wstring& name, const wchar_t* resourceType);

private:
    explicit TResourceStream(ResourceBytes bytes);
};
