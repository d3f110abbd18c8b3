#pragma once
// Finds, for each position of a buffer in turn, the matches with earlier
// positions within the 16 KiB match distance: for every length it can offer,
// the nearest distance that gives at least that length.
//
// Positions are visited strictly in order, each exactly once, by Find (which
// reports matches) or Skip (which only records the position as history).
// Each position is kept in a binary search tree, one tree per hash of the
// first three bytes, of the strings that start there, ordered by content
// with newer positions nearer the root, so that the search path of a new
// string passes the nearest earlier string sharing each prefix length with
// it.

#include <cstddef>
#include <cstdint>

#include "payload/packer/PositionTable.h"

namespace payload::packer {

struct MatchCandidate {
    std::uint32_t length;
    std::uint32_t distance;
};

class BinaryTreeMatchFinder {
public:
    // The largest number of candidates Find reports for one position; when
    // there are more, the longest takes the place of the last.
    static constexpr std::size_t MaxCandidates = 32;

    // data must outlive the finder. depth bounds the tree nodes visited per
    // position; niceLength is where comparing stops (a match that long is
    // reported with exactly that length, and the caller may extend it).
    // Find and Skip compare equally far: the tree orders strings only as far
    // as it compares them, and the search relies on that order. The first
    // position visited is `first`: the bytes before it are no history.
    BinaryTreeMatchFinder(const std::uint8_t* data, std::size_t size, unsigned depth,
                          std::uint32_t niceLength, std::size_t first = 0);

    // Reports the candidates of the next position into out, by increasing
    // length and distance, lengths of 3 or more only; returns their number.
    std::size_t Find(MatchCandidate* out);
    // Records the next position without reporting its matches.
    void Skip();

private:
    template <bool report>
    std::size_t Search(MatchCandidate* out);

    const std::uint8_t* data_;
    std::size_t size_;
    unsigned depth_;
    std::uint32_t niceLength_;
    std::size_t position_ = 0;
    // The next position shares at least nextLength_ bytes with the one
    // nextDistance_ back (0: nothing known), from this one's longest match.
    std::uint32_t nextDistance_ = 0, nextLength_ = 0;
    // Positions modulo the tree's slots: an input shorter than the tree
    // gets a tree just large enough.
    std::size_t treeMask_;
    PositionTable heads_;
    // Two children per position, indexed by position modulo the tree size.
    PositionTable children_;
};

}  // namespace payload::packer
