// How the decoders use their streams: two reads and nothing past the token
// stream, one slot-sized write per flush and one final write, short sources,
// failing sinks, and what stays written when decoding stops early; what the
// decoder from memory reads, and what it says it is done with.

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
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

namespace {

// One slot of the window: what every flush writes.
constexpr std::size_t Slot = FlushChunk;

// ---------------------------------------------------------------------------
// Output sizes and the writes they leave in.

struct WriteCase {
    std::string name;
    std::size_t produced;      // bytes the tokens produce
    std::size_t unpackedSize;  // header value; smaller when the last token overshoots
    std::vector<std::size_t> writes;
};

void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

PayloadBuilder StreamFor(const WriteCase& c) {
    if (c.produced == c.unpackedSize) return ExactStream(static_cast<std::uint32_t>(c.produced), c.produced);
    // The last token, a 4096-byte repeat, starts one byte before unpacked_size.
    PayloadBuilder b = ExactStream(7, c.unpackedSize - 1);
    b.Long(1000, 4096);
    return b;
}

class WriteSizeTest : public ::testing::TestWithParam<std::tuple<Decoder, WriteCase>> {};

TEST_P(WriteSizeTest, FlushesWholeMiBsThenWritesTheRest) {
    const auto& [decoder, c] = GetParam();
    const PayloadBuilder b = StreamFor(c);
    ASSERT_EQ(b.Produced(), c.produced);
    const Output out = Decode(decoder.decode, b.Payload(static_cast<std::uint32_t>(c.unpackedSize)));
    EXPECT_EQ(out.writes, c.writes);
    EXPECT_TRUE(out.bytes == b.Expected());
}

std::vector<std::size_t> Chunks(std::size_t flushes, std::size_t last) {
    std::vector<std::size_t> writes(flushes, FlushChunk);
    writes.push_back(last);
    return writes;
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, WriteSizeTest,
    ::testing::Combine(
        ::testing::ValuesIn(Decoders),
        ::testing::Values(
            WriteCase{"OneByte", 1, 1, {1}},
            WriteCase{"JustBelowTwoMiB", FlushThreshold - 1, FlushThreshold - 1, {FlushThreshold - 1}},
            WriteCase{"ExactlyTwoMiB", FlushThreshold, FlushThreshold, {FlushChunk, FlushChunk}},
            WriteCase{"ThreeAndAHalfMiB", 3 * Slot + Slot / 2, 3 * Slot + Slot / 2,
                      Chunks(2, Slot + Slot / 2)},
            WriteCase{"FiveMiBPlus123", 5 * Slot + 123, 5 * Slot + 123, Chunks(4, Slot + 123)},
            WriteCase{"ShippedGameSize", 6325248, 6325248, Chunks(5, 6325248 - 5 * Slot)},
            WriteCase{"OvershootPastFlushPoint",
                      FlushThreshold - 153 + 4096,
                      FlushThreshold - 152,
                      {FlushChunk, Slot - 153 + 4096}})),
    CaseName<WriteCase>);

// ---------------------------------------------------------------------------
// Reads: the header, then the token stream in one piece, and nothing after.

class RecordingSource : public TReadOnlyMemoryStream {
public:
    RecordingSource(const Bytes& bytes, bool sized)
        : TReadOnlyMemoryStream(bytes.data(), bytes.size()), sized_(sized) {}
    std::size_t Read(void* buffer, std::size_t count) override {
        reads.push_back(count);
        return TReadOnlyMemoryStream::Read(buffer, count);
    }
    std::int64_t Remaining() const override { return sized_ ? TReadOnlyMemoryStream::Remaining() : -1; }
    std::int64_t Unread() const { return TReadOnlyMemoryStream::Remaining(); }
    std::vector<std::size_t> reads;

private:
    bool sized_;
};

struct ReadCase {
    std::string name;
    Bytes payload;
    bool sized;
    std::vector<std::size_t> reads;
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class ReadTest : public ::testing::TestWithParam<std::tuple<Decoder, ReadCase>> {};

TEST_P(ReadTest, ReadsHeaderThenStreamAndNothingAfter) {
    const auto& [decoder, c] = GetParam();
    const Bytes trailing = {0xEE, 0xEE, 0xEE};
    Bytes bytes = c.payload;
    bytes.insert(bytes.end(), trailing.begin(), trailing.end());
    RecordingSource source(bytes, c.sized);
    RecordingSink sink;
    decoder.decode(source, sink);
    EXPECT_EQ(source.reads, c.reads);
    EXPECT_EQ(source.Unread(), static_cast<std::int64_t>(trailing.size()));
}

const Bytes Abc = MakePayload(6, 12, {0x10, 0x61, 0x62, 0x63, 0x80, 0x26});
const Bytes EightLiterals = MakePayload(9, 8, {0x00, 1, 2, 3, 4, 5, 6, 7, 8});

INSTANTIATE_TEST_SUITE_P(
    Sources, ReadTest,
    ::testing::Combine(::testing::ValuesIn(Decoders),
                       ::testing::Values(ReadCase{"SizedSource", Abc, true, {16, 6}},
                                         ReadCase{"UnsizedSource", Abc, false, {16, 6}},
                                         ReadCase{"ClosingFlagFromSlack", EightLiterals, true, {16, 9}},
                                         // A read of 0 bytes reaches no stream.
                                         ReadCase{"EmptyStream", MakePayload(0, 0, {}), true, {16}})),
    CaseName<ReadCase>);

// ---------------------------------------------------------------------------
// Sources too short for their header or stream: the read error, no write.

struct ShortSourceCase {
    std::string name;
    Bytes bytes;
    bool sized;
};

void PrintTo(const ShortSourceCase& c, std::ostream* os) { *os << c.name; }

Bytes OneShort(Bytes payload) {
    payload.pop_back();
    return payload;
}

class ShortSourceTest : public ::testing::TestWithParam<std::tuple<Decoder, ShortSourceCase>> {};

TEST_P(ShortSourceTest, RaisesReadErrorAndWritesNothing) {
    const auto& [decoder, c] = GetParam();
    RecordingSource source(c.bytes, c.sized);
    RecordingSink sink;
    try {
        decoder.decode(source, sink);
        FAIL() << "no error";
    } catch (const EReadError& e) {
        EXPECT_EQ(e.Message(), "ストリームからの読み込みエラー");
    }
    EXPECT_TRUE(sink.writes.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Sources, ShortSourceTest,
    ::testing::Combine(
        ::testing::ValuesIn(Decoders),
        ::testing::Values(ShortSourceCase{"NoBytes", {}, true},
                          ShortSourceCase{"FifteenBytes", Bytes(Abc.begin(), Abc.begin() + 15), true},
                          ShortSourceCase{"FifteenBytesUnsized", Bytes(Abc.begin(), Abc.begin() + 15), false},
                          ShortSourceCase{"StreamOneByteShort", OneShort(Abc), true},
                          ShortSourceCase{"StreamOneByteShortUnsized", OneShort(Abc), false},
                          ShortSourceCase{"HeaderOnlyStreamMissing", Bytes(Abc.begin(), Abc.begin() + 16), true},
                          ShortSourceCase{"LargestPackedSizeSized", MakePayload(0x7FFFFFFF, 1, {0x00, 0x61}),
                                          true})),
    CaseName<ShortSourceCase>);

// ---------------------------------------------------------------------------
// A sink that fails: the write error, and the earlier writes stay delivered.

struct FailingSinkCase {
    std::string name;
    std::size_t failAt;  // index of the write that fails
};

void PrintTo(const FailingSinkCase& c, std::ostream* os) { *os << c.name; }

class FailingSinkTest : public ::testing::TestWithParam<std::tuple<Decoder, FailingSinkCase>> {};

TEST_P(FailingSinkTest, RaisesWriteErrorKeepingEarlierWrites) {
    const auto& [decoder, c] = GetParam();
    const PayloadBuilder b = ExactStream(11, 5 * Slot + 123);
    const Bytes payload = b.Payload();
    TReadOnlyMemoryStream source(payload.data(), payload.size());
    RecordingSink sink(c.failAt);
    try {
        decoder.decode(source, sink);
        FAIL() << "no error";
    } catch (const EWriteError& e) {
        EXPECT_EQ(e.Message(), "ストリームへの書き込みエラー");
    }
    EXPECT_EQ(sink.writes, std::vector<std::size_t>(c.failAt, Slot));
    EXPECT_TRUE(sink.bytes == Bytes(b.Expected().begin(), b.Expected().begin() + c.failAt * Slot));
}

INSTANTIATE_TEST_SUITE_P(Writes, FailingSinkTest,
                         ::testing::Combine(::testing::ValuesIn(Decoders),
                                            ::testing::Values(FailingSinkCase{"FirstFlush", 0},
                                                              FailingSinkCase{"ThirdFlush", 2},
                                                              FailingSinkCase{"FinalWrite", 4})),
                         CaseName<FailingSinkCase>);

// ---------------------------------------------------------------------------
// Damage found after a flush: the flushed slot stays written.

class DamageAfterFlushTest : public ::testing::TestWithParam<Decoder> {};

TEST_P(DamageAfterFlushTest, KeepsFlushedOutput) {
    PayloadBuilder b = ExactStream(5, 2 * Slot + 5000);
    const std::size_t cut = b.Stream().size();
    b.Run(Bytes(40, 0x5A));
    // packed_size ends in the middle of the last run.
    Bytes payload = b.Payload(static_cast<std::uint32_t>(b.Produced()));
    const std::uint32_t packed = static_cast<std::uint32_t>(b.Stream().size() - 20);
    PutLE32(payload, 4, packed);
    payload.resize(16 + packed);
    // The run's flag byte may come first; the run's own byte is the token.
    const long long tokenAt = 16 + static_cast<long long>(b.Stream().size()) - 41;
    ASSERT_GE(tokenAt, 16 + static_cast<long long>(cut));

    TReadOnlyMemoryStream source(payload.data(), payload.size());
    RecordingSink sink;
    try {
        GetParam().decode(source, sink);
        FAIL() << "no error";
    } catch (const EPayloadError& e) {
        EXPECT_EQ(e.Offset(), tokenAt);
        EXPECT_EQ(e.Kind(), payload::DamageKind::InputEnded);
    }
    EXPECT_EQ(sink.writes, std::vector<std::size_t>{Slot});
    EXPECT_TRUE(sink.bytes == Bytes(b.Expected().begin(), b.Expected().begin() + Slot));
}

INSTANTIATE_TEST_SUITE_P(Decoders, DamageAfterFlushTest, ::testing::ValuesIn(Decoders),
                         [](const ::testing::TestParamInfo<Decoder>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// The decoder from memory on a payload that ends where the mapping does, and
// whose pages become unreadable as soon as it says it is done with them: a
// read past the payload or behind what it released faults.

class GuardedPayload {
public:
    explicit GuardedPayload(const Bytes& payload) {
        page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        const std::size_t pages = (payload.size() + page_ - 1) / page_;
        length_ = (pages + 1) * page_;
        void* map = mmap(nullptr, length_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (map == MAP_FAILED) throw std::runtime_error("mmap failed");
        base_ = static_cast<std::uint8_t*>(map);
        data_ = base_ + pages * page_ - payload.size();
        std::memcpy(data_, payload.data(), payload.size());
        Protect(base_ + pages * page_, page_);
    }
    ~GuardedPayload() { munmap(base_, length_); }

    const std::uint8_t* Data() const noexcept { return data_; }
    // Makes the whole pages before data + offset unreadable.
    void ReleaseBefore(std::size_t offset) {
        const auto end = reinterpret_cast<std::uintptr_t>(data_ + offset) / page_ * page_;
        auto* const start = base_ + protected_;
        if (end > reinterpret_cast<std::uintptr_t>(start)) {
            Protect(start, end - reinterpret_cast<std::uintptr_t>(start));
            protected_ = end - reinterpret_cast<std::uintptr_t>(base_);
        }
    }

private:
    static void Protect(std::uint8_t* at, std::size_t length) {
        if (mprotect(at, length, PROT_NONE) != 0) throw std::runtime_error("mprotect failed");
    }

    std::size_t page_ = 0;
    std::size_t length_ = 0;
    std::uint8_t* base_ = nullptr;
    std::uint8_t* data_ = nullptr;
    std::size_t protected_ = 0;
};

class ProtectingRelease : public payload::InputRelease {
public:
    explicit ProtectingRelease(GuardedPayload& payload) : payload_(payload) {}
    void Release(std::size_t consumed) override {
        offsets.push_back(consumed);
        payload_.ReleaseBefore(consumed);
    }
    std::vector<std::size_t> offsets;

private:
    GuardedPayload& payload_;
};

struct ReleaseCase {
    std::string name;
    Bytes payload;
    Bytes expected;
    std::size_t flushes;
};

void PrintTo(const ReleaseCase& c, std::ostream* os) { *os << c.name; }

std::vector<ReleaseCase> ReleaseCases() {
    std::vector<ReleaseCase> cases;
    // Tokens of every kind, through four flushes and the ring's wrap.
    const PayloadBuilder mixed = ExactStream(21, 5 * Slot + 77);
    cases.push_back({"MixedFourFlushes", mixed.Payload(), mixed.Expected(), 4});
    // Literal runs only: the stream is as long as the output, so every flush
    // releases about a slot of it.
    PayloadBuilder runs;
    for (std::uint32_t i = 0; runs.Produced() < 3 * Slot; ++i) {
        Bytes run(40);
        for (std::size_t k = 0; k < run.size(); ++k) run[k] = static_cast<std::uint8_t>(i * 41 + k * 7);
        runs.Run(run);
    }
    cases.push_back({"RunsOnly", runs.Payload(), runs.Expected(), 2});
    // Seven Literals and a full run as the last step that fits, after 16
    // bytes of history: its wide copies reach 6 bytes past the stream's last
    // byte, a Literal.
    PayloadBuilder wide;
    for (std::uint8_t i = 1; i <= 16 + 7; ++i) wide.Literal(i);
    Bytes run(40);
    for (std::size_t k = 0; k < run.size(); ++k) run[k] = static_cast<std::uint8_t>(100 + k);
    wide.Run(run).Literal(0xEE);
    cases.push_back({"WideCopyAtTheEnd", wide.Payload(), wide.Expected(), 0});
    // A stream that ends with the eighth token of a group: the closing flag
    // byte lies past the payload's last byte, in the guard page.
    cases.push_back({"ClosingFlagPastTheEnd", EightLiterals, Bytes{1, 2, 3, 4, 5, 6, 7, 8}, 0});
    return cases;
}

class MemoryReleaseTest : public ::testing::TestWithParam<ReleaseCase> {};

TEST_P(MemoryReleaseTest, ReadsNothingPastTheEndOrBehindWhatItReleased) {
    const ReleaseCase& c = GetParam();
    GuardedPayload guarded(c.payload);
    ProtectingRelease release(guarded);
    RecordingSink sink;
    payload::UnpackMemory(guarded.Data(), c.payload.size(), sink, &release);
    EXPECT_TRUE(sink.bytes == c.expected);
    ASSERT_EQ(release.offsets.size(), c.flushes);
    for (std::size_t i = 0; i < release.offsets.size(); ++i) {
        EXPECT_LE(release.offsets[i], c.payload.size()) << "release " << i;
        if (i > 0) {
            EXPECT_GT(release.offsets[i], release.offsets[i - 1]) << "release " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Payloads, MemoryReleaseTest, ::testing::ValuesIn(ReleaseCases()),
                         [](const ::testing::TestParamInfo<ReleaseCase>& info) { return info.param.name; });

}  // namespace
