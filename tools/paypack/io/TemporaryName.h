#pragma once
// The name of the temporary file that OUT is written to before it takes
// OUT's place, shared by the POSIX and the Windows OutputFile.

#include <random>
#include <string>

namespace paypack {

// "." + as much of name as fits + ".paypack-" + random letters, within
// nameMax bytes (the longest name the folder takes), so that any OUT the
// folder can hold gets a temporary file beside it. The cut falls between
// UTF-8 characters.
std::string TemporaryName(const std::string& name, long nameMax, std::mt19937_64& random);

}  // namespace paypack
