#include "platform/win32/Win32Error.h"

#include "platform/win32/WideText.h"

namespace {

std::string SystemErrorText(DWORD code) {
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = length != 0 && buffer ? std::wstring(buffer, length) : std::wstring();
    if (buffer) LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) {
        text.pop_back();
    }
    return WideToUtf8(text);
}

}  // namespace

std::string SystemErrorCause(DWORD code) {
    const std::string text = SystemErrorText(code);
    return "エラー " + std::to_string(code) + (text.empty() ? "" : ": " + text);
}

namespace {

std::string Describe(const char* function, DWORD code) {
    return WithCause(std::string(function) + " が失敗しました", SystemErrorCause(code));
}

}  // namespace

EWin32Error::EWin32Error(const char* function, DWORD code)
    : Exception(Describe(function, code)) {}
