#pragma once
// The three commands of paypack. Paths are as given on the command line; "-"
// is standard input (IN) or standard output (OUT).
//
// Each returns normally on success and throws ToolFailure, naming the file
// concerned, on any failure; an OUT file is then left as it was.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "payload/packer/Packer.h"

namespace paypack {

// Packs the bytes of in into a payload written to out, showing how far it
// has got on progress (a terminal, or null for none) when that takes long.
void PackCommand(const std::string& in, const std::string& out, payload::packer::PackLevel level,
                 std::FILE* progress);

// Expands the payload in into out and checks that the output has the size
// the header states and, for a payload with paypack's magic, its CRC-32.
// Diagnostics that do not fail the run go to notes.
void UnpackCommand(const std::string& in, const std::string& out, std::FILE* notes);

// Prints what the payload in holds to report, after checking that it is
// well formed and, with paypack's magic, that its CRC-32 matches.
void InfoCommand(const std::string& in, std::FILE* report);

// How an input and an output path are named in messages.
std::string InName(const std::string& in);
std::string OutName(const std::string& out);

// Reads the whole of in ("-": standard input), refusing more than limit
// bytes before holding them all. Throws ToolFailure.
std::vector<std::uint8_t> ReadWholeInput(const std::string& in, std::size_t limit);

// Writes bytes to out: straight to standard output ("-"), or through a
// temporary file that replaces out once complete. Throws ToolFailure.
void WriteWholeOutput(const std::string& out, const std::vector<std::uint8_t>& bytes);

// Packs bytes, read from in, showing progress as PackCommand does. Throws
// ToolFailure naming in.
std::vector<std::uint8_t> PackBytes(const std::string& in, const std::vector<std::uint8_t>& bytes,
                                    payload::packer::PackLevel level, std::FILE* progress);

}  // namespace paypack
