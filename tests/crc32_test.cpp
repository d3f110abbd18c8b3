// CRC-32: the check values of the common variant, whole and split at every
// point, so that an incremental update equals the one-shot sum; and the
// carry-less-multiply version held against the tables.

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "payload/Crc32.h"
#include "tests/support/PackerInputs.h"

namespace {

using payload::Crc32;
using testpayload::Random;

struct CrcCase {
    const char* name;
    std::string text;
    std::uint32_t crc;
};

void PrintTo(const CrcCase& c, std::ostream* os) { *os << c.name; }

class Crc32Test : public ::testing::TestWithParam<CrcCase> {};

TEST_P(Crc32Test, MatchesTheCheckValueWholeAndInPieces) {
    const CrcCase& c = GetParam();
    EXPECT_EQ(Crc32::Of(c.text.data(), c.text.size()), c.crc);
    for (std::size_t split = 0; split <= c.text.size(); ++split) {
        Crc32 crc;
        crc.Update(c.text.data(), split);
        crc.Update(c.text.data() + split, c.text.size() - split);
        EXPECT_EQ(crc.Value(), c.crc) << "split at " << split;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Crc32Test,
    ::testing::Values(CrcCase{"Empty", "", 0x00000000u}, CrcCase{"A", "a", 0xE8B7BE43u},
                      CrcCase{"CheckString", "123456789", 0xCBF43926u},
                      CrcCase{"Fox", "The quick brown fox jumps over the lazy dog", 0x414FA339u}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Crc32Folding, EqualsTheTablesAtEveryLengthAndAlignment) {
    if (!payload::crc32::HasCarrylessMultiply()) GTEST_SKIP() << "no PCLMULQDQ on this processor";
    const std::vector<std::uint8_t> bytes = Random(600 + 16, 1);  // room to start at any alignment
    std::mt19937 rng(2);
    // Every length through several 64-byte rounds, the 16-byte folds and the
    // tail, from every alignment, from varied registers.
    for (std::size_t offset = 0; offset < 16; ++offset) {
        for (std::size_t size = 0; size <= 600; ++size) {
            const std::uint32_t state = offset == 0 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(rng());
            const std::uint8_t* p = bytes.data() + offset;
            ASSERT_EQ(payload::crc32::UpdateFolding(state, p, size), payload::crc32::UpdateWithTables(state, p, size))
                << "offset " << offset << " size " << size;
        }
    }
    const std::vector<std::uint8_t> big = Random(1 << 20, 3);
    EXPECT_EQ(payload::crc32::UpdateFolding(0xFFFFFFFFu, big.data(), big.size()),
              payload::crc32::UpdateWithTables(0xFFFFFFFFu, big.data(), big.size()));
}

TEST(Crc32Folding, LongInputInPiecesEqualsTheWhole) {
    // Pieces long enough to take the folding path, and short ones between.
    const std::vector<std::uint8_t> bytes = Random(100000, 4);
    const std::uint32_t whole = Crc32::Of(bytes.data(), bytes.size());
    EXPECT_EQ(whole, ~payload::crc32::UpdateWithTables(0xFFFFFFFFu, bytes.data(), bytes.size()));
    Crc32 crc;
    std::size_t at = 0;
    for (std::size_t piece : {1u, 63u, 64u, 65u, 1000u, 7u, 4096u, 15u, 16u, 17u}) {
        crc.Update(bytes.data() + at, piece);
        at += piece;
    }
    crc.Update(bytes.data() + at, bytes.size() - at);
    EXPECT_EQ(crc.Value(), whole);
}

}  // namespace
