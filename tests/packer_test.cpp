// The packer: every payload it makes expands back to its input through both
// decoders and keeps the format's rules, at both levels; the header carries
// the magic and the CRC-32; the input size is checked before any byte is
// read; progress reports grow to the input size.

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
#include "payload/PayloadInfo.h"
#include "payload/ReferenceUnpack.h"
#include "payload/UnpackStream.h"
#include "payload/packer/Packer.h"
#include "platform/base/Exceptions.h"
#include "tests/support/PackerInputs.h"
#include "tests/support/PayloadBuilder.h"

using namespace testpayload;
using payload::Crc32;
using payload::InspectPayload;
using payload::UnpackStreamReference;
using payload::packer::PackLevel;
using payload::packer::PackPayload;

namespace {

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

}  // namespace
