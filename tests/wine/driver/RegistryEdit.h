#pragma once
// Raw registry access for preparing cases: any value type and any byte
// string (odd lengths, no terminating NUL), through the W functions so that
// names and paths round-trip whatever the locale.

#include <string>
#include <vector>

#include "tests/wine/driver/Json.h"

namespace rigdriver {

// `path` is "HKCU\\..." or "HKLM\\..."; `type` is REG_SZ, REG_EXPAND_SZ,
// REG_BINARY, REG_DWORD, REG_MULTI_SZ, REG_NONE or a number. The key is
// created when missing. Raises DriverError on failure.
void RegistrySet(const std::string& path, const std::string& name, const std::string& type,
                 const std::vector<unsigned char>& data);

// Deletes the value `name`, or the key with all its subkeys when `name` is
// empty. Missing keys and values count as deleted.
void RegistryDelete(const std::string& path, const std::string& name, bool wholeKey);

// {"exists": false} or {"exists": true, "type": N, "hex": "..."}, or for a
// key: {"exists": true, "values": [...names]} when `name` is empty and
// `wholeKey` is set.
Json RegistryGet(const std::string& path, const std::string& name, bool wholeKey);

// Replaces the DACL of an existing key by the one in `sddl` ("D:P(A;;KR;;;WD)":
// everyone may read; "D:P": nobody may do anything). The key's owner keeps
// the right to change it again, and RegistryDelete gives every key it
// deletes full access first.
void RegistrySetAccess(const std::string& path, const std::string& sddl);

// Hex text ("00ff...") to bytes and back.
std::vector<unsigned char> FromHex(const std::string& hex);
std::string ToHex(const unsigned char* data, size_t size);

}  // namespace rigdriver
