#pragma once
// What the program does so that files others put beside it or in its way
// cannot act inside it, elevated as it may run: system DLLs come from
// System32 alone, never from the program's own folder (often Downloads,
// where any page may drop a file), and junctions that a standard user made
// are not followed where the system can refuse them.

#include "platform/win32/WinApi.h"

// Limits every later load that names no path, those the system makes on the
// program's behalf included (a visual style's, a dialog's), to System32:
// SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32) where the system
// has it (Windows 8 and later, 7 with KB2533623). Elsewhere it takes the
// current folder out of the search (SetDllDirectoryW(L"")); the program's
// own folder then stays first in it. Called first thing in the entry.
void RestrictLibrarySearch() noexcept;

// Opts in to the redirection trust policy, which keeps the process from
// following junctions that a non-administrator created, where the system
// knows the policy; elsewhere it does nothing.
void EnforceRedirectionTrust() noexcept;

// Loads the system DLL fileName ("bcrypt.dll") from System32, and its own
// dependencies from there too, whether or not RestrictLibrarySearch could
// limit the search. The module stays loaded for the rest of the process.
// Raises EWin32Error naming the call that failed.
HMODULE LoadSystemLibrary(const wchar_t* fileName);
