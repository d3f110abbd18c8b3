#pragma once
// The packed payload format and its streaming decoder.
//
// A payload is a 16-byte PayloadHeader followed by packed_size bytes of token
// stream, which expands to unpacked_size bytes (see PayloadFormat.h for the
// token layout). The decoder holds the whole token stream in memory and emits
// its output through a fixed window, so its memory does not depend on the
// output size.

#include <cstddef>
#include <cstdint>

#include "payload/PayloadHeader.h"

class TStream;

// Extra bytes allocated after the token stream: the closing flag-byte load of
// a stream that ends with the eighth token of a group lands here.
constexpr std::int32_t InputSlack = 256;

// The output window is three slots of PAYLOAD_WINDOW_SLOT_BYTES (1 MiB unless
// the build sets it; see UnpackStream.cpp). Set it for a whole build, never
// for one file: the decoder, the reference decoder and their tests must agree.
#ifndef PAYLOAD_WINDOW_SLOT_BYTES
#define PAYLOAD_WINDOW_SLOT_BYTES 0x100000
#endif
constexpr std::int32_t FlushChunk = PAYLOAD_WINDOW_SLOT_BYTES;  // 1 MiB
constexpr std::int32_t FlushThreshold = 2 * FlushChunk;        // 2 MiB
constexpr std::int32_t OutputWindowSize = 3 * FlushChunk;      // 3 MiB

// What UnpackStream allocates for a token stream of packedSize bytes.
constexpr std::uint64_t UnpackStreamMemory(std::uint32_t packedSize) noexcept {
    return std::uint64_t{packedSize} + InputSlack + OutputWindowSize;
}

// Builds with different slots are different decoders, so each keeps its
// entry points in an inline namespace named after its slot size
// (window_slot_0x100000 as shipped): a caller, decoder or oracle of one build
// linked with another's fails to link instead of decoding with a window that
// its caller does not expect. PAYLOAD_WINDOW_SLOT_BYTES must therefore be a
// plain integer literal.
#define PAYLOAD_WINDOW_JOIN_(a, b) a##b
#define PAYLOAD_WINDOW_JOIN(a, b) PAYLOAD_WINDOW_JOIN_(a, b)
#define PAYLOAD_WINDOW_VARIANT PAYLOAD_WINDOW_JOIN(window_slot_, PAYLOAD_WINDOW_SLOT_BYTES)

// Decodes one payload from source and writes the unpacked bytes to
// destination.
//
// Reads: exactly two ReadBuffer calls, the 16 header bytes and then
// packed_size bytes. Writes: one WriteBuffer of FlushChunk bytes whenever the
// window holds FlushThreshold bytes or more, then one final write of the rest
// (none when it is empty). Memory: exactly two allocations, packed_size +
// InputSlack and OutputWindowSize bytes.
//
// Decoding stops at the first token boundary at which unpacked_size bytes or
// more have been produced; a last token that runs past it is written whole.
//
// Throws EReadError when the source is too short (before allocating anything
// when the source can tell its size), EWriteError when the destination fails,
// std::bad_alloc when memory runs out, and EPayloadError for a payload that
// breaks the format's rules: a header size of 2^31 or more (found before
// anything is allocated; the error names the field's offset, 4 or 8), a token
// or flag byte that needs input past packed_size (the closing flag byte may
// lie just past it), a distance reaching before the start of the output, or a
// last token that would carry the output to 2^31 bytes (these name the
// token's offset in the payload, header included). Whatever was written
// before an error stays written; both buffers are released either way.
inline namespace PAYLOAD_WINDOW_VARIANT {
void UnpackStream(TStream& source, TStream& destination);
}

namespace payload {

// Told how much of a payload in memory the decoder is done with.
class InputRelease {
public:
    // The decoder reads no byte before offset `consumed` of the payload (its
    // header included) again. Called after each flush write, with offsets
    // that only grow.
    virtual void Release(std::size_t consumed) = 0;

protected:
    ~InputRelease() = default;
};

inline namespace PAYLOAD_WINDOW_VARIANT {

// Decodes one payload that lies whole in memory, its header at `payload`,
// where it lies: for a payload too large to copy, such as a mapped file.
//
// Reads no byte outside [payload, payload + size) and copies none of the
// token stream. Writes, errors and their offsets: as UnpackStream's, for a
// source holding those `size` bytes (EReadError when they are fewer than 16,
// or than the header and packed_size after it). Memory: one allocation,
// OutputWindowSize bytes, released either way. release, when given, hears
// after each flush which bytes the decoder is done with (InputRelease).
void UnpackMemory(const std::uint8_t* payload, std::size_t size, TStream& destination,
                  InputRelease* release = nullptr);

}  // namespace PAYLOAD_WINDOW_VARIANT
}  // namespace payload
