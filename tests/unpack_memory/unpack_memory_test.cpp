// The stream decoders allocate exactly two buffers, packed_size + 256 and
// 3 MiB, whatever the output size, and release both; the decoder from memory
// allocates the window alone. A header they reject makes them allocate no
// buffer.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <tuple>
#include <vector>

#include "payload/ReferenceUnpack.h"
#include "payload/UnpackStream.h"
#include "platform/base/Exceptions.h"
#include "tests/support/BothDecoders.h"
#include "tests/support/PayloadBuilder.h"

namespace {

// Filled by the replaced operators only while `recording` is set; fixed
// arrays, so that recording itself allocates nothing.
struct AllocationLog {
    bool recording = false;
    std::size_t news = 0;
    std::size_t sizes[64] = {};
    void* allocated[64] = {};
    std::size_t deletes = 0;
    void* freed[64] = {};
};
AllocationLog log;

void* Allocate(std::size_t size) {
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    if (log.recording && log.news < 64) {
        log.sizes[log.news] = size;
        log.allocated[log.news++] = p;
    }
    return p;
}

void Release(void* p) noexcept {
    if (p == nullptr) return;
    if (log.recording && log.deletes < 64) log.freed[log.deletes++] = p;
    std::free(p);
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, std::size_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t) noexcept { Release(p); }

using namespace testpayload;

namespace {

// Counts bytes without keeping them, so that the sink allocates nothing.
class CountingSink : public TStream {
public:
    std::size_t Read(void*, std::size_t) override { return 0; }
    std::size_t Write(const void*, std::size_t count) override {
        total += count;
        return count;
    }
    std::size_t total = 0;
};

// Runs decode(sink) with the log recording; returns what escaped, if anything.
template <typename Decode>
std::string Record(Decode decode, std::size_t& written) {
    CountingSink sink;
    log = AllocationLog{};
    log.recording = true;
    std::string error;
    try {
        decode(sink);
    } catch (const Exception&) {
        error = "Exception";
    }
    log.recording = false;
    written = sink.total;
    return error;
}

std::string RecordDecode(DecodeFunction decode, const Bytes& payload, std::size_t& written) {
    TReadOnlyMemoryStream source(payload.data(), payload.size());
    return Record([&](TStream& sink) { decode(source, sink); }, written);
}

std::string RecordMemoryDecode(const Bytes& payload, std::size_t& written) {
    return Record([&](TStream& sink) { payload::UnpackMemory(payload.data(), payload.size(), sink); }, written);
}

struct BufferCase {
    std::string name;
    Bytes payload;
    std::size_t output;
};

void PrintTo(const BufferCase& c, std::ostream* os) { *os << c.name; }

class TwoBuffersTest : public ::testing::TestWithParam<std::tuple<Decoder, BufferCase>> {};

TEST_P(TwoBuffersTest, AllocatesInputThenWindowAndReleasesBoth) {
    const auto& [decoder, c] = GetParam();
    const std::size_t packedSize = c.payload.size() - 16;
    std::size_t written = 0;
    ASSERT_EQ(RecordDecode(decoder.decode, c.payload, written), "");
    EXPECT_EQ(written, c.output);
    ASSERT_EQ(log.news, 2u);
    EXPECT_EQ(log.sizes[0], packedSize + InputSlack);
    EXPECT_EQ(log.sizes[1], static_cast<std::size_t>(OutputWindowSize));
    ASSERT_EQ(log.deletes, 2u);
    EXPECT_EQ(log.freed[0], log.allocated[0]);
    EXPECT_EQ(log.freed[1], log.allocated[1]);
}

std::vector<BufferCase> BufferCases() {
    return {BufferCase{"EmptyPayload", MakePayload(0, 0, {}), 0},
            BufferCase{"Abc", MakePayload(6, 12, {0x10, 0x61, 0x62, 0x63, 0x80, 0x26}), 12},
            BufferCase{"SevenMiBWithFiveFlushes", ExactStream(3, 7340000).Payload(), 7340000}};
}

INSTANTIATE_TEST_SUITE_P(Payloads, TwoBuffersTest,
                         ::testing::Combine(::testing::ValuesIn(StreamDecoders), ::testing::ValuesIn(BufferCases())),
                         CaseName<BufferCase>);

class MemoryWindowTest : public ::testing::TestWithParam<BufferCase> {};

TEST_P(MemoryWindowTest, AllocatesTheWindowAloneAndReleasesIt) {
    const BufferCase& c = GetParam();
    std::size_t written = 0;
    ASSERT_EQ(RecordMemoryDecode(c.payload, written), "");
    EXPECT_EQ(written, c.output);
    ASSERT_EQ(log.news, 1u);
    EXPECT_EQ(log.sizes[0], static_cast<std::size_t>(OutputWindowSize));
    ASSERT_EQ(log.deletes, 1u);
    EXPECT_EQ(log.freed[0], log.allocated[0]);
}

INSTANTIATE_TEST_SUITE_P(Payloads, MemoryWindowTest, ::testing::ValuesIn(BufferCases()),
                         [](const ::testing::TestParamInfo<BufferCase>& info) { return info.param.name; });

struct RejectCase {
    std::string name;
    Bytes payload;
};

void PrintTo(const RejectCase& c, std::ostream* os) { *os << c.name; }

class RejectTest : public ::testing::TestWithParam<std::tuple<Decoder, RejectCase>> {};

TEST_P(RejectTest, AllocatesNeitherBuffer) {
    const auto& [decoder, c] = GetParam();
    std::size_t written = 0;
    ASSERT_EQ(RecordDecode(decoder.decode, c.payload, written), "Exception");
    // The exception's message may allocate; no buffer may.
    for (std::size_t i = 0; i < log.news; ++i) {
        EXPECT_LT(log.sizes[i], 4096u) << "allocation " << i;
    }
}

std::vector<RejectCase> RejectCases() {
    return {RejectCase{"ShortHeader", Bytes(15, 0)},
            RejectCase{"PackedSizeBeyondSizedSource", MakePayload(0x7FFFFFFF, 8, {0x00})},
            RejectCase{"PackedSize2Pow31", MakePayload(0x80000000, 8, {})},
            RejectCase{"UnpackedSize2Pow31", MakePayload(4, 0x80000000, {0, 0, 0, 0})}};
}

INSTANTIATE_TEST_SUITE_P(Headers, RejectTest,
                         ::testing::Combine(::testing::ValuesIn(StreamDecoders), ::testing::ValuesIn(RejectCases())),
                         CaseName<RejectCase>);

class MemoryRejectTest : public ::testing::TestWithParam<RejectCase> {};

TEST_P(MemoryRejectTest, AllocatesNoBuffer) {
    std::size_t written = 0;
    ASSERT_EQ(RecordMemoryDecode(GetParam().payload, written), "Exception");
    for (std::size_t i = 0; i < log.news; ++i) {
        EXPECT_LT(log.sizes[i], 4096u) << "allocation " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Headers, MemoryRejectTest, ::testing::ValuesIn(RejectCases()),
                         [](const ::testing::TestParamInfo<RejectCase>& info) { return info.param.name; });

}  // namespace
