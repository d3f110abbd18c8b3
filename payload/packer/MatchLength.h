#pragma once
// Length of the common prefix of two byte strings, compared a word at a time.

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace payload::packer {

namespace match_length {

inline std::uint64_t Load64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// The index of the first differing byte of two words loaded from memory,
// given their XOR (not 0).
inline std::uint32_t FirstDifference(std::uint64_t diff) {
    if constexpr (std::endian::native == std::endian::little)
        return static_cast<std::uint32_t>(std::countr_zero(diff) >> 3);
    else
        return static_cast<std::uint32_t>(std::countl_zero(diff) >> 3);
}

}  // namespace match_length

// Returns the first index at or after `from` where a and b differ, or
// `limit` if they agree up to it. Both must hold `limit` readable bytes.
//
// Most strings the match searches compare part within the first word, so
// that word comes alone; past it the strings are likely to run on (a long
// repeat, compared up to the nice length), and 32 bytes a step halve the
// loop's steps and its costly last one, where SSE2 is there to compare them.
inline std::uint32_t ExtendMatch(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t from,
                                 std::uint32_t limit) {
    using match_length::FirstDifference;
    using match_length::Load64;
    std::uint32_t i = from;
#if defined(__SSE2__)
    if (i + 8 <= limit) {
        const std::uint64_t diff = Load64(a + i) ^ Load64(b + i);
        if (diff != 0) return i + FirstDifference(diff);
        i += 8;
        while (i + 32 <= limit) {
            const auto* x = reinterpret_cast<const __m128i*>(a + i);
            const auto* y = reinterpret_cast<const __m128i*>(b + i);
            const auto low = static_cast<std::uint32_t>(
                _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(x), _mm_loadu_si128(y))));
            const auto high = static_cast<std::uint32_t>(
                _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(x + 1), _mm_loadu_si128(y + 1))));
            const std::uint32_t same = low | high << 16;  // bit k: byte i + k agrees
            if (same != 0xFFFFFFFFu) return i + static_cast<std::uint32_t>(std::countr_one(same));
            i += 32;
        }
    }
#endif
    while (i + 8 <= limit) {
        const std::uint64_t diff = Load64(a + i) ^ Load64(b + i);
        if (diff != 0) return i + FirstDifference(diff);
        i += 8;
    }
    while (i < limit && a[i] == b[i]) ++i;
    return i;
}

}  // namespace payload::packer
