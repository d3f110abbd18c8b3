#pragma once
// The named seeds of the decode corpus (fuzz/corpus/decode): payloads that
// each take the decoders down one path, built token by token so that they can
// be made again (`scripts/fuzz.sh seeds`) and checked against what they claim
// (tests/fuzz_seeds). The unnamed files beside them are what the fuzzer kept.
//
// The window paths (flushes, the ring's wrap, the final join, copies from
// behind the ring's start) depend on the decoder's slot size, so those seeds
// come once for the shipped 1 MiB slots, which the corpus replays run with,
// and once for the 32 KiB slots of the fuzz presets ("-32k").

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "payload/Crc32.h"
#include "payload/PayloadError.h"
#include "payload/PayloadHeader.h"
#include "tests/support/PayloadBuilder.h"

namespace fuzzseeds {

using testpayload::Bytes;
using testpayload::PayloadBuilder;

enum class Ending { Decodes, Damage, ReadError };

struct NamedSeed {
    std::string name;
    Bytes payload;
    Ending ending = Ending::Decodes;
    Bytes expected;  // Decodes: the whole output
    long long damageAt = -1;  // Damage: the payload offset and the kind
    payload::DamageKind damage{};
    // Where the updater's checked unpacking (UnpackVerified) fails besides,
    // after a whole decode: the header field the output contradicts, or -1.
    long long verifiedDamageAt = -1;

    // With slots of this size (0: no window path) the seed makes `flushes`
    // flush writes, ends with a final write that joins the ring's two ends or
    // not, and copies from behind the ring's start at these output positions
    // (with these distances).
    std::uint32_t slot = 0;
    unsigned flushes = 0;
    bool finalJoin = false;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> behindRingStart;
};

namespace detail {

constexpr std::uint32_t FullSlot = 1048576;
constexpr std::uint32_t FuzzSlot = 32768;

// A small linear congruential generator: the seeds must come out the same
// on every machine and with every standard library.
class Lcg {
public:
    explicit Lcg(std::uint32_t seed) : state_(seed) {}
    std::uint32_t Next(std::uint32_t bound) {
        state_ = state_ * 1664525u + 1013904223u;
        return (state_ >> 8) % bound;
    }

private:
    std::uint32_t state_;
};

// Tokens whose copies are recorded when their source lies behind the start of
// a ring of three `slot`s.
class SeedBuilder {
public:
    explicit SeedBuilder(std::uint32_t slot) : ring_(3ull * slot) {}

    PayloadBuilder& Tokens() { return b_; }
    std::uint64_t Produced() const { return b_.Produced(); }

    void Long(std::uint32_t distance, std::uint32_t length) {
        Note(distance);
        b_.Long(distance, length);
    }
    void Medium(std::uint32_t distance, std::uint32_t length) {
        Note(distance);
        b_.Medium(distance, length);
    }
    void Short(std::uint32_t distance, std::uint32_t length) {
        Note(distance);
        b_.Short(distance, length);
    }
    // Right after a wrap: a copy whose source starts `before` bytes ahead of
    // the ring's end and runs on across it into the ring's first bytes.
    void AcrossRingEnd(std::uint32_t before, std::uint32_t length) {
        const std::uint32_t distance = static_cast<std::uint32_t>(Produced() % ring_) + before;
        if (distance <= 1024 && length <= 18) {
            Medium(distance, length);
        } else {
            Long(distance, length);
        }
    }

    // Varied output up to exactly `target` bytes: far matches, mostly of the
    // longest length, and now and then a literal between them, so that no
    // stretch repeats the one before it and a copy from a wrong place shows in
    // the bytes.
    void FillTo(std::uint64_t target, Lcg& rng) {
        static constexpr std::uint32_t Lengths[] = {4096, 4096, 4096, 4096, 1024, 255};
        while (Produced() < target) {
            const std::uint64_t left = target - Produced();
            if (Produced() < 64 || left < 4) {
                b_.Literal(static_cast<std::uint8_t>(rng.Next(256)));
                continue;
            }
            std::uint32_t length = Lengths[rng.Next(6)];
            if (length + 1 > left) length = static_cast<std::uint32_t>(left - 1 < 255 ? left - 1 : 255);
            const std::uint32_t reach = Produced() < 16384 ? static_cast<std::uint32_t>(Produced()) : 16384;
            Long(1 + rng.Next(reach), length);
            if (rng.Next(2) == 0) {
                b_.Literal(static_cast<std::uint8_t>(rng.Next(256)));
            }
        }
    }

    // Runs of random bytes: enough input after the tokens under test for the
    // decoder's unchecked group path to take them.
    void InputTail(Lcg& rng) {
        for (int i = 0; i < 10; ++i) {
            Bytes run(40);
            for (auto& c : run) c = static_cast<std::uint8_t>(rng.Next(256));
            b_.Run(run);
        }
    }

    std::vector<std::pair<std::uint64_t, std::uint32_t>> behind;

private:
    void Note(std::uint32_t distance) {
        const std::uint64_t at = Produced();
        if (at >= ring_ && at % ring_ < distance) behind.emplace_back(at, distance);
    }

    PayloadBuilder b_;
    std::uint64_t ring_;
};

inline NamedSeed Decodes(std::string name, const PayloadBuilder& b) {
    NamedSeed s;
    s.name = std::move(name);
    s.payload = b.Payload();
    s.expected = b.Expected();
    return s;
}

inline NamedSeed Raw(std::string name, Bytes payload, Bytes expected) {
    NamedSeed s;
    s.name = std::move(name);
    s.payload = std::move(payload);
    s.expected = std::move(expected);
    return s;
}

// Every token kind at the ends of its length and distance fields, after
// enough history for the longest distance.
inline NamedSeed BoundaryTokens() {
    Lcg rng(1);
    SeedBuilder s(FullSlot);
    s.FillTo(16384 + 7, rng);
    PayloadBuilder& b = s.Tokens();
    Bytes run(40);
    for (auto& c : run) c = static_cast<std::uint8_t>(rng.Next(256));
    b.Run(Bytes(run.begin(), run.begin() + 9)).Run(run);
    s.Short(1, 2);
    s.Short(32, 4);
    s.Medium(1, 3);
    s.Medium(1024, 18);
    s.Long(1, 3);
    s.Long(16384, 3);
    s.Long(16384, 255);
    s.Long(1, 256);
    s.Long(16384, 1024);
    s.Long(16384, 4096);
    s.Long(1, 4096);
    s.Long(16384, 4096);
    b.ClosingFlag();
    return Decodes("boundary-tokens", b);
}

// Exactly three slots of output: the first flush, at two slots, falls inside
// a stretch of Literals, the matches right after it reach back across it, and
// the second flush comes with the last token, so the final write is one whole
// slot and needs no join.
inline NamedSeed TwoFlushes(std::string name, std::uint32_t slot) {
    Lcg rng(2);
    SeedBuilder s(slot);
    s.FillTo(2ull * slot - 5, rng);
    PayloadBuilder& b = s.Tokens();
    for (std::uint8_t c : {'f', 'l', 'u', 's', 'h', 'e', 's'}) b.Literal(c);
    s.Medium(1024, 18);
    s.Long(16384, 4096);
    s.Short(3, 4);
    s.Long(9999, 255);
    s.FillTo(3ull * slot, rng);
    NamedSeed seed = Decodes(std::move(name), b);
    seed.slot = slot;
    seed.flushes = 2;
    return seed;
}

// Past three slots, so that the ring wraps: a match runs across the ring's
// end, the matches after it copy from behind the ring's start (some in the
// group where the wrap happened, some in later whole groups; some from just
// before the ring's end on across it), and the output
// ends half a slot later, after two flushes, with a final write that has to
// join the ring's last slot and its first.
inline NamedSeed RingWrapAndFinalJoin(std::string name, std::uint32_t slot) {
    Lcg rng(3);
    SeedBuilder s(slot);
    const std::uint64_t ring = 3ull * slot;
    s.FillTo(ring - 100, rng);
    PayloadBuilder& b = s.Tokens();
    s.Long(16384, 4096);
    s.Long(16384, 255);
    s.AcrossRingEnd(4, 255);
    s.Medium(1000, 18);
    b.Literal('w');
    s.Short(32, 4);
    s.Long(9999, 1024);
    s.InputTail(rng);
    s.Long(16384, 4096);
    s.AcrossRingEnd(100, 4096);
    s.AcrossRingEnd(1, 18);
    s.Long(12345, 256);
    s.Medium(1024, 3);
    s.FillTo(ring + slot / 2 + 7, rng);
    s.InputTail(rng);
    NamedSeed seed = Decodes(std::move(name), b);
    seed.slot = slot;
    seed.flushes = 2;
    seed.finalJoin = true;
    seed.behindRingStart = s.behind;
    return seed;
}

// A payload with our packer's magic, its size and its CRC-32, then the same
// with the CRC-32 and with the size off by one: the checked unpacking accepts
// the first and names the field the output contradicts in the others.
inline std::vector<NamedSeed> MagicSeeds() {
    const Bytes text = {'c', 'h', 'e', 'c', 'k', 'e', 'd', ' ', 'c', 'h', 'e', 'c', 'k', 'e', 'd'};
    PayloadBuilder b;
    for (int i = 0; i < 8; ++i) b.Literal(text[i]);
    b.Long(8, 7);
    const std::uint32_t crc = payload::Crc32::Of(text.data(), text.size());
    auto seed = [&](std::string name, std::uint32_t unpacked, std::uint32_t storedCrc, long long verifiedAt) {
        NamedSeed s;
        s.name = std::move(name);
        s.payload = b.Payload(unpacked);
        std::memcpy(s.payload.data(), PayloadHeader::Magic, 4);
        testpayload::PutLE32(s.payload, 12, storedCrc);
        s.expected = text;
        s.verifiedDamageAt = verifiedAt;
        return s;
    };
    // The Long match overshoots an unpacked_size of 14 by one byte.
    return {seed("magic-size-and-crc", 15, crc, -1), seed("magic-wrong-crc", 15, crc ^ 1, payload::CrcOffset),
            seed("magic-output-past-size", 14, crc, payload::UnpackedSizeOffset)};
}

}  // namespace detail

inline std::vector<NamedSeed> NamedSeeds() {
    using namespace detail;
    using testpayload::MakePayload;
    std::vector<NamedSeed> seeds;
    seeds.push_back(Raw("empty", MakePayload(0, 0, {}), {}));
    {
        NamedSeed s;
        s.name = "truncated-header";
        s.payload = Bytes(15, 0);
        s.ending = Ending::ReadError;
        seeds.push_back(std::move(s));
    }
    {
        NamedSeed s;
        s.name = "distance-before-start";
        s.payload = MakePayload(2, 2, {0x80, 0x00});
        s.ending = Ending::Damage;
        s.damageAt = 17;
        s.damage = payload::DamageKind::Distance;
        seeds.push_back(std::move(s));
    }
    seeds.push_back(Raw("abc-four-times", MakePayload(6, 12, {0x10, 'a', 'b', 'c', 0x80, 0x26}),
                        {'a', 'b', 'c', 'a', 'b', 'c', 'a', 'b', 'c', 'a', 'b', 'c'}));
    seeds.push_back(Raw("a-300", MakePayload(8, 300, {0x60, 'a', 0xC0, 0x00, 0xFD, 0xC0, 0x00, 0x28}), Bytes(300, 'a')));
    // The last token runs past unpacked_size and is written whole.
    seeds.push_back(Raw("overshoot", MakePayload(3, 2, {0x40, 'a', 0x01}), Bytes(4, 'a')));
    seeds.push_back(Raw("eight-literals-no-closing-flag",
                        MakePayload(9, 8, {0x00, '1', '2', '3', '4', '5', '6', '7', '8'}),
                        {'1', '2', '3', '4', '5', '6', '7', '8'}));
    for (NamedSeed& s : MagicSeeds()) seeds.push_back(std::move(s));
    seeds.push_back(BoundaryTokens());
    seeds.push_back(TwoFlushes("two-flushes", FullSlot));
    seeds.push_back(TwoFlushes("two-flushes-32k", FuzzSlot));
    seeds.push_back(RingWrapAndFinalJoin("ring-wrap-and-final-join", FullSlot));
    seeds.push_back(RingWrapAndFinalJoin("ring-wrap-and-final-join-32k", FuzzSlot));
    return seeds;
}

}  // namespace fuzzseeds
