#pragma once
// What a payload holds, found by walking its token stream without expanding
// it: the header fields, the tokens by kind, and whether the stream keeps
// every rule of a well-formed payload.

#include <cstddef>
#include <cstdint>

namespace payload {

struct PayloadInfo {
    std::uint32_t packed_size = 0;
    std::uint32_t unpacked_size = 0;
    bool hasMagic = false;        // header bytes 0-3 are PayloadHeader::Magic
    std::uint32_t storedCrc = 0;  // header bytes 12-15, meaningful with the magic

    std::uint64_t literals = 0;
    std::uint64_t literalRuns = 0;
    std::uint64_t literalRunBytes = 0;
    std::uint64_t shortMatches = 0;
    std::uint64_t mediumMatches = 0;
    std::uint64_t longMatches = 0;
    std::uint64_t matchBytes = 0;
    std::uint64_t flagBytes = 0;  // within packed_size
    // False when the last token is the eighth of its group and the stream
    // ends right after it; true when a closing flag byte follows it.
    bool closingFlagByte = false;
};

// Needs: data points to size bytes, the payload from its first byte (bytes
// after 16 + packed_size are ignored).
// Throws EReadError when size is below 16 + packed_size, EPayloadError
// (naming the payload offset) when a size is 2^31 or more (Size), a token
// needs bytes past packed_size (InputEnded), a match reaches before the start
// of the output (Distance), the last token runs past unpacked_size (Length),
// or bytes are left over after it (TrailingBytes).
PayloadInfo InspectPayload(const std::uint8_t* data, std::size_t size);

}  // namespace payload
