#pragma once
// Unpacking with the check that the packer's header makes possible: the
// bytes that reach the destination are the bytes that were packed.

#include <cstddef>
#include <cstdint>

#include "payload/PayloadHeader.h"
#include "payload/UnpackStream.h"

namespace payload {

// What the verified unpacking saw: the header, and the count and CRC-32 of
// the bytes on their way to the destination.
struct UnpackedOutput {
    PayloadHeader header{};  // set once all 16 bytes have been read
    std::uint64_t count = 0;
    std::uint32_t crc = 0;
};

inline namespace PAYLOAD_WINDOW_VARIANT {

// Decodes one payload from source into destination as UnpackStream does, and
// computes the CRC-32 and the count of the bytes on their way to destination
// (nothing is read back). When the header starts with our packer's magic
// (PayloadHeader::Magic), the count must equal unpacked_size and the CRC-32 the header's
// stored one; a payload without the magic is taken as it decodes.
//
// Throws what UnpackStream throws, and EPayloadError naming the header field
// that the output contradicts: DamageKind::Length at offset 8
// (unpacked_size) for a count that differs, DamageKind::Checksum at offset
// 12 for a checksum that differs. The check comes after the last write, so
// the destination then holds all the output: the caller must not use it.
void UnpackVerified(TStream& source, TStream& destination);

// The same, telling seen what it saw, also when it throws: for the tools
// that report what is wrong with a payload. A null destination drops the
// bytes after counting them.
void UnpackVerified(TStream& source, TStream* destination, UnpackedOutput& seen);

// The same over a payload in memory, decoded where it lies by UnpackMemory
// (which hears release, when given).
void UnpackVerified(const std::uint8_t* payload, std::size_t size, TStream* destination, UnpackedOutput& seen,
                    InputRelease* release = nullptr);

}  // namespace PAYLOAD_WINDOW_VARIANT

}  // namespace payload
