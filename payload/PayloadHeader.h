#pragma once
// The 16 bytes in front of every payload's token stream, all integers
// little-endian:
//
//   0   4  magic          PayloadHeader::Magic in payloads our packer makes
//   4   4  packed_size    token-stream bytes that follow the header
//   8   4  unpacked_size  bytes the token stream expands to
//   12  4  crc32          CRC-32 of the unpacked bytes, from our packer
//
// The decoders take only the two sizes from it; the magic and the CRC are
// for the tools that make and check payloads.

#include <cstdint>

class TStream;

struct PayloadHeader {
    static constexpr std::uint32_t Size = 16;
    static constexpr std::uint8_t Magic[4] = {'P', 'Y', 'P', 'K'};
    // Both sizes are counted in signed 32-bit integers by the decoder.
    static constexpr std::uint32_t MaxSize = 0x7FFFFFFFu;

    std::uint8_t magic[4];
    std::uint32_t packed_size;
    std::uint32_t unpacked_size;
    std::uint32_t crc32;

    // Reads the fields from the 16 raw header bytes.
    static PayloadHeader Parse(const std::uint8_t raw[Size]) noexcept;
    // Writes the header back into 16 raw bytes.
    void Serialize(std::uint8_t raw[Size]) const noexcept;
    // True when bytes 0-3 are Magic.
    bool HasMagic() const noexcept;
};

namespace payload {

// Reads a payload's header from the front of source and checks what must
// hold before anything is allocated for it: both sizes below 2^31, and, when
// the source can tell how much it holds, packed_size bytes after the header.
// The decoders and the inspection all take their header through it.
//
// Throws EReadError when source holds fewer than 16 bytes, or (where it can
// tell) fewer than packed_size after them; EPayloadError naming the offset of
// the first size field (4 or 8) that is 2^31 or more.
PayloadHeader ReadPayloadHeader(TStream& source);

}  // namespace payload
