#pragma once
// Inputs for the packer's tests, made from a seed so that every run packs
// the same bytes, and small helpers to look into the payloads made of them.

#include <cstdint>
#include <random>

#include "tests/support/PayloadBuilder.h"

namespace testpayload {

inline std::uint32_t LE32(const Bytes& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

inline Bytes Random(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes out(n);
    for (auto& b : out) b = static_cast<std::uint8_t>(rng());
    return out;
}

// Random bytes in which `length` bytes at a time repeat the bytes `distance`
// back, with random gaps between the repeats.
inline Bytes Repeats(std::size_t n, std::uint32_t distance, std::uint32_t length, std::uint32_t seed) {
    Bytes out = Random(n, seed);
    std::mt19937 rng(seed + 1);
    std::size_t at = distance;
    while (at + length <= n) {
        for (std::uint32_t k = 0; k < length; ++k) out[at + k] = out[at + k - distance];
        at += length + 1 + rng() % 64;
    }
    return out;
}

// A block of random bytes repeated with a few changed bytes per copy: long
// matches with breaks, cheap to pack at any size.
inline Bytes MutatedCopies(std::size_t n, std::size_t block, std::uint32_t seed) {
    Bytes out = Random(block, seed);
    std::mt19937 rng(seed + 1);
    out.resize(n);
    for (std::size_t i = block; i < n; ++i) out[i] = out[i - block];
    for (std::size_t i = block; i < n; i += 2000 + rng() % 4000) out[i] = static_cast<std::uint8_t>(rng());
    return out;
}

// n bytes with no repeat shorter than 256.
inline Bytes Distinct(std::size_t n) {
    Bytes out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(i);
    return out;
}

inline Bytes ExpandWith(DecodeFunction decode, const Bytes& payload) { return Decode(decode, payload).bytes; }

}  // namespace testpayload
