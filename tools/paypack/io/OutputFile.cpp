#include "tools/paypack/io/OutputFile.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

#include "tools/paypack/io/Process.h"
#include "tools/paypack/io/TemporaryName.h"
#include "tools/paypack/messages/ToolFailure.h"

namespace paypack {

namespace {

constexpr unsigned PermissionBits = 0777;

std::string FolderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

FileIdentity IdentityOf(const struct stat& st) {
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// The mode a new file gets from open with 0666 (0777 for a program, as a
// linker creates one): what the umask leaves.
unsigned CreationMode(bool program) {
    static const unsigned mask = [] {
        const mode_t m = ::umask(0);
        ::umask(m);
        return static_cast<unsigned>(m);
    }();
    return (program ? 0777u : 0666u) & ~mask;
}

// Reading and writing one file at once would feed the output back into the
// input (or destroy the input before it is read).
void RefuseInputs(const std::string& name, const struct stat& st,
                  const std::vector<const InputFile*>& inputs) {
    if (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode)) return;
    for (const InputFile* input : inputs)
        if (input && input->Identity() == IdentityOf(st))
            throw ToolFailure(name, "is the same file as the input " + input->Name());
}

}  // namespace

OutputFile::OutputFile(const std::string& path, const OutputRules& rules,
                       const std::vector<const InputFile*>& inputs)
    : name_(path == "-" ? "<stdout>" : path), rules_(rules) {
    struct stat st {};
    if (path == "-") {
        if (::fstat(STDOUT_FILENO, &st) != 0) throw ToolFailure::FromErrno(name_, "cannot write", errno);
        if (rules_.binary && ::isatty(STDOUT_FILENO))
            throw ToolFailure(name_, "is a terminal; paypack writes binary data to a file (-o OUT) or a redirection");
        RefuseInputs(name_, st, inputs);
        kind_ = Kind::StandardOutput;
        stream_.emplace(STDOUT_FILENO, false);
        return;
    }

    if (path.empty()) throw ToolFailure("''", "is no name for OUT");
    struct stat link {};
    if (::lstat(path.c_str(), &link) != 0) {
        if (errno != ENOENT) throw ToolFailure::FromErrno(name_, "cannot write", errno);
        if (NameOf(path).empty()) throw ToolFailure(name_, "ends with '/'; OUT names a file");
        kind_ = Kind::Replacing;
        PrepareReplacement(path);
        return;
    }
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) throw ToolFailure(name_, "is a symbolic link to nothing");
        throw ToolFailure::FromErrno(name_, "cannot write", errno);
    }
    RefuseInputs(name_, st, inputs);
    if (S_ISDIR(st.st_mode)) throw ToolFailure(name_, "is a directory");
    if (S_ISBLK(st.st_mode) || S_ISSOCK(st.st_mode))
        throw ToolFailure(name_, std::string("is a ") + (S_ISBLK(st.st_mode) ? "block device" : "socket") +
                                     "; paypack writes files, character devices and FIFOs");

    if (!S_ISREG(st.st_mode)) {
        // A device or a FIFO is written in place: replacing it would put a
        // regular file where the system (or a reader) expects the node.
        const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) throw ToolFailure::FromErrno(name_, "cannot open", errno);
        stream_.emplace(fd, true);
        struct stat opened {};
        if (::fstat(fd, &opened) != 0 || IdentityOf(opened) != IdentityOf(st))
            throw ToolFailure(name_, "changed while paypack opened it");
        if (rules_.binary && ::isatty(fd))
            throw ToolFailure(name_, "is a terminal; paypack writes binary data to a file or a redirection");
        kind_ = Kind::Device;
        return;
    }

    if (!rules_.force) throw ToolFailure(name_, "already exists; -f overwrites it");
    // Root may write any file; a file without a write bit is still meant to
    // stay as it is.
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0 || (st.st_mode & 0222) == 0)
        throw ToolFailure(name_, "is read-only; paypack replaces only a file that may be written");

    std::string target = path;
    if (S_ISLNK(link.st_mode)) {
        // The file the link leads to is replaced; the link stays a link.
        char* resolved = ::realpath(path.c_str(), nullptr);
        if (!resolved) throw ToolFailure::FromErrno(name_, "cannot follow the link", errno);
        target = resolved;
        std::free(resolved);
    }
    kind_ = Kind::Replacing;
    targetExisted_ = true;
    targetIdentity_ = IdentityOf(st);
    finalMode_ = st.st_mode & PermissionBits;
    if (st.st_uid != ::geteuid() || st.st_gid != ::getegid()) {
        finalOwner_ = st.st_uid;
        finalGroup_ = st.st_gid;
    }
    PrepareReplacement(target);
}

void OutputFile::PrepareReplacement(const std::string& target) {
    folderPath_ = FolderOf(target);
    targetName_ = NameOf(target);
    if (!targetExisted_) finalMode_ = CreationMode(rules_.program);
    folder_ = ::open(folderPath_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_ < 0) throw ToolFailure::FromErrno(name_, "cannot create a file in " + folderPath_, errno);

    long nameMax = ::fpathconf(folder_, _PC_NAME_MAX);
    if (nameMax <= 0) nameMax = NAME_MAX;
    std::random_device seed;
    std::mt19937_64 random((static_cast<std::uint64_t>(seed()) << 32) ^ seed() ^ static_cast<std::uint64_t>(::getpid()));
    int error = EEXIST;
    for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
        temporaryName_ = TemporaryName(targetName_, nameMax, random);
        // A signal between the create and the guard would leave the file.
        const EndingSignalsHeld held;
        // Owner-only until Commit: nobody reads a half-written output.
        const int fd = ::openat(folder_, temporaryName_.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            stream_.emplace(fd, true);
            GuardTemporaryFile(folder_, temporaryName_.c_str());
            return;
        }
        error = errno;
    }
    temporaryName_.clear();
    throw ToolFailure::FromErrno(name_, "cannot create a file in " + folderPath_, error);
}

OutputFile::~OutputFile() {
    if (kind_ == Kind::Replacing && !committed_ && !temporaryName_.empty()) {
        ::unlinkat(folder_, temporaryName_.c_str(), 0);
        ReleaseTemporaryFile();
    }
    if (folder_ >= 0) ::close(folder_);
}

void OutputFile::Write(const void* buffer, std::size_t count) {
    if (stream_->Write(buffer, count) != count)
        throw ToolFailure::FromErrno(name_, "cannot write", stream_->LastError());
}

void OutputFile::Commit() {
    if (kind_ != Kind::Replacing) return;
    const int fd = stream_->Fd();
    unsigned mode = finalMode_;
    if (finalOwner_ >= 0 && ::fchown(fd, static_cast<uid_t>(finalOwner_), static_cast<gid_t>(finalGroup_)) != 0) {
        // The group (or owner) the old file had cannot be given to the new
        // one: its group and others bits would then grant the wrong people.
        mode &= 0700;
    }
    if (::fchmod(fd, mode) != 0) throw ToolFailure::FromErrno(name_, "cannot set the mode", errno);
    if (::fsync(fd) != 0) throw ToolFailure::FromErrno(name_, "cannot sync", errno);
    if (!stream_->Close()) throw ToolFailure::FromErrno(name_, "cannot close", stream_->LastError());
    Rename();
    committed_ = true;
    ReleaseTemporaryFile();
    // Makes the rename itself durable; a folder that cannot be synced still
    // holds the complete file.
    ::fsync(folder_);
}

void OutputFile::Rename() {
    struct stat now {};
    const bool exists = ::fstatat(folder_, targetName_.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0;
    if (targetExisted_) {
        if (!exists || !S_ISREG(now.st_mode) || IdentityOf(now) != targetIdentity_)
            throw ToolFailure(name_, "changed while paypack wrote it; left as it is");
    } else if (exists) {
        if (!rules_.force) throw ToolFailure(name_, "appeared while paypack wrote it; -f overwrites it");
        if (!S_ISREG(now.st_mode)) throw ToolFailure(name_, "appeared while paypack wrote it; left as it is");
    }

    const char* from = temporaryName_.c_str();
    const char* to = targetName_.c_str();
    if (rules_.force || targetExisted_) {
        if (::renameat(folder_, from, folder_, to) != 0) throw ToolFailure::FromErrno(name_, "cannot replace", errno);
        return;
    }
    // Without -f nothing that appears at OUT meanwhile is replaced.
    if (::renameat2(folder_, from, folder_, to, RENAME_NOREPLACE) == 0) return;
    int error = errno;
    if (error == EINVAL || error == ENOSYS) {
        // A file system without the flag: a hard link fails the same way.
        if (::linkat(folder_, from, folder_, to, 0) == 0) {
            ::unlinkat(folder_, from, 0);
            return;
        }
        error = errno;
    }
    if (error == EEXIST) throw ToolFailure(name_, "appeared while paypack wrote it; -f overwrites it");
    throw ToolFailure::FromErrno(name_, "cannot create", error);
}

}  // namespace paypack
