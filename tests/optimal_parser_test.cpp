// The smallest level's parser finds the cheapest parse: hand-worked sizes,
// an exhaustive search over small inputs, and matches across its blocks. The
// best level trades size for fewer coded tokens, within its budget.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "payload/PayloadInfo.h"
#include "payload/ReferenceUnpack.h"
#include "payload/packer/OptimalParser.h"
#include "payload/packer/Packer.h"
#include "payload/packer/TokenWriter.h"
#include "tests/support/PackerInputs.h"
#include "tests/support/PayloadBuilder.h"

using namespace testpayload;
using payload::InspectPayload;
using payload::PayloadInfo;
using payload::UnpackStreamReference;
using payload::packer::PackLevel;
using payload::packer::PackPayload;

namespace {

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The smallest level's parse is the cheapest one. Expected sizes worked out
// by hand from the token costs.

struct OptimalCase {
    const char* name;
    Bytes input;
    std::uint32_t packedSize;
};

void PrintTo(const OptimalCase& c, std::ostream* os) { *os << c.name; }

Bytes Twice(Bytes b) {
    const Bytes copy = b;
    b.insert(b.end(), copy.begin(), copy.end());
    return b;
}

class OptimalParseTest : public ::testing::TestWithParam<OptimalCase> {};

TEST_P(OptimalParseTest, SmallestLevelReachesTheCheapestSize) {
    const OptimalCase& c = GetParam();
    const Bytes payload = PackPayload(c.input.data(), c.input.size(), PackLevel::Smallest);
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
            const Bytes payload = PackPayload(input.data(), input.size(), PackLevel::Smallest);
            const PayloadInfo info = InspectPayload(payload.data(), payload.size());
            const std::uint64_t tokens =
                info.literals + info.literalRuns + info.shortMatches + info.mediumMatches + info.longMatches;
            const std::uint64_t bits = 8 * (info.packed_size - info.flagBytes) + tokens;
            EXPECT_EQ(bits, ExhaustiveCheapestBits(input)) << "alphabet " << alphabet << " seed " << seed;
            EXPECT_EQ(ExpandWith(UnpackStreamReference, payload), input);
        }
    }
}

// A charge per coded token: the higher it is, the fewer coded tokens and the
// larger the stream; the best level stays within its budget of the smallest.

std::uint64_t CodedTokens(const PayloadInfo& info) {
    return info.literalRuns + info.shortMatches + info.mediumMatches + info.longMatches;
}

Bytes ParsedWith(const Bytes& input, const payload::packer::OptimalParserOptions& options) {
    Bytes stream;
    payload::packer::TokenWriter writer(stream);
    payload::packer::ParseOptimal(input.data(), input.size(), writer, options);
    return MakePayload(static_cast<std::uint32_t>(stream.size()), static_cast<std::uint32_t>(input.size()), stream);
}

struct ChargeInput {
    const char* name;
    Bytes input;
};

void PrintTo(const ChargeInput& c, std::ostream* os) { *os << c.name; }

class CodedTokenChargeTest : public ::testing::TestWithParam<ChargeInput> {};

TEST_P(CodedTokenChargeTest, FewerCodedTokensForMoreBits) {
    const Bytes& input = GetParam().input;
    std::vector<std::uint64_t> coded;
    std::vector<std::size_t> sizes;
    for (std::uint32_t charge : {0u, 2u, 6u, 16u}) {
        payload::packer::OptimalParserOptions options;
        options.codedTokenCharge = charge;
        const Bytes payload = ParsedWith(input, options);
        coded.push_back(CodedTokens(InspectPayload(payload.data(), payload.size())));
        sizes.push_back(payload.size());
        EXPECT_EQ(ExpandWith(UnpackStreamReference, payload), input) << "charge " << charge;
    }
    EXPECT_TRUE(std::is_sorted(coded.rbegin(), coded.rend()));
    EXPECT_TRUE(std::is_sorted(sizes.begin(), sizes.end()));
    // The highest charge changes the parse of every input here.
    EXPECT_LT(coded.back(), coded.front());
}

TEST_P(CodedTokenChargeTest, BestLevelStaysWithinItsBudgetOfSmallest) {
    const Bytes& input = GetParam().input;
    const Bytes smallest = PackPayload(input.data(), input.size(), PackLevel::Smallest);
    const Bytes best = PackPayload(input.data(), input.size(), PackLevel::Best);
    // The budget counts bits of the parse; the flag bytes round up to whole
    // bytes, a few per block.
    const auto stream = static_cast<double>(smallest.size() - 16);
    EXPECT_LE(static_cast<double>(best.size() - 16), stream * (1 + payload::packer::BestSizeBudget) + 2);
    EXPECT_GE(best.size(), smallest.size());
    // Every input here has coded tokens that a few bits more can spare.
    EXPECT_LT(CodedTokens(InspectPayload(best.data(), best.size())),
              CodedTokens(InspectPayload(smallest.data(), smallest.size())));
    EXPECT_EQ(ExpandWith(UnpackStreamReference, best), input);
}

// Code-like text with short and near repeats, and long repeats with breaks.
Bytes ShortRepeats() {
    std::mt19937 rng(7);
    const std::string words[] = {"mov ", "eax, ", "[ebp+", "8], ", "call ", "push ", "ret\n", "0x1F", "; ", "ecx"};
    std::string text;
    while (text.size() < 60000) text += words[rng() % 10] + std::to_string(rng() % 50);
    return Text(text);
}

INSTANTIATE_TEST_SUITE_P(Inputs, CodedTokenChargeTest,
                         ::testing::Values(ChargeInput{"ShortRepeats", ShortRepeats()},
                                           ChargeInput{"Repeats", Repeats(80000, 900, 12, 5)},
                                           ChargeInput{"MutatedCopies", MutatedCopies(80000, 5000, 3)}),
                         [](const auto& info) { return std::string(info.param.name); });

// Blocks of the best level only force a token boundary between them: small
// blocks over repeats that straddle them still expand to the input. Each
// block's search is fed the 16 KiB before it, so the tiniest blocks get a
// short input.
TEST(OptimalParserBlocks, MatchesReachBackAcrossBlockBoundaries) {
    const Bytes shortInput = Repeats(4000, 1000, 300, 21);
    const Bytes longInput = Repeats(30000, 3000, 700, 21);
    const struct {
        std::size_t blockSize;
        const Bytes& input;
    } cases[] = {{1, shortInput}, {9, shortInput}, {41, shortInput}, {4096, longInput}, {4097, longInput}};
    for (const auto& c : cases) {
        Bytes stream;
        payload::packer::TokenWriter writer(stream);
        payload::packer::OptimalParserOptions options;
        options.blockSize = c.blockSize;
        payload::packer::ParseOptimal(c.input.data(), c.input.size(), writer, options);
        const Bytes payload =
            MakePayload(static_cast<std::uint32_t>(stream.size()), static_cast<std::uint32_t>(c.input.size()), stream);
        EXPECT_EQ(ExpandWith(UnpackStreamReference, payload), c.input) << "block size " << c.blockSize;
        EXPECT_NO_THROW(InspectPayload(payload.data(), payload.size())) << "block size " << c.blockSize;
        if (c.blockSize > 4096) {
            EXPECT_LT(payload.size(), c.input.size() / 2) << "block size " << c.blockSize;
        }
    }
}

// Each block is parsed on its own, its search fed only the history in its
// reach, so every thread count writes the same stream: whichever thread
// parsed the blocks before, and in whatever order they finished. One thread
// goes on from each block's search to the next block's instead, which must
// find the same.
struct ThreadCase {
    const char* name;
    std::size_t blockSize;
    Bytes input;
};

void PrintTo(const ThreadCase& c, std::ostream* os) { *os << c.name; }

class ParallelBlocksTest : public ::testing::TestWithParam<ThreadCase> {};

TEST_P(ParallelBlocksTest, EveryThreadCountWritesTheSameStream) {
    const ThreadCase& c = GetParam();
    for (double budget : {0.0, payload::packer::BestSizeBudget}) {
        payload::packer::OptimalParserOptions options;
        options.blockSize = c.blockSize;
        options.sizeBudget = budget;
        const std::thread::id caller = std::this_thread::get_id();
        std::vector<std::size_t> reports;
        options.progress = [&](std::size_t done) {
            EXPECT_EQ(std::this_thread::get_id(), caller);
            reports.push_back(done);
        };
        const Bytes one = ParsedWith(c.input, options);
        EXPECT_EQ(ExpandWith(UnpackStreamReference, one), c.input) << "budget " << budget;
        EXPECT_LT(one.size(), c.input.size() / 2) << "budget " << budget;
        for (unsigned threads : {2u, 3u, 8u}) {
            options.threads = threads;
            reports.clear();
            EXPECT_EQ(ParsedWith(c.input, options), one) << "budget " << budget << ", " << threads << " threads";
            // One report per block, in order, as on one thread.
            ASSERT_EQ(reports.size(), (c.input.size() + c.blockSize - 1) / c.blockSize);
            for (std::size_t k = 0; k < reports.size(); ++k)
                EXPECT_EQ(reports[k], std::min(c.input.size(), (k + 1) * c.blockSize));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, ParallelBlocksTest,
    ::testing::Values(
        // More blocks than eight threads may run ahead of the writer, all
        // of them within the history of the ones after.
        ThreadCase{"InputShorterThanTheHistory", 512, Repeats(12000, 700, 200, 41)},
        // Copies from 5000 back: the matches at a block's start reach into
        // the block before.
        ThreadCase{"LastBlockShorterThanTheHistory", 32768, MutatedCopies(3 * 32768 + 5000, 5000, 42)},
        ThreadCase{"OneBlock", 1 << 20, ShortRepeats()}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
