#include "payload/VerifiedUnpack.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "payload/ChecksumSink.h"
#include "payload/PayloadDamage.h"
#include "payload/PayloadHeader.h"
#include "payload/UnpackStream.h"
#include "platform/base/Exceptions.h"
#include "platform/base/Stream.h"

namespace payload {
namespace {

// Passes reads on and keeps a copy of the 16 header bytes, which the decoder
// reads first.
class THeaderCopy : public TStream {
public:
    explicit THeaderCopy(TStream& inner) : inner_(inner) {}

    std::size_t Read(void* buffer, std::size_t count) override {
        const std::size_t n = inner_.Read(buffer, count);
        if (seen_ < PayloadHeader::Size) {
            const std::size_t copy = std::min<std::size_t>(n, PayloadHeader::Size - seen_);
            std::memcpy(raw_ + seen_, buffer, copy);
            seen_ += copy;
        }
        return n;
    }
    std::size_t Write(const void*, std::size_t) override { return 0; }
    std::int64_t Remaining() const override { return inner_.Remaining(); }

    const std::uint8_t* Raw() const noexcept { return raw_; }

private:
    TStream& inner_;
    std::uint8_t raw_[PayloadHeader::Size]{};
    std::size_t seen_ = 0;
};

}  // namespace

void UnpackVerified(TStream& source, TStream& destination) {
    THeaderCopy header(source);
    ChecksumSink sink(&destination);
    UnpackStream(header, sink);

    // UnpackStream has read the whole header by now, or it would have raised.
    const PayloadHeader fields = PayloadHeader::Parse(header.Raw());
    if (!fields.HasMagic()) return;
    if (sink.Count() != fields.unpacked_size) throw EPayloadError(UnpackedSizeOffset, DamageLength);
    if (sink.Crc() != fields.crc32) throw EPayloadError(CrcOffset, DamageChecksum);
}

}  // namespace payload
