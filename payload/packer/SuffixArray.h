#pragma once
// The suffix array of a byte string: the start offsets of all its suffixes in
// lexicographic order (a proper prefix sorts first). Built by induced sorting
// in time linear in the size; the patch maker searches the base through it.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace payload::packer {

// Needs: data points to size readable bytes, size below 2^31.
// Memory: the 4 bytes per input byte of the result, one bit per input byte
// for the suffix types, and while the reduced problem is sorted, its own.
// Throws std::bad_alloc when memory runs out.
std::vector<std::int32_t> BuildSuffixArray(const std::uint8_t* data, std::size_t size);

}  // namespace payload::packer
