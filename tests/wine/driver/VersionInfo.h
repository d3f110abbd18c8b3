#pragma once
// The version information of a program file as Windows's version functions
// read it (what Explorer's properties show).

#include <string>

#include "tests/wine/driver/Json.h"

namespace rigdriver {

// {"file_version": "1.0.0.0", "product_version": ..., "strings": {key: value}}
// for the keys of the first translation the file lists. Throws DriverError
// when the file has none.
Json ReadVersionInfo(const std::wstring& file);

}  // namespace rigdriver
