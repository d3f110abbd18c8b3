#pragma once
// What paypack settles about its own process before it opens any file: the
// three standard descriptors and the signals that can end a run.

#ifndef _WIN32
#include <csignal>
#endif

namespace paypack {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that
// no file paypack opens later takes a standard stream's number (a temporary
// file on descriptor 2 would receive paypack's messages). Standard input gets
// it write-only and the two outputs read-only: a stream that was closed still
// fails when used, as it would have, instead of reading nothing or writing
// into the void.
void ReserveStandardDescriptors() noexcept;

// Ignores SIGPIPE and SIGXFSZ, so that writing to a closed pipe or past the
// file size limit is a write error that paypack reports and cleans up after.
// SIGHUP, SIGINT, SIGQUIT and SIGTERM remove the guarded temporary file, then
// end the run as they would have; one that was ignored when paypack started
// stays ignored.
void InstallSignalHandling() noexcept;

// Names the temporary file a terminating signal removes: name, in the folder
// open as folder (on Windows, which has no such descriptors, folder is -1 and
// name the file's path). One file at a time; a name longer than the guard
// holds (255 bytes, or a 1023-byte path) is not guarded.
void GuardTemporaryFile(int folder, const char* name) noexcept;
void ReleaseTemporaryFile() noexcept;

#ifndef _WIN32
// Holds back SIGHUP, SIGINT, SIGQUIT and SIGTERM for its lifetime, on the
// calling thread: a file created and guarded within it is guarded before
// one of them can end the run, which then removes it as it ends.
class EndingSignalsHeld {
public:
    EndingSignalsHeld() noexcept;
    ~EndingSignalsHeld();  // delivers what came meanwhile
    EndingSignalsHeld(const EndingSignalsHeld&) = delete;
    EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;

private:
    sigset_t previous_;
};
#endif

// The number of processors this process may run on (its affinity mask), at
// least 1.
unsigned UsableProcessors() noexcept;

}  // namespace paypack
