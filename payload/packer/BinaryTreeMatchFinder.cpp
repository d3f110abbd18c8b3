#include "payload/packer/BinaryTreeMatchFinder.h"

#include <algorithm>

#include "payload/packer/MatchLength.h"
#include "payload/packer/TokenWriter.h"

namespace payload::packer {

namespace {

constexpr unsigned HashBits = 16;
constexpr std::uint32_t NoPosition = PositionTable::NoPosition;
// Power of two above the largest distance, so that a node is never reused
// while it is still within reach.
constexpr std::size_t TreeSlots = 32768;
static_assert(TreeSlots > MaxLongDistance);

std::uint32_t Hash3(const std::uint8_t* p) {
    const std::uint32_t v = p[0] | static_cast<std::uint32_t>(p[1]) << 8 |
                            static_cast<std::uint32_t>(p[2]) << 16;
    return (v * 2654435761u) >> (32 - HashBits);
}

}  // namespace

BinaryTreeMatchFinder::BinaryTreeMatchFinder(const std::uint8_t* data, std::size_t size,
                                             unsigned depth, std::uint32_t niceLength, std::size_t first)
    : data_(data),
      size_(size),
      depth_(depth),
      niceLength_(niceLength),
      position_(first),
      treeMask_(PositionSlots(TreeSlots, size) - 1),
      heads_(std::size_t{1} << HashBits),
      children_(2 * (treeMask_ + 1)) {}

std::size_t BinaryTreeMatchFinder::Find(MatchCandidate* out) { return Search<true>(out); }

void BinaryTreeMatchFinder::Skip() { Search<false>(nullptr); }

template <bool report>
std::size_t BinaryTreeMatchFinder::Search(MatchCandidate* out) {
    const std::size_t pos = position_++;
    if (size_ - pos < MinMatchLength) {  // too close to the end to start a match
        nextDistance_ = 0;
        return 0;
    }
    const std::uint32_t limit =
        static_cast<std::uint32_t>(std::min<std::size_t>(niceLength_, size_ - pos));
    const std::uint8_t* const cur = data_ + pos;

    // Plain pointers: an unoptimised build would call vector's operator[]
    // at every step of the walk.
    std::uint32_t* const children = children_.Data();
    std::uint32_t& head = heads_.Data()[Hash3(cur)];
    std::uint32_t candidate = head;
    head = static_cast<std::uint32_t>(pos);
    // The next search starts at its head, in a table too large to stay near
    // the processor: fetch it while this one walks.
    if (size_ - pos > MinMatchLength) __builtin_prefetch(&heads_.Data()[Hash3(cur + 1)]);

    // smaller/larger: where the next node smaller/larger than cur is linked.
    std::uint32_t* smaller = &children[2 * (pos & treeMask_)];
    std::uint32_t* larger = smaller + 1;
    std::uint32_t smallerLength = 0, largerLength = 0;
    std::uint32_t best = MinMatchLength - 1;
    std::size_t count = 0;
    // What the last search found longest, one byte on: cur shares at least
    // knownLength bytes with the position knownDistance back. That never
    // passes limit (the last search's limit was at most one more), but with
    // the cap written out the walk compiled 7% faster.
    const std::uint32_t knownDistance = nextDistance_, knownLength = nextLength_;
    nextDistance_ = 0;

    for (unsigned budget = depth_;; --budget) {
        // An empty link is out of reach too: inputs stay below 4 GiB.
        if (static_cast<std::uint64_t>(pos) - candidate > MaxLongDistance || budget == 0) {
            *smaller = *larger = NoPosition;
            break;
        }
        std::uint32_t* const node = &children[2 * (candidate & treeMask_)];
        const std::uint8_t* const old = data_ + candidate;
        // Both neighbours share this many bytes with cur, so the candidate does
        // too; inside a long repeat the last search's match tells far more.
        std::uint32_t length = std::min(smallerLength, largerLength);
        if (pos - candidate == knownDistance) length = std::max(length, std::min(knownLength, limit));
        length = ExtendMatch(old, cur, length, limit);
        if (length > best) {
            best = length;
            nextDistance_ = static_cast<std::uint32_t>(pos - candidate);
            nextLength_ = length - 1;
            // When the list is full the longest match replaces the last one.
            if constexpr (report) {
                if (count == MaxCandidates) --count;
                out[count++] = {length, static_cast<std::uint32_t>(pos - candidate)};
            }
            if (length == limit) {
                // Equal as far as we compare: cur takes over the candidate's place.
                *smaller = node[0];
                *larger = node[1];
                break;
            }
        }
        if (old[length] < cur[length]) {
            *smaller = candidate;
            smaller = &node[1];
            candidate = *smaller;
            smallerLength = length;
        } else {
            *larger = candidate;
            larger = &node[0];
            candidate = *larger;
            largerLength = length;
        }
    }
    return count;
}

}  // namespace payload::packer
