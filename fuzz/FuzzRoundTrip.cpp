// Packs arbitrary bytes and decodes the payload again with both decoders: the
// result must be exactly the input, and the payload well formed (its header
// sizes exact, its tokens adding up to them, nothing read past its end), and
// the updater's checked unpacking accepts it.
//
// The first two input bytes say how. Of the first: bit 0 picks the fast
// level, so that it sees every shape of input; bit 1 makes the rest a recipe
// for a larger input (ExpandRecipe), so that the packer meets repeats from
// beyond the longest distance and its match finder's tree wrapping around;
// bits 2-4, when not 0, give the best levels parse blocks of 2^(9 + k) bytes
// (1 to 64 KiB, but no more than MaxBlocks of them) instead of their 1 MiB,
// so that inputs of a few KiB already span several blocks, some shorter than
// the 16 KiB of history each block's search is fed; bits 5-7, a value c, cap the recipe's input at
// MaxExpanded >> c, so that most recipes make inputs of a few KiB and run
// fast, and the largest stay within reach. Of the second: bit 0 picks the
// smallest level over the best (-9, whose charge search is fuzzed so), bits
// 1-3 the threads, 1 to 8; a payload packed on more than one thread must be
// the one a single thread packs.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "fuzz/NoCoverage.h"
#include "payload/PayloadHeader.h"
#include "payload/PayloadInfo.h"
#include "payload/ReferenceUnpack.h"
#include "payload/UnpackStream.h"
#include "payload/VerifiedUnpack.h"
#include "payload/packer/OptimalParser.h"
#include "payload/packer/Packer.h"
#include "payload/packer/TokenWriter.h"
#include "platform/base/Stream.h"

namespace {

using payload::InspectPayload;
using payload::PayloadInfo;
using payload::UnpackStreamReference;
using payload::packer::OptimalParserOptions;
using payload::packer::PackLevel;
using payload::packer::PackPayload;
using payload::packer::ParseOptimal;
using payload::packer::TokenWriter;

void Check(bool ok) {
    if (!ok) std::abort();
}

using Bytes = std::vector<std::uint8_t>;

// Four slots of the fuzzers' decoder window and a part of a fifth, so the
// decoder's flushes, ring wrap and final join, and four times the match
// finder's tree. Under coverage feedback the packer takes 0.15 (UBSan) to
// 1 second (ASan) per MiB; bigger inputs would starve the small ones.
constexpr std::size_t MaxExpanded = 128 * 1024 + 4096;
// The most blocks the best levels' small blocks cut an input into.
constexpr std::size_t MaxBlocks = 16;

// Builds an input from a recipe, step by step, until the recipe ends or the
// input reaches `cap`. A step is one byte b and its arguments; b's low
// two bits name it, and for all but literals, its bits 2-5 are a shift s and
// an argument n gives the length (n + 1) << s (up to 8 MiB, cut at the cap):
//   0  literals: the next (b >> 2) + 1 recipe bytes as they are
//   1  repeat:   d0 d1 d2 n; bytes copied from 1 + (d0 | d1 << 8 | d2 << 16)
//                back (wrapped to what exists), one byte of every 16, 256 or
//                4096 changed as bits 6-7 of b say (0: none)
//   2  noise:    seed n; bytes of a pseudo-random sequence
//   3  fill:     value n; that byte again and again
// A step whose arguments are cut off by the recipe's end is dropped. Runs over
// every byte it makes, so without coverage feedback.
FUZZ_NO_COVERAGE Bytes ExpandRecipe(const std::uint8_t* recipe, std::size_t size, std::size_t cap) {
    Bytes out;
    std::size_t at = 0;
    auto take = [&](std::size_t count) {
        const std::uint8_t* p = at + count <= size ? recipe + at : nullptr;
        at += count;
        return p;
    };
    while (at < size && out.size() < cap) {
        const std::uint8_t step = recipe[at++];
        if ((step & 3) == 0) {
            const std::size_t count = std::min<std::size_t>((step >> 2) + 1u, size - at);
            const std::size_t keep = std::min(count, cap - out.size());
            out.insert(out.end(), recipe + at, recipe + at + keep);
            at += count;
            continue;
        }
        const std::uint8_t* args = take((step & 3) == 1 ? 4 : 2);
        if (args == nullptr) break;
        const std::uint8_t n = args[(step & 3) == 1 ? 3 : 1];
        const std::size_t length =
            std::min((std::size_t{n} + 1) << ((step >> 2) & 15), cap - out.size());
        const std::size_t start = out.size();
        if ((step & 3) == 1 && start == 0) continue;  // nothing to repeat yet
        out.resize(start + length);
        std::uint8_t* const o = out.data();
        if ((step & 3) == 1) {
            const std::size_t distance = (args[0] | std::size_t{args[1]} << 8 | std::size_t{args[2]} << 16) % start + 1;
            const std::size_t changeEvery = (step >> 6) == 0 ? 0 : std::size_t{1} << (4 * (step >> 6));
            for (std::size_t k = start; k < start + length; ++k) {
                o[k] = o[k - distance];
                if (changeEvery != 0 && k % changeEvery == 0) o[k] = static_cast<std::uint8_t>(o[k] + 1 + k / changeEvery);
            }
        } else if ((step & 3) == 2) {
            std::uint32_t x = 0x9E3779B9u ^ (std::uint32_t{args[0]} << 8 | n);
            for (std::size_t k = start; k < start + length; ++k) {
                x ^= x << 13;
                x ^= x >> 17;
                x ^= x << 5;
                o[k] = static_cast<std::uint8_t>(x >> 24);
            }
        } else {
            std::fill(o + start, o + start + length, args[0]);
        }
    }
    return out;
}

Bytes Unpack(void (*decode)(TStream&, TStream&), const Bytes& payload) {
    TReadOnlyMemoryStream source(payload.data(), payload.size());
    TMemoryStream sink;
    decode(source, sink);
    Check(source.Remaining() == 0);
    return sink.TakeBytes();
}

// The payload of original at the level and on the threads asked for; the
// best levels' small blocks go without the magic and CRC-32 that PackPayload
// adds.
Bytes Pack(const Bytes& original, PackLevel level, std::size_t blockSize, unsigned threads) {
    if (level == PackLevel::Fast || blockSize == 0)
        return PackPayload(original.empty() ? nullptr : original.data(), original.size(), level, {}, threads);
    Bytes stream;
    TokenWriter writer(stream);
    OptimalParserOptions options;
    options.blockSize = blockSize;
    options.threads = threads;
    if (level == PackLevel::Best) options.sizeBudget = payload::packer::BestSizeBudget;
    ParseOptimal(original.data(), original.size(), writer, options);
    Bytes payload(PayloadHeader::Size);
    PayloadHeader header{};
    header.packed_size = static_cast<std::uint32_t>(stream.size());
    header.unpacked_size = static_cast<std::uint32_t>(original.size());
    header.Serialize(payload.data());
    payload.insert(payload.end(), stream.begin(), stream.end());
    return payload;
}

}  // namespace

// Each packing allocates match tables of 256 KiB. glibc would hand them back
// to the system when they are freed, and the next run would fault every page
// in again: for small inputs that was most of a run's time. Kept in the heap,
// they are reused.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
#if defined(__GLIBC__)
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
#endif
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const PackLevel level = (data[0] & 1) != 0   ? PackLevel::Fast
                            : (data[1] & 1) != 0 ? PackLevel::Smallest
                                                 : PackLevel::Best;
    const Bytes original = (data[0] & 2) != 0 ? ExpandRecipe(data + 2, size - 2, MaxExpanded >> (data[0] >> 5))
                                             : Bytes(data + 2, data + size);
    const unsigned blocks = (data[0] >> 2) & 7;
    // Each block's search is fed the 16 KiB before it again, so sixteen
    // blocks at most keep a large input's cost within a few times its own.
    const std::size_t blockSize =
        blocks == 0 ? 0 : std::max(std::size_t{1} << (9 + blocks), original.size() / MaxBlocks + 1);
    const unsigned threads = 1 + ((data[1] >> 1) & 7);

    const Bytes payload = Pack(original, level, blockSize, threads);
    if (threads > 1) Check(Pack(original, level, blockSize, 1) == payload);
    Check(payload.size() >= PayloadHeader::Size);
    const PayloadHeader header = PayloadHeader::Parse(payload.data());
    Check(header.packed_size == payload.size() - PayloadHeader::Size);
    Check(header.unpacked_size == original.size());
    const PayloadInfo info = InspectPayload(payload.data(), payload.size());
    Check(info.literals + info.literalRunBytes + info.matchBytes == original.size());

    // The updater's checked unpacking, which the packer's magic, size and
    // CRC-32 (or, from ParseOptimal alone, no magic) must satisfy.
    Check(Unpack(payload::UnpackVerified, payload) == original);
    // The byte-at-a-time oracle is slow on big outputs; four slots take it
    // through flushes, the ring's wrap and the final join.
    if (original.size() <= std::size_t{OutputWindowSize} + FlushChunk) {
        Check(Unpack(UnpackStreamReference, payload) == original);
    }
    return 0;
}
