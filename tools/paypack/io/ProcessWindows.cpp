// Process for paypack.exe: the standard descriptors as on POSIX systems; of
// the signals, Windows delivers SIGINT and SIGBREAK (Ctrl+C, Ctrl+Break) and
// SIGTERM, and has no SIGPIPE (a closed pipe is a write error already).

#include "tools/paypack/io/Process.h"

#include <windows.h>

#include <atomic>
#include <bit>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <io.h>

namespace paypack {

namespace {

char guardedPath[1024];
std::atomic<bool> guarded{false};

extern "C" void RemoveTemporaryAndEnd(int signal) {
    if (guarded.load()) ::_unlink(guardedPath);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

}  // namespace

void ReserveStandardDescriptors() noexcept {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::_get_osfhandle(fd) != -1) continue;
        ::_open("NUL", fd == 0 ? _O_WRONLY : _O_RDONLY);
    }
}

void InstallSignalHandling() noexcept {
    for (int s : {SIGINT, SIGBREAK, SIGTERM}) {
        if (std::signal(s, RemoveTemporaryAndEnd) == SIG_IGN) std::signal(s, SIG_IGN);
    }
}

void GuardTemporaryFile(int, const char* name) noexcept {
    guarded.store(false);
    const std::size_t length = std::strlen(name);
    if (length >= sizeof guardedPath) return;
    std::memcpy(guardedPath, name, length + 1);
    guarded.store(true);
}

void ReleaseTemporaryFile() noexcept { guarded.store(false); }

unsigned UsableProcessors() noexcept {
    // The mask of the process's processor group; a process starts in one
    // group and stays there unless it asks for more.
    DWORD_PTR process = 0, system = 0;
    if (!::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) || process == 0) return 1;
    return static_cast<unsigned>(std::popcount(static_cast<unsigned long long>(process)));
}

}  // namespace paypack
