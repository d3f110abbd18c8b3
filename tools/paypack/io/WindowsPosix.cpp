// paypack.exe: before main, every file the tool opens and its standard
// streams are switched to binary mode, so that no byte 0x0A of a payload or
// an executable turns into 0x0D 0x0A and no 0x1A ends a read; and a console
// shows the UTF-8 that the tool prints (its manifest makes UTF-8 the code
// page of its command line and paths, on Windows 10 1903 and later).

#include <cstdlib>
#include <fcntl.h>
#include <initializer_list>
#include <io.h>
#include <windows.h>

namespace {

const bool binaryFiles = [] {
    _fmode = _O_BINARY;
    for (int fd : {0, 1, 2}) _setmode(fd, _O_BINARY);
    SetConsoleOutputCP(CP_UTF8);
    return true;
}();

}  // namespace
