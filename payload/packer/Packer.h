#pragma once
// The packer: turns bytes into a payload that the updater's decoder expands
// back to exactly those bytes.
//
// Every payload it writes is well formed: packed_size is the exact length of
// the token stream, no match reaches before the start of the output, and the
// last token ends exactly at unpacked_size. The closing flag byte is left out
// when the last token is the eighth of its group.
//
// The header carries PayloadHeader::Magic and the CRC-32 (Crc32.h) of the
// unpacked bytes. The updater ignores both; paypack checks them.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace payload::packer {

enum class PackLevel {
    Fast,      // greedy with one step of lazy evaluation over hash chains
    Best,      // the smallest parse, traded for decoding speed within BestSizeBudget
    Smallest,  // shortest path over the exact token costs
};

// How much larger than Smallest's parse Best lets a block become. Best
// charges each coded token as many extra bits as keep it within that: coded
// tokens cost the decoder far more than Literals, and on code the budget
// buys about a tenth more decoding speed.
constexpr double BestSizeBudget = 0.005;

// Needs: data points to size readable bytes (data may be null when size is 0).
// Returns the whole payload, 16-byte header included.
// Throws Exception when size is 2^31 or more (checked before data is read),
// std::bad_alloc when memory runs out.
std::vector<std::uint8_t> PackPayload(const std::uint8_t* data, std::size_t size,
                                      PackLevel level = PackLevel::Best);

// The same, calling progress after each stretch of input (about a MiB) with
// the number of input bytes packed so far, always on the calling thread.
// Best and Smallest pack on up to `threads` threads (0 counts as 1), each
// holding about 33 MiB; the payload is the same for every thread count. Fast
// packs on the calling thread alone.
using PackProgress = std::function<void(std::size_t packed)>;
std::vector<std::uint8_t> PackPayload(const std::uint8_t* data, std::size_t size, PackLevel level,
                                      const PackProgress& progress, unsigned threads = 1);

}  // namespace payload::packer
