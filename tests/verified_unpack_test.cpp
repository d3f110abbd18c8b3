// Verified unpacking: a payload stamped by our packer is checked for its
// length and CRC-32 after decoding, and any damage is named by the header
// field that the output contradicts; an unstamped payload decodes as before.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "payload/Crc32.h"
#include "payload/PayloadError.h"
#include "payload/VerifiedUnpack.h"
#include "platform/base/Exceptions.h"
#include "platform/base/Stream.h"
#include "tests/support/PayloadBuilder.h"

using namespace payload;
using namespace testpayload;

namespace {

const Bytes Abc12 = {'a', 'b', 'c', 'a', 'b', 'c', 'a', 'b', 'c', 'a', 'b', 'c'};
// Three literals and a match of distance 3, length 9.
const Bytes Abc12Stream = {0x10, 'a', 'b', 'c', 0x80, 0x26};

Bytes Stamp(Bytes payload, std::uint32_t crc, bool magic = true) {
    if (magic) std::copy_n("PYPK", 4, payload.begin());
    for (int i = 0; i < 4; ++i) payload[12 + i] = static_cast<std::uint8_t>(crc >> (8 * i));
    return payload;
}

const std::uint32_t Abc12Crc = Crc32::Of(Abc12.data(), Abc12.size());
const Bytes Good = Stamp(MakePayload(6, 12, Abc12Stream), Abc12Crc);

Bytes Flipped(Bytes payload, std::size_t at, std::uint8_t bit) {
    payload[at] ^= bit;
    return payload;
}

struct VerifyCase {
    const char* name;
    Bytes payload;
    std::optional<long long> damageAt;  // offset that the error names; none: it unpacks
    friend void PrintTo(const VerifyCase& c, std::ostream* os) { *os << c.name; }
};

class VerifiedUnpack : public testing::TestWithParam<VerifyCase> {};

TEST_P(VerifiedUnpack, ChecksStampedPayloadsOnly) {
    const VerifyCase& c = GetParam();
    TReadOnlyMemoryStream source(c.payload.data(), c.payload.size());
    TMemoryStream destination;
    if (!c.damageAt) {
        UnpackVerified(source, destination);
        return;
    }
    try {
        UnpackVerified(source, destination);
        FAIL() << "the damage went unnoticed";
    } catch (const EPayloadError& e) {
        EXPECT_EQ(e.Offset(), *c.damageAt);
        EXPECT_EQ(e.Message().rfind("更新データが壊れています（オフセット " + std::to_string(*c.damageAt) + "）: ", 0),
                  0u)
            << e.Message();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Payloads, VerifiedUnpack,
    testing::Values(
        VerifyCase{"stamped_and_whole", Good, std::nullopt},
        VerifyCase{"bit_flipped_in_a_literal", Flipped(Good, 16 + 2, 0x01), CrcOffset},
        VerifyCase{"bit_flipped_in_a_match_distance", Flipped(Good, 16 + 5, 0x20), CrcOffset},
        VerifyCase{"bit_flipped_in_the_crc", Flipped(Good, 13, 0x80), CrcOffset},
        // The match's last bytes run past a header that asks for 11: all
        // 12 are written, one more than the header promises.
        VerifyCase{"longer_than_its_header", Stamp(MakePayload(6, 11, Abc12Stream), Abc12Crc),
                   UnpackedSizeOffset},
        VerifyCase{"unstamped_with_any_crc", Stamp(MakePayload(6, 12, Abc12Stream), 0x12345678u, false),
                   std::nullopt},
        VerifyCase{"unstamped_and_damaged", Flipped(MakePayload(6, 12, Abc12Stream), 16 + 2, 0x01), std::nullopt}),
    [](const testing::TestParamInfo<VerifyCase>& info) { return std::string(info.param.name); });

TEST(VerifiedUnpackOutput, TheDestinationGetsExactlyWhatUnpackStreamWrites) {
    TReadOnlyMemoryStream source(Good.data(), Good.size());
    TMemoryStream destination;
    UnpackVerified(source, destination);
    EXPECT_EQ(destination.Bytes(), Abc12);
}

}  // namespace
