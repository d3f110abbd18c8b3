// The token writer: each token in the bytes the format gives it, the
// smallest kind for a match, flag bytes only where a token needs one, the
// split of a stretch of literals, and the costs the parsers weigh tokens by
// agreeing with the bits written.

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "payload/packer/TokenWriter.h"
#include "tests/support/PackerInputs.h"
#include "tests/support/PayloadBuilder.h"

using namespace testpayload;
using payload::packer::TokenWriter;

namespace {

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// One match under a fresh flag byte: the flag's top bit and the token bytes.
struct MatchCase {
    const char* name;
    std::uint32_t length;
    std::uint32_t distance;
    Bytes token;
    friend void PrintTo(const MatchCase& c, std::ostream* os) { *os << c.name; }
};

class TokenWriterMatchTest : public ::testing::TestWithParam<MatchCase> {};

TEST_P(TokenWriterMatchTest, WritesTheSmallestKindThatCarriesIt) {
    const MatchCase& c = GetParam();
    Bytes stream;
    TokenWriter(stream).Match(c.length, c.distance);
    EXPECT_EQ(stream, Join({{0x80}, c.token}));
    // What the parsers weigh it by: its bytes and its flag bit.
    EXPECT_EQ(payload::packer::MatchCost(c.length, c.distance), 8 * c.token.size() + 1);
}

INSTANTIATE_TEST_SUITE_P(
    Matches, TokenWriterMatchTest,
    ::testing::Values(MatchCase{"ShortNearest", 2, 1, {0x00}}, MatchCase{"ShortFarthest", 4, 32, {0x7E}},
                      MatchCase{"MediumForLength5", 5, 1, {0x80, 0x02}},
                      MatchCase{"MediumForDistance33", 3, 33, {0x82, 0x00}},
                      MatchCase{"MediumFarthest", 18, 1024, {0xBF, 0xFF}},
                      MatchCase{"LongForLength19", 19, 1, {0xC0, 0x00, 0x10}},
                      MatchCase{"LongForDistance1025", 3, 1025, {0xC4, 0x00, 0x00}},
                      MatchCase{"Long255", 255, 2, {0xC0, 0x01, 0xFC}},
                      MatchCase{"Long256", 256, 1, {0xC0, 0x00, 0xFD}},
                      MatchCase{"Long1024", 1024, 300, {0xC1, 0x2B, 0xFE}},
                      MatchCase{"LongFarthest4096", 4096, 16384, {0xFF, 0xFF, 0xFF}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TokenWriter, LiteralRunsCarryTheirLengthAndBytes) {
    for (std::uint32_t n : {9u, 23u, 40u}) {
        const Bytes bytes = Random(n, n);
        Bytes stream;
        TokenWriter(stream).LiteralRun(bytes.data(), n);
        EXPECT_EQ(stream, Join({{0x80, static_cast<std::uint8_t>(((n - 9) << 2) | 3)}, bytes})) << n;
        EXPECT_EQ(payload::packer::LiteralRunCost(n), 8 * (stream.size() - 1) + 1) << n;
    }
}

TEST(TokenWriter, OpensAFlagByteOnlyForTheNinthToken) {
    Bytes stream;
    TokenWriter writer(stream);
    // Flag bits from the top: Literal, Match, Literal x5, Match; then a
    // ninth token opens the next group.
    writer.Literal('a');
    writer.Match(2, 1);
    for (int i = 0; i < 5; ++i) writer.Literal(static_cast<std::uint8_t>('b' + i));
    writer.Match(3, 1);
    EXPECT_EQ(stream, (Bytes{0x41, 'a', 0x00, 'b', 'c', 'd', 'e', 'f', 0x01}));
    writer.Match(4, 2);
    EXPECT_EQ(stream, (Bytes{0x41, 'a', 0x00, 'b', 'c', 'd', 'e', 'f', 0x01, 0x80, 0x06}));
}

struct LiteralsCase {
    const char* name;
    std::size_t count;
    std::vector<std::uint32_t> runs;  // LiteralRun lengths in order
    std::size_t singles;              // Literal tokens after them
    friend void PrintTo(const LiteralsCase& c, std::ostream* os) { *os << c.name; }
};

class TokenWriterLiteralsTest : public ::testing::TestWithParam<LiteralsCase> {};

TEST_P(TokenWriterLiteralsTest, SplitsAStretchIntoFullRunsThenTheRest) {
    const LiteralsCase& c = GetParam();
    const Bytes bytes = Random(c.count, 3);
    Bytes stream;
    TokenWriter(stream).Literals(bytes.data(), c.count);

    PayloadBuilder expected;
    std::size_t at = 0;
    for (std::uint32_t run : c.runs) {
        expected.Run(Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                           bytes.begin() + static_cast<std::ptrdiff_t>(at + run)));
        at += run;
    }
    for (std::size_t i = 0; i < c.singles; ++i) expected.Literal(bytes[at++]);
    ASSERT_EQ(at, c.count);
    EXPECT_EQ(stream, expected.Stream());
}

INSTANTIATE_TEST_SUITE_P(Stretches, TokenWriterLiteralsTest,
                         ::testing::Values(LiteralsCase{"None", 0, {}, 0}, LiteralsCase{"Eight", 8, {}, 8},
                                           LiteralsCase{"Nine", 9, {9}, 0}, LiteralsCase{"Forty", 40, {40}, 0},
                                           LiteralsCase{"FortyOne", 41, {40}, 1},
                                           LiteralsCase{"FortyEight", 48, {40}, 8},
                                           LiteralsCase{"FortyNine", 49, {40, 9}, 0},
                                           LiteralsCase{"EightyOne", 81, {40, 40}, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
