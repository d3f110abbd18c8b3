#pragma once
// The patch kind's side of pack, unpack and info (payload/PatchFormat.h):
// like the other commands, each returns normally on success and throws
// ToolFailure naming the file concerned otherwise; OUT is then left as it was.

#include <cstdint>
#include <string>

#include "payload/PayloadError.h"
#include "tools/paypack/commands/Invocation.h"
#include "tools/paypack/io/InputFile.h"

namespace paypack {

// pack --base OLD.EXE NEW.EXE: writes to OUT the patch that takes OLD.EXE
// (bases[0]) to NEW.EXE (inputs[0]).
void PackPatchCommand(const Invocation& line);

// unpack --base OLD.EXE PATCH: applies the patch PATCH (inputs[0]) to
// OLD.EXE as the updater does and writes the target to OUT, after checking
// that OLD.EXE is the patch's base (size and CRC-32) and, as it goes, that
// the target has the size and CRC-32 the patch says.
void UnpackPatchCommand(const Invocation& line);

// info on a patch whose first 16 bytes (first) in has already given: prints
// what the patch header says and checks its payload with the updater's
// decoder.
void PatchInfo(InputFile& in, const std::uint8_t* first, std::size_t firstSize);

// What applying a patch found wrong, in paypack's words: "damaged patch ...".
std::string DescribePatchDamage(const EPayloadError& e);

// "a patch (its base: 17408 bytes, CRC-32 0x1234abcd)" from the first bytes
// of a patch, for the message that asks for --base.
std::string PatchBaseText(const std::uint8_t* raw);

}  // namespace paypack
