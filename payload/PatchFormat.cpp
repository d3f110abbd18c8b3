#include "payload/PatchFormat.h"

#include <cstring>

#include "payload/LittleEndian.h"

namespace payload {

PatchHeader PatchHeader::Parse(const std::uint8_t raw[Size]) noexcept {
    PatchHeader h{};
    std::memcpy(h.magic, raw, 4);
    h.version = LoadLE32(raw + 4);
    h.base_size = LoadLE32(raw + 8);
    h.base_crc32 = LoadLE32(raw + 12);
    h.target_size = LoadLE32(raw + 16);
    h.target_crc32 = LoadLE32(raw + 20);
    return h;
}

void PatchHeader::Serialize(std::uint8_t raw[Size]) const noexcept {
    std::memcpy(raw, magic, 4);
    StoreLE32(raw + 4, version);
    StoreLE32(raw + 8, base_size);
    StoreLE32(raw + 12, base_crc32);
    StoreLE32(raw + 16, target_size);
    StoreLE32(raw + 20, target_crc32);
}

bool PatchHeader::HasMagic() const noexcept { return std::memcmp(magic, Magic, 4) == 0; }

bool IsPatch(const std::uint8_t* data, std::size_t size) noexcept {
    return size >= PatchHeader::Size && std::memcmp(data, PatchHeader::Magic, 4) == 0;
}

}  // namespace payload
