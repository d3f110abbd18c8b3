#pragma once
// paypack.exe, the Windows build of paypack: the POSIX names that its file
// code uses and the C runtime of mingw-w64 lacks. The build includes this
// before every source of the tool (CMakeLists.txt); where Windows behaves
// otherwise than POSIX (replacing a file by rename, path separators) the code
// says so itself.

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>

// Descriptors are not handed to child processes, and paypack starts none.
#ifndef O_CLOEXEC
#define O_CLOEXEC 0
#endif
// A folder cannot be opened as a file here; what needs it does without.
#ifndef O_DIRECTORY
#define O_DIRECTORY 0
#endif

// Terminals are not opened by accident here.
#ifndef O_NOCTTY
#define O_NOCTTY 0
#endif

inline int fsync(int fd) { return _commit(fd); }
#endif
