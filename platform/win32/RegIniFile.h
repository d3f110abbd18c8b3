#pragma once
// Sections and values under one key of the current user's registry, read the
// way an INI file is read: section = subkey, ident = value name.

#include <string>

#include "platform/win32/WinApi.h"

class TRegIniFile {
public:
    // Opens HKEY_CURRENT_USER\fileName with full access (KEY_ALL_ACCESS),
    // creating it, empty and non-volatile, when it is missing; when full
    // access is refused, opens it for reading. A failure is not reported:
    // every section then reads as missing. Nothing outside the key is ever
    // read.
    explicit TRegIniFile(const std::wstring& fileName);
    // Closes the key. Nothing is written or flushed.
    ~TRegIniFile();
    TRegIniFile(const TRegIniFile&) = delete;
    TRegIniFile& operator=(const TRegIniFile&) = delete;

    // The text of value ident in subkey section, opened for reading and
    // never created; defaultValue when the key or the section cannot be
    // opened or holds no such value. The rules for the data are those of ReadRegistryText
    // (RegistryText.h), whose ERegistryException it raises. The section is
    // closed again on every path.
    std::wstring ReadString(const std::wstring& section, const std::wstring& ident,
                            const std::wstring& defaultValue);

private:
    HKEY key_ = nullptr;
};
