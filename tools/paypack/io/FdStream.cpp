#include "tools/paypack/io/FdStream.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace paypack {

FdStream::~FdStream() {
    if (owned_) ::close(fd_);
}

bool FdStream::Close() {
    if (!owned_) return true;
    owned_ = false;
    if (::close(fd_) == 0) return true;
    lastError_ = errno;
    return false;
}

std::size_t FdStream::Read(void* buffer, std::size_t count) {
    auto* p = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = ::read(fd_, p + done, count - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            lastError_ = errno;
            break;
        }
    }
    return done;
}

std::size_t FdStream::Write(const void* buffer, std::size_t count) {
    const auto* p = static_cast<const char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = ::write(fd_, p + done, count - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            lastError_ = n < 0 ? errno : ENOSPC;
            break;
        }
    }
    return done;
}

std::int64_t FdStream::Remaining() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    const off_t at = ::lseek(fd_, 0, SEEK_CUR);
    if (at < 0 || at > st.st_size) return -1;
    return static_cast<std::int64_t>(st.st_size - at);
}

}  // namespace paypack
