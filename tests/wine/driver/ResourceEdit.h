#pragma once
// Edits the resources of a copy of a program, so the tests can make variants
// of SETUP.EXE (a damaged form description, a missing or truncated payload)
// from the real build instead of building them separately.

#include <string>
#include <vector>

#include "tests/wine/driver/Json.h"

namespace rigdriver {

// Resource types are written as RCDATA, ICON, GROUP_ICON, MANIFEST, a
// number ("10", "#10") or a name; resource names as a name or "#number".

// All resources of `file`: [{"type":..., "name":..., "lang": N, "size": N}].
Json ListResources(const std::wstring& file);

// The bytes of one resource (its first language). Raises DriverError when
// the file has no such resource.
std::vector<unsigned char> ReadResource(const std::wstring& file, const std::string& type,
                                        const std::string& name);

// Replaces the resource in every language it has, or adds it (neutral
// language) when it is missing.
void WriteResource(const std::wstring& file, const std::string& type, const std::string& name,
                   const std::vector<unsigned char>& data);

// Writes the resource in that language alone (replacing it there, or adding
// it), and leaves its other languages as they are.
void WriteResourceLanguage(const std::wstring& file, const std::string& type, const std::string& name,
                           unsigned short language, const std::vector<unsigned char>& data);

// Removes the resource in every language; raises DriverError when missing.
void DeleteResource(const std::wstring& file, const std::string& type, const std::string& name);

}  // namespace rigdriver
