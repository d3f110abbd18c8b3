#pragma once
// The Windows program's byte streams: a file it has open and a resource of
// its own module. Names are UTF-16 and reach the system through the W
// functions.

#include <string>

#include "platform/base/Stream.h"
#include "platform/win32/ModuleResource.h"
#include "platform/win32/WinApi.h"

// A stream over an open file handle that someone else owns and closes.
class THandleStream : public TStream {
public:
    explicit THandleStream(HANDLE handle) : handle_(handle) {}

    // Fewer bytes than asked for only at the end of the file.
    std::size_t Read(void* buffer, std::size_t count) override;
    // Raises EWriteError with the system's reason when the system refuses
    // the write.
    std::size_t Write(const void* buffer, std::size_t count) override;

    // Returns once everything written so far is on the disk
    // (FlushFileBuffers). Raises EWriteError with the system's reason.
    void FlushToDisk();

private:
    HANDLE handle_;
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
