#include "tools/paypack/io/InputFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "tools/paypack/messages/ToolFailure.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#endif

namespace paypack {

namespace {

constexpr std::size_t FirstBlock = std::size_t{1} << 20;

int OpenDescriptor(const std::string& path) {
    if (path == "-") return STDIN_FILENO;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) throw ToolFailure::FromErrno(path, "cannot open", errno);
    return fd;
}

}  // namespace

InputBytes::InputBytes(InputBytes&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

InputBytes& InputBytes::operator=(InputBytes&& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    return *this;
}

InputBytes::~InputBytes() { std::free(data_); }

InputFile::InputFile(const std::string& path)
    : name_(path == "-" ? "<stdin>" : path), stream_(OpenDescriptor(path), path != "-") {
    struct stat st {};
    if (::fstat(stream_.Fd(), &st) != 0) throw ToolFailure::FromErrno(name_, "cannot open", errno);
    if (S_ISDIR(st.st_mode)) throw ToolFailure::FromErrno(name_, "cannot read", EISDIR);
    if (::isatty(stream_.Fd()))
        throw ToolFailure(name_, "is a terminal; paypack reads binary data from a file or a redirection");
#ifdef _WIN32
    // st_ino means nothing here: the volume and the file index do.
    BY_HANDLE_FILE_INFORMATION info;
    if (::GetFileInformationByHandle(reinterpret_cast<HANDLE>(::_get_osfhandle(stream_.Fd())), &info))
        identity_ = {info.dwVolumeSerialNumber, (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
#else
    identity_ = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
#endif
}

std::size_t InputFile::Read(void* buffer, std::size_t count) {
    const std::size_t n = stream_.Read(buffer, count);
    if (stream_.LastError() != 0) throw ToolFailure::FromErrno(name_, "cannot read", stream_.LastError());
    return n;
}

void InputFile::RefuseLargerThan(std::size_t limit) const {
    const std::int64_t known = Remaining();
    if (known > static_cast<std::int64_t>(limit))
        throw ToolFailure(name_, std::to_string(known) + " bytes; at most " + std::to_string(limit) +
                                     " fit in a payload");
}

InputBytes InputFile::ReadAll(std::size_t limit) {
    RefuseLargerThan(limit);
    InputBytes bytes;
    const std::int64_t known = Remaining();
    if (known >= 0) {
        const auto size = static_cast<std::size_t>(known);
        bytes.data_ = static_cast<std::uint8_t*>(std::malloc(size ? size : 1));
        if (!bytes.data_) throw std::bad_alloc();
        bytes.size_ = Read(bytes.data_, size);
        std::uint8_t probe;
        if (bytes.size_ != size || Read(&probe, 1) != 0)
            throw ToolFailure(name_, "changed size while paypack read it (it had " + std::to_string(size) +
                                         " bytes)");
        return bytes;
    }
    // Growing a block this large moves its pages rather than copying them, so
    // the input occupies its own size plus what the last read has not filled.
    std::size_t capacity = 0;
    for (;;) {
        if (bytes.size_ == capacity) {
            if (capacity > limit) break;
            const std::size_t next = capacity == 0 ? FirstBlock : std::min(capacity * 2, limit + 1);
            auto* grown = static_cast<std::uint8_t*>(std::realloc(bytes.data_, next));
            if (!grown) throw std::bad_alloc();
            bytes.data_ = grown;
            capacity = next;
        }
        const std::size_t n = Read(bytes.data_ + bytes.size_, capacity - bytes.size_);
        bytes.size_ += n;
        if (n == 0) break;
    }
    if (bytes.size_ > limit)
        throw ToolFailure(name_, "more than " + std::to_string(limit) + " bytes; at most that fit in a payload");
    return bytes;
}

}  // namespace paypack
