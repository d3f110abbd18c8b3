#include "payload/UnpackStream.h"

#include <bit>
#include <cstddef>
#include <cstring>
#include <memory>

#include "payload/PayloadDamage.h"
#include "payload/PayloadFormat.h"
#include "platform/base/Exceptions.h"
#include "platform/base/Stream.h"

namespace {

using payload::MaxTokenBytes;
using payload::MaxTokenLength;
using payload::TokensPerGroup;

constexpr std::int64_t MaxCount = 0x7FFFFFFF;

// The fast path decodes a whole group without looking at the input's end: all
// its token bytes lie inside the stream, and the next flag byte at worst in
// the slack. Its wide copies read at most 8 bytes past a token, into the slack.
constexpr std::ptrdiff_t FastGroupInput = TokensPerGroup * MaxTokenBytes;
static_assert(InputSlack >= 16, "wide copies read past the last token into the slack");

// PAYLOAD_WINDOW_SLOT_BYTES scales the window down for fuzzing builds, where
// mapping and faulting in a fresh 3 MiB window costs more than decoding a
// small input. The shipped decoder and the tests keep 1 MiB slots. Any slot
// keeps the decoder correct as long as the history left after a flush (one
// slot) covers the longest distance, and the ring's spare slot holds the
// largest token.
static_assert(FlushChunk % 64 == 0 && FlushChunk >= static_cast<std::int32_t>(payload::MaxLongDistance),
              "a flush must leave the longest distance's history in the window");

[[noreturn]] void Damage(std::ptrdiff_t streamOffset, const char* detail) {
    throw EPayloadError(PayloadHeader::Size + static_cast<long long>(streamOffset), detail);
}

// Copies a match of `length` bytes from `distance` bytes back, giving the
// bytes of a one-at-a-time forward copy. May write up to 15 bytes past the
// match; those bytes are not output yet and later tokens overwrite them.
inline void CopyMatch(std::uint8_t* dst, std::size_t distance, std::size_t length) {
    std::uint8_t* const end = dst + length;
    const std::uint8_t* src = dst - distance;
    if (distance >= 16) {
        do {
            std::memcpy(dst, src, 16);
            dst += 16;
            src += 16;
        } while (dst < end);
    } else if (distance >= 8) {
        do {
            std::memcpy(dst, src, 8);
            dst += 8;
            src += 8;
        } while (dst < end);
    } else if (distance == 1) {
        std::memset(dst, *src, length);
    } else {
        // The first 8 bytes lay the pattern down one at a time; after that the
        // output repeats with a period that is a multiple of the distance and
        // at least 8, so 8-byte copies from one period back are exact.
        static constexpr std::uint8_t Period[8] = {0, 0, 8, 9, 8, 10, 12, 14};
        for (int k = 0; k < 8; ++k) dst[k] = src[k];
        src = dst + 8 - Period[distance];
        dst += 8;
        while (dst < end) {
            std::memcpy(dst, src, 8);
            dst += 8;
            src += 8;
        }
    }
}

// A ShortMatch: at most 4 bytes, any distance up to 32.
inline void CopyShortMatch(std::uint8_t* dst, std::size_t distance) {
    const std::uint8_t* src = dst - distance;
    if (distance >= 4) {
        std::memcpy(dst, src, 4);
    } else {
        dst[0] = src[0];
        dst[1] = src[1];
        dst[2] = src[2];
        dst[3] = src[3];
    }
}

// The output window is a ring of three FlushChunk slots: output byte P lives
// at offset P mod OutputWindowSize. A flush writes the oldest slot in place
// instead of moving the rest of the window down, and only the final write may
// have to join the two ends of the ring first. What the destination receives,
// in which writes, is the same as with a window that moves its bytes down.
class Unpacker {
public:
    Unpacker(const std::uint8_t* input, std::int32_t packedSize, std::uint8_t* window,
             std::int32_t unpackedSize, TStream& destination)
        : in_(input),
          inEnd_(input + packedSize),
          window_(window),
          destination_(destination),
          unpacked_(unpackedSize),
          // Tokens that could carry the count past 2^31 - 1 are left to the
          // checked path, which tests for that.
          fastUnpacked_(unpackedSize < MaxCount - MaxTokenLength ? unpackedSize
                                                                 : MaxCount - MaxTokenLength) {}

    void Run() {
        ip_ = in_;
        op_ = window_;
        flags_ = *ip_++;
        flagCount_ = 0;
        while (produced_ < unpacked_) {
            if (flagCount_ == 0 && inEnd_ - ip_ >= FastGroupInput && produced_ < fastUnpacked_ &&
                op_ - window_ < FastRingEnd) {
                FastGroups();
            } else {
                CheckedToken();
            }
            if (produced_ - flushed_ >= FlushThreshold) Flush();
        }
        FinalWrite();
    }

private:
    static constexpr std::ptrdiff_t RingSize = OutputWindowSize;
    // The fast path never wraps: a token it starts ends, wide copies
    // included, before the end of the ring.
    static constexpr std::ptrdiff_t FastRingEnd = RingSize - MaxTokenLength - 64;
    static_assert(OutputWindowSize % FlushChunk == 0, "flushed slots must not wrap");
    static_assert(OutputWindowSize - FlushThreshold - MaxTokenLength > MaxTokenBytes + 64,
                  "wide copies must not reach bytes not yet written out");

    void Flush() {
        destination_.WriteBuffer(window_ + flushed_ % RingSize, FlushChunk);
        flushed_ += FlushChunk;
    }

    void FinalWrite() {
        const std::ptrdiff_t start = static_cast<std::ptrdiff_t>(flushed_ % RingSize);
        const std::ptrdiff_t length = static_cast<std::ptrdiff_t>(produced_ - flushed_);  // below 2 MiB
        if (start + length <= RingSize) {
            destination_.WriteBuffer(window_ + start, static_cast<std::size_t>(length));
            return;
        }
        // The rest runs from the last slot into the first: move the first
        // slot's part up behind where the last slot will go, then the last
        // slot to the front. Both land in bytes already written out.
        const std::ptrdiff_t tail = RingSize - start;
        const std::ptrdiff_t head = length - tail;
        std::memmove(window_ + tail, window_, static_cast<std::size_t>(head));
        std::memcpy(window_, window_ + start, static_cast<std::size_t>(tail));
        destination_.WriteBuffer(window_, static_cast<std::size_t>(length));
    }

    // A match whose source lies behind the start of the ring (right after the
    // output has wrapped), or one that reaches before the first output byte.
    [[gnu::noinline]] void CopyFromBehindRingStart(std::uint8_t* dst, std::size_t distance, std::size_t length,
                                                   std::int64_t produced, std::ptrdiff_t tokenAt) const {
        if (static_cast<std::int64_t>(distance) > produced) Damage(tokenAt, payload::DamageDistance);
        std::ptrdiff_t from = (dst - window_) - static_cast<std::ptrdiff_t>(distance) + RingSize;
        for (std::size_t k = 0; k < length; ++k) {
            dst[k] = window_[from];
            if (++from == RingSize) from = 0;
        }
    }

    // Decodes whole groups while a group's worth of input remains, and stops
    // at the first token boundary where the window is due for a flush, the
    // output is complete or the ring's end is near. Leaves the flag state
    // where it stopped.
    void FastGroups() {
        const std::uint8_t* ip = ip_;
        std::uint8_t* op = op_;
        std::uint8_t* const window = window_;
        std::int64_t room = FlushThreshold - (produced_ - flushed_);
        if (fastUnpacked_ - produced_ < room) room = fastUnpacked_ - produced_;
        if (FastRingEnd - (op - window) < room) room = FastRingEnd - (op - window);
        std::uint8_t* const limit = op + room;
        // Output bytes produced before window[0]; constant because the fast
        // path never wraps.
        const std::int64_t producedBefore = produced_ - (op - window);
        unsigned flags = flags_;

        while (inEnd_ - ip >= FastGroupInput) {
            unsigned left = TokensPerGroup;
            do {
                if (op >= limit) {
                    flagCount_ = TokensPerGroup - left;
                    goto stop;
                }
                if ((flags & 0x80) == 0) {
                    // A stretch of Literals under this flag byte goes in one copy,
                    // as long as it does not cross the limit.
                    unsigned n = static_cast<unsigned>(std::countl_zero((flags << 24) | (1u << (31 - left))));
                    if (static_cast<std::ptrdiff_t>(n) > limit - op) n = static_cast<unsigned>(limit - op);
                    std::memcpy(op, ip, 8);
                    op += n;
                    ip += n;
                    flags = (flags << n) & 0xFF;
                    left -= n;
                    continue;
                }
                const unsigned first = ip[0];
                if (first < 0x80) {
                    if ((first & 3) == 3) {
                        const std::size_t n = payload::RunLength(static_cast<std::uint8_t>(first));
                        std::memcpy(op, ip + 1, 16);
                        std::memcpy(op + 16, ip + 17, 16);
                        std::memcpy(op + 32, ip + 33, 16);
                        op += n;
                        ip += n + 1;
                    } else {
                        const std::size_t distance = (first >> 2) + 1;
                        const std::size_t length = (first & 3) + 2;
                        if (distance > static_cast<std::size_t>(op - window)) [[unlikely]] {
                            CopyFromBehindRingStart(op, distance, length, producedBefore + (op - window), ip - in_);
                        } else {
                            CopyShortMatch(op, distance);
                        }
                        op += length;
                        ip += 1;
                    }
                } else if (first < 0xC0) {
                    const unsigned second = ip[1];
                    const std::size_t distance = (((first & 0x3F) << 4) | (second >> 4)) + 1;
                    const std::size_t length = (second & 0x0F) + 3;
                    if (distance > static_cast<std::size_t>(op - window)) [[unlikely]] {
                        CopyFromBehindRingStart(op, distance, length, producedBefore + (op - window), ip - in_);
                    } else if (distance >= 16) {
                        std::memcpy(op, op - distance, 16);
                        std::memcpy(op + 16, op + 16 - distance, 16);
                    } else {
                        CopyMatch(op, distance, length);
                    }
                    op += length;
                    ip += 2;
                } else {
                    const std::size_t distance = payload::LongDistance(static_cast<std::uint8_t>(first), ip[1]);
                    const std::size_t length = payload::LongLength(ip[2]);
                    if (distance > static_cast<std::size_t>(op - window)) [[unlikely]] {
                        CopyFromBehindRingStart(op, distance, length, producedBefore + (op - window), ip - in_);
                    } else {
                        CopyMatch(op, distance, length);
                    }
                    op += length;
                    ip += 3;
                }
                flags = (flags << 1) & 0xFF;
                --left;
            } while (left != 0);
            flags = *ip++;
        }
        flagCount_ = 0;
    stop:
        produced_ += op - op_;
        ip_ = ip;
        op_ = op;
        flags_ = flags;
    }

    // Decodes one token with every bound checked: the stream's last bytes,
    // the tokens after a flush in mid-group, those at the ring's end, and the
    // last token of a huge output.
    void CheckedToken() {
        // The flag byte itself was loaded from past the stream's end.
        if (ip_ > inEnd_) Damage(inEnd_ - in_, payload::DamageInputEnded);
        const std::ptrdiff_t start = ip_ - in_;
        const std::ptrdiff_t available = inEnd_ - ip_;
        if (available < 1) Damage(start, payload::DamageInputEnded);

        std::size_t distance = 0;
        std::size_t length = 1;
        const std::uint8_t* literals = ip_;
        if ((flags_ & 0x80) == 0) {
            ip_ += 1;
        } else {
            const std::uint8_t first = ip_[0];
            if (available < static_cast<std::ptrdiff_t>(payload::CodedTokenBytes(first))) {
                Damage(start, payload::DamageInputEnded);
            }
            switch (payload::CodedKind(first)) {
                case payload::TokenKind::LiteralRun:
                    length = payload::RunLength(first);
                    literals = ip_ + 1;
                    ip_ += 1 + length;
                    break;
                case payload::TokenKind::ShortMatch:
                    distance = payload::ShortDistance(first);
                    length = payload::ShortLength(first);
                    ip_ += 1;
                    break;
                case payload::TokenKind::MediumMatch:
                    distance = payload::MediumDistance(first, ip_[1]);
                    length = payload::MediumLength(ip_[1]);
                    ip_ += 2;
                    break;
                default:
                    distance = payload::LongDistance(first, ip_[1]);
                    length = payload::LongLength(ip_[2]);
                    ip_ += 3;
                    break;
            }
            if (static_cast<std::int64_t>(distance) > produced_) Damage(start, payload::DamageDistance);
        }
        if (produced_ + static_cast<std::int64_t>(length) > MaxCount) Damage(start, payload::DamageSize);

        const std::ptrdiff_t at = op_ - window_;
        if (at + static_cast<std::ptrdiff_t>(length) + 64 <= RingSize && static_cast<std::ptrdiff_t>(distance) <= at) {
            if (distance == 0) {
                std::memcpy(op_, literals, length);
            } else {
                CopyMatch(op_, distance, length);
            }
            op_ += length;
        } else {
            // Near the end of the ring, or reading from behind its start:
            // one byte at a time, both positions wrapping.
            std::ptrdiff_t to = at;
            std::ptrdiff_t from = (at - static_cast<std::ptrdiff_t>(distance) + RingSize) % RingSize;
            for (std::size_t k = 0; k < length; ++k) {
                window_[to] = distance == 0 ? literals[k] : window_[from];
                if (++to == RingSize) to = 0;
                if (++from == RingSize) from = 0;
            }
            op_ = window_ + to;
        }
        produced_ += static_cast<std::int64_t>(length);

        flags_ = (flags_ << 1) & 0xFF;
        if (++flagCount_ == TokensPerGroup) {
            // At worst this is the closing flag byte, which lies in the slack.
            flags_ = *ip_++;
            flagCount_ = 0;
        }
    }

    const std::uint8_t* const in_;
    const std::uint8_t* const inEnd_;
    std::uint8_t* const window_;
    TStream& destination_;
    const std::int64_t unpacked_;
    const std::int64_t fastUnpacked_;

    const std::uint8_t* ip_ = nullptr;
    std::uint8_t* op_ = nullptr;  // window_ + produced_ % OutputWindowSize
    std::int64_t produced_ = 0;
    std::int64_t flushed_ = 0;  // bytes written out, a whole number of slots
    unsigned flags_ = 0;
    unsigned flagCount_ = 0;
};

}  // namespace

void UnpackStream(TStream& source, TStream& destination) {
    const PayloadHeader header = payload::ReadPayloadHeader(source);

    const std::size_t packedSize = header.packed_size;
    auto input = std::make_unique_for_overwrite<std::uint8_t[]>(packedSize + InputSlack);
    auto window = std::make_unique_for_overwrite<std::uint8_t[]>(OutputWindowSize);
    source.ReadBuffer(input.get(), packedSize);
    // Only the closing flag byte load and the wide copies' overreads touch the
    // slack, and none of them uses its value; clearing it keeps runs repeatable.
    std::memset(input.get() + packedSize, 0, InputSlack);

    Unpacker(input.get(), static_cast<std::int32_t>(header.packed_size), window.get(),
             static_cast<std::int32_t>(header.unpacked_size), destination)
        .Run();

    input.reset();
    window.reset();
}
