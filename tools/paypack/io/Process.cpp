#include "tools/paypack/io/Process.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <thread>
#include <unistd.h>

namespace paypack {

namespace {

// The signals that end a run, removing its temporary file first.
constexpr int EndingSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};

// Read by the signal handler: the name is complete before the folder is
// published, and the folder is withdrawn before the name changes.
char guardedName[256];
std::atomic<int> guardedFolder{-1};

extern "C" void RemoveTemporaryAndEnd(int signal) {
    const int folder = guardedFolder.load();
    if (folder >= 0) ::unlinkat(folder, guardedName, 0);
    // The signal stays blocked until the handler returns; then, with the
    // default action back, it ends the process with its usual status.
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

}  // namespace

void ReserveStandardDescriptors() noexcept {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1) continue;
        // open returns the lowest free number, which is fd itself here: the
        // lower ones are open by now.
        const int opened = ::open("/dev/null", (fd == 0 ? O_WRONLY : O_RDONLY) | O_NOCTTY);
        if (opened != fd) {
            // Without /dev/null a descriptor of ours could become standard
            // error; not running at all is the only safe answer.
            ::_exit(1);
        }
    }
}

void InstallSignalHandling() noexcept {
    for (int s : {SIGPIPE, SIGXFSZ}) ::signal(s, SIG_IGN);
    for (int s : EndingSignals) {
        struct sigaction old {};
        if (::sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = RemoveTemporaryAndEnd;
        sigemptyset(&action.sa_mask);
        // Another of these arriving while the handler runs waits for it.
        for (int other : EndingSignals) sigaddset(&action.sa_mask, other);
        ::sigaction(s, &action, nullptr);
    }
    // A mapped input that another process shrinks faults when its lost pages
    // are read: the run ends as from a signal, without its temporary file.
    struct sigaction fault {};
    fault.sa_handler = RemoveTemporaryAndEnd;
    sigemptyset(&fault.sa_mask);
    ::sigaction(SIGBUS, &fault, nullptr);
}

void GuardTemporaryFile(int folder, const char* name) noexcept {
    guardedFolder.store(-1);
    const std::size_t length = std::strlen(name);
    if (length >= sizeof guardedName) return;
    std::memcpy(guardedName, name, length + 1);
    guardedFolder.store(folder);
}

void ReleaseTemporaryFile() noexcept { guardedFolder.store(-1); }

EndingSignalsHeld::EndingSignalsHeld() noexcept {
    sigset_t ending;
    sigemptyset(&ending);
    for (int s : EndingSignals) sigaddset(&ending, s);
    ::pthread_sigmask(SIG_BLOCK, &ending, &previous_);
}

EndingSignalsHeld::~EndingSignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

unsigned UsableProcessors() noexcept {
    cpu_set_t set;
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
    // A mask wider than cpu_set_t holds (more than 1024 processors).
    return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace paypack
