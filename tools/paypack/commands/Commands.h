#pragma once
// The commands of paypack, each run from a parsed command line, and the
// pieces they share.
//
// Each returns normally on success and throws ToolFailure, naming the file
// concerned, on any failure; an OUT file is then left as it was.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "payload/VerifiedUnpack.h"
#include "payload/packer/Packer.h"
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

// Where a command reads a payload from, for the failures that name it.
struct PayloadOrigin {
    std::string file;        // the file a failure names
    std::string prefix;      // before the reason: "its " when the payload is inside file
    const FdStream* stream;  // the file's stream, when the payload is read from it
    std::function<std::uint64_t()> follow;  // the bytes that followed the header
};

// Runs decode, which reads the payload from origin, and turns what the
// payload library raises into a ToolFailure naming origin.file: damage and
// truncation in paypack's words (PayloadMessages.h), with seen's fields, a
// failed read with the system's reason, a lack of memory.
void DecodeReporting(const PayloadOrigin& origin, const payload::UnpackedOutput& seen,
                     const std::function<void()>& decode);

// "fast", "best" or "smallest".
std::string LevelName(payload::packer::PackLevel level);

// Whether a command that wrote out prints its summary: for a named file, or
// always when verbose.
bool SummaryDue(const Invocation& line, const OutputFile& out);

}  // namespace paypack
