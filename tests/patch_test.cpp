// The patch kind: the suffix array the maker searches with, make-and-apply
// round trips over small base/target pairs, the record stream taken in
// slices of any size, and damaged patches and wrong bases, each named by the
// field that is wrong.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "payload/Crc32.h"
#include "payload/PatchApply.h"
#include "payload/PatchFormat.h"
#include "payload/PayloadError.h"
#include "payload/packer/Packer.h"
#include "payload/packer/PatchMaker.h"
#include "payload/packer/SuffixArray.h"
#include "platform/base/Exceptions.h"
#include "platform/base/Stream.h"
#include "tests/support/PackerInputs.h"

using namespace payload;
using namespace payload::packer;
using namespace testpayload;

namespace {

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// x86-like code: random bytes with a 32-bit little-endian address every 16
// bytes; Moved() adds `by` to every address at or after `from`, as a linker
// does when code grows in front of them.
Bytes Code(std::size_t n, std::uint32_t seed) {
    Bytes out = Random(n, seed);
    // A tail shorter than five bytes keeps its random content, because the address takes four
    // bytes behind the group's first one. The third group, at offset 32, holds 0x00401000 + 2 *
    // 0x40 = 0x00401080.
    for (std::size_t i = 0; i + 5 <= n; i += 16) {
        out[i] = 0xE8;
        PutLE32(out, i + 1, 0x00401000u + static_cast<std::uint32_t>(i / 16) * 0x40u);
    }
    return out;
}

Bytes Moved(Bytes code, std::size_t from, std::uint32_t by) {
    // Rounding down to a multiple of 16 lands on the start of a group, where Code() puts its
    // address one byte in; from = 10000 is already the start of group 625. Bytes inserted before
    // this call must come in multiples of 16, as the 32 in PairCases() do, or the loop would add
    // to bytes that hold no address.
    for (std::size_t i = from - from % 16; i + 5 <= code.size(); i += 16) PutLE32(code, i + 1, LE32(code, i + 1) + by);
    return code;
}

// Exceptions of ApplyPatch pass through to the caller, which is what the damage tests catch. The
// check for unread bytes is reached only when the patch applied.
Bytes Apply(const Bytes& patch, const Bytes& base) {
    TReadOnlyMemoryStream source(patch.data(), patch.size());
    MemoryPatchBase held(base.data(), base.size());
    TMemoryStream target;
    ApplyPatch(source, held, target);
    EXPECT_EQ(source.Remaining(), 0) << "the whole patch is read";
    return target.TakeBytes();
}

// --- the suffix array -------------------------------------------------------

TEST(SuffixArray, SortsLikeAPlainSortOfTheSuffixes) {
    // The index stays within 0 to 4, so the literal's terminating zero never enters the data. 3000
    // bytes are 600 whole periods, which gives suffixes that agree over long stretches.
    const Bytes periodic = [] {
        Bytes b(3000);
        for (std::size_t i = 0; i < b.size(); ++i) b[i] = "abaab"[i % 5];
        return b;
    }();
    const Bytes smallAlphabet = [] {
        Bytes b = Random(5000, 7);
        for (auto& c : b) c %= 3;
        return b;
    }();
    const std::vector<std::pair<const char*, Bytes>> cases = {
        {"empty", {}},
        {"one byte", {9}},
        {"two equal", {5, 5}},
        {"all one byte", Bytes(1000, 0x41)},
        {"descending", {5, 4, 3, 2, 1, 0}},
        {"mississippi", Text("mississippi")},
        {"periodic (deep recursion)", periodic},
        {"three symbols", smallAlphabet},
        {"random", Random(4000, 3)},
        {"code", Code(4096, 5)},
    };
    for (const auto& [name, s] : cases) {
        // The expected order comes from the definition itself: list every start position, then
        // sort the positions by the text behind them. It is slow on repetitive input, so the cases
        // stay at a few thousand bytes.
        std::vector<std::int32_t> expected(s.size());
        std::iota(expected.begin(), expected.end(), 0);
        // Two suffixes never compare equal, since their lengths differ, so the order is unique and
        // an unstable sort will do. A suffix that is a prefix of another comes first: for {5, 5}
        // the result is {1, 0}. The empty suffix has no entry.
        std::sort(expected.begin(), expected.end(), [&](std::int32_t a, std::int32_t b) {
            return std::lexicographical_compare(s.begin() + a, s.end(), s.begin() + b, s.end());
        });
        EXPECT_EQ(BuildSuffixArray(s.data(), s.size()), expected) << name;
    }
}

// --- make and apply ---------------------------------------------------------

struct PairCase {
    const char* name;
    Bytes base;
    Bytes target;
    std::size_t maxPatch;  // a size the patch must not exceed
    // Without this, a failing case would be printed with the contents of its byte vectors, up to
    // 64 KiB each.
    friend void PrintTo(const PairCase& c, std::ostream* os) { *os << c.name; }
};

// Shared by many pairs, which copy it before they alter anything. It stands above PairCases() and
// holds 4096 groups of 16 bytes, each with its own address.
const Bytes Base64k = Code(65536, 11);

std::vector<PairCase> PairCases() {
    const Bytes block = Random(4000, 21);
    const Bytes r = Random(20000, 22);
    // The pieces are 0-4000, 8000-17000, 4000-8000 and 17000-20000, so the target has the same
    // 20000 bytes in another order. The limit of 64 bytes beyond the headers leaves no room for
    // inserting the random block: the patch has to copy it by going back in the base.
    const Bytes shifted = [&] {  // a 4000-byte block moved 9000 bytes on
        Bytes t(r.begin(), r.begin() + 4000);
        t.insert(t.end(), r.begin() + 8000, r.begin() + 17000);
        t.insert(t.end(), r.begin() + 4000, r.begin() + 8000);
        t.insert(t.end(), r.begin() + 17000, r.end());
        return t;
    }();
    // The 16 is the header of the packed payload that follows the patch header. What a case adds
    // to this is the room for its packed records; random bytes that the base lacks need their full
    // length there plus some overhead, hence 4000 + 500.
    const std::size_t header = PatchHeader::Size + 16;
    return {
        {"both empty", {}, {}, header + 1},
        {"empty base", {}, block, header + 4000 + 500},
        {"empty target", block, {}, header + 1},
        {"identical", Base64k, Base64k, header + 16},
        {"target shorter", Base64k, Bytes(Base64k.begin() + 100, Base64k.end() - 5000), header + 32},
        {"target longer", Base64k, Concat({Base64k, block}), header + 4000 + 500},
        {"insert at the start", Base64k, Concat({Text("NEW HEADER"), Base64k}), header + 40},
        {"insert at the end", Base64k, Concat({Base64k, Text("TRAILER")}), header + 40},
        {"shifted block", r, shifted, header + 64},
        {"one byte changed", Base64k, [] { Bytes t = Base64k; t[30000] ^= 0x55; return t; }(), header + 40},
        // Code grown by 32 bytes in the middle: every address after it moves,
        // which the differences carry cheaply.
        {"addresses moved", Base64k,
         Moved(Concat({Bytes(Base64k.begin(), Base64k.begin() + 32768), Random(32, 4),
                       Bytes(Base64k.begin() + 32768, Base64k.end())}),
               32768, 32),
         1500},
        {"unrelated", Random(3000, 1), Random(3000, 2), header + 3000 + 300},
        {"single bytes", {1}, {2}, header + 16},
    };
}

class PatchRoundTrip : public testing::TestWithParam<PairCase> {};

TEST_P(PatchRoundTrip, MakesTheTargetFromTheBase) {
    const PairCase& c = GetParam();
    const Bytes patch = MakePatch(c.base.data(), c.base.size(), c.target.data(), c.target.size());
    EXPECT_EQ(Apply(patch, c.base), c.target);
    EXPECT_LE(patch.size(), c.maxPatch);

    // Apply() has read its own stream to the end, so the header is read again from a fresh one.
    TReadOnlyMemoryStream source(patch.data(), patch.size());
    const PatchHeader header = ReadPatchHeader(source);
    EXPECT_EQ(header.base_size, c.base.size());
    EXPECT_EQ(header.base_crc32, Crc32::Of(c.base.data(), c.base.size()));
    EXPECT_EQ(header.target_size, c.target.size());
    EXPECT_EQ(header.target_crc32, Crc32::Of(c.target.data(), c.target.size()));
    MemoryPatchBase held(c.base.data(), c.base.size());
    // The same checksum is taken a second time through the patch base interface, the way a caller
    // checks an old file against the header before applying anything.
    EXPECT_EQ(BaseCrc(held, header.base_size), header.base_crc32);

    // A second run over the same input must give identical bytes, so nothing in the maker may
    // depend on addresses, timing or uninitialised memory.
    EXPECT_EQ(MakePatch(c.base.data(), c.base.size(), c.target.data(), c.target.size()), patch) << "reproducible";
}

INSTANTIATE_TEST_SUITE_P(Pairs, PatchRoundTrip, testing::ValuesIn(PairCases()),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             // GoogleTest takes only letters, digits and underscores in parameter
                             // names, and wants them unique. "insert at the start" becomes
                             // insert_at_the_start.
                             std::replace_if(name.begin(), name.end(), [](char ch) { return !std::isalnum(ch); }, '_');
                             return name;
                         });

// A target of several chunks (and a base of several buffers), with the
// record stream fed in slices that split every kind of field.
TEST(PatchRecordSink, TakesTheRecordsInSlicesOfAnySize) {
    const Bytes base = MutatedCopies(3 * PatchBaseBuffer + 1234, 5000, 31);
    // The five bytes in front put every copied byte at another offset than in the base, and the
    // random tail has to travel as inserted bytes.
    Bytes target = Concat({Text("front"), base, Random(3000, 32)});
    for (std::size_t i = 7; i < target.size(); i += 777) target[i] += 3;  // dense enough to split pairs
    const auto sa = BuildSuffixArray(base.data(), base.size());
    // The records are made without the patch header and the packing, so the sink can be fed
    // directly and cut at exact places.
    const Bytes records = MakePatchRecords(base.data(), base.size(), sa, target.data(), target.size());
    // One byte at a time cuts every number of several bytes at each possible place, while the last
    // size hands everything over in one call. A slice must not be zero or the loop below would
    // stand still; the records are not empty because the target is not.
    for (const std::size_t slice : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{4093}, records.size()}) {
        MemoryPatchBase held(base.data(), base.size());
        TMemoryStream out;
        // Each slice size needs a new sink, base and output, since the sink keeps its place within
        // a record from one WriteBuffer call to the next.
        PatchRecordSink sink(held, static_cast<std::uint32_t>(base.size()), static_cast<std::uint32_t>(target.size()),
                             out);
        for (std::size_t at = 0; at < records.size(); at += slice)
            sink.WriteBuffer(records.data() + at, std::min(slice, records.size() - at));
        // The output is compared only after the sink has been told that no more records come.
        sink.Finish();
        EXPECT_EQ(out.Bytes(), target) << "slices of " << slice;
    }
}

// --- damage -----------------------------------------------------------------

// A patch from a hand-made record stream.
Bytes PatchOf(const Bytes& records, std::uint32_t baseSize, std::uint32_t targetSize, std::uint32_t targetCrc) {
    // The base's CRC-32 is left at zero, although the digits in DamageBase have another one.
    // ValidRecordsApply expects such a patch to apply all the same, so comparing the base with the
    // header is the caller's task, through BaseCrc.
    PatchHeader h{};
    std::copy_n(PatchHeader::Magic, 4, h.magic);
    h.version = PatchHeader::Version;
    h.base_size = baseSize;
    h.target_size = targetSize;
    h.target_crc32 = targetCrc;
    Bytes out(PatchHeader::Size);
    h.Serialize(out.data());
    // The damaged records are packed properly, so the payload around them is in order and the
    // error has to come from the records.
    const Bytes packed = PackPayload(records.data(), records.size());
    out.insert(out.end(), packed.begin(), packed.end());
    return out;
}

// Each digit equals its own offset, so a copied stretch shows where it was taken from.
const Bytes DamageBase = Text("0123456789");
// A valid stream over DamageBase: copy 4 with one difference (gap 1, +1),
// insert "xy", seek +2, then copy 4 with none and the end: "0223xy6789".
const Bytes ValidRecords = {4, 1, 1, 1, 2, 'x', 'y', 4, 4, 0, 0, 0};
// After the first copy the base position is 4; the seek moves it to 6, where the second copy finds
// "6789". The difference turns the '1' at index 1 into '2'.
const Bytes ValidTarget = Text("0223xy6789");

struct DamageCase {
    const char* name;
    Bytes patch;
    // Counted from the start of the part that is damaged: the record stream for bad records, the
    // patch for its header fields, and the payload for the payload's own header.
    long long offset;
    DamageKind kind;
    friend void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }
};

// The base size is always 10, the length of DamageBase. The checksum is that of ValidTarget, which
// matters only for records that run to their end.
Bytes WithRecords(const Bytes& records, std::uint32_t targetSize = 10) {
    return PatchOf(records, 10, targetSize, Crc32::Of(ValidTarget.data(), ValidTarget.size()));
}

Bytes Flipped(Bytes b, std::size_t at) {
    b[at] ^= 0x01;
    return b;
}

// Sizes are picked so that one rule breaks: the copy of 11 gets a target of 11, so only the base
// is too short. Seeks carry their sign in the lowest bit: 9 means -5, from 4 to -1, and 14 means
// +7, from 4 to 11. A bad number is reported at its first byte, a stream that ends early mostly at
// its length. For 2^31, the fifth byte gives 8 << 28.
std::vector<DamageCase> DamageCases() {
    const Bytes valid = WithRecords(ValidRecords);
    return {
        {"copy past the base", WithRecords({11, 0, 0, 0}, 11), 0, DamageKind::PatchBase},
        {"copy past the target", WithRecords({10, 0, 0, 0}, 9), 0, DamageKind::PatchTarget},
        {"more differences than bytes", WithRecords({4, 5}), 1, DamageKind::PatchNumber},
        {"a gap past the copy", WithRecords({4, 1, 4, 1}), 2, DamageKind::PatchNumber},
        {"insert past the target", WithRecords({4, 0, 7}), 2, DamageKind::PatchTarget},
        {"seek before the base", WithRecords({4, 0, 0, 9}), 3, DamageKind::PatchBase},
        {"seek past the base", WithRecords({4, 0, 0, 14}), 3, DamageKind::PatchBase},
        {"a six-byte number", WithRecords({0x80, 0x80, 0x80, 0x80, 0x80, 0x00}), 0, DamageKind::PatchNumber},
        {"a number of 2^31", WithRecords({0x80, 0x80, 0x80, 0x80, 0x08}), 0, DamageKind::PatchNumber},
        {"ends inside a number", WithRecords({4, 0, 0x80}), 3, DamageKind::PatchEnded},
        {"ends inside the inserted bytes", WithRecords({4, 0, 3, 'a'}), 4, DamageKind::PatchEnded},
        {"ends before the target is whole", WithRecords({4, 0, 0, 0}), 4, DamageKind::PatchEnded},
        {"bytes after the last record", WithRecords(Concat({ValidRecords, {0}})), 12, DamageKind::PatchTrailing},
        {"records for an empty target", PatchOf({0, 0, 0, 0}, 10, 0, 0), 0, DamageKind::PatchTrailing},
        // Records that keep every rule but make other bytes: the target's CRC-32.
        {"a difference changed", WithRecords({4, 1, 1, 2, 2, 'x', 'y', 4, 4, 0, 0, 0}), PatchTargetCrcOffset,
         DamageKind::Checksum},
        {"the target CRC flipped", Flipped(valid, PatchTargetCrcOffset), PatchTargetCrcOffset, DamageKind::Checksum},
        {"the magic changed", Flipped(valid, 0), 0, DamageKind::PatchVersion},
        {"another version", Flipped(valid, PatchVersionOffset + 1), PatchVersionOffset, DamageKind::PatchVersion},
        {"a base size of 2^31", [&] { Bytes b = valid; b[PatchBaseSizeOffset + 3] = 0x80; return b; }(),
         PatchBaseSizeOffset, DamageKind::Size},
        {"a target size of 2^31", [&] { Bytes b = valid; b[PatchTargetSizeOffset + 3] = 0x80; return b; }(),
         PatchTargetSizeOffset, DamageKind::Size},
        {"the payload's CRC flipped", Flipped(valid, PatchHeader::Size + CrcOffset), CrcOffset, DamageKind::Checksum},
    };
}

class PatchDamage : public testing::TestWithParam<DamageCase> {};

TEST_P(PatchDamage, IsNamedByTheFieldThatIsWrong) {
    const DamageCase& c = GetParam();
    try {
        Apply(c.patch, DamageBase);
        // FAIL() returns from the test at once. An exception of another type is not caught here
        // and fails the test as well.
        FAIL() << "applied";
    } catch (const EPayloadError& e) {
        EXPECT_EQ(e.Offset(), c.offset);
        EXPECT_EQ(e.Kind(), c.kind) << e.Message();
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PatchDamage, testing::ValuesIn(DamageCases()), [](const auto& info) {
    std::string name = info.param.name;
    std::replace_if(name.begin(), name.end(), [](char ch) { return !std::isalnum(ch); }, '_');
    return name;
});

// The counterpart of the damage cases: the unchanged records apply, so each case above fails
// because of its own change.
TEST(PatchDamage, ValidRecordsApply) { EXPECT_EQ(Apply(WithRecords(ValidRecords), DamageBase), ValidTarget); }

// A base that is shorter than the header says (truncated while the update
// ran) fails at the read, whatever the patch.
TEST(PatchDamage, AShortBaseIsAReadError) {
    const Bytes base = Code(20000, 41);
    const Bytes target = Moved(base, 10000, 16);
    // The target has the base's length and differs only in addresses from 10000 on, so the patch
    // copies from the base far beyond byte 15000, where the shortened one ends. The error is a
    // read error, not a payload error, since the patch itself is whole.
    const Bytes patch = MakePatch(base.data(), base.size(), target.data(), target.size());
    const Bytes truncated(base.begin(), base.begin() + 15000);
    EXPECT_THROW(Apply(patch, truncated), EReadError);
}

}  // namespace
