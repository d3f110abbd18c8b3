#pragma once
// A source that passes reads on to the stream behind it and keeps a copy of
// the first 16 bytes, so that paypack can check the payload header that the
// decoder reads but does not interpret.

#include <algorithm>
#include <cstring>

#include "payload/UnpackStream.h"
#include "platform/base/Stream.h"

namespace paypack {

class HeaderTap : public TStream {
public:
    explicit HeaderTap(TStream& inner) : inner_(inner) {}

    std::size_t Read(void* buffer, std::size_t count) override {
        const std::size_t n = inner_.Read(buffer, count);
        if (seen_ < PayloadHeader::Size) {
            const std::size_t copy = std::min<std::size_t>(n, PayloadHeader::Size - seen_);
            std::memcpy(header_ + seen_, buffer, copy);
        }
        seen_ += n;
        return n;
    }
    std::size_t Write(const void*, std::size_t) override { return 0; }
    std::int64_t Remaining() const override { return inner_.Remaining(); }

    bool HasHeader() const noexcept { return seen_ >= PayloadHeader::Size; }
    PayloadHeader Header() const noexcept { return PayloadHeader::Parse(header_); }

private:
    TStream& inner_;
    std::uint8_t header_[PayloadHeader::Size]{};
    std::uint64_t seen_ = 0;
};

}  // namespace paypack
