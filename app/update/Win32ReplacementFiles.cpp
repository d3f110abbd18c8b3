#include "app/update/Win32ReplacementFiles.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "app/update/PayloadResource.h"
#include "app/update/SystemRandom.h"
#include "platform/base/Exceptions.h"
#include "platform/win32/WideText.h"
#include "platform/win32/Win32Error.h"
#include "platform/win32/Win32Streams.h"

namespace {

// Why a create failed where Windows has no error code for it.
constexpr char FolderInTheWay[] = "同じ名前のフォルダーがあります";
constexpr char NotOnlyOurs[] = "作成したファイルに別の名前からもアクセスできます";
constexpr char ReplacedMeanwhile[] = "作成したファイルが別のファイルに置き換えられました";

// The hold on the installed file. Writing is what the running game's image
// refuses, and what keeps it from starting meanwhile; deleting is what the
// replace takes; reading is how a patch reads its base, through this very
// handle. Deleting is shared so that a rename with POSIX semantics can
// replace the file while it is held; nothing else is.
constexpr DWORD HoldAccess = GENERIC_READ | GENERIC_WRITE | DELETE;
constexpr DWORD HoldSharing = FILE_SHARE_DELETE;

// The rename that replaces a file other handles have open, where they allow
// deleting it (Windows 10 and later, on NTFS); declared for later systems
// than the one the program is built for.
constexpr auto FileRenameInfoExClass = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
constexpr DWORD RenameReplaceIfExists = 0x1;
constexpr DWORD RenamePosixSemantics = 0x2;

// Attributes that keep a rename from replacing a file (read-only), or that a
// leftover must not hand on.
constexpr DWORD ProtectingAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

class THandle {
public:
    explicit THandle(HANDLE handle = INVALID_HANDLE_VALUE) noexcept : handle_(handle) {}
    ~THandle() { Reset(); }
    THandle(const THandle&) = delete;
    THandle& operator=(const THandle&) = delete;

    HANDLE Get() const noexcept { return handle_; }
    explicit operator bool() const noexcept { return handle_ != INVALID_HANDLE_VALUE; }
    void Reset(HANDLE handle = INVALID_HANDLE_VALUE) noexcept {
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
        handle_ = handle;
    }
    HANDLE Release() noexcept {
        const HANDLE handle = handle_;
        handle_ = INVALID_HANDLE_VALUE;
        return handle;
    }

private:
    HANDLE handle_;
};

[[noreturn]] void CannotCreate(const std::wstring& path, const std::string& cause) {
    throw EFCreateError(WideToUtf8(path), cause);
}

[[noreturn]] void CannotCreate(const std::wstring& path, DWORD error) {
    CannotCreate(path, SystemErrorCause(error));
}

// A new file at path, or INVALID_HANDLE_VALUE when anything at all is there
// already: CREATE_NEW never opens an existing file or follows a link. It is
// only written, renamed and deleted; CreateFileW adds the right to read its
// attributes, which the checks by handle need.
HANDLE CreateOwnFile(const std::wstring& path) {
    return CreateFileW(path.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// Opens whatever is at path for its attributes only: the link itself, where
// the system can (Windows; Wine opens what a link points to), a folder too.
HANDLE OpenForAttributes(const std::wstring& path, DWORD access) {
    return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

bool InfoOf(HANDLE handle, BY_HANDLE_FILE_INFORMATION& info) {
    return GetFileInformationByHandle(handle, &info) != 0;
}

bool SameFile(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
}

// Whether path names the file behind handle right now.
bool StillAt(HANDLE handle, const std::wstring& path) {
    BY_HANDLE_FILE_INFORMATION ours;
    BY_HANDLE_FILE_INFORMATION there;
    const THandle other(OpenForAttributes(path, FILE_READ_ATTRIBUTES));
    return other && InfoOf(handle, ours) && InfoOf(other.Get(), there) && SameFile(ours, there);
}

// Renames the file behind handle to the path to, replacing a file there.
// flags 0 is the plain rename (FileRenameInfo); otherwise the extended one
// (FileRenameInfoEx) with those flags.
bool RenameByHandle(HANDLE handle, const std::wstring& to, DWORD flags = 0) {
    const std::size_t nameBytes = to.size() * sizeof(wchar_t);
    std::vector<std::uint8_t> buffer(sizeof(FILE_RENAME_INFO) + nameBytes);
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    if (flags) {
        // The extended class reads a DWORD of flags where the plain one reads
        // its BOOLEAN.
        std::memcpy(buffer.data(), &flags, sizeof flags);
    } else {
        info->ReplaceIfExists = TRUE;
    }
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(nameBytes);
    std::copy(to.begin(), to.end(), info->FileName);
    return SetFileInformationByHandle(handle, flags ? FileRenameInfoExClass : FileRenameInfo, info,
                                      static_cast<DWORD>(buffer.size())) != 0;
}

// Opens path as the hold does.
HANDLE OpenToHold(const std::wstring& path) {
    return CreateFileW(path.c_str(), HoldAccess, HoldSharing, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
}

// Whether an open or a rename failed with error because another program has
// the file open.
bool IsSharingError(DWORD error) { return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION; }

// A rename over path failed with error. Windows and Wine refuse to rename
// over a file that is open with ERROR_ACCESS_DENIED, which a read-only file
// or a folder one may not change gives as well; opening path as the hold
// does tells them apart: that fails with a sharing violation while another
// program has it open, and succeeds once it has let go.
bool RenameFoundInUse(const std::wstring& path, DWORD error) {
    if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) return false;
    const THandle probe(OpenToHold(path));
    return probe || IsSharingError(GetLastError());
}

void DeleteByHandle(HANDLE handle) noexcept {
    FILE_DISPOSITION_INFO disposition{TRUE};
    SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition);
}

// The file that was at path and is identified by ours, wherever it has been
// moved to under the folder that holds path's folder (where a folder renamed
// away is found), or INVALID_HANDLE_VALUE. Opened for deleting, by its
// identity rather than a name, and only when it has kept its creation time
// and size, so that no other file that came by the same number is taken.
HANDLE FindMovedFile(const std::wstring& path, const BY_HANDLE_FILE_INFORMATION& ours) {
    const std::size_t slash = path.find_last_of(L"\\/");
    const std::size_t parentSlash =
        slash == std::wstring::npos || slash == 0 ? std::wstring::npos : path.find_last_of(L"\\/", slash - 1);
    if (parentSlash == std::wstring::npos) return INVALID_HANDLE_VALUE;
    const THandle root(CreateFileW(path.substr(0, parentSlash + 1).c_str(), FILE_LIST_DIRECTORY,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!root) return INVALID_HANDLE_VALUE;
    FILE_ID_DESCRIPTOR id{};
    id.dwSize = sizeof id;
    id.Type = FileIdType;
    id.FileId.LowPart = ours.nFileIndexLow;
    id.FileId.HighPart = static_cast<LONG>(ours.nFileIndexHigh);
    THandle found(OpenFileById(root.Get(), &id, DELETE | FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               FILE_FLAG_OPEN_REPARSE_POINT));
    // The volume is root's; Wine no longer knows the volume of a file whose
    // folder was moved away (it gives serial 0 then).
    BY_HANDLE_FILE_INFORMATION there;
    if (!found || !InfoOf(found.Get(), there) || there.nFileIndexLow != ours.nFileIndexLow ||
        there.nFileIndexHigh != ours.nFileIndexHigh ||
        (ours.dwVolumeSerialNumber != 0 && there.dwVolumeSerialNumber != ours.dwVolumeSerialNumber) ||
        CompareFileTime(&ours.ftCreationTime, &there.ftCreationTime) != 0 ||
        ours.nFileSizeLow != there.nFileSizeLow || ours.nFileSizeHigh != there.nFileSizeHigh) {
        return INVALID_HANDLE_VALUE;
    }
    return found.Release();
}

// The fresh files of TakeOverName: the path, ".", and this many hex digits.
constexpr std::size_t SuffixDigits = 16;

std::wstring RandomSuffix() {
    std::uint8_t bytes[SuffixDigits / 2];
    SystemRandom(bytes, sizeof bytes);
    static const wchar_t Digits[] = L"0123456789abcdef";
    std::wstring suffix;
    for (const std::uint8_t b : bytes) {
        suffix += Digits[b >> 4];
        suffix += Digits[b & 15];
    }
    return suffix;
}

enum class Protection { None, Cleared, Folder };

// A rename over path was refused: a folder stands there, or (on Windows) a
// read-only file or link, whose protecting attributes are then taken off it.
// Not those of a file with other names: a hard link shares its file's
// attributes, and that file is someone else's, which stays as it is.
Protection ClearProtection(const std::wstring& path) {
    const THandle there(OpenForAttributes(path, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES));
    BY_HANDLE_FILE_INFORMATION info;
    if (!there || !InfoOf(there.Get(), info)) return Protection::None;
    const DWORD attributes = info.dwFileAttributes;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        return Protection::Folder;
    }
    if (!(attributes & ProtectingAttributes) || info.nNumberOfLinks != 1) return Protection::None;
    // What stands there is about to be replaced; none of its attributes
    // needs keeping (and a link's reparse attribute cannot be set).
    FILE_BASIC_INFO basic{};  // times of 0 stay as they are
    basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    return SetFileInformationByHandle(there.Get(), FileBasicInfo, &basic, sizeof basic) ? Protection::Cleared
                                                                                        : Protection::None;
}

// Clears path of whatever stands there by creating a file of ours under a
// fresh, unpredictable name beside it and renaming that file over it. The
// rename replaces a file or a link as a name and never touches what a link
// points to; a folder is refused. Returns the handle of our file, now at
// path.
HANDLE TakeOverName(const std::wstring& path) {
    THandle fresh;
    for (int attempt = 0; !fresh; ++attempt) {
        fresh.Reset(CreateOwnFile(path + L"." + RandomSuffix()));
        const DWORD error = GetLastError();
        if (!fresh && (attempt == 8 || (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS))) {
            CannotCreate(path, error);
        }
    }
    if (RenameByHandle(fresh.Get(), path)) return fresh.Release();
    // The refusal's own error is the cause, unless a retry gives another:
    // the calls of ClearProtection leave the thread's last error as they
    // please.
    DWORD error = GetLastError();
    const Protection protection = error == ERROR_ACCESS_DENIED ? ClearProtection(path) : Protection::None;
    if (protection == Protection::Cleared) {
        if (RenameByHandle(fresh.Get(), path)) return fresh.Release();
        error = GetLastError();
    }
    DeleteByHandle(fresh.Get());
    if (protection == Protection::Folder) CannotCreate(path, FolderInTheWay);
    CannotCreate(path, error);
}

bool IsFreshName(const std::wstring& name, const std::wstring& base) {
    if (name.size() != base.size() + 1 + SuffixDigits || name.compare(0, base.size(), base) != 0 ||
        name[base.size()] != L'.') {
        return false;
    }
    for (std::size_t i = base.size() + 1; i < name.size(); ++i) {
        if (!((name[i] >= L'0' && name[i] <= L'9') || (name[i] >= L'a' && name[i] <= L'f'))) return false;
    }
    return true;
}

// A run killed between creating its fresh file and renaming it over path
// leaves that empty file behind, beside a leftover at path. The next run
// that meets a leftover removes them, each as a name, so that they never
// pile up. One that cannot be taken over (a folder of that name, say) is
// not this run's business and stays.
void RemoveStrayFreshFiles(const std::wstring& path) {
    const std::size_t slash = path.find_last_of(L"\\/");
    const std::wstring folder = slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
    const std::wstring base = path.substr(folder.size());
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW((path + L".*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    std::vector<std::wstring> strays;
    do {
        if (IsFreshName(found.cFileName, base)) strays.push_back(folder + found.cFileName);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    for (const std::wstring& stray : strays) {
        try {
            const THandle ours(TakeOverName(stray));
            DeleteByHandle(ours.Get());
        } catch (const EFCreateError&) {
        }
    }
}

class TWin32NewFile : public TNewFile {
public:
    TWin32NewFile(HANDLE handle, std::wstring path)
        : handle_(handle), path_(std::move(path)), stream_(handle) {}

    TStream& Stream() override { return stream_; }
    void FlushToDisk() override { stream_.FlushToDisk(); }

    bool ReplaceHeld(const std::wstring& target) override {
        CheckStillAtPath();
        // Refused where the system does not offer it (Windows before 10,
        // file systems other than NTFS, Wine: ERROR_INVALID_PARAMETER), and
        // for whatever other reason: the plain rename then follows.
        if (!RenameByHandle(handle_.Get(), target, RenameReplaceIfExists | RenamePosixSemantics))
            return false;
        Renamed();
        return true;
    }

    TFileStep RenameOver(const std::wstring& target) override {
        CheckStillAtPath();
        if (!RenameByHandle(handle_.Get(), target)) {
            const DWORD error = GetLastError();
            if (RenameFoundInUse(target, error)) return TFileStep::InUse;
            CannotCreate(target, error);
        }
        Renamed();
        return TFileStep::Done;
    }

    void Discard() noexcept override {
        if (renamed_ || !handle_) return;
        BY_HANDLE_FILE_INFORMATION ours;
        const bool known = InfoOf(handle_.Get(), ours);
        const bool inPlace = StillAt(handle_.Get(), path_);
        // Windows removes a file so marked wherever it has gone, and refuses
        // to move a folder that holds a file open anyway.
        DeleteByHandle(handle_.Get());
        handle_.Reset();
        // Wine removes it by the name it was opened under, and only while
        // that name still leads to it; a program outside Wine may have
        // renamed the folder away meanwhile. The file, still under a name of
        // its own, is then looked for by its identity and removed from where
        // it is.
        if (known && !inPlace) {
            const THandle moved(FindMovedFile(path_, ours));
            if (moved) DeleteByHandle(moved.Get());
        }
    }

    // In the moment after its creation, someone may have taken the new file's
    // name away or linked it from elsewhere; it is then not ours alone to
    // write. Raises EFCreateError naming the file, after discarding it.
    void CheckOnlyOurs() {
        BY_HANDLE_FILE_INFORMATION info;
        if (!InfoOf(handle_.Get(), info)) {
            const DWORD error = GetLastError();
            Discard();
            CannotCreate(path_, error);
        }
        const char* problem = nullptr;
        if (info.nNumberOfLinks == 0 || !StillAt(handle_.Get(), path_)) {
            problem = ReplacedMeanwhile;
        } else if ((info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ||
                   info.nNumberOfLinks != 1) {
            problem = NotOnlyOurs;
        }
        if (problem) {
            Discard();
            CannotCreate(path_, problem);
        }
    }

private:
    // On Windows nobody can rename or delete a file we hold unshared; on
    // Wine a program outside it can, so the name is checked once more.
    void CheckStillAtPath() {
        if (!StillAt(handle_.Get(), path_)) CannotCreate(path_, ReplacedMeanwhile);
    }

    void Renamed() noexcept {
        renamed_ = true;
        // Puts the rename itself on the disk. The file is in place already,
        // so a failure here is no reason to report the update as failed.
        FlushFileBuffers(handle_.Get());
    }

    THandle handle_;
    std::wstring path_;
    THandleStream stream_;
    bool renamed_ = false;
};

bool IsReadOnly(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!InfoOf(file, info)) throw EWin32Error("GetFileInformationByHandle");
    return (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
}

}  // namespace

TWin32ReplacementFiles::TWin32ReplacementFiles(HINSTANCE module) : module_(module) {}

TWin32ReplacementFiles::~TWin32ReplacementFiles() { ReleaseInstalled(); }

THold TWin32ReplacementFiles::HoldInstalled(const std::wstring& path) {
    ReleaseInstalled();
    // Write and delete access is refused for a missing file, a folder, and
    // a program's image in use, just as deleting them is.
    THandle file(OpenToHold(path));
    if (!file) return IsSharingError(GetLastError()) ? THold::InUse : THold::Refused;
    // A read-only file cannot be deleted, but a process with the right to
    // override file permissions (Wine run as root, say) may still open it
    // for writing.
    if (IsReadOnly(file.Get())) return THold::Refused;
    installed_ = file.Release();
    return THold::Held;
}

void TWin32ReplacementFiles::ReleaseInstalled() noexcept {
    if (installed_ != INVALID_HANDLE_VALUE) CloseHandle(installed_);
    installed_ = INVALID_HANDLE_VALUE;
}

void THeldFileBytes::ReadAt(std::uint32_t offset, void* buffer, std::size_t count) {
    auto* to = static_cast<std::uint8_t*>(buffer);
    while (count > 0) {
        // A positioned read: the handle's own file pointer plays no part.
        OVERLAPPED at{};
        at.Offset = offset;
        DWORD got = 0;
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(count, 0x100000));
        if (*file_ == INVALID_HANDLE_VALUE || !ReadFile(*file_, to, want, &got, &at) || got == 0) throw EReadError();
        to += got;
        offset += got;
        count -= got;
    }
}

payload::PatchBase& TWin32ReplacementFiles::HeldBytes() { return heldBytes_; }

std::uint64_t TWin32ReplacementFiles::HeldSize() {
    LARGE_INTEGER size{};
    if (installed_ == INVALID_HANDLE_VALUE || !GetFileSizeEx(installed_, &size)) throw EReadError();
    return static_cast<std::uint64_t>(size.QuadPart);
}

std::uint64_t TWin32ReplacementFiles::Milliseconds() { return GetTickCount64(); }

void TWin32ReplacementFiles::Pause(unsigned milliseconds) { Sleep(milliseconds); }

std::unique_ptr<TStream> TWin32ReplacementFiles::OpenPayload(const std::wstring& name) {
    return OpenPayloadResource(module_, name);
}

std::unique_ptr<TNewFile> TWin32ReplacementFiles::CreateNew(const std::wstring& path) {
    THandle file(CreateOwnFile(path));
    if (!file) {
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) CannotCreate(path, error);
        RemoveStrayFreshFiles(path);
        file.Reset(TakeOverName(path));
    }
    auto created = std::make_unique<TWin32NewFile>(file.Get(), path);
    file.Release();
    created->CheckOnlyOurs();
    return created;
}
