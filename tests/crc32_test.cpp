// CRC-32: the check values of the common variant, whole and split at every
// point, so that an incremental update equals the one-shot sum.

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "payload/Crc32.h"

namespace {

using payload::Crc32;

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

}  // namespace
