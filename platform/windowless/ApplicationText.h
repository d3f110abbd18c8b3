#pragma once
// Texts the application object derives by rule: its title from the program
// file's name, and the text of the standard exception display. UTF-16, as the
// Windows layer shows them.

#include <string>
#include <string_view>

// The title for a program file: the part after the last backslash, cut before
// its first ".", with the ASCII letters after the first character lowered
// (other characters are kept as they are). "C:\Game\SETUP.EXE" gives "Setup".
std::u16string ApplicationTitleFromPath(std::u16string_view programPath);

// The text of the standard exception display for a message: the message with
// "." appended when it is not empty and its last character sorts after "."
// (every character outside ASCII does, as in the byte order of the program's
// double-byte code page, where such a character compares by its lead byte).
std::u16string ExceptionDisplayText(std::u16string_view message);
