// The named seeds of the decode corpus: each file is what the generator
// (tests/support/NamedSeeds.h) makes, each decodes, or fails, as its name says, and
// each seed laid out for this build's slot size takes its window paths.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "payload/PayloadError.h"
#include "payload/ReferenceUnpack.h"
#include "payload/UnpackStream.h"
#include "payload/VerifiedUnpack.h"
#include "platform/base/Exceptions.h"
#include "tests/support/BothDecoders.h"
#include "tests/support/NamedSeeds.h"
#include "tests/support/PayloadBuilder.h"

using namespace testpayload;
using fuzzseeds::Ending;
using fuzzseeds::NamedSeed;

namespace fuzzseeds {
// A failing case names its seed instead of dumping megabytes of payload.
void PrintTo(const NamedSeed& s, std::ostream* os) { *os << s.name; }
}  // namespace fuzzseeds

namespace {

Bytes ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The writes of a window of this build's size for `total` bytes of output:
// a FlushChunk whenever two are pending after a token, then the rest.
std::vector<std::size_t> WindowWrites(std::size_t total) {
    std::vector<std::size_t> writes;
    std::size_t flushed = 0;
    while (total - flushed >= static_cast<std::size_t>(FlushThreshold)) {
        writes.push_back(FlushChunk);
        flushed += FlushChunk;
    }
    if (total != flushed) writes.push_back(total - flushed);
    return writes;
}

class NamedSeedTest : public ::testing::TestWithParam<std::tuple<Decoder, NamedSeed>> {};

TEST_P(NamedSeedTest, EndsAsItsNameSays) {
    const auto& [decoder, seed] = GetParam();
    TReadOnlyMemoryStream source(seed.payload.data(), seed.payload.size());
    RecordingSink sink;
    switch (seed.ending) {
        case Ending::Decodes:
            decoder.decode(source, sink);
            EXPECT_TRUE(sink.bytes == seed.expected) << "output differs from the builder's";
            EXPECT_EQ(source.Remaining(), 0);
            // The last token of a window seed ends exactly at the size, so the
            // writes follow from the size alone.
            EXPECT_EQ(sink.writes, WindowWrites(seed.expected.size()));
            break;
        case Ending::Damage:
            try {
                decoder.decode(source, sink);
                FAIL() << "no error";
            } catch (const EPayloadError& e) {
                EXPECT_EQ(e.Offset(), seed.damageAt);
                EXPECT_EQ(e.Kind(), seed.damage) << e.Message();
            }
            EXPECT_TRUE(sink.writes.empty());
            break;
        case Ending::ReadError:
            EXPECT_THROW(decoder.decode(source, sink), EReadError);
            EXPECT_TRUE(sink.writes.empty());
            break;
    }
}

std::string SeedCaseName(const ::testing::TestParamInfo<std::tuple<Decoder, NamedSeed>>& info) {
    std::string name = std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    for (char& c : name) {
        if (c == '-') c = '_';
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Seeds, NamedSeedTest,
                         ::testing::Combine(::testing::ValuesIn(Decoders), ::testing::ValuesIn(fuzzseeds::NamedSeeds())),
                         SeedCaseName);

// The updater's checked unpacking writes what the decoder writes, and fails
// over our header's size or CRC-32 only where the seed says.
class VerifiedSeedTest : public ::testing::TestWithParam<NamedSeed> {};

TEST_P(VerifiedSeedTest, ChecksOurHeaderAsTheSeedSays) {
    const NamedSeed& seed = GetParam();
    if (seed.ending != Ending::Decodes) return;  // fails as the decoder does (EndsAsItsNameSays)
    TReadOnlyMemoryStream source(seed.payload.data(), seed.payload.size());
    RecordingSink sink;
    long long failedAt = -1;
    try {
        payload::UnpackVerified(source, sink);
    } catch (const EPayloadError& e) {
        failedAt = e.Offset();
    }
    EXPECT_EQ(failedAt, seed.verifiedDamageAt);
    EXPECT_TRUE(sink.bytes == seed.expected);
}

INSTANTIATE_TEST_SUITE_P(Seeds, VerifiedSeedTest, ::testing::ValuesIn(fuzzseeds::NamedSeeds()),
                         [](const ::testing::TestParamInfo<NamedSeed>& info) {
                             std::string name = info.param.name;
                             for (char& c : name) {
                                 if (c == '-') c = '_';
                             }
                             return name;
                         });

// The seeds laid out for this build's slot size. Every window we build has
// some: a window without them leaves this suite with no cases, which gtest
// reports as a failure.
std::vector<NamedSeed> WindowSeeds() {
    std::vector<NamedSeed> seeds;
    for (NamedSeed& s : fuzzseeds::NamedSeeds()) {
        if (s.slot == static_cast<std::uint32_t>(FlushChunk)) seeds.push_back(std::move(s));
    }
    return seeds;
}

// The window paths a seed was laid out for: the flushes, whether the final
// write joins the ring's two ends, and the copies whose source lies behind the
// ring's start (the bytes they give are checked above).
class WindowSeedTest : public ::testing::TestWithParam<std::tuple<Decoder, NamedSeed>> {};

TEST_P(WindowSeedTest, TakesItsWindowPaths) {
    const auto& [decoder, seed] = GetParam();
    const Output out = Decode(decoder.decode, seed.payload);
    ASSERT_EQ(out.writes.size(), seed.flushes + 1u);
    const std::size_t finalStart = (seed.flushes * static_cast<std::size_t>(FlushChunk)) % OutputWindowSize;
    EXPECT_EQ(finalStart + out.writes.back() > static_cast<std::size_t>(OutputWindowSize), seed.finalJoin);
    if (seed.finalJoin) {
        EXPECT_FALSE(seed.behindRingStart.empty());
    }
    for (const auto& [at, distance] : seed.behindRingStart) {
        EXPECT_GE(at, static_cast<std::uint64_t>(OutputWindowSize));
        EXPECT_LT(at % OutputWindowSize, distance) << "at " << at;
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, WindowSeedTest,
                         ::testing::Combine(::testing::ValuesIn(Decoders), ::testing::ValuesIn(WindowSeeds())),
                         SeedCaseName);

// The files in the corpus are the generator's bytes: a seed changed in one
// place and not the other fails here (scripts/fuzz.sh seeds writes them).
TEST(NamedSeedFiles, AreWhatTheGeneratorMakes) {
    for (const NamedSeed& seed : fuzzseeds::NamedSeeds()) {
        const std::filesystem::path path = std::filesystem::path(FUZZ_DECODE_CORPUS) / seed.name;
        ASSERT_TRUE(std::filesystem::exists(path)) << path;
        EXPECT_TRUE(ReadFile(path) == seed.payload) << seed.name << " differs; run scripts/fuzz.sh seeds";
    }
}

}  // namespace
