#include "payload/UnpackStream.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstring>
#include <memory>

#include "payload/PayloadError.h"
#include "payload/PayloadFormat.h"
#include "platform/base/Exceptions.h"
#include "platform/base/Stream.h"

namespace {

using payload::MaxTokenBytes;
using payload::MaxTokenLength;
using payload::TokensPerGroup;

constexpr std::int64_t MaxCount = 0x7FFFFFFF;
constexpr std::uint8_t FullRun = 0x7F;  // a LiteralRun of MaxRunLength bytes

// A fast step decodes the Literals up to the next coded token (at most
// eight) and that token. It starts only where all its bytes lie inside the
// stream, and the next flag byte at worst at its end: eight Literals and the
// largest token. Its wide copies read up to 8 bytes further, into the slack.
constexpr std::ptrdiff_t StepInput = TokensPerGroup + MaxTokenBytes;
// The longest token of the fast step: 32 bytes copied for any, and 16 at a
// time after that, up to the longest plain LongMatch (and the code for 256).
// The codes 1024 and 4096 take the slow path.
constexpr std::size_t WideCopy = payload::MaxPlainLongLength + 1;
static_assert(InputSlack >= 16, "wide copies read past the last token into the slack");
// Without slack (a payload decoded where it lies) the fast steps stop this
// much earlier, so that their wide copies stay inside the stream.
constexpr std::ptrdiff_t WideOverread = 8;
static_assert(WideCopy >= payload::MaxRunLength);

// PAYLOAD_WINDOW_SLOT_BYTES scales the window down for fuzzing builds, where
// mapping and faulting in a fresh 3 MiB window costs more than decoding a
// small input. The shipped decoder and the tests keep 1 MiB slots. Any slot
// keeps the decoder correct as long as the history left after a flush (one
// slot) covers the longest distance, and the ring's spare slot holds the
// largest token.
static_assert(FlushChunk % 64 == 0 && FlushChunk >= static_cast<std::int32_t>(payload::MaxLongDistance),
              "a flush must leave the longest distance's history in the window");

[[noreturn]] void Damage(std::ptrdiff_t streamOffset, payload::DamageKind kind) {
    throw EPayloadError(kind, PayloadHeader::Size + static_cast<long long>(streamOffset));
}

// Copies 16 bytes as a unit: every byte is read before any is written, so
// source and destination may overlap. The wide copies below are built from
// it; on targets without 16-byte registers it goes through the widest
// general register, which a plain memcpy at -Os would turn into a slow
// string instruction.
[[gnu::always_inline]] inline void CopyChunk(std::uint8_t* dst, const std::uint8_t* src) {
#if defined(__SSE2__)
    std::memmove(dst, src, 16);
#else
    // Four named words, not an array: GCC at -Os turns a loop of word copies
    // into a string instruction.
    std::uint32_t a, b, c, d;
    std::memcpy(&a, src, 4);
    std::memcpy(&b, src + 4, 4);
    std::memcpy(&c, src + 8, 4);
    std::memcpy(&d, src + 12, 4);
    std::memcpy(dst, &a, 4);
    std::memcpy(dst + 4, &b, 4);
    std::memcpy(dst + 8, &c, 4);
    std::memcpy(dst + 12, &d, 4);
#endif
}

// The same for 8 bytes, in two words on every target.
[[gnu::always_inline]] inline void Copy8(std::uint8_t* dst, const std::uint8_t* src) {
    std::uint32_t a, b;
    std::memcpy(&a, src, 4);
    std::memcpy(&b, src + 4, 4);
    std::memcpy(dst, &a, 4);
    std::memcpy(dst + 4, &b, 4);
}

// Copies a match of `length` bytes from `distance` bytes back, giving the
// bytes of a one-at-a-time forward copy. May write up to 15 bytes past the
// match; those bytes are not output yet and later tokens overwrite them.
inline void CopyMatch(std::uint8_t* dst, std::size_t distance, std::size_t length) {
    std::uint8_t* const end = dst + length;
    const std::uint8_t* src = dst - distance;
    if (distance >= 16) {
        // Each chunk's source ends before its destination starts.
        do {
            CopyChunk(dst, src);
            dst += 16;
            src += 16;
        } while (dst < end);
    } else if (distance >= 8) {
        do {
            Copy8(dst, src);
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
            Copy8(dst, src);
            dst += 8;
            src += 8;
        }
    }
}

// What the first byte of a coded token says about it. With word the
// token's first four stream bytes read big-endian (the first byte on top;
// whatever follows, for a shorter token), each field is a shift and a mask:
//   length   = ((word >> lengthShift) & lengthMask) + lengthBase
//   distance = ((word >> distanceShift) & distanceMask) + distanceBase
// which is exact for every kind except the LongMatch codes 254 and 255 (1024
// and 4096), whose length comes out as 257 or 258 and so takes the slow path.
// A LiteralRun has no distance; it says 16, which passes the overlap test.
// One word and two shifts take fewer instructions than assembling the
// fields from the second and third bytes, which is what a step costs.
struct CodedInfo {
    std::uint8_t size;  // stream bytes, the first included
    std::uint8_t lengthShift;
    std::uint8_t lengthMask;
    std::uint8_t lengthBase;
    std::uint16_t distanceMask;
    std::uint8_t distanceShift;
    std::uint8_t distanceBase;
};

constexpr std::uint32_t TokenLength(const CodedInfo& e, std::uint32_t word) {
    return ((word >> e.lengthShift) & e.lengthMask) + e.lengthBase;
}
constexpr std::uint32_t TokenDistance(const CodedInfo& e, std::uint32_t word) {
    return ((word >> e.distanceShift) & e.distanceMask) + e.distanceBase;
}

constexpr std::array<CodedInfo, 256> MakeCodedTable() {
    std::array<CodedInfo, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        const auto first = static_cast<std::uint8_t>(i);
        CodedInfo& e = table[i];
        e.size = static_cast<std::uint8_t>(payload::CodedTokenBytes(first));
        e.distanceBase = 1;
        switch (payload::CodedKind(first)) {
            case payload::TokenKind::LiteralRun:
                e.lengthShift = 26;
                e.lengthMask = 0x1F;
                e.lengthBase = payload::MinRunLength;
                e.distanceBase = 16;
                break;
            case payload::TokenKind::ShortMatch:
                e.lengthShift = 24;
                e.lengthMask = 0x03;
                e.lengthBase = payload::MinShortLength;
                e.distanceShift = 26;
                e.distanceMask = 0x1F;
                break;
            case payload::TokenKind::MediumMatch:
                e.lengthShift = 16;
                e.lengthMask = 0x0F;
                e.lengthBase = payload::MinMediumLength;
                e.distanceShift = 20;
                e.distanceMask = 0x3FF;
                break;
            default:
                e.lengthShift = 8;
                e.lengthMask = 0xFF;
                e.lengthBase = payload::MinLongLength;
                e.distanceShift = 16;
                e.distanceMask = 0x3FFF;
                break;
        }
    }
    return table;
}

constexpr std::array<CodedInfo, 256> CodedTable = MakeCodedTable();

// The table against the format's own reading of a few tokens.
constexpr bool TableAgrees(std::uint8_t first, std::uint8_t s, std::uint8_t t, std::uint32_t distance,
                           std::uint32_t length) {
    const CodedInfo& e = CodedTable[first];
    const std::uint32_t word = std::uint32_t{first} << 24 | std::uint32_t{s} << 16 | std::uint32_t{t} << 8;
    return TokenLength(e, word) == length && TokenDistance(e, word) == distance &&
           e.size == payload::CodedTokenBytes(first);
}
static_assert(TableAgrees(0x00, 0, 0, 1, 2) && TableAgrees(0x7E, 0, 0, 32, 4));
static_assert(TableAgrees(0xBF, 0xFF, 0, 1024, 18) && TableAgrees(0x80, 0x00, 0, 1, 3));
static_assert(TableAgrees(0xFF, 0xFF, 252, 16384, 255) && TableAgrees(0xC0, 0x00, 253, 1, 256));
static_assert(CodedTable[0x7F].size == 41 && TokenLength(CodedTable[0x7F], 0x7Fu << 24) == 40);

// A group's stretches of Literals, from its flag bits: one 5-bit field per
// coded token, the number of Literals before it, and a last field, the
// Literals before the group's end plus EndOfGroup. A fast step takes the
// next field with a mask and a shift, where counting the flag byte's leading
// zeros would lengthen the chain from one token to the next.
constexpr unsigned PlanFieldBits = 5;
constexpr unsigned EndOfGroup = 16;

// The plan of the `left` flag bits at the top of `bits` (bit 7 first).
constexpr std::uint64_t PlanOf(unsigned bits, unsigned left) {
    std::uint64_t plan = 0;
    unsigned shift = 0;
    unsigned literals = 0;
    for (unsigned k = 0; k < left; ++k) {
        if (bits & (0x80u >> k)) {
            plan |= std::uint64_t{literals} << shift;
            shift += PlanFieldBits;
            literals = 0;
        } else {
            ++literals;
        }
    }
    return plan | std::uint64_t{literals | EndOfGroup} << shift;
}

constexpr std::array<std::uint64_t, 256> MakePlans() {
    std::array<std::uint64_t, 256> plans{};
    for (unsigned bits = 0; bits < 256; ++bits) plans[bits] = PlanOf(bits, TokensPerGroup);
    return plans;
}

constexpr std::array<std::uint64_t, 256> GroupPlan = MakePlans();

// From a group's flag byte to its first step's coded token (or its end):
// the flag byte and the Literals before it. A table of its own, so that the
// position is one load and an add after the flag byte, beside the plan's.
constexpr std::array<std::uint8_t, 256> MakeGroupEntries() {
    std::array<std::uint8_t, 256> entries{};
    for (unsigned bits = 0; bits < 256; ++bits)
        entries[bits] = static_cast<std::uint8_t>(1 + (GroupPlan[bits] & (EndOfGroup - 1)));
    return entries;
}

constexpr std::array<std::uint8_t, 256> GroupEntry = MakeGroupEntries();
static_assert(GroupEntry[0x00] == 9 && GroupEntry[0x80] == 1 && GroupEntry[0x41] == 2);

static_assert(GroupPlan[0x00] == (8 | EndOfGroup) && GroupPlan[0x80] == (0 | (7 | EndOfGroup) << 5));
static_assert(GroupPlan[0xFF] == std::uint64_t{EndOfGroup} << 40 && GroupPlan[0x41] == (1 | 5 << 5 | EndOfGroup << 10));

// The output window is a ring of three FlushChunk slots: output byte P lives
// at offset P mod OutputWindowSize. A flush writes the oldest slot in place
// instead of moving the rest of the window down, and only the final write may
// have to join the two ends of the ring first. What the destination receives,
// in which writes, is the same as with a window that moves its bytes down.
class Unpacker {
public:
    // With slack, InputSlack bytes after the stream may be read (their
    // values unused); without, no byte outside it is. release, when given,
    // hears after each flush how far the input has been read for good.
    Unpacker(const std::uint8_t* input, std::int32_t packedSize, bool slack, std::uint8_t* window,
             std::int32_t unpackedSize, TStream& destination, payload::InputRelease* release)
        : in_(input),
          inEnd_(input + packedSize),
          stepInput_(slack ? StepInput : StepInput + WideOverread),
          window_(window),
          destination_(destination),
          release_(release),
          unpacked_(unpackedSize),
          // Tokens that could carry the count past 2^31 - 1 are left to the
          // checked path, which tests for that.
          fastUnpacked_(unpackedSize < MaxCount - MaxTokenLength ? unpackedSize
                                                                 : MaxCount - MaxTokenLength) {}

    // Inlined into both entry points, so that the state stays in registers
    // in each.
    [[gnu::always_inline]] void Run() {
        ip_ = in_;
        op_ = window_;
        NextFlags();
        while (produced_ < unpacked_) {
            if (!FastSteps()) CheckedToken();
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
        // Matches read the window, never the input: what lies before the
        // next token is done with.
        if (release_ != nullptr) release_->Release(PayloadHeader::Size + static_cast<std::size_t>(ip_ - in_));
    }

    // Loads the next flag byte outside the fast steps. The closing one may
    // lie just past the stream, where it reads as zero, as the slack does.
    void NextFlags() {
        flags_ = ip_ < inEnd_ ? *ip_ : 0;
        ++ip_;
        flagCount_ = 0;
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
        if (static_cast<std::int64_t>(distance) > produced) Damage(tokenAt, payload::DamageKind::Distance);
        std::ptrdiff_t from = (dst - window_) - static_cast<std::ptrdiff_t>(distance) + RingSize;
        for (std::size_t k = 0; k < length; ++k) {
            dst[k] = window_[from];
            if (++from == RingSize) from = 0;
        }
    }

    struct Positions {
        const std::uint8_t* ip;
        std::uint8_t* op;
    };

    // A coded token that the fast step leaves alone: a match from the codes
    // 1024 and 4096 (whose length reads above WideCopy), one whose source
    // overlaps the first 16 bytes it writes, or one whose source lies behind
    // the ring's start (or before the output's). Decodes it from the format's
    // own definitions. Takes and returns the positions by value, so that the
    // fast loop keeps them in registers.
    [[gnu::noinline]] Positions SlowToken(const std::uint8_t* ip, std::uint8_t* op,
                                          std::int64_t producedBefore) const {
        const std::uint8_t first = ip[0];
        std::size_t distance;
        std::size_t length;
        switch (payload::CodedKind(first)) {
            case payload::TokenKind::LiteralRun:
                // Only within 16 bytes of the ring's start: a run never overlaps.
                length = payload::RunLength(first);
                std::memcpy(op, ip + 1, length);
                return {ip + 1 + length, op + length};
            case payload::TokenKind::ShortMatch:
                distance = payload::ShortDistance(first);
                length = payload::ShortLength(first);
                break;
            case payload::TokenKind::MediumMatch:
                distance = payload::MediumDistance(first, ip[1]);
                length = payload::MediumLength(ip[1]);
                break;
            default:
                distance = payload::LongDistance(first, ip[1]);
                length = payload::LongLength(ip[2]);
                break;
        }
        if (distance > static_cast<std::size_t>(op - window_)) {
            CopyFromBehindRingStart(op, distance, length, producedBefore + (op - window_), ip - in_);
        } else {
            CopyMatch(op, distance, length);
        }
        return {ip + payload::CodedTokenBytes(first), op + length};
    }

    // Decodes steps of Literals and one coded token while a step's worth of
    // input remains, and stops at the first token boundary where the window
    // is due for a flush, the output is complete or the ring's end is near.
    // Returns false, having done nothing, when not even one step fits.
    bool FastSteps() {
        std::int64_t room = FlushThreshold - (produced_ - flushed_);
        if (fastUnpacked_ - produced_ < room) room = fastUnpacked_ - produced_;
        if (FastRingEnd - (op_ - window_) < room) room = FastRingEnd - (op_ - window_);
        // Every boundary in a step but its last lies within 8 bytes of its
        // start, so a step that starts below stop never passes the limit
        // without stopping right after.
        if (room <= TokensPerGroup || inEnd_ - ip_ < stepInput_) return false;
        std::uint8_t* const stop = op_ + (room - TokensPerGroup);
        // Only within the longest distance of the ring's start can a match
        // reach behind it (or before the output's start).
        constexpr std::ptrdiff_t FarFromStart = payload::MaxLongDistance;
        if (op_ - window_ < FarFromStart) {
            Steps<true>(stop < window_ + FarFromStart ? stop : window_ + FarFromStart);
        } else {
            Steps<false>(stop);
        }
        return true;
    }

    // The steps themselves, up to the first one that starts at or past stop.
    // The flag bits travel as a plan of Literal stretches (GroupPlan).
    // NearRingStart keeps the test for sources behind the ring's start.
    // Aligned so that the loop sits at the same place in a cache line in
    // every program linking it: where it fell on the last 16 bytes of a
    // line, the same code ran 5-8% slower.
    template <bool NearRingStart>
    [[gnu::aligned(64)]] void Steps(std::uint8_t* const stop) {
        const std::uint8_t* ip = ip_;
        std::uint8_t* op = op_;
        std::uint8_t* const window = window_;
        const std::uint8_t* const inputStop = inEnd_ - stepInput_;
        // Output bytes produced before window[0]; constant because the fast
        // path never wraps.
        const std::int64_t producedBefore = produced_ - (op - window);

        std::uint64_t plan = PlanOf(flags_, TokensPerGroup - flagCount_);

        // lits: where the coming step's Literals lie; ip: the byte after
        // them, its coded token or the group's next flag byte.
        const std::uint8_t* lits = ip;
        ip = lits + (static_cast<unsigned>(plan) & (EndOfGroup - 1));

        // Decodes the coded token at ip. inPlan: the plan's next field is the
        // next step's, whose lits and ip it sets (not so in a group of coded
        // tokens only, which moves ip alone).
        //
        // The steps are as fast as the chain from one token's first byte
        // through its size to the next token's first byte, so the size is
        // read ahead of the other fields (a load that waits behind them for
        // a port lengthens every step), and the next step's Literals are
        // added to ip before the size is known, leaving one add after it.
        const auto coded = [&](const bool inPlan) __attribute__((always_inline)) {
            const CodedInfo& e = CodedTable[ip[0]];
            const unsigned size = e.size;
            std::uint32_t word;
            std::memcpy(&word, ip, 4);
            word = __builtin_bswap32(word);
            const std::size_t length = TokenLength(e, word);
            const std::size_t distance = TokenDistance(e, word);
            // The source overlaps the first 16 bytes written (distance below
            // both the length and 16) when both differences wrap: a sign
            // test, with no minimum to choose first.
            const bool overlaps = static_cast<std::ptrdiff_t>((distance - length) & (distance - 16)) < 0;
            if (length > WideCopy || overlaps ||
                (NearRingStart && distance > static_cast<std::size_t>(op - window))) [[unlikely]] {
                const Positions next = SlowToken(ip, op, producedBefore);
                op = next.op;
                if (inPlan) {
                    lits = next.ip;
                    ip = lits + (static_cast<unsigned>(plan) & (EndOfGroup - 1));
                } else {
                    ip = next.ip;
                }
                return;
            }
            // A run's bytes follow its first byte. A match's source ends
            // before its destination, or lies at least 16 bytes back: either
            // way chunks copied in order repeat what one-at-a-time would.
            // 32 bytes for every token beat 16 and a test for the longer
            // ones, whose outcome the processor cannot guess; 48 for every
            // token was slower: each needless store is one more that a later
            // match's load may have to wait for, since most sources lie
            // close behind.
            const std::uint8_t* src = size > 3 ? ip + 1 : op - distance;
            CopyChunk(op, src);
            CopyChunk(op + 16, src + 16);
            if (length > 32) [[unlikely]] {
                std::size_t k = 32;
                do {
                    CopyChunk(op + k, src + k);
                    k += 16;
                } while (k < length);
            }
            op += length;
            if (inPlan) {
                const std::uint8_t* ahead = ip + (static_cast<unsigned>(plan) & (EndOfGroup - 1));
                // Opaque to the compiler, which would otherwise fold the sum
                // back into lits + Literals: two adds after the size.
                asm("" : "+r"(ahead));
                lits = ip + size;
                ip = ahead + size;
            } else {
                ip += size;
            }
        };

        while (op < stop && lits <= inputStop) {
            const auto field = static_cast<unsigned>(plan) & ((1u << PlanFieldBits) - 1);
            plan >>= PlanFieldBits;
            Copy8(op, lits);
            op += field & (EndOfGroup - 1);
            if (field & EndOfGroup) {
                unsigned bits = *ip++;
                // Groups of coded tokens only (most of incompressible data,
                // whose tokens are mostly full runs) go without the table's
                // serial chain from a token's first byte to the next.
                while (bits == 0xFF) {
                    for (unsigned k = 0; k < TokensPerGroup; ++k) {
                        if (op >= stop || ip > inputStop) {
                            plan = GroupPlan[0xFF] >> (k * PlanFieldBits);
                            lits = ip;
                            goto done;
                        }
                        if (ip[0] == FullRun) {
                            CopyChunk(op, ip + 1);
                            CopyChunk(op + 16, ip + 17);
                            Copy8(op + 32, ip + 33);
                            op += payload::MaxRunLength;
                            ip += 1 + payload::MaxRunLength;
                        } else {
                            coded(false);
                        }
                    }
                    bits = *ip++;
                }
                plan = GroupPlan[bits];
                lits = ip;
                ip = ip - 1 + GroupEntry[bits];
                continue;
            }
            coded(true);
        }
    done:
        ip = lits;
        if (plan == EndOfGroup) {
            // As after any group's last token: at worst this is the closing
            // flag byte, which lies in the slack (without slack, the last
            // step started early enough for it to lie in the stream).
            flags_ = *ip++;
            flagCount_ = 0;
        } else {
            // Back to flag bits: the remaining tokens' bits from bit 7 down.
            unsigned bits = 0;
            unsigned at = 0;
            for (;;) {
                const auto field = static_cast<unsigned>(plan) & ((1u << PlanFieldBits) - 1);
                plan >>= PlanFieldBits;
                at += field & (EndOfGroup - 1);
                if (field & EndOfGroup) break;
                bits |= 0x80u >> at++;
            }
            flags_ = bits;
            flagCount_ = TokensPerGroup - at;
        }
        produced_ += op - op_;
        ip_ = ip;
        op_ = op;
    }

    // Decodes one token with every bound checked: the stream's last bytes,
    // the tokens after a flush in mid-group, those at the ring's end, and the
    // last token of a huge output.
    void CheckedToken() {
        // The flag byte itself was loaded from past the stream's end.
        if (ip_ > inEnd_) Damage(inEnd_ - in_, payload::DamageKind::InputEnded);
        const std::ptrdiff_t start = ip_ - in_;
        const std::ptrdiff_t available = inEnd_ - ip_;
        if (available < 1) Damage(start, payload::DamageKind::InputEnded);

        std::size_t distance = 0;
        std::size_t length = 1;
        const std::uint8_t* literals = ip_;
        if ((flags_ & 0x80) == 0) {
            ip_ += 1;
        } else {
            const std::uint8_t first = ip_[0];
            if (available < static_cast<std::ptrdiff_t>(payload::CodedTokenBytes(first))) {
                Damage(start, payload::DamageKind::InputEnded);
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
            if (static_cast<std::int64_t>(distance) > produced_) Damage(start, payload::DamageKind::Distance);
        }
        if (produced_ + static_cast<std::int64_t>(length) > MaxCount)
            Damage(start, payload::DamageKind::Size);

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
        if (++flagCount_ == TokensPerGroup) NextFlags();
    }

    const std::uint8_t* const in_;
    const std::uint8_t* const inEnd_;
    // Input a fast step needs before it starts: StepInput, and the wide
    // copies' overread where there is no slack to take it.
    const std::ptrdiff_t stepInput_;
    std::uint8_t* const window_;
    TStream& destination_;
    payload::InputRelease* const release_;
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

inline namespace PAYLOAD_WINDOW_VARIANT {

void UnpackStream(TStream& source, TStream& destination) {
    const PayloadHeader header = payload::ReadPayloadHeader(source);

    const std::size_t packedSize = header.packed_size;
    auto input = std::make_unique_for_overwrite<std::uint8_t[]>(packedSize + InputSlack);
    auto window = std::make_unique_for_overwrite<std::uint8_t[]>(OutputWindowSize);
    source.ReadBuffer(input.get(), packedSize);
    // Only the closing flag byte load and the wide copies' overreads touch the
    // slack, and none of them uses its value; clearing it keeps runs repeatable.
    std::memset(input.get() + packedSize, 0, InputSlack);

    Unpacker(input.get(), static_cast<std::int32_t>(header.packed_size), true, window.get(),
             static_cast<std::int32_t>(header.unpacked_size), destination, nullptr)
        .Run();

    input.reset();
    window.reset();
}

}  // namespace PAYLOAD_WINDOW_VARIANT

namespace payload {
inline namespace PAYLOAD_WINDOW_VARIANT {

void UnpackMemory(const std::uint8_t* payload, std::size_t size, TStream& destination, InputRelease* release) {
    TReadOnlyMemoryStream source(payload, size);
    const PayloadHeader header = ReadPayloadHeader(source);

    auto window = std::make_unique_for_overwrite<std::uint8_t[]>(OutputWindowSize);
    Unpacker(payload + PayloadHeader::Size, static_cast<std::int32_t>(header.packed_size), false, window.get(),
             static_cast<std::int32_t>(header.unpacked_size), destination, release)
        .Run();
}

}  // namespace PAYLOAD_WINDOW_VARIANT
}  // namespace payload
