#include "payload/packer/PatchMaker.h"

#include <algorithm>
#include <cstring>

#include "payload/Crc32.h"
#include "payload/PatchFormat.h"
#include "payload/PayloadHeader.h"
#include "payload/packer/SuffixArray.h"
#include "platform/base/Exceptions.h"

namespace payload::packer {
namespace {

// A new exact match must beat the current alignment by this many bytes before
// the maker leaves the alignment for it: a record costs a few bytes, and
// leaving an alignment for a slightly longer match elsewhere does not pay.
constexpr std::int64_t MinGain = 8;

using Index = std::int64_t;

struct Match {
    Index position = 0;
    Index length = 0;
};

Index CommonLength(const std::uint8_t* a, Index aLength, const std::uint8_t* b, Index bLength) {
    const Index limit = std::min(aLength, bLength);
    Index i = 0;
    while (i < limit && a[i] == b[i]) ++i;
    return i;
}

// The longest prefix of what that occurs in the base, by binary search over
// its suffix array.
Match LongestMatch(const std::uint8_t* base, Index baseSize, const std::vector<std::int32_t>& sa,
                   const std::uint8_t* what, Index whatSize) {
    Match best;
    if (baseSize == 0 || whatSize == 0) return best;
    Index low = 0, high = baseSize - 1;
    while (high - low > 1) {
        const Index middle = low + (high - low) / 2;
        const Index at = sa[static_cast<std::size_t>(middle)];
        const Index n = std::min(baseSize - at, whatSize);
        if (std::memcmp(base + at, what, static_cast<std::size_t>(n)) < 0)
            low = middle;
        else
            high = middle;
    }
    for (const Index end : {low, high}) {
        const Index at = sa[static_cast<std::size_t>(end)];
        const Index length = CommonLength(base + at, baseSize - at, what, whatSize);
        if (length > best.length) best = {at, length};
    }
    return best;
}

class RecordWriter {
public:
    explicit RecordWriter(std::vector<std::uint8_t>& out) : out_(out) {}

    void Varint(std::uint64_t value) {
        while (value >= 0x80) {
            out_.push_back(static_cast<std::uint8_t>(value | 0x80));
            value >>= 7;
        }
        out_.push_back(static_cast<std::uint8_t>(value));
    }

    // One record: the copy of `copy` bytes of base to target with their
    // differences, the inserted bytes, the seek.
    void Record(const std::uint8_t* base, const std::uint8_t* target, Index copy, const std::uint8_t* inserted,
                Index insert, Index seek) {
        Varint(static_cast<std::uint64_t>(copy));
        Index differences = 0;
        for (Index i = 0; i < copy; ++i) differences += base[i] != target[i];
        Varint(static_cast<std::uint64_t>(differences));
        for (Index i = 0, unchanged = 0; i < copy; ++i) {
            if (base[i] == target[i]) {
                ++unchanged;
                continue;
            }
            Varint(static_cast<std::uint64_t>(unchanged));
            out_.push_back(static_cast<std::uint8_t>(target[i] - base[i]));
            unchanged = 0;
        }
        Varint(static_cast<std::uint64_t>(insert));
        out_.insert(out_.end(), inserted, inserted + insert);
        Varint(seek < 0 ? (static_cast<std::uint64_t>(-(seek + 1)) << 1) | 1 : static_cast<std::uint64_t>(seek) << 1);
    }

private:
    std::vector<std::uint8_t>& out_;
};

}  // namespace

std::vector<std::uint8_t> MakePatchRecords(const std::uint8_t* base, std::size_t baseSizeIn,
                                           const std::vector<std::int32_t>& sa, const std::uint8_t* target,
                                           std::size_t targetSizeIn) {
    const auto baseSize = static_cast<Index>(baseSizeIn);
    const auto targetSize = static_cast<Index>(targetSizeIn);
    std::vector<std::uint8_t> out;
    RecordWriter writer(out);
    // Whether the target byte at t agrees with the base under the alignment
    // that maps t to t + offset.
    const auto agrees = [&](Index t, Index offset) {
        const Index b = t + offset;
        return b >= 0 && b < baseSize && base[b] == target[t];
    };

    Index scan = 0, lastScan = 0, lastPosition = 0, lastOffset = 0;
    Match match;
    while (scan < targetSize) {
        // Look for a match that beats the current alignment (lastOffset) by
        // MinGain over the bytes it covers.
        Index alignedScore = 0;
        Index scored = scan += match.length;
        for (; scan < targetSize; ++scan) {
            match = LongestMatch(base, baseSize, sa, target + scan, targetSize - scan);
            for (; scored < scan + match.length; ++scored) alignedScore += agrees(scored, lastOffset);
            if ((match.length == alignedScore && match.length != 0) || match.length > alignedScore + MinGain) break;
            alignedScore -= agrees(scan, lastOffset);
        }
        if (match.length == alignedScore && scan != targetSize) continue;

        // Extend the last match forwards and the new one backwards as long as
        // more than half of the bytes agree.
        Index forward = 0;
        for (Index i = 0, same = 0, best = 0; lastScan + i < scan && lastPosition + i < baseSize;) {
            same += base[lastPosition + i] == target[lastScan + i];
            ++i;
            if (same * 2 - i > best * 2 - forward) {
                best = same;
                forward = i;
            }
        }
        Index backward = 0;
        if (scan < targetSize) {
            for (Index i = 1, same = 0, best = 0; scan >= lastScan + i && match.position >= i; ++i) {
                same += base[match.position - i] == target[scan - i];
                if (same * 2 - i > best * 2 - backward) {
                    best = same;
                    backward = i;
                }
            }
        }
        // Where the two extensions overlap, split them where the most bytes agree.
        if (lastScan + forward > scan - backward) {
            const Index overlap = (lastScan + forward) - (scan - backward);
            Index score = 0, bestScore = 0, split = 0;
            for (Index i = 0; i < overlap; ++i) {
                score += target[lastScan + forward - overlap + i] == base[lastPosition + forward - overlap + i];
                score -= target[scan - backward + i] == base[match.position - backward + i];
                if (score > bestScore) {
                    bestScore = score;
                    split = i + 1;
                }
            }
            forward += split - overlap;
            backward -= split;
        }

        const Index insertAt = lastScan + forward;
        const Index insert = (scan - backward) - insertAt;
        const Index seek = scan < targetSize ? (match.position - backward) - (lastPosition + forward) : 0;
        writer.Record(base + lastPosition, target + lastScan, forward, target + insertAt, insert, seek);
        lastScan = scan - backward;
        lastPosition = match.position - backward;
        lastOffset = match.position - scan;
    }
    return out;
}

std::vector<std::uint8_t> MakePatch(const std::uint8_t* base, std::size_t baseSize, const std::uint8_t* target,
                                    std::size_t targetSize, PackLevel level, unsigned threads) {
    if (baseSize > PayloadHeader::MaxSize || targetSize > PayloadHeader::MaxSize)
        throw Exception("input of 2 GiB or more");
    const std::vector<std::uint8_t> records = [&] {
        const std::vector<std::int32_t> sa = BuildSuffixArray(base, baseSize);
        return MakePatchRecords(base, baseSize, sa, target, targetSize);
    }();
    const std::vector<std::uint8_t> packed = PackPayload(records.data(), records.size(), level, {}, threads);

    PatchHeader header{};
    std::memcpy(header.magic, PatchHeader::Magic, 4);
    header.version = PatchHeader::Version;
    header.base_size = static_cast<std::uint32_t>(baseSize);
    header.base_crc32 = Crc32::Of(base, baseSize);
    header.target_size = static_cast<std::uint32_t>(targetSize);
    header.target_crc32 = Crc32::Of(target, targetSize);
    std::vector<std::uint8_t> patch(PatchHeader::Size);
    header.Serialize(patch.data());
    patch.insert(patch.end(), packed.begin(), packed.end());
    return patch;
}

}  // namespace payload::packer
