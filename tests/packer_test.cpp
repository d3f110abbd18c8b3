// The packer: every payload it makes expands back to its input through both
// decoders and keeps the format's rules; the best level finds the cheapest
// parse; the header carries the magic and the CRC-32; payload inspection
// counts tokens and rejects broken streams.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "payload/Crc32.h"
#include "payload/ReferenceUnpack.h"
#include "payload/UnpackStream.h"
#include "payload/packer/OptimalParser.h"
#include "payload/packer/Packer.h"
#include "payload/packer/PayloadInfo.h"
#include "payload/packer/TokenWriter.h"
#include "platform/base/Exceptions.h"
#include "tests/support/PayloadBuilder.h"

using namespace testpayload;

namespace {

std::uint32_t LE32(const Bytes& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes Payload(const PayloadBuilder& b) {
    return MakePayload(static_cast<std::uint32_t>(b.Stream().size()), static_cast<std::uint32_t>(b.Produced()),
                       b.Stream());
}

Bytes Random(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes out(n);
    for (auto& b : out) b = static_cast<std::uint8_t>(rng());
    return out;
}

// Random bytes in which `length` bytes at a time repeat the bytes `distance`
// back, with random gaps between the repeats.
Bytes Repeats(std::size_t n, std::uint32_t distance, std::uint32_t length, std::uint32_t seed) {
    Bytes out = Random(n, seed);
    std::mt19937 rng(seed + 1);
    std::size_t at = distance;
    while (at + length <= n) {
        for (std::uint32_t k = 0; k < length; ++k) out[at + k] = out[at + k - distance];
        at += length + 1 + rng() % 64;
    }
    return out;
}

// Words from a small vocabulary, as in a log or a text resource.
Bytes Prose(std::size_t n) {
    static const char* const Words[] = {"the ", "update ", "game ", "file ", "is ", "replaced ", "with ",
                                        "a ", "corrected ", "build ", "of ", "executable ", "and ",
                                        "player ", "thanks ", "you ", "for ", "buying ", ".\n"};
    std::mt19937 rng(7);
    Bytes out;
    while (out.size() < n) {
        const char* w = Words[rng() % std::size(Words)];
        out.insert(out.end(), w, w + std::strlen(w));
    }
    out.resize(n);
    return out;
}

// A block of random bytes repeated with a few changed bytes per copy: long
// matches with breaks, cheap to pack at any size.
Bytes MutatedCopies(std::size_t n, std::size_t block, std::uint32_t seed) {
    Bytes out = Random(block, seed);
    std::mt19937 rng(seed + 1);
    out.resize(n);
    for (std::size_t i = block; i < n; ++i) out[i] = out[i - block];
    for (std::size_t i = block; i < n; i += 2000 + rng() % 4000) out[i] = static_cast<std::uint8_t>(rng());
    return out;
}

Bytes ExpandWith(DecodeFunction decode, const Bytes& payload) { return Decode(decode, payload).bytes; }

// ---------------------------------------------------------------------------
// Round trip over varied inputs, both levels, both decoders.

struct Input {
    const char* name;
    std::function<Bytes()> make;
    bool compressible;
};

void PrintTo(const Input& c, std::ostream* os) { *os << c.name; }

std::vector<Input> Inputs() {
    return {
        {"Empty", [] { return Bytes{}; }, false},
        {"OneByte", [] { return Bytes{0x5A}; }, false},
        {"TwoEqualBytes", [] { return Bytes{7, 7}; }, false},
        {"ThreeEqualBytes", [] { return Bytes{7, 7, 7}; }, false},
        {"AllZero100K", [] { return Bytes(100000, 0); }, true},
        {"Random64K", [] { return Random(65536, 1); }, false},
        {"Prose50K", [] { return Prose(50000); }, true},
        {"Distance32Length4", [] { return Repeats(40000, 32, 4, 2); }, true},
        {"Distance33Length5", [] { return Repeats(40000, 33, 5, 3); }, true},
        {"Distance1024Length18", [] { return Repeats(60000, 1024, 18, 4); }, true},
        {"Distance1025Length19", [] { return Repeats(60000, 1025, 19, 5); }, true},
        {"Distance16384Length255", [] { return Repeats(120000, 16384, 255, 6); }, true},
        {"Distance16385Length256", [] { return Repeats(120000, 16385, 256, 7); }, false},
        {"Distance16383Length257", [] { return Repeats(120000, 16383, 257, 8); }, true},
        {"Distance5000Length1023", [] { return Repeats(120000, 5000, 1023, 9); }, true},
        {"Distance3Length1025", [] { return Repeats(60000, 3, 1025, 10); }, true},
        {"Distance700Length4095", [] { return Repeats(120000, 700, 4095, 11); }, true},
        {"Distance16384Length4097", [] { return Repeats(120000, 16384, 4097, 12); }, true},
        {"Distance2Length9000", [] { return Repeats(60000, 2, 9000, 13); }, true},
        // Around the decoder's flush threshold and the best level's 1 MiB blocks.
        {"Size2MiBMinus1", [] { return MutatedCopies(2097151, 3000, 14); }, true},
        {"Size2MiB", [] { return MutatedCopies(2097152, 16384, 15); }, true},
        {"Size2MiBPlus1", [] { return MutatedCopies(2097153, 100, 16); }, true},
    };
}

class RoundTripTest : public ::testing::TestWithParam<Input> {
protected:
    static Bytes Check(const Bytes& input, PackLevel level) {
        const Bytes payload = PackPayload(input.data(), input.size(), level);
        EXPECT_EQ(ExpandWith(UnpackStream, payload), input);
        EXPECT_EQ(ExpandWith(UnpackStreamReference, payload), input);
        // Well formed: exact packed_size, nothing after the last token, the
        // last token ending at unpacked_size, every distance in reach.
        EXPECT_NO_THROW(InspectPayload(payload.data(), payload.size()));
        EXPECT_EQ(LE32(payload, 4), payload.size() - PayloadHeader::Size);
        EXPECT_EQ(LE32(payload, 8), input.size());
        EXPECT_EQ(std::memcmp(payload.data(), PayloadHeader::Magic, 4), 0);
        EXPECT_EQ(LE32(payload, 12), Crc32::Of(input.data(), input.size()));
        return payload;
    }
};

TEST_P(RoundTripTest, BothLevelsExpandBackThroughBothDecoders) {
    const Bytes input = GetParam().make();
    const Bytes fast = Check(input, PackLevel::Fast);
    const Bytes best = Check(input, PackLevel::Best);
    if (GetParam().compressible) {
        EXPECT_LE(best.size(), fast.size());
        EXPECT_LT(best.size(), input.size());
    } else {
        // Incompressible bytes travel in LiteralRuns of 40: one byte more per
        // run, and a flag byte per eight runs.
        const std::size_t runs = input.size() / 40 + 1;
        EXPECT_LE(best.size(), PayloadHeader::Size + input.size() + runs + runs / 8 + 1);
        EXPECT_LE(fast.size(), PayloadHeader::Size + input.size() + runs + runs / 8 + 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Inputs, RoundTripTest, ::testing::ValuesIn(Inputs()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The best level's parse is the cheapest one. Expected sizes worked out by
// hand from the token costs.

struct OptimalCase {
    const char* name;
    Bytes input;
    std::uint32_t packedSize;
};

void PrintTo(const OptimalCase& c, std::ostream* os) { *os << c.name; }

Bytes Distinct(std::size_t n) {
    Bytes out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(i);
    return out;
}

Bytes Twice(Bytes b) {
    const Bytes copy = b;
    b.insert(b.end(), copy.begin(), copy.end());
    return b;
}

class OptimalParseTest : public ::testing::TestWithParam<OptimalCase> {};

TEST_P(OptimalParseTest, BestLevelReachesTheCheapestSize) {
    const OptimalCase& c = GetParam();
    const Bytes payload = PackPayload(c.input.data(), c.input.size(), PackLevel::Best);
    EXPECT_EQ(LE32(payload, 4), c.packedSize);
    EXPECT_EQ(ExpandWith(UnpackStreamReference, payload), c.input);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OptimalParseTest,
    ::testing::Values(
        OptimalCase{"Empty", {}, 0},
        OptimalCase{"OneLiteral", {0x41}, 2},
        // Literal, ShortMatch distance 1 length 2.
        OptimalCase{"ThreeEqual", Bytes(3, 'a'), 3},
        // Three Literals and one MediumMatch (distance 3, length 9).
        OptimalCase{"AbcFourTimes", Text("abcabcabcabc"), 6},
        // Literal, LongMatch 256, LongMatch 43.
        OptimalCase{"A300", Bytes(300, 'a'), 8},
        // Literal, LongMatch 4096.
        OptimalCase{"A4097", Bytes(4097, 'a'), 5},
        // Nine Literals or one LiteralRun of 9 cost the same 81 bits.
        OptimalCase{"NineDistinct", Distinct(9), 11},
        // One LiteralRun of 40 beats forty Literals.
        OptimalCase{"FortyDistinct", Distinct(40), 42},
        // A run of 40 and one Literal.
        OptimalCase{"FortyOneDistinct", Distinct(41), 43},
        // A run of 40 and a run of 9 tie with a run of 40 and nine Literals.
        OptimalCase{"FortyNineDistinct", Distinct(49), 52},
        // A LiteralRun of 20, then a LongMatch of 20 (a MediumMatch of 18
        // plus a ShortMatch of 2 would cost one bit more).
        OptimalCase{"TwentyDistinctTwice", Twice(Distinct(20)), 25},
        // A run of 32, then ShortMatch distance 32 length 4.
        OptimalCase{"ShortMatchAtDistance32", [] {
                        Bytes b = Distinct(32);
                        b.insert(b.end(), b.begin(), b.begin() + 4);
                        return b;
                    }(),
                    35},
        // Beyond 32 the same four bytes need a MediumMatch.
        OptimalCase{"MediumMatchAtDistance33", [] {
                        Bytes b = Distinct(33);
                        b.insert(b.end(), b.begin(), b.begin() + 4);
                        return b;
                    }(),
                    37}),
    [](const auto& info) { return std::string(info.param.name); });

// The cheapest parse in bits by trying every token at every position: every
// Literal, every LiteralRun, every distance with every length it allows.
std::uint64_t ExhaustiveCheapestBits(const Bytes& in) {
    const std::size_t n = in.size();
    std::vector<std::uint64_t> cost(n + 1, ~std::uint64_t{0});
    cost[0] = 0;
    auto offer = [&](std::size_t to, std::uint64_t c) { cost[to] = std::min(cost[to], c); };
    for (std::size_t i = 0; i < n; ++i) {
        offer(i + 1, cost[i] + 9);
        for (std::size_t r = 9; r <= 40 && i + r <= n; ++r) offer(i + r, cost[i] + 8 * (r + 1) + 1);
        for (std::size_t d = 1; d <= i && d <= 16384; ++d) {
            for (std::size_t len = 1; i + len <= n && in[i + len - 1] == in[i + len - 1 - d]; ++len) {
                if (len == 1) continue;
                if (len <= 4 && d <= 32) offer(i + len, cost[i] + 9);
                else if (len >= 3 && len <= 18 && d <= 1024) offer(i + len, cost[i] + 17);
                else if (len >= 3 && (len <= 255 || len == 256 || len == 1024 || len == 4096))
                    offer(i + len, cost[i] + 25);
            }
        }
    }
    return cost[n];
}

TEST(OptimalParse, CostsNoMoreBitsThanAnExhaustiveSearch) {
    for (std::uint32_t alphabet : {2u, 3u, 5u, 16u, 256u}) {
        for (std::uint32_t seed = 1; seed <= 3; ++seed) {
            std::mt19937 rng(seed * 100 + alphabet);
            Bytes input(150 + rng() % 100);
            // Stretches of random bytes and repeats from random distances,
            // each up to 60 bytes long.
            for (std::size_t i = 0; i < input.size();) {
                const std::size_t distance = i > 0 && rng() % 2 ? 1 + rng() % std::min<std::size_t>(i, 300) : 0;
                const std::size_t end = std::min<std::size_t>(input.size(), i + 1 + rng() % 60);
                for (; i < end; ++i)
                    input[i] = distance ? input[i - distance] : static_cast<std::uint8_t>(rng() % alphabet);
            }
            const Bytes payload = PackPayload(input.data(), input.size(), PackLevel::Best);
            const PayloadInfo info = InspectPayload(payload.data(), payload.size());
            const std::uint64_t tokens =
                info.literals + info.literal_runs + info.short_matches + info.medium_matches + info.long_matches;
            const std::uint64_t bits = 8 * (info.packed_size - info.flag_bytes) + tokens;
            EXPECT_EQ(bits, ExhaustiveCheapestBits(input)) << "alphabet " << alphabet << " seed " << seed;
            EXPECT_EQ(ExpandWith(UnpackStreamReference, payload), input);
        }
    }
}

// Blocks of the best level only force a token boundary between them: small
// blocks over repeats that straddle them still expand to the input.
TEST(OptimalParserBlocks, MatchesReachBackAcrossBlockBoundaries) {
    const Bytes input = Repeats(30000, 3000, 700, 21);
    for (std::size_t blockSize : {1u, 9u, 41u, 4096u, 4097u}) {
        Bytes stream;
        packer::TokenWriter writer(stream);
        packer::OptimalParserOptions options;
        options.blockSize = blockSize;
        packer::ParseOptimal(input.data(), input.size(), writer, options);
        const Bytes payload =
            MakePayload(static_cast<std::uint32_t>(stream.size()), static_cast<std::uint32_t>(input.size()), stream);
        EXPECT_EQ(ExpandWith(UnpackStreamReference, payload), input) << "block size " << blockSize;
        EXPECT_NO_THROW(InspectPayload(payload.data(), payload.size())) << "block size " << blockSize;
        if (blockSize > 4096) {
            EXPECT_LT(payload.size(), input.size() / 2) << "block size " << blockSize;
        }
    }
}

// ---------------------------------------------------------------------------
// Limits and the header.

TEST(PackerLimits, RefusesTwoGibibytesBeforeReadingTheInput) {
    // The size is checked before any byte is read, so one byte stands in for
    // the 2 GiB the call claims.
    const std::uint8_t one = 0;
    for (PackLevel level : {PackLevel::Fast, PackLevel::Best}) {
        for (std::size_t size : {std::size_t{0x80000000u}, ~std::size_t{0}}) {
            try {
                PackPayload(&one, size, level);
                ADD_FAILURE() << "no exception for " << size << " bytes";
            } catch (const Exception& e) {
                EXPECT_NE(e.Message().find(std::to_string(size)), std::string::npos) << e.Message();
            }
        }
    }
}

TEST(PackerHeader, CrcOfEmptyInputIsZero) {
    const Bytes payload = PackPayload(nullptr, 0, PackLevel::Best);
    EXPECT_EQ(payload, (Bytes{'P', 'Y', 'P', 'K', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(PackerHeader, LeavesOutTheClosingFlagByteAfterAnEighthToken) {
    // Eight distinct bytes are eight Literals under one flag byte.
    const Bytes input = Distinct(8);
    const Bytes payload = PackPayload(input.data(), input.size(), PackLevel::Fast);
    EXPECT_EQ(LE32(payload, 4), 9u);
    EXPECT_EQ(ExpandWith(UnpackStream, payload), input);
}

TEST(PackerProgress, ReportsGrowingCountsEndingAtTheInputSize) {
    const Bytes input = MutatedCopies(1100000, 5000, 31);
    for (PackLevel level : {PackLevel::Fast, PackLevel::Best}) {
        std::vector<std::size_t> reports;
        PackPayload(input.data(), input.size(), level, [&reports](std::size_t done) { reports.push_back(done); });
        ASSERT_GE(reports.size(), 2u);
        EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
        EXPECT_LT(reports.front(), input.size());
        EXPECT_EQ(reports.back(), input.size());
    }
}

// ---------------------------------------------------------------------------
// Payload inspection over hand-made payloads.

struct InfoCase {
    const char* name;
    Bytes payload;
    PayloadInfo expected;  // counts only
};

void PrintTo(const InfoCase& c, std::ostream* os) { *os << c.name; }

PayloadInfo Counts(std::uint64_t literals, std::uint64_t runs, std::uint64_t runBytes, std::uint64_t shorts,
                   std::uint64_t mediums, std::uint64_t longs, std::uint64_t matchBytes, std::uint64_t flags,
                   bool closing) {
    PayloadInfo i;
    i.literals = literals;
    i.literal_runs = runs;
    i.literal_run_bytes = runBytes;
    i.short_matches = shorts;
    i.medium_matches = mediums;
    i.long_matches = longs;
    i.match_bytes = matchBytes;
    i.flag_bytes = flags;
    i.closing_flag_byte = closing;
    return i;
}

class InspectTest : public ::testing::TestWithParam<InfoCase> {};

TEST_P(InspectTest, CountsTokensByKind) {
    const InfoCase& c = GetParam();
    const PayloadInfo info = InspectPayload(c.payload.data(), c.payload.size());
    const PayloadInfo& e = c.expected;
    EXPECT_EQ(info.literals, e.literals);
    EXPECT_EQ(info.literal_runs, e.literal_runs);
    EXPECT_EQ(info.literal_run_bytes, e.literal_run_bytes);
    EXPECT_EQ(info.short_matches, e.short_matches);
    EXPECT_EQ(info.medium_matches, e.medium_matches);
    EXPECT_EQ(info.long_matches, e.long_matches);
    EXPECT_EQ(info.match_bytes, e.match_bytes);
    EXPECT_EQ(info.flag_bytes, e.flag_bytes);
    EXPECT_EQ(info.closing_flag_byte, e.closing_flag_byte);
    EXPECT_EQ(info.packed_size, LE32(c.payload, 4));
    EXPECT_EQ(info.unpacked_size, LE32(c.payload, 8));
}

Bytes EightLiterals(bool closingFlag) {
    PayloadBuilder b;
    for (int i = 0; i < 8; ++i) b.Literal(static_cast<std::uint8_t>('0' + i));
    if (closingFlag) b.ClosingFlag();
    return Payload(b);
}

INSTANTIATE_TEST_SUITE_P(
    Payloads, InspectTest,
    ::testing::Values(
        InfoCase{"AbcFourTimes", MakePayload(6, 12, {0x10, 0x61, 0x62, 0x63, 0x80, 0x26}),
                 Counts(3, 0, 0, 0, 1, 0, 9, 1, false)},
        InfoCase{"A300", MakePayload(8, 300, {0x60, 0x61, 0xC0, 0x00, 0xFD, 0xC0, 0x00, 0x28}),
                 Counts(1, 0, 0, 0, 0, 2, 299, 1, false)},
        InfoCase{"Empty", MakePayload(0, 0, {}), Counts(0, 0, 0, 0, 0, 0, 0, 0, false)},
        InfoCase{"EightLiteralsWithoutClosingFlag", EightLiterals(false), Counts(8, 0, 0, 0, 0, 0, 0, 1, false)},
        InfoCase{"EightLiteralsWithClosingFlag", EightLiterals(true), Counts(8, 0, 0, 0, 0, 0, 0, 2, true)},
        InfoCase{"EveryKind",
                 Payload(PayloadBuilder()
                             .Run(Bytes(12, 'r'))
                             .Short(1, 4)
                             .Medium(16, 18)
                             .Long(30, 1024)
                             .Literal('x')),
                 Counts(1, 1, 12, 1, 1, 1, 4 + 18 + 1024, 1, false)}),
    [](const auto& info) { return std::string(info.param.name); });

struct BrokenCase {
    const char* name;
    Bytes payload;
    long long offset;  // -1: the payload is too short (read error)
};

void PrintTo(const BrokenCase& c, std::ostream* os) { *os << c.name; }

class InspectBrokenTest : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(InspectBrokenTest, RejectsWithTheOffsetOfTheDamage) {
    const BrokenCase& c = GetParam();
    if (c.offset < 0) {
        EXPECT_THROW(InspectPayload(c.payload.data(), c.payload.size()), EReadError);
        return;
    }
    try {
        InspectPayload(c.payload.data(), c.payload.size());
        ADD_FAILURE() << "accepted";
    } catch (const EPayloadError& e) {
        EXPECT_EQ(e.Offset(), c.offset) << e.Message();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Payloads, InspectBrokenTest,
    ::testing::Values(
        BrokenCase{"FifteenBytes", Bytes(15, 0), -1},
        BrokenCase{"StreamShorterThanPackedSize", MakePayload(6, 12, {0x10, 0x61, 0x62, 0x63, 0x80}), -1},
        BrokenCase{"PackedSizeOf2To31", MakePayload(0x80000000u, 0, {}), 4},
        BrokenCase{"UnpackedSizeOf2To31", MakePayload(0, 0x80000000u, {}), 8},
        // A ShortMatch with distance 2 after one byte of output.
        BrokenCase{"DistanceBeforeTheStart", MakePayload(3, 3, {0x40, 0x61, 0x04}), 18},
        // The MediumMatch's second byte is missing.
        BrokenCase{"TokenPastTheEnd", MakePayload(5, 12, {0x10, 0x61, 0x62, 0x63, 0x80}), 20},
        // The MediumMatch of 9 overshoots an unpacked_size of 11.
        BrokenCase{"LastTokenOvershoots", MakePayload(6, 11, {0x10, 0x61, 0x62, 0x63, 0x80, 0x26}), 22},
        // A byte left over after the last token of an unfinished group.
        BrokenCase{"TrailingByte", MakePayload(3, 1, {0x00, 0x61, 0x00}), 18},
        // Two bytes after an eighth token: a closing flag byte and one more.
        BrokenCase{"TrailingAfterClosingFlag",
                   [] {
                       Bytes p = EightLiterals(true);
                       p.push_back(0);
                       PutLE32(p, 4, static_cast<std::uint32_t>(p.size() - 16));
                       return p;
                   }(),
                   26}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
