// OutputFile for paypack.exe. The same rules as on POSIX systems (see
// OutputFile.h) where Windows has the notions: identity is the volume serial
// number and file index; the temporary file is created new (CREATE_NEW, never
// through a link) beside OUT; the final move replaces OUT only when the rules
// allow, so without -f nothing that appeared meanwhile is lost. Windows keeps
// no permission bits to carry over, and refuses a read-only OUT as POSIX does.

#include "tools/paypack/io/OutputFile.h"

#include <windows.h>

#include <cerrno>
#include <fcntl.h>
#include <io.h>
#include <random>
#include <sys/stat.h>

#include "tools/paypack/io/Process.h"
#include "tools/paypack/io/TemporaryName.h"
#include "tools/paypack/messages/ToolFailure.h"

namespace paypack {

namespace {

constexpr char Separators[] = "/\\";
// NTFS and FAT take names of up to 255 UTF-16 units, which 255 UTF-8
// bytes never exceed.
constexpr long NameMax = 255;

std::string FolderOf(const std::string& path) {
    const auto slash = path.find_last_of(Separators);
    if (slash == std::string::npos) return ".";
    if (slash == 0) return path.substr(0, 1);
    return path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    const auto slash = path.find_last_of(Separators);
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string WindowsError(const std::string& what) {
    return what + " (Windows error " + std::to_string(::GetLastError()) + ")";
}

bool IdentityOfHandle(HANDLE handle, FileIdentity& identity) {
    BY_HANDLE_FILE_INFORMATION info;
    if (handle == INVALID_HANDLE_VALUE || !::GetFileInformationByHandle(handle, &info)) return false;
    identity = {info.dwVolumeSerialNumber, (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
    return true;
}

void RefuseInputs(const std::string& name, HANDLE handle, const std::vector<const InputFile*>& inputs) {
    FileIdentity identity;
    if (::GetFileType(handle) != FILE_TYPE_DISK || !IdentityOfHandle(handle, identity)) return;
    for (const InputFile* input : inputs)
        if (input && input->Identity() == identity)
            throw ToolFailure(name, "is the same file as the input " + input->Name());
}

}  // namespace

OutputFile::OutputFile(const std::string& path, const OutputRules& rules,
                       const std::vector<const InputFile*>& inputs)
    : name_(path == "-" ? "<stdout>" : path), rules_(rules) {
    if (path == "-") {
        if (rules_.binary && ::_isatty(1))
            throw ToolFailure(name_, "is a terminal; paypack writes binary data to a file (-o OUT) or a redirection");
        RefuseInputs(name_, reinterpret_cast<HANDLE>(::_get_osfhandle(1)), inputs);
        kind_ = Kind::StandardOutput;
        stream_.emplace(1, false);
        return;
    }
    if (path.empty()) throw ToolFailure("''", "is no name for OUT");
    if (NameOf(path).empty()) throw ToolFailure(name_, "ends with a separator; OUT names a file");

    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = ::GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
            throw ToolFailure(name_, WindowsError("cannot write"));
        kind_ = Kind::Replacing;
        PrepareReplacement(path);
        return;
    }
    const HANDLE existing = ::CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (existing == INVALID_HANDLE_VALUE) throw ToolFailure(name_, WindowsError("cannot open"));
    const DWORD type = ::GetFileType(existing);
    try {
        RefuseInputs(name_, existing, inputs);
    } catch (...) {
        ::CloseHandle(existing);
        throw;
    }
    ::CloseHandle(existing);
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) throw ToolFailure(name_, "is a directory");

    if (type != FILE_TYPE_DISK) {
        // A device (NUL, say) or a pipe is written in place.
        const int fd = ::_open(path.c_str(), _O_WRONLY | _O_BINARY);
        if (fd < 0) throw ToolFailure::FromErrno(name_, "cannot open", errno);
        stream_.emplace(fd, true);
        if (rules_.binary && ::_isatty(fd))
            throw ToolFailure(name_, "is a terminal; paypack writes binary data to a file or a redirection");
        kind_ = Kind::Device;
        return;
    }
    if (!rules_.force) throw ToolFailure(name_, "already exists; -f overwrites it");
    if (attributes & FILE_ATTRIBUTE_READONLY)
        throw ToolFailure(name_, "is read-only; paypack replaces only a file that may be written");
    kind_ = Kind::Replacing;
    targetExisted_ = true;
    PrepareReplacement(path);
}

void OutputFile::PrepareReplacement(const std::string& target) {
    folderPath_ = FolderOf(target);
    targetName_ = target;
    std::random_device seed;
    std::mt19937_64 random((static_cast<std::uint64_t>(seed()) << 32) ^ seed());
    int error = EEXIST;
    for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
        temporaryName_ = folderPath_ + "\\" + TemporaryName(NameOf(target), NameMax, random);
        // _O_EXCL is CREATE_NEW: never an existing file, never through a link.
        const int fd = ::_open(temporaryName_.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
        if (fd >= 0) {
            stream_.emplace(fd, true);
            GuardTemporaryFile(-1, temporaryName_.c_str());
            return;
        }
        error = errno;
    }
    temporaryName_.clear();
    throw ToolFailure::FromErrno(name_, "cannot create a file in " + folderPath_, error);
}

OutputFile::~OutputFile() {
    if (kind_ == Kind::Replacing && !committed_ && !temporaryName_.empty()) {
        stream_.reset();
        ::_unlink(temporaryName_.c_str());
        ReleaseTemporaryFile();
    }
}

void OutputFile::Write(const void* buffer, std::size_t count) {
    if (stream_->Write(buffer, count) != count)
        throw ToolFailure::FromErrno(name_, "cannot write", stream_->LastError());
}

void OutputFile::Commit() {
    if (kind_ != Kind::Replacing) return;
    if (::_commit(stream_->Fd()) != 0) throw ToolFailure::FromErrno(name_, "cannot sync", errno);
    if (!stream_->Close()) throw ToolFailure::FromErrno(name_, "cannot close", stream_->LastError());
    Rename();
    committed_ = true;
    ReleaseTemporaryFile();
}

void OutputFile::Rename() {
    const DWORD flags = MOVEFILE_WRITE_THROUGH | (rules_.force || targetExisted_ ? MOVEFILE_REPLACE_EXISTING : 0);
    if (::MoveFileExA(temporaryName_.c_str(), targetName_.c_str(), flags)) return;
    const DWORD error = ::GetLastError();
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)
        throw ToolFailure(name_, "appeared while paypack wrote it; -f overwrites it");
    throw ToolFailure(name_, WindowsError("cannot replace"));
}

}  // namespace paypack
