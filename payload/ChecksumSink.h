#pragma once
// A destination that passes each Write on unchanged, as one Write, to the
// stream behind it (or drops the bytes when there is none), and keeps the
// count and CRC-32 of the bytes the inner stream took: the check of a
// decoder's output on its way out, with nothing read back.

#include <cstdint>

#include "payload/Crc32.h"
#include "platform/base/Stream.h"

namespace payload {

class ChecksumSink : public TStream {
public:
    explicit ChecksumSink(TStream* inner) : inner_(inner) {}

    std::size_t Read(void*, std::size_t) override { return 0; }
    std::size_t Write(const void* buffer, std::size_t count) override {
        const std::size_t taken = inner_ ? inner_->Write(buffer, count) : count;
        crc_.Update(buffer, taken);
        count_ += taken;
        return taken;
    }

    std::uint64_t Count() const noexcept { return count_; }
    std::uint32_t Crc() const noexcept { return crc_.Value(); }

private:
    TStream* inner_;
    Crc32 crc_;
    std::uint64_t count_ = 0;
};

}  // namespace payload
