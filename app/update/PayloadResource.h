#pragma once
// The payload as the updater reads it: the RCDATA resource of the program's
// own module, in the one language it exists in, so that what is installed
// is what `paypack verify` checked, whatever the player's languages.

#include <memory>
#include <string>

#include "platform/win32/WinApi.h"

class TStream;

// A read-only stream over the RCDATA resource name of module, whichever its
// one language. Raises EResNotFound naming the resource when the module has
// none, and EPayloadError (damaged update data, at offset 0) when it exists
// in several languages: which one the system would pick depends on the
// player's languages.
std::unique_ptr<TStream> OpenPayloadResource(HMODULE module, const std::wstring& name);
