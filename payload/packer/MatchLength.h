#pragma once
// Length of the common prefix of two byte strings, compared a word at a time.

#include <bit>
#include <cstdint>
#include <cstring>

namespace payload::packer {

// Returns the first index at or after `from` where a and b differ, or
// `limit` if they agree up to it. Both must hold `limit` readable bytes.
inline std::uint32_t ExtendMatch(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t from,
                                 std::uint32_t limit) {
    std::uint32_t i = from;
    while (i + 8 <= limit) {
        std::uint64_t x, y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        const std::uint64_t diff = x ^ y;
        if (diff != 0) {
            if constexpr (std::endian::native == std::endian::little)
                return i + static_cast<std::uint32_t>(std::countr_zero(diff) >> 3);
            else
                return i + static_cast<std::uint32_t>(std::countl_zero(diff) >> 3);
        }
        i += 8;
    }
    while (i < limit && a[i] == b[i]) ++i;
    return i;
}

}  // namespace payload::packer
