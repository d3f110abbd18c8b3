#pragma once
// How TRegIniFile::ReadString turns one registry value into text. The rules
// live here, apart from the registry calls, and need no <windows.h>, so that
// the native tests can run them against values and faults that a real
// registry will not produce on demand.

#include <cstdint>
#include <optional>
#include <string>

// Registry value types, as the registry numbers them.
struct RegistryValueType {
    static constexpr std::uint32_t String = 1;        // REG_SZ
    static constexpr std::uint32_t ExpandString = 2;  // REG_EXPAND_SZ
};

// One value as ReadString sees it: first asked about, then read.
class TRegistryValueSource {
public:
    struct Info {
        std::uint32_t type;
        std::uint32_t size;  // bytes of data
    };

    virtual ~TRegistryValueSource() = default;
    // The value's type and data size, or nothing when the value does not exist.
    virtual std::optional<Info> Query() = 0;
    // Reads the data into buffer, which holds capacity bytes. On success sets
    // type and size (the bytes delivered) and returns true; false when the
    // read fails, for whatever reason (the value changed in between, say).
    virtual bool Read(std::uint8_t* buffer, std::uint32_t capacity, std::uint32_t& type,
                      std::uint32_t& size) = 0;
};

// The text of the value named ident (UTF-8, for messages), or defaultValue
// when it does not exist. Data of 0 bytes gives "" whatever its type. String
// and expandable string data (UTF-16LE) gives the text up to the first NUL
// and at most the stored size: nothing is expanded or trimmed, a missing
// terminating NUL is fine, and an odd last byte, which holds no whole code
// unit, is left out.
// Throws ERegistryException::InvalidType(ident) for any other type and
// ERegistryException::ReadFailed(ident) when the read fails after the value
// was found.
std::u16string ReadRegistryText(TRegistryValueSource& value, const std::u16string& defaultValue,
                                const std::string& ident);
