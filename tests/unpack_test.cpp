// Token decoding: what each token expands to, what a damaged stream raises,
// and the fast decoder held against the literal one.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "payload/PayloadError.h"
#include "payload/ReferenceUnpack.h"
#include "payload/UnpackStream.h"
#include "platform/base/Exceptions.h"
#include "tests/support/BothDecoders.h"
#include "tests/support/PayloadBuilder.h"

using namespace testpayload;
using payload::UnpackStreamReference;

namespace {

Bytes Hex(const std::string& text) {
    Bytes out;
    std::istringstream in(text);
    unsigned value;
    while (in >> std::hex >> value) out.push_back(static_cast<std::uint8_t>(value));
    return out;
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes Concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// n bytes that differ from their neighbours, so a wrong distance shows.
Bytes Distinct(std::size_t n) {
    Bytes out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
    return out;
}

// A builder that has produced exactly `history` as LiteralRuns.
PayloadBuilder WithHistory(const Bytes& history) {
    PayloadBuilder b;
    for (std::size_t at = 0; at < history.size();) {
        std::size_t n = std::min<std::size_t>(40, history.size() - at);
        if (history.size() - at - n != 0 && history.size() - at - n < 9) n -= 9;
        b.Run(Bytes(history.begin() + static_cast<std::ptrdiff_t>(at),
                    history.begin() + static_cast<std::ptrdiff_t>(at + n)));
        at += n;
    }
    return b;
}

// ---------------------------------------------------------------------------
// Known payloads and what they expand to.

struct VectorCase {
    std::string name;
    Bytes payload;
    Bytes expected;
};

// A coded token given as raw bytes after `history`, expanding to `tail`.
VectorCase TokenAfter(std::string name, const Bytes& history, const std::string& token, const Bytes& tail) {
    PayloadBuilder b = WithHistory(history);
    b.RawCoded(Hex(token), tail);
    return {std::move(name), b.Payload(), Concat(history, tail)};
}

// 400 bytes of runs, then tokens under test, then enough further stream that
// the decoder reaches them with a whole group's worth of input left; the
// header's size ends the output after `keep` bytes of the tokens under test.
VectorCase StopsEarly(std::string name, const std::function<void(PayloadBuilder&)>& tokens, std::size_t keep) {
    const Bytes history = Distinct(400);
    PayloadBuilder b = WithHistory(history);
    tokens(b);
    const Bytes expected(b.Expected().begin(), b.Expected().begin() + static_cast<std::ptrdiff_t>(400 + keep));
    for (int i = 0; i < 10; ++i) b.Run(Distinct(40));
    return {std::move(name), b.Payload(static_cast<std::uint32_t>(400 + keep)), expected};
}

std::vector<VectorCase> Vectors() {
    const Bytes abc4 = Text("abcabcabcabc");
    const Bytes abcStream = Hex("10 61 62 63 80 26");
    const Bytes h32 = Distinct(32);
    const Bytes h1024 = Distinct(1024);
    const Bytes h16384 = Distinct(16384);
    return {
        {"AbcFourTimesOverlappingMedium", MakePayload(6, 12, abcStream), abc4},
        {"A300TwoLongMatches", MakePayload(8, 300, Hex("60 61 C0 00 FD C0 00 28")), Bytes(300, 'a')},
        {"OvershootingLastTokenWrittenWhole", MakePayload(3, 2, Hex("40 61 01")), Bytes(4, 'a')},
        {"EmptyPayload", MakePayload(0, 0, {}), {}},
        {"EmptyOutputIgnoresStream", MakePayload(2, 0, Hex("FF FF")), {}},
        {"EightLiteralsWithoutClosingFlag", MakePayload(9, 8, Hex("00 31 32 33 34 35 36 37 38")),
         Text("12345678")},
        {"EightLiteralsWithClosingFlag", MakePayload(10, 8, Hex("00 31 32 33 34 35 36 37 38 FF")),
         Text("12345678")},
        {"NinthTokenOpensSecondGroup", MakePayload(11, 10, Hex("00 31 32 33 34 35 36 37 38 80 00")),
         Text("1234567888")},
        {"Run03NineBytes", MakePayload(11, 9, Hex("80 03 41 42 43 44 45 46 47 48 49")), Text("ABCDEFGHI")},
        {"Run7FFortyBytes", MakePayload(42, 40, Concat(Hex("80 7F"), Distinct(40))), Distinct(40)},
        {"Short00Distance1Length2", MakePayload(3, 3, Hex("40 61 00")), Text("aaa")},
        TokenAfter("Short7EDistance32Length4", h32, "7E", Bytes(h32.begin(), h32.begin() + 4)),
        {"Medium8000Distance1Length3", MakePayload(4, 4, Hex("40 61 80 00")), Text("aaaa")},
        TokenAfter("MediumBFFFDistance1024Length18", h1024, "BF FF", Bytes(h1024.begin(), h1024.begin() + 18)),
        {"LongC00000Distance1Length3", MakePayload(5, 4, Hex("40 61 C0 00 00")), Text("aaaa")},
        {"LongFECode1024", MakePayload(5, 1025, Hex("40 61 C0 00 FE")), Bytes(1025, 'a')},
        {"LongFCCode255", MakePayload(5, 256, Hex("40 61 C0 00 FC")), Bytes(256, 'a')},
        TokenAfter("LongFFFFFFDistance16384Length4096", h16384, "FF FF FF",
                   Bytes(h16384.begin(), h16384.begin() + 4096)),
        {"PeriodTwoPatternLongMatch", MakePayload(6, 102, Hex("20 78 79 C0 01 61")), [] {
             Bytes out;
             for (int i = 0; i < 51; ++i) out.insert(out.end(), {'x', 'y'});
             return out;
         }()},
        {"PeriodSevenPattern", MakePayload(11, 57, Hex("01 31 32 33 34 35 36 37 C0 06 2F")), [] {
             Bytes out;
             while (out.size() < 57) out.push_back(static_cast<std::uint8_t>('1' + out.size() % 7));
             return out;
         }()},
        // Decoding stops at the first token boundary at or past the size.
        StopsEarly("StopsInsideLiteralStretch",
                   [](PayloadBuilder& b) {
                       for (std::uint8_t c : Text("ABCDEFGH")) b.Literal(c);
                   },
                   3),
        StopsEarly("StopsBeforeMatch", [](PayloadBuilder& b) { b.Literal('A').Medium(100, 18).Literal('B'); }, 1),
        StopsEarly("StopsAfterOvershootingMatch", [](PayloadBuilder& b) { b.Literal('A').Long(300, 200).Literal('B'); },
                   201),
        // Header bytes 0-3 and 12-15 change nothing.
        {"ReservedBytesAllOnes", MakePayload(6, 12, abcStream, 0xFFFFFFFF, 0xFFFFFFFF), abc4},
        {"ReservedBytesMagicAndChecksum", MakePayload(6, 12, abcStream, 0x4B505950, 0xDEADBEEF), abc4},
        {"ReservedBytesOnlyLow", MakePayload(6, 12, abcStream, 0x00000080, 0x00000000), abc4},
        {"ReservedBytesOnlyHigh", MakePayload(6, 12, abcStream, 0x00000000, 0x7F000001), abc4},
    };
}

void PrintTo(const VectorCase& c, std::ostream* os) { *os << c.name; }

class VectorTest : public ::testing::TestWithParam<std::tuple<Decoder, VectorCase>> {};

TEST_P(VectorTest, ExpandsToExpectedBytes) {
    const auto& [decoder, c] = GetParam();
    const Output out = Decode(decoder.decode, c.payload);
    EXPECT_EQ(out.bytes, c.expected);
    // Small outputs leave in the final write alone; nothing at all when empty.
    EXPECT_EQ(out.writes, c.expected.empty() ? std::vector<std::size_t>{}
                                             : std::vector<std::size_t>{c.expected.size()});
}

INSTANTIATE_TEST_SUITE_P(Vectors, VectorTest,
                         ::testing::Combine(::testing::ValuesIn(Decoders), ::testing::ValuesIn(Vectors())),
                         CaseName<VectorCase>);

// ---------------------------------------------------------------------------
// Damaged payloads: the error, its offset in the payload, and no write.

struct DamageCase {
    std::string name;
    Bytes payload;
    long long offset;
    payload::DamageKind kind;
};

DamageCase DistanceInLongStream() {
    // Enough input is left around the bad token for the unchecked group path.
    PayloadBuilder b = WithHistory(Distinct(800));
    b.RawCoded(Hex("C3 FF 00"), {});  // distance 1024 after 800 bytes
    const long long at = 16 + static_cast<long long>(b.Stream().size()) - 3;
    for (const auto& run : {Distinct(40), Distinct(40), Distinct(40)}) {
        for (int i = 0; i < 8; ++i) b.Run(run);
    }
    return {"DistanceTooFarAmidLongStream", b.Payload(), at, payload::DamageKind::Distance};
}

std::vector<DamageCase> DamageCases() {
    using namespace payload;
    return {
        {"PackedSize2Pow31", MakePayload(0x80000000, 0, {}), 4, DamageKind::Size},
        {"PackedSizeAllOnes", MakePayload(0xFFFFFFFF, 1, {}), 4, DamageKind::Size},
        {"UnpackedSize2Pow31", MakePayload(0, 0x80000000, {}), 8, DamageKind::Size},
        {"BothSizesTooLargePackedNamed", MakePayload(0x80000000, 0x80000000, {}), 4, DamageKind::Size},
        {"NoFlagByte", MakePayload(0, 1, {}), 16, DamageKind::InputEnded},
        {"LiteralPastEnd", MakePayload(1, 1, Hex("00")), 17, DamageKind::InputEnded},
        {"LiteralPastEndAfterOthers", MakePayload(3, 3, Hex("00 61 62")), 19, DamageKind::InputEnded},
        {"TokenAfterAbsentClosingFlag", MakePayload(9, 9, Hex("00 31 32 33 34 35 36 37 38")), 25,
         DamageKind::InputEnded},
        {"CodedTokenFirstBytePastEnd", MakePayload(2, 2, Hex("40 61")), 18, DamageKind::InputEnded},
        {"RunCutShort", MakePayload(41, 40, Concat(Hex("80 7F"), Distinct(39))), 17, DamageKind::InputEnded},
        {"MediumCutShort", MakePayload(3, 4, Hex("40 61 80")), 18, DamageKind::InputEnded},
        {"LongCutAfterTwoBytes", MakePayload(4, 5, Hex("40 61 C0 00")), 18, DamageKind::InputEnded},
        {"LongCutAfterOneByte", MakePayload(3, 5, Hex("40 61 C0")), 18, DamageKind::InputEnded},
        {"StreamLongerThanPackedSize", MakePayload(3, 4, Hex("40 61 80 00")), 18, DamageKind::InputEnded},
        {"ShortMatchAtStart", MakePayload(2, 2, Hex("80 00")), 17, DamageKind::Distance},
        {"ShortOnePastStart", MakePayload(3, 3, Hex("40 61 04")), 18, DamageKind::Distance},
        {"MediumOnePastStart", MakePayload(6, 7, Hex("10 61 62 63 80 30")), 20, DamageKind::Distance},
        {"LongOnePastStart", MakePayload(5, 4, Hex("40 61 C0 01 00")), 18, DamageKind::Distance},
        {"LongMaxDistanceEarly", MakePayload(5, 4, Hex("40 61 FF FF FF")), 18, DamageKind::Distance},
        DistanceInLongStream(),
    };
}

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

class DamageTest : public ::testing::TestWithParam<std::tuple<Decoder, DamageCase>> {};

TEST_P(DamageTest, RaisesPayloadErrorAtOffset) {
    const auto& [decoder, c] = GetParam();
    TReadOnlyMemoryStream source(c.payload.data(), c.payload.size());
    RecordingSink sink;
    try {
        decoder.decode(source, sink);
        FAIL() << "no error";
    } catch (const EPayloadError& e) {
        EXPECT_EQ(e.Offset(), c.offset);
        EXPECT_EQ(e.Kind(), c.kind);
        EXPECT_EQ(e.Message(), "更新データが壊れています（オフセット " + std::to_string(c.offset) + "）: " +
                                   payload::DamageText(c.kind));
    }
    EXPECT_TRUE(sink.writes.empty());
}

INSTANTIATE_TEST_SUITE_P(Damage, DamageTest,
                         ::testing::Combine(::testing::ValuesIn(Decoders), ::testing::ValuesIn(DamageCases())),
                         CaseName<DamageCase>);

// An output that would reach 2^31 bytes: the decoders count in signed 32-bit
// integers, so the token that would pass 2^31 - 1 is damage. Only the fast
// decoder runs it; the reference would take minutes over 2 GiB.
TEST(SizeLimitTest, TokenPassingTwoPow31IsDamage) {
    // 'a', then 4096-byte repeats of it: 23 bytes of stream for the first
    // group, 25 for each further one.
    Bytes stream = Hex("7F 61");
    for (int i = 0; i < 7; ++i) stream.insert(stream.end(), {0xC0, 0x00, 0xFF});
    for (int g = 0; g < 65536; ++g) {
        stream.push_back(0xFF);
        for (int i = 0; i < 8; ++i) stream.insert(stream.end(), {0xC0, 0x00, 0xFF});
    }
    const Bytes payload = MakePayload(static_cast<std::uint32_t>(stream.size()), 0x7FFFFFFF, stream);
    // 524,287 repeats bring the output to 2^31 - 4095; the next one (the
    // first token of group 65,536) would end 2 bytes past 2^31 - 1.
    const long long offending = 16 + 23 + 65535LL * 25 + 1;

    class CountingSink : public TStream {
    public:
        std::size_t Read(void*, std::size_t) override { return 0; }
        std::size_t Write(const void*, std::size_t count) override {
            if (count != FlushChunk) odd = true;
            total += count;
            return count;
        }
        long long total = 0;
        bool odd = false;
    } sink;
    TReadOnlyMemoryStream source(payload.data(), payload.size());
    try {
        UnpackStream(source, sink);
        FAIL() << "no error";
    } catch (const EPayloadError& e) {
        EXPECT_EQ(e.Offset(), offending);
        EXPECT_EQ(e.Kind(), payload::DamageKind::Size);
    }
    EXPECT_FALSE(sink.odd);
    EXPECT_EQ(sink.total, 2046LL * FlushChunk);
}

// The longest stream a header allows, 2^31 - 1 bytes, with nothing to produce:
// both decoders read it whole, clear the slack behind it and write nothing.
// The slack and the closing flag byte lie past 2^31 - 1, which a position
// counted in 32 bits cannot reach without overflowing.
class LongestStreamTest : public ::testing::TestWithParam<Decoder> {};

TEST_P(LongestStreamTest, ReadWholeWithNothingToProduce) {
    // The header, then 2^31 - 1 zero bytes. A page that already reads as
    // zero, as fresh memory does, is left untouched, so the decoder's 2 GiB
    // buffer mostly stays unbacked.
    class HeaderThenZeros : public TStream {
    public:
        std::size_t Read(void* buffer, std::size_t count) override {
            auto* out = static_cast<std::uint8_t*>(buffer);
            std::size_t done = 0;
            for (; done < count && header_ < header.size(); ++done) out[done] = header[header_++];
            static const Bytes zeros(65536);
            while (done < count && zeros_ > 0) {
                const std::size_t n = std::min({count - done, zeros.size(), static_cast<std::size_t>(zeros_)});
                if (std::memcmp(out + done, zeros.data(), n) != 0) std::memset(out + done, 0, n);
                done += n;
                zeros_ -= n;
            }
            return done;
        }
        std::size_t Write(const void*, std::size_t) override { return 0; }
        std::int64_t Remaining() const override {
            return static_cast<std::int64_t>(header.size() - header_) + static_cast<std::int64_t>(zeros_);
        }
        const Bytes header = MakePayload(0x7FFFFFFF, 0, {});

    private:
        std::size_t header_ = 0;
        std::uint64_t zeros_ = 0x7FFFFFFF;
    } source;
    RecordingSink sink;
    GetParam().decode(source, sink);
    EXPECT_EQ(source.Remaining(), 0);
    EXPECT_TRUE(sink.writes.empty());
}

INSTANTIATE_TEST_SUITE_P(Decoders, LongestStreamTest, ::testing::ValuesIn(Decoders),
                         [](const ::testing::TestParamInfo<Decoder>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Generated streams: both decoders give the builder's bytes in the same
// writes, including overlaps, long repeats and flushes.

struct GeneratedCase {
    std::uint32_t seed;
    std::size_t size;
};

void PrintTo(const GeneratedCase& c, std::ostream* os) { *os << "seed " << c.seed << " size " << c.size; }

class GeneratedStreamTest : public ::testing::TestWithParam<GeneratedCase> {};

TEST_P(GeneratedStreamTest, FastEqualsReferenceEqualsModel) {
    const PayloadBuilder b = RandomStream(GetParam().seed, GetParam().size);
    const Bytes payload = b.Payload(static_cast<std::uint32_t>(GetParam().size));
    const Output fast = Decode(UnpackStream, payload);
    const Output reference = Decode(UnpackStreamReference, payload);
    EXPECT_TRUE(fast.bytes == b.Expected()) << "fast decoder differs from the model";
    EXPECT_TRUE(reference.bytes == b.Expected()) << "reference decoder differs from the model";
    EXPECT_EQ(fast.writes, reference.writes);
}

std::vector<GeneratedCase> GeneratedCases() {
    std::vector<GeneratedCase> cases;
    std::uint32_t seed = 1;
    for (std::size_t size : {1u, 2u, 7u, 40u, 333u, 1000u, 4097u, 16385u, 70000u, 300000u}) {
        cases.push_back({seed++, size});
        cases.push_back({seed++, size});
    }
    for (std::size_t size : {FlushThreshold - 1u, FlushThreshold + 0u, 2200000u, 3500000u})
        cases.push_back({seed++, size});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Seeds, GeneratedStreamTest, ::testing::ValuesIn(GeneratedCases()),
                         [](const ::testing::TestParamInfo<GeneratedCase>& info) {
                             return "Seed" + std::to_string(info.param.seed) + "Size" +
                                    std::to_string(info.param.size);
                         });

// ---------------------------------------------------------------------------
// Streams shaped like the fast decoder's cases: stretches of Literals before
// each coded token, groups of coded tokens only (full runs among them), and
// the tokens its slow path takes (overlaps, long codes, runs next to the
// ring's start). Both decoders give the builder's bytes in the same writes.

struct Shape {
    std::string name;
    std::size_t size;
    unsigned literals;   // per cent of tokens that are Literals
    unsigned fullRuns;   // per cent of coded tokens that are 40-byte runs
    unsigned near;       // per cent of matches within 20 bytes, up to 48 long
    unsigned longCodes;  // per cent of matches of length 256, 1024 or 4096
};

void PrintTo(const Shape& c, std::ostream* os) { *os << c.name; }

PayloadBuilder Shaped(const Shape& shape, std::uint32_t seed) {
    std::mt19937 rng(seed);
    auto pick = [&](std::uint32_t lo, std::uint32_t hi) {
        return std::uniform_int_distribution<std::uint32_t>(lo, hi)(rng);
    };
    auto bytes = [&](std::size_t n) {
        Bytes out(n);
        for (auto& c : out) c = static_cast<std::uint8_t>(pick(0, 255));
        return out;
    };
    PayloadBuilder b;
    b.Literal(0x5A).Literal(0xA5);
    while (b.Produced() < shape.size) {
        const auto reach = static_cast<std::uint32_t>(std::min<std::size_t>(b.Produced(), 16384));
        if (pick(0, 99) < shape.literals) {
            b.Literal(static_cast<std::uint8_t>(pick(0, 255)));
        } else if (pick(0, 99) < shape.fullRuns) {
            b.Run(bytes(40));
        } else if (pick(0, 9) == 0) {
            b.Run(bytes(pick(9, 39)));
        } else if (pick(0, 99) < shape.longCodes) {
            static constexpr std::uint32_t Big[] = {256, 1024, 4096};
            b.Long(pick(1, reach), Big[pick(0, 2)]);
        } else if (pick(0, 99) < shape.near) {
            const std::uint32_t distance = pick(1, std::min<std::uint32_t>(reach, 20));
            const std::uint32_t length = pick(2, 48);
            if (length <= 4) b.Short(distance, length);
            else if (length <= 18 && pick(0, 1)) b.Medium(distance, length);
            else b.Long(distance, length);
        } else {
            const std::uint32_t distance = pick(1, reach);
            const std::uint32_t length = pick(2, 18);
            if (distance <= 32 && length <= 4) b.Short(distance, length);
            else if (distance <= 1024 && length >= 3) b.Medium(distance, length);
            else b.Long(distance, std::max<std::uint32_t>(length, 3));
        }
    }
    return b;
}

class ShapeTest : public ::testing::TestWithParam<Shape> {};

TEST_P(ShapeTest, FastEqualsReferenceEqualsModel) {
    for (std::uint32_t seed : {1u, 2u}) {
        const PayloadBuilder b = Shaped(GetParam(), seed);
        const Bytes payload = b.Payload();
        const Output fast = Decode(UnpackStream, payload);
        const Output reference = Decode(payload::UnpackStreamReference, payload);
        EXPECT_TRUE(fast.bytes == b.Expected()) << "fast decoder differs from the model, seed " << seed;
        EXPECT_TRUE(reference.bytes == b.Expected()) << "reference decoder differs from the model, seed " << seed;
        EXPECT_EQ(fast.writes, reference.writes);
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, ShapeTest,
                         ::testing::Values(
                             // Code-like: half Literals, many near matches; flushes in mid-group.
                             Shape{"LiteralStretches", 2200000, 50, 2, 40, 1},
                             // Incompressible-like: groups of full runs, other tokens among them.
                             Shape{"FullRunGroups", 2200000, 2, 90, 30, 1},
                             // Overlaps and long codes in and after the first 16 KiB.
                             Shape{"OverlapsAndLongCodes", 300000, 30, 5, 60, 10},
                             // Mostly groups of eight Literals.
                             Shape{"LiteralGroups", 100000, 95, 10, 20, 0}),
                         [](const ::testing::TestParamInfo<Shape>& info) { return info.param.name; });

// Matches of 33 to 256 bytes from 16 to 47 bytes back: the fast step copies
// them 16 bytes at a time, each chunk reading what the chunks before it
// wrote. Within the first 16 KiB (sources checked against the output's
// start) and after it; a Literal after each match breaks its period.
TEST(CloseLongMatchTest, RepeatsWhatOneAtATimeWould) {
    for (const std::size_t before : {std::size_t{100}, std::size_t{20000}}) {
        PayloadBuilder b = WithHistory(Distinct(before));
        for (const std::uint32_t distance : {16u, 17u, 31u, 47u}) {
            for (const std::uint32_t length : {33u, 48u, 49u, 100u, 255u, 256u}) {
                b.Long(distance, length);
                b.Literal(static_cast<std::uint8_t>(distance * 3 + length));
            }
        }
        for (int i = 0; i < 8; ++i) b.Run(Distinct(40));
        const Bytes payload = b.Payload();
        EXPECT_TRUE(Decode(UnpackStream, payload).bytes == b.Expected()) << "after " << before << " bytes";
        EXPECT_TRUE(Decode(UnpackStreamReference, payload).bytes == b.Expected()) << "after " << before << " bytes";
    }
}

// ---------------------------------------------------------------------------
// Tokens right after a flush, and where the window's storage wraps around
// (every 3 MiB of output), copy from history written before that point.

struct AfterFlushCase {
    std::string name;
    std::size_t fillTo;  // output bytes before the tokens under test
    std::function<void(PayloadBuilder&)> tokens;
};

void PrintTo(const AfterFlushCase& c, std::ostream* os) { *os << c.name; }

class AfterFlushTest : public ::testing::TestWithParam<AfterFlushCase> {};

TEST_P(AfterFlushTest, MatchesReadEarlierHistory) {
    const AfterFlushCase& c = GetParam();
    PayloadBuilder b = WithHistory(Distinct(20000));
    // Fill with far matches (not a plain repeat) up to the flush point.
    std::uint32_t distance = 16384;
    while (b.Produced() < c.fillTo) {
        const std::size_t left = c.fillTo - b.Produced();
        if (left >= 4096) b.Long(distance, 4096);
        else if (left >= 3) b.Long(distance, static_cast<std::uint32_t>(std::min<std::size_t>(left, 255)));
        else b.Literal(static_cast<std::uint8_t>(left));
        distance = distance == 16384 ? 9999 : 16384;
    }
    c.tokens(b);
    for (int i = 0; i < 8; ++i) b.Run(Distinct(40));
    const Bytes payload = b.Payload();
    const Output fast = Decode(UnpackStream, payload);
    const Output reference = Decode(UnpackStreamReference, payload);
    EXPECT_TRUE(fast.bytes == b.Expected());
    EXPECT_TRUE(reference.bytes == b.Expected());
    EXPECT_EQ(fast.writes, reference.writes);
    EXPECT_EQ(fast.writes.front(), static_cast<std::size_t>(FlushChunk));
}

INSTANTIATE_TEST_SUITE_P(
    Tokens, AfterFlushTest,
    ::testing::Values(AfterFlushCase{"MediumAtExactFlush", FlushThreshold,
                                     [](PayloadBuilder& b) { b.Medium(1024, 18).Medium(17, 9); }},
                      AfterFlushCase{"LongAtExactFlush", FlushThreshold,
                                     [](PayloadBuilder& b) { b.Long(16384, 4096).Long(5000, 255); }},
                      AfterFlushCase{"ShortOverlapAtExactFlush", 2097152,
                                     [](PayloadBuilder& b) { b.Short(1, 4).Short(3, 4); }},
                      AfterFlushCase{"LongOverlapAfterCrossingToken", 2097152 + 1,
                                     [](PayloadBuilder& b) { b.Long(3, 1024).Medium(1000, 18); }},
                      AfterFlushCase{"MatchesAtThreeMiB", 3145728,
                                     [](PayloadBuilder& b) {
                                         b.Medium(1024, 18).Long(16384, 4096).Short(3, 4).Long(2, 256);
                                     }},
                      AfterFlushCase{
                          "LongAcrossThreeMiB", 3145728 - 100,
                          [](PayloadBuilder& b) { b.Long(16384, 4096).Long(4000, 1024).Medium(9, 18); }},
                      AfterFlushCase{"LiteralsAcrossFlush", 2097152 - 3,
                                     [](PayloadBuilder& b) {
                                         for (std::uint8_t c : Text("literals")) b.Literal(c);
                                         b.Medium(8, 18).Long(16384, 256);
                                     }}),
    [](const ::testing::TestParamInfo<AfterFlushCase>& info) { return info.param.name; });

// The first bytes after the ring's storage wraps: runs and matches there
// have their sources at the other end of the ring, or in the input.
INSTANTIATE_TEST_SUITE_P(
    AfterWrap, AfterFlushTest,
    ::testing::Values(
        AfterFlushCase{"RunAtRingStart", 3145728,
                       [](PayloadBuilder& b) { b.Run(Distinct(40)).Run(Distinct(9)).Short(20, 4).Medium(30, 18); }},
        AfterFlushCase{"LiteralsThenRunsNearRingStart", 3145728,
                       [](PayloadBuilder& b) {
                           for (std::uint8_t c : Text("abcde")) b.Literal(c);
                           b.Run(Distinct(33)).Long(40, 48).Short(1, 4).Run(Distinct(12));
                       }},
        AfterFlushCase{"RunAcrossRingStart", 3145728 - 20,
                       [](PayloadBuilder& b) { b.Run(Distinct(30)).Run(Distinct(40)).Medium(50, 18); }}),
    [](const ::testing::TestParamInfo<AfterFlushCase>& info) { return info.param.name; });

}  // namespace
