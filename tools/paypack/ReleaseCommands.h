#pragma once
// The release kit's commands: stamping a corrected game executable into a
// copy of the updater template, and checking a stamped updater. Like the
// payload commands (Commands.h), each returns normally on success and throws
// ToolFailure naming the file concerned otherwise; OUT is then left as it
// was.

#include <cstdio>
#include <string>

#include "payload/packer/Packer.h"

namespace paypack {

// Packs game and writes a copy of templ carrying the payload as RCDATA
// "EXE" to out. Both inputs are checked before packing: templ must be our
// unsigned updater (template or stamped) in a layout the resource writer
// handles, game a PE executable. A one-line summary goes to notes (null:
// none), the packing progress to progress (as for pack).
void StampCommand(const std::string& templ, const std::string& game, const std::string& out, payload::packer::PackLevel level,
                  std::FILE* progress, std::FILE* notes);

// Checks that updater is our updater with a sound payload: paypack's magic,
// a resource as long as its header says, a token stream that the updater's
// own decoder expands to the announced size with the stored CRC-32, and a
// correct header checksum; when game is not empty, that the payload expands
// to exactly game's bytes. Prints a short summary to report when it is sound.
void VerifyCommand(const std::string& updater, const std::string& game, std::FILE* report);

}  // namespace paypack
