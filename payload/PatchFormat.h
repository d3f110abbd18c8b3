#pragma once
// The patch payload kind: what takes one installed build (the base) to the
// corrected one (the target) by carrying only what changed.
//
// A patch is a 24-byte PatchHeader followed by a whole payload (PayloadHeader
// and token stream, UnpackStream.h) whose unpacked bytes are the record
// stream below. All integers in the header are little-endian:
//
//   0   4  magic          PatchHeader::Magic
//   4   4  version        PatchHeader::Version
//   8   4  base_size      bytes of the base the patch applies to
//   12  4  base_crc32     CRC-32 (Crc32.h) of the base
//   16  4  target_size    bytes of the target it makes
//   20  4  target_crc32   CRC-32 of the target
//
// The record stream is a sequence of records; each moves two cursors, one in
// the base and one in the target, both starting at 0:
//
//   copy    varint L       L bytes of the base from its cursor, each plus
//                          (modulo 256) its difference, to the target
//   diffs   varint N       the differences, N pairs that follow:
//           N x (varint gap, byte value)
//                          gap bytes unchanged, then one byte plus value; the
//                          gaps and the N bytes together stay within L, and
//                          the bytes past the last pair are unchanged
//   insert  varint E       E bytes that follow, written to the target as
//                          they are
//   seek    varint S       the base cursor moves by S zigzag-decoded
//                          ((S >> 1) ^ -(S & 1)), after the copy
//
// A varint is little-endian base 128 (seven bits per byte, the high bit set
// on every byte but the last), at most five bytes and below 2^31. The stream
// ends with the record after which the target holds target_size bytes; it is
// empty only for an empty target. An address change in shifted code comes out
// as the same few pairs over and over, which the payload's matches take.

#include <cstddef>
#include <cstdint>

namespace payload {

struct PatchHeader {
    static constexpr std::uint32_t Size = 24;
    static constexpr std::uint8_t Magic[4] = {'P', 'Y', 'D', 'F'};
    static constexpr std::uint32_t Version = 1;

    std::uint8_t magic[4];
    std::uint32_t version;
    std::uint32_t base_size;
    std::uint32_t base_crc32;
    std::uint32_t target_size;
    std::uint32_t target_crc32;

    // Reads the fields from the 24 raw header bytes.
    static PatchHeader Parse(const std::uint8_t raw[Size]) noexcept;
    // Writes the header back into 24 raw bytes.
    void Serialize(std::uint8_t raw[Size]) const noexcept;
    // True when bytes 0-3 are Magic.
    bool HasMagic() const noexcept;
};

// An updater carries at most this many patches, as RCDATA "PATCH1" on.
inline constexpr std::size_t MaxUpdaterPatches = 32;

// Patch offsets of the header fields that an error names.
inline constexpr long long PatchVersionOffset = 4;
inline constexpr long long PatchBaseSizeOffset = 8;
inline constexpr long long PatchBaseCrcOffset = 12;
inline constexpr long long PatchTargetSizeOffset = 16;
inline constexpr long long PatchTargetCrcOffset = 20;

// True when the first bytes of a payload resource are a patch's: at least
// PatchHeader::Size of them, starting with PatchHeader::Magic.
bool IsPatch(const std::uint8_t* data, std::size_t size) noexcept;

// What applying a damaged patch raises: the Patch kinds of DamageKind
// (PayloadError.h).

}  // namespace payload
