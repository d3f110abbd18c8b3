#pragma once
// The VERSIONINFO resource: its fixed file version and the strings of its
// first string table.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace pe {

struct VersionInfo {
    std::uint16_t fileVersion[4] = {0, 0, 0, 0};
    std::uint16_t productVersion[4] = {0, 0, 0, 0};
    // Keys and values in UTF-8: "FileDescription", "ProductName", ...
    std::map<std::string, std::string> strings;

    // "1.2.3.4".
    std::string FileVersionText() const;
    std::string ProductVersionText() const;
    // The string, or "" when there is none.
    std::string String(const std::string& key) const;
};

// Reads the bytes of a VERSIONINFO resource. Throws PeFormatError when they
// do not hold one.
VersionInfo ParseVersionInfo(const std::vector<std::uint8_t>& bytes);

}  // namespace pe
