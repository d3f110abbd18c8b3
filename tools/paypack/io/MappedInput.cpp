#include "tools/paypack/io/MappedInput.h"

#ifndef _WIN32
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace paypack {

#ifdef _WIN32

std::unique_ptr<MappedInput> MappedInput::Map(int, std::size_t) { return nullptr; }
MappedInput::~MappedInput() = default;
void MappedInput::Release(std::size_t) {}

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
