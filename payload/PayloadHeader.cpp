#include "payload/PayloadHeader.h"

#include <cstring>

#include "payload/LittleEndian.h"
#include "payload/PayloadError.h"
#include "platform/base/Exceptions.h"
#include "platform/base/Stream.h"

using payload::LoadLE32;
using payload::StoreLE32;

PayloadHeader PayloadHeader::Parse(const std::uint8_t raw[Size]) noexcept {
    PayloadHeader h{};
    std::memcpy(h.magic, raw, 4);
    h.packed_size = LoadLE32(raw + 4);
    h.unpacked_size = LoadLE32(raw + 8);
    h.crc32 = LoadLE32(raw + 12);
    return h;
}

void PayloadHeader::Serialize(std::uint8_t raw[Size]) const noexcept {
    std::memcpy(raw, magic, 4);
    StoreLE32(raw + 4, packed_size);
    StoreLE32(raw + 8, unpacked_size);
    StoreLE32(raw + 12, crc32);
}

bool PayloadHeader::HasMagic() const noexcept { return std::memcmp(magic, Magic, 4) == 0; }

namespace payload {

PayloadHeader ReadPayloadHeader(TStream& source) {
    std::uint8_t raw[PayloadHeader::Size];
    source.ReadBuffer(raw, sizeof raw);
    const PayloadHeader header = PayloadHeader::Parse(raw);
    if (header.packed_size > PayloadHeader::MaxSize) throw EPayloadError(DamageKind::Size, PackedSizeOffset);
    if (header.unpacked_size > PayloadHeader::MaxSize)
        throw EPayloadError(DamageKind::Size, UnpackedSizeOffset);
    // The read of the token stream would fail anyway; where the source knows
    // its size, fail before anything is allocated for what a damaged header
    // asks for.
    const std::int64_t remaining = source.Remaining();
    if (remaining >= 0 && header.packed_size > remaining) throw EReadError();
    return header;
}

}  // namespace payload
