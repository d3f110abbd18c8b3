#pragma once
// Unpacking with the check that the packer's header makes possible: the
// bytes that reach the destination are the bytes that were packed.

class TStream;

// Decodes one payload from source into destination as UnpackStream does, and
// computes the CRC-32 and the count of the bytes on their way to destination
// (nothing is read back). When the header starts with our packer's magic
// (PayloadHeader::Magic), the count must equal unpacked_size and the CRC-32 the header's
// stored one; a payload without the magic is taken as it decodes.
//
// Throws what UnpackStream throws, and EPayloadError naming the header field
// that the output contradicts: offset 8 (unpacked_size) for a count that
// differs, offset 12 (the CRC-32) for a checksum that differs. The check
// comes after the last write, so the destination then holds all the output:
// the caller must not use it.
namespace payload {

void UnpackVerified(TStream& source, TStream& destination);

}  // namespace payload
