#pragma once
// paypack's words for what is wrong with a payload. The payload library
// raises a kind and an offset, with a message for the player in Japanese;
// these say in English what was found and where, each in one place for every
// command.

#include <cstdint>
#include <string>

#include "payload/PayloadError.h"
#include "payload/VerifiedUnpack.h"

namespace paypack {

// "1 byte", "N bytes".
std::string ByteCount(std::uint64_t n);

// "0x1234abcd".
std::string Hex32(std::uint32_t v);

// "damaged payload at offset N: ...", from e's kind and offset; seen gives
// the header's fields and the count and CRC-32 of the output where the
// reason names them.
std::string DamageReason(const EPayloadError& e, const payload::UnpackedOutput& seen);

// "truncated payload: its header announces N bytes of token stream, M
// follow".
std::string TruncatedReason(std::uint64_t packedSize, std::uint64_t follow);

// "out of memory for a token stream of N bytes".
std::string OutOfMemoryReason(std::uint64_t packedSize);

}  // namespace paypack
