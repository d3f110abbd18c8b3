#include "platform/win32/Win32Streams.h"

#include <algorithm>

#include "platform/base/Exceptions.h"
#include "platform/win32/Win32Error.h"

namespace {

// ReadFile and WriteFile take 32-bit counts.
constexpr std::size_t MaxTransfer = 0x40000000;

}  // namespace

std::size_t THandleStream::Read(void* buffer, std::size_t count) {
    auto* p = static_cast<std::uint8_t*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        DWORD got = 0;
        const DWORD ask = static_cast<DWORD>(std::min(count - done, MaxTransfer));
        if (!ReadFile(handle_, p + done, ask, &got, nullptr) || got == 0) break;
        done += got;
    }
    return done;
}

std::size_t THandleStream::Write(const void* buffer, std::size_t count) {
    const auto* p = static_cast<const std::uint8_t*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        DWORD put = 0;
        const DWORD ask = static_cast<DWORD>(std::min(count - done, MaxTransfer));
        if (!WriteFile(handle_, p + done, ask, &put, nullptr)) throw EWriteError(SystemErrorCause(GetLastError()));
        if (put == 0) break;
        done += put;
    }
    return done;
}

void THandleStream::FlushToDisk() {
    if (!FlushFileBuffers(handle_)) throw EWriteError(SystemErrorCause(GetLastError()));
}

// A module's resources stay mapped for as long as the module is loaded, so
// there is nothing to release when the stream goes.
TResourceStream::TResourceStream(HINSTANCE instance, const std::wstring& name, const wchar_t* resourceType)
    : TResourceStream(FindModuleResource(instance, name, resourceType)) {}

TResourceStream::TResourceStream(ResourceBytes bytes) : TReadOnlyMemoryStream(bytes.data, bytes.size) {}
