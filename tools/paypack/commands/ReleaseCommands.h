#pragma once
// The release kit's commands: stamping a corrected game executable into a
// copy of the updater template, and checking a stamped updater. Like the
// payload commands (Commands.h), each returns normally on success and throws
// ToolFailure naming the file concerned otherwise; OUT is then left as it
// was.

#include <cstdint>
#include <string>
#include <vector>

#include "tools/paypack/commands/Invocation.h"

namespace paypack {

// Packs GAME.EXE (inputs[1]) and writes a copy of TEMPLATE.EXE (inputs[0])
// carrying the payload as RCDATA "EXE" to OUT. Both inputs are checked
// before packing: the template must be our unsigned updater (template or
// stamped) in a layout the resource writer handles, the game a PE
// executable. The summary and the progress go to standard error.
void StampCommand(const Invocation& line);

// Checks that SETUP.EXE (inputs[0]) is our updater with a sound payload:
// paypack's magic, a resource as long as its header says, a token stream
// that the updater's own decoder expands to the announced size with the
// stored CRC-32, and a correct header checksum; when GAME.EXE (inputs[1]) is
// given, that the payload expands to exactly its bytes. Prints a short
// summary to standard output when it is sound.
void VerifyCommand(const Invocation& line);

// Whether bytes (a whole file) are our updater, a template or stamped.
bool HoldsUpdater(const std::vector<std::uint8_t>& bytes);

// The game that the updater updaterBytes (read from name) carries, after
// every check that verify makes of it: for unpack given an updater. Throws
// ToolFailure as verify does, and for an updater that carries patches only.
std::vector<std::uint8_t> CarriedGame(const std::string& name, std::vector<std::uint8_t> updaterBytes);

}  // namespace paypack
