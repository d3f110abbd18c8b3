#include "tools/paypack/ReplacingFile.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <unistd.h>

#include "tools/paypack/ToolFailure.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace paypack {

namespace {

#ifdef _WIN32
constexpr char Separators[] = "/\\";
#else
constexpr char Separators[] = "/";
#endif

std::string FolderOf(const std::string& path) {
    const auto slash = path.find_last_of(Separators);
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    const auto slash = path.find_last_of(Separators);
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The temporary file of the run, removed by the handler of a terminating
// signal: paypack writes at most one output at a time.
char signalPath[4096];
std::atomic<bool> signalPathSet{false};

extern "C" void RemoveTemporaryAndDie(int signal) {
    if (signalPathSet.load()) ::unlink(signalPath);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

void GuardAgainstSignals(const std::string& path) {
    if (path.size() >= sizeof signalPath) return;
    std::memcpy(signalPath, path.c_str(), path.size() + 1);
    signalPathSet.store(true);
    for (int s : {SIGINT, SIGTERM}) std::signal(s, RemoveTemporaryAndDie);
#ifdef SIGHUP
    std::signal(SIGHUP, RemoveTemporaryAndDie);
#endif
}

void ReleaseSignalGuard() { signalPathSet.store(false); }

int CreateExclusive(const std::string& target, std::string& path) {
    int error = EEXIST;
    const std::string stem = FolderOf(target) + "/." + NameOf(target) + ".paypack-";
    std::random_device seed;
    std::mt19937_64 random(seed() ^ static_cast<std::uint64_t>(::getpid()) << 32);
    for (int attempt = 0; attempt < 100; ++attempt) {
        path = stem + std::to_string(random() % 1000000000u);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) return fd;
        error = errno;
        if (error != EEXIST) break;
    }
    throw ToolFailure::FromErrno(target, "cannot create a temporary file in " + FolderOf(target), error);
}

}  // namespace

ReplacingFile::ReplacingFile(std::string target)
    : target_(std::move(target)), stream_(CreateExclusive(target_, temporary_), true) {
    GuardAgainstSignals(temporary_);
}

ReplacingFile::~ReplacingFile() {
    if (!committed_) {
        ::unlink(temporary_.c_str());
        ReleaseSignalGuard();
    }
}

void ReplacingFile::Commit() {
    if (::fsync(stream_.Fd()) != 0) throw ToolFailure::FromErrno(target_, "cannot sync", errno);
    if (!stream_.Close()) throw ToolFailure::FromErrno(target_, "cannot close", stream_.LastError());
#ifdef _WIN32
    // rename does not replace an existing file on Windows.
    if (!::MoveFileExA(temporary_.c_str(), target_.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        throw ToolFailure(target_, "cannot replace (Windows error " + std::to_string(::GetLastError()) + ")");
#else
    if (::rename(temporary_.c_str(), target_.c_str()) != 0)
        throw ToolFailure::FromErrno(target_, "cannot replace", errno);
#endif
    committed_ = true;
    ReleaseSignalGuard();
    // Makes the rename itself durable; a folder that cannot be synced still
    // holds the complete file.
    const int folder = ::open(FolderOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
}

}  // namespace paypack
