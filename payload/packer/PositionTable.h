#pragma once
// The match searches' tables of earlier positions (hash heads, chains, the
// last place of each two-byte string), every entry empty to begin with.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace payload::packer {

class PositionTable {
public:
    // An entry that holds no position.
    static constexpr std::uint32_t NoPosition = 0xFFFFFFFFu;

    // Every packing starts with fresh tables of up to 256 KiB each, so filling
    // them is the whole cost of packing a small input: memset does it at
    // memory speed, where an element-wise fill may not (an instrumented build
    // fills a word at a time). All bytes 0xFF make every entry NoPosition.
    explicit PositionTable(std::size_t entries)
        : entries_(std::make_unique_for_overwrite<std::uint32_t[]>(entries)) {
        static_assert(NoPosition == 0xFFFFFFFFu);
        std::memset(entries_.get(), 0xFF, entries * sizeof(std::uint32_t));
    }

    std::uint32_t& operator[](std::size_t index) { return entries_[index]; }
    std::uint32_t operator[](std::size_t index) const { return entries_[index]; }
    // Plain pointer access for the hot loops: an unoptimised build would call
    // operator[] at every step.
    std::uint32_t* Data() { return entries_.get(); }

private:
    std::unique_ptr<std::uint32_t[]> entries_;
};

// The slots of a table indexed by position modulo its size: `slots` (a power
// of two above the largest distance), or for a shorter input the power of two
// that holds all its positions, where the modulo never wraps and so finds the
// same entries.
inline std::size_t PositionSlots(std::size_t slots, std::size_t inputSize) {
    return inputSize >= slots ? slots : std::bit_ceil(inputSize == 0 ? std::size_t{1} : inputSize);
}

}  // namespace payload::packer
