#pragma once
// The match searches' byte comparisons: the length of the common prefix of
// two strings, and the nearest earlier place of a two-byte string.

#include <algorithm>
#include <bit>
#include <cstddef>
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

#if defined(__SSE2__)
// Bit k: byte k of the 32 at p equals byte k of low, then of high.
inline std::uint32_t Agreeing32(const std::uint8_t* p, __m128i low, __m128i high) {
    const auto* x = reinterpret_cast<const __m128i*>(p);
    return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(x), low))) |
           static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(x + 1), high))) << 16;
}
#endif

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
            const auto* y = reinterpret_cast<const __m128i*>(b + i);
            // Bit k: byte i + k agrees.
            const std::uint32_t same =
                match_length::Agreeing32(a + i, _mm_loadu_si128(y), _mm_loadu_si128(y + 1));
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

// The distance, 1 to `reach`, to the nearest earlier position whose two
// bytes are those at `at`, or 0 if none is that close; `before` bytes precede
// `at`, and the byte after it is readable. A ShortMatch's reach of 32 takes
// four SSE2 compares of the 33 bytes up to `at`, where a table of each pair's
// last place missed the caches at nearly every position.
inline std::uint32_t NearestPair(const std::uint8_t* at, std::size_t before, std::uint32_t reach) {
#if defined(__SSE2__)
    if (reach == 32 && before >= 32) {
        // Bit k of each mask: the byte 32 - k before `at`, or one after that,
        // is the pair's first, or second, byte.
        const __m128i first = _mm_set1_epi8(static_cast<char>(at[0]));
        const __m128i second = _mm_set1_epi8(static_cast<char>(at[1]));
        const std::uint32_t firsts = match_length::Agreeing32(at - 32, first, first);
        const std::uint32_t seconds = match_length::Agreeing32(at - 31, second, second);
        const std::uint32_t pairs = firsts & seconds;
        return pairs == 0 ? 0 : 1 + static_cast<std::uint32_t>(std::countl_zero(pairs));
    }
#endif
    const std::uint32_t last = static_cast<std::uint32_t>(std::min<std::size_t>(reach, before));
    for (std::uint32_t d = 1; d <= last; ++d)
        if (at[-static_cast<std::ptrdiff_t>(d)] == at[0] && at[1 - static_cast<std::ptrdiff_t>(d)] == at[1]) return d;
    return 0;
}

}  // namespace payload::packer
