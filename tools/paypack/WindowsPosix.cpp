// paypack.exe: before main, every file the tool opens and its standard
// streams are switched to binary mode, so that no byte 0x0A of a payload or
// an executable turns into 0x0D 0x0A and no 0x1A ends a read.

#include <cstdlib>
#include <fcntl.h>
#include <initializer_list>
#include <io.h>

namespace {

const bool binaryFiles = [] {
    _fmode = _O_BINARY;
    for (int fd : {0, 1, 2}) _setmode(fd, _O_BINARY);
    return true;
}();

}  // namespace
