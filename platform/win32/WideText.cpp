#include "platform/win32/WideText.h"

#include "platform/base/Text.h"

static_assert(sizeof(wchar_t) == sizeof(char16_t), "the Windows layer needs a 16-bit wchar_t");

std::wstring ToWide(const std::u16string& utf16) { return std::wstring(utf16.begin(), utf16.end()); }
std::u16string FromWide(const std::wstring& wide) { return std::u16string(wide.begin(), wide.end()); }
std::wstring Utf8ToWide(const std::string& utf8) { return ToWide(Utf8ToUtf16(utf8)); }
std::string WideToUtf8(const std::wstring& wide) { return Utf16ToUtf8(FromWide(wide)); }
