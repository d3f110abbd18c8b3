// Payload inspection over hand-made payloads: the tokens by kind, and the
// offset of the damage in a broken one.

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "payload/PayloadError.h"
#include "payload/PayloadInfo.h"
#include "payload/UnpackStream.h"
#include "platform/base/Exceptions.h"
#include "platform/base/Stream.h"
#include "tests/support/PackerInputs.h"
#include "tests/support/PayloadBuilder.h"

using namespace testpayload;
using payload::DamageKind;
using payload::InspectPayload;
using payload::PayloadInfo;

namespace {

Bytes Payload(const PayloadBuilder& b) {
    return MakePayload(static_cast<std::uint32_t>(b.Stream().size()), static_cast<std::uint32_t>(b.Produced()),
                       b.Stream());
}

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
    i.literalRuns = runs;
    i.literalRunBytes = runBytes;
    i.shortMatches = shorts;
    i.mediumMatches = mediums;
    i.longMatches = longs;
    i.matchBytes = matchBytes;
    i.flagBytes = flags;
    i.closingFlagByte = closing;
    return i;
}

class InspectTest : public ::testing::TestWithParam<InfoCase> {};

TEST_P(InspectTest, CountsTokensByKind) {
    const InfoCase& c = GetParam();
    const PayloadInfo info = InspectPayload(c.payload.data(), c.payload.size());
    const PayloadInfo& e = c.expected;
    EXPECT_EQ(info.literals, e.literals);
    EXPECT_EQ(info.literalRuns, e.literalRuns);
    EXPECT_EQ(info.literalRunBytes, e.literalRunBytes);
    EXPECT_EQ(info.shortMatches, e.shortMatches);
    EXPECT_EQ(info.mediumMatches, e.mediumMatches);
    EXPECT_EQ(info.longMatches, e.longMatches);
    EXPECT_EQ(info.matchBytes, e.matchBytes);
    EXPECT_EQ(info.flagBytes, e.flagBytes);
    EXPECT_EQ(info.closingFlagByte, e.closingFlagByte);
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
    DamageKind kind = DamageKind::Size;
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
        EXPECT_EQ(e.Kind(), c.kind) << e.Message();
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
        BrokenCase{"DistanceBeforeTheStart", MakePayload(3, 3, {0x40, 0x61, 0x04}), 18, DamageKind::Distance},
        // The MediumMatch's second byte is missing.
        BrokenCase{"TokenPastTheEnd", MakePayload(5, 12, {0x10, 0x61, 0x62, 0x63, 0x80}), 20, DamageKind::InputEnded},
        // The MediumMatch of 9 overshoots an unpacked_size of 11.
        BrokenCase{"LastTokenOvershoots", MakePayload(6, 11, {0x10, 0x61, 0x62, 0x63, 0x80, 0x26}), 22,
                   DamageKind::Length},
        // A byte left over after the last token of an unfinished group.
        BrokenCase{"TrailingByte", MakePayload(3, 1, {0x00, 0x61, 0x00}), 18, DamageKind::TrailingBytes},
        // Two bytes after an eighth token: a closing flag byte and one more.
        BrokenCase{"TrailingAfterClosingFlag",
                   [] {
                       Bytes p = EightLiterals(true);
                       p.push_back(0);
                       PutLE32(p, 4, static_cast<std::uint32_t>(p.size() - 16));
                       return p;
                   }(),
                   26, DamageKind::TrailingBytes}),
    [](const auto& info) { return std::string(info.param.name); });

// The inspection takes its header through the decoders' reader: a header it
// rejects, it rejects with the decoders' exception and message.
TEST(InspectHeader, RejectsADamagedHeaderAsTheDecoderDoes) {
    const Bytes headers[] = {Bytes(15, 0), MakePayload(6, 12, {0x10, 0x61}), MakePayload(0x80000000u, 0, {}),
                             MakePayload(0, 0xFFFFFFFFu, {}), MakePayload(0xFFFFFFFFu, 0xFFFFFFFFu, {})};
    auto outcome = [](auto&& run) -> std::string {
        try {
            run();
        } catch (const EPayloadError& e) {
            return "EPayloadError " + e.Message();
        } catch (const EReadError& e) {
            return "EReadError " + e.Message();
        }
        return "accepted";
    };
    for (const Bytes& payload : headers) {
        const std::string decoded = outcome([&] {
            TReadOnlyMemoryStream source(payload.data(), payload.size());
            RecordingSink sink;
            UnpackStream(source, sink);
        });
        EXPECT_NE(decoded, "accepted");
        EXPECT_EQ(outcome([&] { InspectPayload(payload.data(), payload.size()); }), decoded);
    }
}

}  // namespace
