#pragma once
// Builds token streams token by token for the tests, independently of the
// packer and of both decoders, and keeps the bytes they must expand to by the
// plain one-byte-at-a-time rules. Also holds a recording sink and helpers
// that run a decoder over a payload.

#include <cstdint>
#include <cstring>
#include <optional>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "payload/UnpackStream.h"
#include "platform/base/Stream.h"

namespace testpayload {

using Bytes = std::vector<std::uint8_t>;

inline void PutLE32(Bytes& out, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A 16-byte header followed by `stream`; the fields the decoders ignore are
// filled with `magic` and `crc32`.
inline Bytes MakePayload(std::uint32_t packedSize, std::uint32_t unpackedSize, const Bytes& stream,
                         std::uint32_t magic = 0, std::uint32_t crc32 = 0) {
    Bytes out(16 + stream.size());
    PutLE32(out, 0, magic);
    PutLE32(out, 4, packedSize);
    PutLE32(out, 8, unpackedSize);
    PutLE32(out, 12, crc32);
    for (std::size_t i = 0; i < stream.size(); ++i) out[16 + i] = stream[i];
    return out;
}

class PayloadBuilder {
public:
    PayloadBuilder& Literal(std::uint8_t byte) {
        Begin(false);
        stream_.push_back(byte);
        expected_.push_back(byte);
        return *this;
    }

    // 9 to 40 bytes in one LiteralRun.
    PayloadBuilder& Run(const Bytes& bytes) {
        Require(bytes.size() >= 9 && bytes.size() <= 40, "run length");
        Begin(true);
        stream_.push_back(static_cast<std::uint8_t>(((bytes.size() - 9) << 2) | 3));
        stream_.insert(stream_.end(), bytes.begin(), bytes.end());
        expected_.insert(expected_.end(), bytes.begin(), bytes.end());
        return *this;
    }

    PayloadBuilder& Short(std::uint32_t distance, std::uint32_t length) {
        Require(distance >= 1 && distance <= 32 && length >= 2 && length <= 4, "short match");
        Begin(true);
        stream_.push_back(static_cast<std::uint8_t>(((distance - 1) << 2) | (length - 2)));
        return Copy(distance, length);
    }

    PayloadBuilder& Medium(std::uint32_t distance, std::uint32_t length) {
        Require(distance >= 1 && distance <= 1024 && length >= 3 && length <= 18, "medium match");
        Begin(true);
        stream_.push_back(static_cast<std::uint8_t>(0x80 | ((distance - 1) >> 4)));
        stream_.push_back(static_cast<std::uint8_t>((((distance - 1) & 15) << 4) | (length - 3)));
        return Copy(distance, length);
    }

    // length 3 to 255, 256, 1024 or 4096.
    PayloadBuilder& Long(std::uint32_t distance, std::uint32_t length) {
        std::uint8_t code = 0;
        if (length >= 3 && length <= 255) code = static_cast<std::uint8_t>(length - 3);
        else if (length == 256) code = 253;
        else if (length == 1024) code = 254;
        else if (length == 4096) code = 255;
        else Require(false, "long match length");
        Require(distance >= 1 && distance <= 16384, "long match distance");
        Begin(true);
        stream_.push_back(static_cast<std::uint8_t>(0xC0 | ((distance - 1) >> 8)));
        stream_.push_back(static_cast<std::uint8_t>((distance - 1) & 0xFF));
        stream_.push_back(code);
        return Copy(distance, length);
    }

    // A coded token given as raw bytes; `expanded` is what it appends.
    PayloadBuilder& RawCoded(const Bytes& token, const Bytes& expanded) {
        Begin(true);
        stream_.insert(stream_.end(), token.begin(), token.end());
        expected_.insert(expected_.end(), expanded.begin(), expanded.end());
        return *this;
    }

    // Writes the closing flag byte when the last group is full.
    PayloadBuilder& ClosingFlag() {
        if (inGroup_ == 8) {
            stream_.push_back(0);
            flagAt_ = stream_.size() - 1;
            inGroup_ = 0;
        }
        return *this;
    }

    std::size_t Produced() const { return expected_.size(); }
    const Bytes& Stream() const { return stream_; }
    const Bytes& Expected() const { return expected_; }

    // The whole payload; unpacked_size defaults to the bytes produced.
    Bytes Payload(std::optional<std::uint32_t> unpackedSize = std::nullopt) const {
        return MakePayload(static_cast<std::uint32_t>(stream_.size()),
                           unpackedSize.value_or(static_cast<std::uint32_t>(expected_.size())), stream_);
    }

private:
    static void Require(bool ok, const char* what) {
        if (!ok) throw std::invalid_argument(what);
    }

    void Begin(bool coded) {
        if (inGroup_ == 8) {
            stream_.push_back(0);
            flagAt_ = stream_.size() - 1;
            inGroup_ = 0;
        }
        if (coded) stream_[flagAt_] |= static_cast<std::uint8_t>(0x80 >> inGroup_);
        ++inGroup_;
    }

    PayloadBuilder& Copy(std::uint32_t distance, std::uint32_t length) {
        Require(distance <= expected_.size(), "distance before the start");
        const std::size_t at = expected_.size();
        expected_.resize(at + length);
        // Through a plain pointer: the sanitizer build runs this unoptimised.
        std::uint8_t* const out = expected_.data();
        for (std::size_t k = at; k < at + length; ++k) out[k] = out[k - distance];
        return *this;
    }

    Bytes stream_;
    Bytes expected_;
    std::size_t flagAt_ = 0;
    unsigned inGroup_ = 8;
};

// Random well-formed streams: literals, runs, matches of every kind with
// short (overlapping) and far distances, and long repeats, until `size` bytes
// are produced. The last token may run past `size`.
inline PayloadBuilder RandomStream(std::uint32_t seed, std::size_t size) {
    std::mt19937 rng(seed);
    auto pick = [&](std::uint32_t lo, std::uint32_t hi) {
        return std::uniform_int_distribution<std::uint32_t>(lo, hi)(rng);
    };
    PayloadBuilder b;
    // A small alphabet some of the time, so matches find varied history.
    const std::uint32_t alphabet = pick(0, 1) ? 4 : 255;
    while (b.Produced() < size) {
        const std::uint32_t produced = static_cast<std::uint32_t>(b.Produced());
        const std::uint32_t kind = produced < 2 ? pick(0, 1) : pick(0, 9);
        if (kind == 0) {
            b.Literal(static_cast<std::uint8_t>(pick(0, alphabet)));
        } else if (kind == 1) {
            Bytes run(pick(9, 40));
            for (auto& c : run) c = static_cast<std::uint8_t>(pick(0, alphabet));
            b.Run(run);
        } else {
            const std::uint32_t reach = produced < 16384 ? produced : 16384;
            const std::uint32_t distance = pick(0, 2) == 0 ? pick(1, reach < 16 ? reach : 16) : pick(1, reach);
            if (distance <= 32 && kind <= 4) {
                b.Short(distance, pick(2, 4));
            } else if (distance <= 1024 && kind <= 6) {
                b.Medium(distance, pick(3, 18));
            } else {
                static constexpr std::uint32_t Big[] = {256, 1024, 4096};
                const std::uint32_t length = pick(0, 3) == 0 ? Big[pick(0, 2)] : pick(3, 255);
                b.Long(distance, length);
            }
        }
    }
    if (seed % 2 == 0) b.ClosingFlag();
    return b;
}

// A well-formed stream that produces exactly `size` bytes: varied runs and
// matches, mostly long ones so that multi-MiB outputs stay small to build.
inline PayloadBuilder ExactStream(std::uint32_t seed, std::size_t size) {
    std::mt19937 rng(seed);
    auto pick = [&](std::uint32_t lo, std::uint32_t hi) {
        return std::uniform_int_distribution<std::uint32_t>(lo, hi)(rng);
    };
    PayloadBuilder b;
    while (b.Produced() < size) {
        const std::size_t left = size - b.Produced();
        const std::uint32_t produced = static_cast<std::uint32_t>(b.Produced());
        if (produced < 64 || left < 9 || pick(0, 15) == 0) {
            if (left >= 9 && pick(0, 1)) {
                Bytes run(std::min<std::size_t>(left, pick(9, 40)));
                for (auto& c : run) c = static_cast<std::uint8_t>(pick(0, 255));
                b.Run(run);
            } else {
                b.Literal(static_cast<std::uint8_t>(pick(0, 255)));
            }
            continue;
        }
        const std::uint32_t distance = pick(1, produced < 16384 ? produced : 16384);
        if (left >= 4096 && pick(0, 1)) {
            b.Long(distance, 4096);
        } else {
            b.Long(distance, static_cast<std::uint32_t>(std::min<std::size_t>(left, pick(3, 255))));
        }
    }
    return b;
}

// Keeps every write: its size and its bytes. Optionally fails the write with
// index `failAt` (0-based) by taking none of its bytes.
class RecordingSink : public TStream {
public:
    explicit RecordingSink(std::optional<std::size_t> failAt = std::nullopt) : failAt_(failAt) {}
    std::size_t Read(void*, std::size_t) override { return 0; }
    std::size_t Write(const void* buffer, std::size_t count) override {
        if (failAt_ && writes.size() == *failAt_) return 0;
        writes.push_back(count);
        const auto* p = static_cast<const std::uint8_t*>(buffer);
        bytes.insert(bytes.end(), p, p + count);
        return count;
    }
    std::vector<std::size_t> writes;
    Bytes bytes;

private:
    std::optional<std::size_t> failAt_;
};

// A source that hides its size, as a pipe does.
class UnsizedSource : public TReadOnlyMemoryStream {
public:
    using TReadOnlyMemoryStream::TReadOnlyMemoryStream;
    std::int64_t Remaining() const override { return -1; }
};

using DecodeFunction = void (*)(TStream&, TStream&);

struct Decoder {
    const char* name;
    DecodeFunction decode;
};

inline void PrintTo(const Decoder& d, std::ostream* os) { *os << d.name; }

struct Output {
    std::vector<std::size_t> writes;
    Bytes bytes;
};

// Decodes a whole payload from a sized memory source into a recording sink.
inline Output Decode(DecodeFunction decode, const Bytes& payload) {
    TReadOnlyMemoryStream source(payload.data(), payload.size());
    RecordingSink sink;
    decode(source, sink);
    return {std::move(sink.writes), std::move(sink.bytes)};
}

}  // namespace testpayload
