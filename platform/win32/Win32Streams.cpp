#include "platform/win32/Win32Streams.h"

#include <algorithm>

#include "platform/base/Exceptions.h"
#include "platform/win32/WideText.h"

namespace {

// ReadFile and WriteFile take 32-bit counts.
constexpr std::size_t kMaxTransfer = 0x40000000;

}  // namespace

TFileStream::TFileStream(const std::wstring& path, std::uint16_t mode) : file_(INVALID_HANDLE_VALUE) {
    if (mode == fmCreate) {
        file_ = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    if (file_ == INVALID_HANDLE_VALUE) throw EFCreateError(WideToUtf8(path));
}

TFileStream::~TFileStream() { CloseHandle(file_); }

std::size_t TFileStream::Read(void* buffer, std::size_t count) {
    auto* p = static_cast<std::uint8_t*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        DWORD got = 0;
        const DWORD ask = static_cast<DWORD>(std::min(count - done, kMaxTransfer));
        if (!ReadFile(file_, p + done, ask, &got, nullptr) || got == 0) break;
        done += got;
    }
    return done;
}

std::size_t TFileStream::Write(const void* buffer, std::size_t count) {
    const auto* p = static_cast<const std::uint8_t*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        DWORD put = 0;
        const DWORD ask = static_cast<DWORD>(std::min(count - done, kMaxTransfer));
        if (!WriteFile(file_, p + done, ask, &put, nullptr) || put == 0) break;
        done += put;
    }
    return done;
}

void TFileStream::FlushToDisk() {
    if (!FlushFileBuffers(file_)) throw EWriteError();
}

// A module's resources stay mapped for as long as the module is loaded, so
// there is nothing to release when the stream goes.
TResourceStream::TResourceStream(HINSTANCE instance, const std::wstring& name, const wchar_t* resourceType)
    : TResourceStream(FindModuleResource(instance, name, resourceType)) {}

TResourceStream::TResourceStream(ResourceBytes bytes) : TReadOnlyMemoryStream(bytes.data, bytes.size) {}
