// Decodes arbitrary bytes with both decoders, and with the fast one where
// the bytes lie (UnpackMemory, which must read none past them). None may
// crash or touch memory outside its buffers (the sanitizers watch that), all
// must end the same way (the same writes of the same bytes, the same error at
// the same offset), and the output can never exceed what the header allows: the
// stated size plus the overshoot of one last token. Over a header with our
// magic, the updater's checked unpacking (UnpackVerified) must write what the
// decoder writes, and fail where it fails or, after a whole decode, over the
// size exactly when the output contradicts it, else at most over the CRC-32.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/NoCoverage.h"
#include "payload/PayloadError.h"
#include "payload/PayloadFormat.h"
#include "payload/ReferenceUnpack.h"
#include "payload/UnpackStream.h"
#include "payload/VerifiedUnpack.h"
#include "platform/base/Exceptions.h"
#include "platform/base/Stream.h"

namespace {

using payload::UnpackStreamReference;

// Runs over every output byte, so without coverage feedback.
FUZZ_NO_COVERAGE std::uint64_t HashBytes(std::uint64_t hash, const std::uint8_t* p, std::size_t count) {
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, p + i, 8);
        hash = (hash ^ word) * 0x100000001B3ull;
    }
    for (; i < count; ++i) hash = (hash ^ p[i]) * 0x100000001B3ull;
    return hash;
}

// Sixteen slots of output take the window round five times; past that a
// decode would only repeat itself, at the cost of every further byte (a few
// KiB of long matches make MiBs). The sink refuses the write that would go
// past it, as a full disk would, and both decoders must stop the same way.
constexpr std::uint64_t SinkLimit = 16 * std::uint64_t{FlushChunk};

// Keeps the size of each write and a running hash of the bytes, up to
// SinkLimit bytes.
class HashingSink : public TStream {
public:
    std::size_t Read(void*, std::size_t) override { return 0; }
    std::size_t Write(const void* buffer, std::size_t count) override {
        if (total + count > SinkLimit) return 0;
        hash = HashBytes(hash, static_cast<const std::uint8_t*>(buffer), count);
        writes.push_back(count);
        total += count;
        return count;
    }
    std::vector<std::size_t> writes;
    std::uint64_t hash = 0xCBF29CE484222325ull;
    std::uint64_t total = 0;
};

struct Outcome {
    std::vector<std::size_t> writes;
    std::uint64_t hash = 0;
    std::uint64_t total = 0;
    std::string error;  // empty when decoding succeeded
    long long offset = -1;
    std::int64_t leftInSource = 0;
};

template <typename Decode>
Outcome Record(Decode decode) {
    HashingSink sink;
    Outcome out;
    try {
        decode(sink);
    } catch (const EPayloadError& e) {
        out.error = e.Message();
        out.offset = e.Offset();
    } catch (const EStreamError& e) {  // a short source, or the sink's limit
        out.error = e.Message();
    }
    out.writes = sink.writes;
    out.hash = sink.hash;
    out.total = sink.total;
    return out;
}

Outcome Run(void (*decode)(TStream&, TStream&), const std::uint8_t* data, std::size_t size) {
    TReadOnlyMemoryStream source(data, size);
    Outcome out = Record([&](TStream& sink) { decode(source, sink); });
    out.leftInSource = source.Remaining();
    return out;
}

// The byte-at-a-time oracle is slow on big outputs. Four slots of output still
// take it through flushes, the matches right after them, the ring's wrap and
// the final write that joins the ring's two ends.
constexpr std::uint64_t ReferenceOutputLimit = std::uint64_t{OutputWindowSize} + FlushChunk;

void Check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Outcome fast = Run(UnpackStream, data, size);
    if (fast.total <= ReferenceOutputLimit) {
        const Outcome reference = Run(UnpackStreamReference, data, size);
        Check(fast.writes == reference.writes);
        Check(fast.hash == reference.hash);
        Check(fast.error == reference.error);
        Check(fast.offset == reference.offset);
        Check(fast.leftInSource == reference.leftInSource);
    }
    const Outcome memory = Record([&](TStream& sink) { payload::UnpackMemory(data, size, sink); });
    Check(memory.writes == fast.writes);
    Check(memory.hash == fast.hash);
    Check(memory.error == fast.error);
    Check(memory.offset == fast.offset);

    if (size >= PayloadHeader::Size) {
        const PayloadHeader header = PayloadHeader::Parse(data);
        // Without our magic the checked unpacking is the decoder with a
        // CRC-32 on the side, which would cost every execution a third pass
        // over the output for nothing to check.
        if (header.HasMagic()) {
            const Outcome verified = Run(payload::UnpackVerified, data, size);
            Check(verified.writes == fast.writes);
            Check(verified.hash == fast.hash);
            Check(verified.leftInSource == fast.leftInSource);
            if (!fast.error.empty()) {
                Check(verified.error == fast.error);
                Check(verified.offset == fast.offset);
            } else {
                // After a whole decode it fails over the size exactly when the
                // output contradicts it, else over the CRC-32 or not at all.
                const bool sizeDiffers = fast.total != header.unpacked_size;
                Check((verified.offset == payload::UnpackedSizeOffset) == sizeDiffers);
                Check(verified.error.empty() || verified.offset == payload::UnpackedSizeOffset ||
                      verified.offset == payload::CrcOffset);
            }
        }
        Check(fast.total <= std::uint64_t{header.unpacked_size} + payload::MaxTokenLength - 1);
        if (fast.error.empty()) {
            Check(fast.total >= header.unpacked_size);
            // Nothing after the token stream is read.
            Check(fast.leftInSource == static_cast<std::int64_t>(size - PayloadHeader::Size - header.packed_size));
        }
        // Every flush write is one chunk; the final write is below two.
        for (std::size_t i = 0; i + 1 < fast.writes.size(); ++i) Check(fast.writes[i] == FlushChunk);
        if (!fast.writes.empty()) Check(fast.writes.back() < 2u * FlushChunk);
    } else {
        Check(!fast.error.empty() && fast.writes.empty());
    }
    return 0;
}
