#include "app/update/Win32ReplacementFiles.h"

#include "platform/base/Exceptions.h"
#include "platform/win32/WideText.h"
#include "platform/win32/Win32Streams.h"

namespace {

class TWin32NewFile : public TNewFile {
public:
    explicit TWin32NewFile(const std::wstring& path) : stream_(path, fmCreate) {}
    TStream& Stream() override { return stream_; }
    void FlushToDisk() override { stream_.FlushToDisk(); }

private:
    TFileStream stream_;
};

bool IsReadOnly(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION info;
    return !GetFileInformationByHandle(file, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY);
}

}  // namespace

TWin32ReplacementFiles::TWin32ReplacementFiles(HINSTANCE module) : module_(module) {}

TWin32ReplacementFiles::~TWin32ReplacementFiles() { ReleaseInstalled(); }

bool TWin32ReplacementFiles::HoldInstalled(const std::wstring& path) {
    ReleaseInstalled();
    // Write and delete access without sharing is refused for a missing file,
    // a folder, and a program's image in use, just as deleting them is.
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    // A read-only file cannot be deleted, but a process with the right to
    // override file permissions (Wine run as root, say) may still open it
    // for writing.
    if (IsReadOnly(file)) {
        CloseHandle(file);
        return false;
    }
    installed_ = file;
    return true;
}

void TWin32ReplacementFiles::ReleaseInstalled() noexcept {
    if (installed_ != INVALID_HANDLE_VALUE) CloseHandle(installed_);
    installed_ = INVALID_HANDLE_VALUE;
}

std::unique_ptr<TStream> TWin32ReplacementFiles::OpenPayload(const std::wstring& name) {
    return std::make_unique<TResourceStream>(module_, name, RT_RCDATA);
}

std::unique_ptr<TNewFile> TWin32ReplacementFiles::CreateNew(const std::wstring& path) {
    return std::make_unique<TWin32NewFile>(path);
}

void TWin32ReplacementFiles::Remove(const std::wstring& path) noexcept { DeleteFileW(path.c_str()); }

void TWin32ReplacementFiles::RenameOver(const std::wstring& from, const std::wstring& to) {
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        throw EFCreateError(WideToUtf8(to));
    }
}
