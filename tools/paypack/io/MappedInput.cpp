#include "tools/paypack/io/MappedInput.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace paypack {

#ifdef _WIN32

std::unique_ptr<MappedInput> MappedInput::Map(int fd, std::size_t length) {
    SYSTEM_INFO system;
    ::GetSystemInfo(&system);
    const auto file = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    if (file == INVALID_HANDLE_VALUE || length == 0 || system.dwPageSize == 0) return nullptr;
    const auto size = static_cast<std::uint64_t>(length);
    const HANDLE section = ::CreateFileMappingW(file, nullptr, PAGE_READONLY, static_cast<DWORD>(size >> 32),
                                                static_cast<DWORD>(size), nullptr);
    if (section == nullptr) return nullptr;
    void* view = ::MapViewOfFile(section, FILE_MAP_READ, 0, 0, length);
    // The view holds the section for as long as it is mapped. While it is,
    // Windows refuses to cut the file short, so its pages stay readable.
    ::CloseHandle(section);
    if (view == nullptr) return nullptr;
    return std::unique_ptr<MappedInput>(new MappedInput(static_cast<std::uint8_t*>(view), length, system.dwPageSize));
}

MappedInput::~MappedInput() { ::UnmapViewOfFile(base_); }

void MappedInput::Release(std::size_t consumed) {
    const std::size_t upTo = consumed / page_ * page_;
    if (upTo <= released_) return;
    // On pages that are not locked, unlocking takes them out of the working
    // set (and reports ERROR_NOT_LOCKED, which is the point here): the file's
    // pages stay cached by the system but no longer count as ours.
    ::VirtualUnlock(base_ + released_, upTo - released_);
    released_ = upTo;
}

#else

std::unique_ptr<MappedInput> MappedInput::Map(int fd, std::size_t length) {
    const long page = ::sysconf(_SC_PAGESIZE);
    if (page <= 0 || length == 0) return nullptr;
    void* map = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, 0);
    if (map == MAP_FAILED) return nullptr;
    // Read ahead and drop behind, as for a file read in order.
    ::madvise(map, length, MADV_SEQUENTIAL);
    return std::unique_ptr<MappedInput>(
        new MappedInput(static_cast<std::uint8_t*>(map), length, static_cast<std::size_t>(page)));
}

MappedInput::~MappedInput() { ::munmap(base_, length_); }

void MappedInput::Release(std::size_t consumed) {
    const std::size_t upTo = consumed / page_ * page_;
    if (upTo <= released_) return;
    // Advice only: where the system declines, the pages stay as they are.
    ::madvise(base_ + released_, upTo - released_, MADV_DONTNEED);
    released_ = upTo;
}

#endif

}  // namespace paypack
