#pragma once
// Conversions between the UTF-8 of messages and form descriptions and the
// UTF-16 std::wstring of the Windows API (wchar_t is 16 bits wide there).

#include <string>

std::wstring Utf8ToWide(const std::string& utf8);
std::string WideToUtf8(const std::wstring& wide);
std::wstring ToWide(const std::u16string& utf16);
std::u16string FromWide(const std::wstring& wide);
