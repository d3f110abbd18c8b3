#pragma once
// Text conversion between the UTF-8 of messages and the UTF-16 of the Windows
// API. Invalid input is replaced with U+FFFD rather than dropped, so a damaged
// path still shows up recognisably in an error message.

#include <string>

std::u16string Utf8ToUtf16(const std::string& utf8);
std::string Utf16ToUtf8(const std::u16string& utf16);
