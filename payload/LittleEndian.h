#pragma once
// The payload formats' integers are little-endian 32-bit fields; these read
// and write one at a byte address, whatever the host's order and alignment.
// Each file that uses them gets its own copy (static), which -Os then
// inlines; as external inline functions they stayed out of line and made
// SETUP.EXE a kilobyte larger.

#include <cstdint>

namespace payload {

static inline std::uint32_t LoadLE32(const std::uint8_t* p) noexcept {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

static inline void StoreLE32(std::uint8_t* p, std::uint32_t v) noexcept {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace payload
