#pragma once
// UTF-8 (the pipe to the harness) <-> UTF-16 (the Windows API) for the rig's
// own tools. Invalid sequences become U+FFFD so a broken caption still shows.

#include <string>

namespace rigdriver {

std::wstring FromUtf8(const std::string& utf8);
std::string ToUtf8(const std::wstring& utf16);

}  // namespace rigdriver
