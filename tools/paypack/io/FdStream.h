#pragma once
// paypack's stream over a POSIX file descriptor, with no buffering of its
// own: each Write is handed to the system at once, retried until every byte
// is taken or the system refuses, so the caller's write sizes reach the file
// unchanged.

#include "platform/base/Stream.h"

namespace paypack {

class FdStream : public TStream {
public:
    // Takes ownership of fd when owned is true (closed in the destructor).
    FdStream(int fd, bool owned) : fd_(fd), owned_(owned) {}
    ~FdStream() override;

    FdStream(FdStream&& other) noexcept : fd_(other.fd_), owned_(other.owned_) { other.owned_ = false; }

    std::size_t Read(void* buffer, std::size_t count) override;
    std::size_t Write(const void* buffer, std::size_t count) override;
    std::int64_t Remaining() const override;

    int Fd() const noexcept { return fd_; }
    // Closes an owned descriptor now; false (and LastError set) when the
    // system reports an error.
    bool Close();
    // The errno of the last Read or Write that stopped short, 0 if none did.
    int LastError() const noexcept { return lastError_; }

private:
    int fd_;
    bool owned_;
    int lastError_ = 0;
};

}  // namespace paypack
