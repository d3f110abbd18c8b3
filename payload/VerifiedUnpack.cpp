#include "payload/VerifiedUnpack.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "payload/ChecksumSink.h"
#include "payload/PayloadError.h"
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

    bool Complete() const noexcept { return seen_ == PayloadHeader::Size; }
    const std::uint8_t* Raw() const noexcept { return raw_; }

private:
    TStream& inner_;
    std::uint8_t raw_[PayloadHeader::Size]{};
    std::size_t seen_ = 0;
};

// Runs decode(sink) and tells seen what went through sink, and the header
// that header() gives once it is there, also when decode throws; then checks
// the count and the CRC-32 against a header with the magic.
template <typename Header, typename Decode>
void Verify(TStream* destination, UnpackedOutput& seen, Header header, Decode decode) {
    ChecksumSink sink(destination);
    auto record = [&] {
        if (const std::uint8_t* raw = header()) seen.header = PayloadHeader::Parse(raw);
        seen.count = sink.Count();
        seen.crc = sink.Crc();
    };
    try {
        decode(sink);
    } catch (...) {
        record();
        throw;
    }
    // The decoder has read the whole header by now, or it would have raised.
    record();
    if (!seen.header.HasMagic()) return;
    if (seen.count != seen.header.unpacked_size) throw EPayloadError(DamageKind::Length, UnpackedSizeOffset);
    if (seen.crc != seen.header.crc32) throw EPayloadError(DamageKind::Checksum, CrcOffset);
}

}  // namespace

inline namespace PAYLOAD_WINDOW_VARIANT {

void UnpackVerified(TStream& source, TStream* destination, UnpackedOutput& seen) {
    THeaderCopy header(source);
    Verify(
        destination, seen, [&] { return header.Complete() ? header.Raw() : nullptr; },
        [&](TStream& sink) { UnpackStream(header, sink); });
}

void UnpackVerified(const std::uint8_t* payload, std::size_t size, TStream* destination, UnpackedOutput& seen,
                    InputRelease* release) {
    Verify(
        destination, seen, [&] { return size >= PayloadHeader::Size ? payload : nullptr; },
        [&](TStream& sink) { UnpackMemory(payload, size, sink, release); });
}

void UnpackVerified(TStream& source, TStream& destination) {
    UnpackedOutput seen;
    UnpackVerified(source, &destination, seen);
}

}  // namespace PAYLOAD_WINDOW_VARIANT
}  // namespace payload
