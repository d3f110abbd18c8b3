#include "payload/UnpackStream.h"

#include <cstring>

namespace {

std::uint32_t LoadLE32(const std::uint8_t* p) noexcept {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void StoreLE32(std::uint8_t* p, std::uint32_t v) noexcept {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

}  // namespace

PayloadHeader PayloadHeader::Parse(const std::uint8_t raw[Size]) noexcept {
    PayloadHeader h{};
    std::memcpy(h.reserved0, raw, 4);
    h.packed_size = LoadLE32(raw + 4);
    h.unpacked_size = LoadLE32(raw + 8);
    std::memcpy(h.reserved12, raw + 12, 4);
    return h;
}

void PayloadHeader::Serialize(std::uint8_t raw[Size]) const noexcept {
    std::memcpy(raw, reserved0, 4);
    StoreLE32(raw + 4, packed_size);
    StoreLE32(raw + 8, unpacked_size);
    std::memcpy(raw + 12, reserved12, 4);
}
