#pragma once
// The commands of paypack, each run from a parsed command line, and the
// pieces they share.
//
// Each returns normally on success and throws ToolFailure, naming the file
// concerned, on any failure; an OUT file is then left as it was.

#include <cstdint>
#include <string>
#include <vector>

#include "payload/packer/Packer.h"
#include "platform/base/Exceptions.h"
#include "tools/paypack/commands/Invocation.h"
#include "tools/paypack/io/InputFile.h"
#include "tools/paypack/io/OutputFile.h"
#include "tools/paypack/messages/Messages.h"

namespace paypack {

// Packs the bytes of IN into a payload written to OUT.
void PackCommand(const Invocation& line);

// Expands the payload IN into OUT and checks that the output has the size
// the header states and its CRC-32. A file without paypack's magic is
// refused unless --foreign is given (its CRC-32 then goes unchecked).
void UnpackCommand(const Invocation& line);

// Prints what the payload IN holds to standard output, after checking that
// it is well formed and that its CRC-32 matches.
void InfoCommand(const Invocation& line);

// Packs bytes, read from in, at the line's level and on its threads, showing
// the progress through say. Throws ToolFailure naming in.
std::vector<std::uint8_t> PackInput(const InputFile& in, const InputBytes& bytes, const Invocation& line,
                                    Diagnostics& say);

// What the decoder found wrong with a payload, in paypack's words: "damaged
// payload at offset N: ..." (the exception's own message is the player's).
std::string DescribeDamage(const EPayloadError& e);

// "fast", "best" or "smallest".
std::string LevelName(payload::packer::PackLevel level);

// "0x1234abcd".
std::string Hex32(std::uint32_t v);

// Whether a command that wrote out prints its summary: for a named file, or
// always when verbose.
bool SummaryDue(const Invocation& line, const OutputFile& out);

}  // namespace paypack
