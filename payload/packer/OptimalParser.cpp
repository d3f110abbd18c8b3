#include "payload/packer/OptimalParser.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "payload/packer/BinaryTreeMatchFinder.h"
#include "payload/packer/MatchLength.h"
#include "payload/packer/TokenWriter.h"

namespace payload::packer {

namespace {

constexpr std::uint32_t Unreached = std::numeric_limits<std::uint32_t>::max();

// The cheapest known way to reach a node: its cost in bits, and the last
// token's length and, for a match, its distance (0 for literal bytes).
struct Node {
    std::uint32_t cost;
    std::uint16_t length;
    std::uint16_t distance;
};

// The cheapest LiteralRun into node t starts at some node j in [t-40, t-9]
// and costs cost(j) + 8 (t - j) + 9, so it is the minimum of cost(j) - 8 j
// over a sliding window of 32 nodes, kept here as a monotonic queue.
class RunWindow {
public:
    void Clear() { head_ = tail_ = 0; }
    void Add(std::size_t node, std::uint32_t cost) {
        const std::int64_t key = static_cast<std::int64_t>(cost) - 8 * static_cast<std::int64_t>(node);
        while (tail_ != head_ && entries_[(tail_ - 1) % Slots].key >= key) --tail_;
        entries_[tail_++ % Slots] = {node, key};
    }
    // The cheapest run into node t, or false when no run start is in reach.
    bool Best(std::size_t t, std::uint32_t& cost, std::uint32_t& length) {
        while (tail_ != head_ && entries_[head_ % Slots].node + MaxRunLength < t) ++head_;
        if (tail_ == head_) return false;
        const Entry& e = entries_[head_ % Slots];
        cost = static_cast<std::uint32_t>(e.key + 8 * static_cast<std::int64_t>(t) + 9);
        length = static_cast<std::uint32_t>(t - e.node);
        return true;
    }

private:
    struct Entry {
        std::size_t node;
        std::int64_t key;
    };
    static constexpr std::size_t Slots = 64;  // more than the 32 starts in reach
    Entry entries_[Slots]{};
    std::size_t head_ = 0, tail_ = 0;
};

class BlockGraph {
public:
    explicit BlockGraph(std::size_t capacity) : nodes_(capacity + 1) {}

    void Reset(std::size_t last) {
        last_ = last;
        std::fill_n(nodes_.begin(), last + 1, Node{Unreached, 0, 0});
        nodes_[0].cost = 0;
    }
    std::uint32_t Cost(std::size_t node) const { return nodes_[node].cost; }

    // Prefers the earlier offer on a tie for literals, the later one for
    // matches: fewer tokens decode faster at the same size.
    void OfferLiterals(std::size_t to, std::uint32_t length, std::uint32_t total) {
        if (total < nodes_[to].cost) nodes_[to] = {total, static_cast<std::uint16_t>(length), 0};
    }
    void OfferMatch(std::size_t from, std::uint32_t length, std::uint32_t distance,
                    std::uint32_t cost) {
        const std::size_t to = from + length;
        const std::uint32_t total = nodes_[from].cost + cost;
        if (total <= nodes_[to].cost)
            nodes_[to] = {total, static_cast<std::uint16_t>(length), static_cast<std::uint16_t>(distance)};
    }

    // Offers the lengths first..last (none when last < first) at one cost;
    // returns the length after the last one offered.
    std::uint32_t OfferMatches(std::size_t from, std::uint32_t first, std::uint32_t last,
                               std::uint32_t distance, std::uint32_t cost) {
        const std::uint32_t total = nodes_[from].cost + cost;
        Node* const to = &nodes_[from];
        for (std::uint32_t length = first; length <= last; ++length) {
            if (total <= to[length].cost)
                to[length] = {total, static_cast<std::uint16_t>(length), static_cast<std::uint16_t>(distance)};
        }
        return std::max(first, last + 1);
    }

    // Writes the cheapest path from node 0 to the last node; block holds the
    // block's bytes.
    void Emit(const std::uint8_t* block, TokenWriter& writer) {
        path_.clear();
        for (std::size_t node = last_; node != 0; node -= nodes_[node].length)
            path_.push_back(nodes_[node]);
        std::size_t at = 0;
        std::size_t pendingLiterals = 0;
        for (auto it = path_.rbegin(); it != path_.rend(); ++it) {
            if (it->distance == 0) {
                pendingLiterals += it->length;
            } else {
                writer.Literals(block + at - pendingLiterals, pendingLiterals);
                pendingLiterals = 0;
                writer.Match(it->length, it->distance);
            }
            at += it->length;
        }
        writer.Literals(block + at - pendingLiterals, pendingLiterals);
    }

private:
    std::size_t last_ = 0;
    std::vector<Node> nodes_;
    std::vector<Node> path_;
};

}  // namespace

void ParseOptimal(const std::uint8_t* data, std::size_t size, TokenWriter& writer,
                  const OptimalParserOptions& options) {
    BinaryTreeMatchFinder finder(data, size, options.searchDepth, options.niceLength);
    BlockGraph graph(std::min(size, options.blockSize));
    // Most recent position of each two-byte string, for ShortMatches of length 2.
    std::vector<std::uint32_t> lastPair(65536, 0xFFFFFFFFu);
    MatchCandidate candidates[BinaryTreeMatchFinder::MaxCandidates];
    RunWindow runs;

    for (std::size_t start = 0; start < size;) {
        const std::size_t nodes = std::min(size - start, options.blockSize);
        graph.Reset(nodes);
        runs.Clear();
        std::size_t skipTo = 0;  // nodes before it lie inside a match taken whole
        for (std::size_t node = 0;; ++node) {
            // Every node before this one is final, so after the run offer
            // this one is too.
            if (node >= MinRunLength) {
                const std::size_t runStart = node - MinRunLength;
                if (graph.Cost(runStart) != Unreached) runs.Add(runStart, graph.Cost(runStart));
                std::uint32_t runCost, runLength;
                if (runs.Best(node, runCost, runLength)) graph.OfferLiterals(node, runLength, runCost);
            }
            if (node == nodes) break;

            const std::size_t pos = start + node;
            const std::size_t left = nodes - node;  // bytes until the block ends
            if (size - pos >= 2) {
                std::uint32_t& last = lastPair[data[pos] | data[pos + 1] << 8];
                const std::uint32_t previous = last;
                last = static_cast<std::uint32_t>(pos);
                if (node >= skipTo && previous != 0xFFFFFFFFu && left >= 2 &&
                    pos - previous <= MaxShortDistance)
                    graph.OfferMatch(node, 2, static_cast<std::uint32_t>(pos - previous),
                                     ShortMatchCost);
            }
            if (node < skipTo) {
                finder.Skip();
                continue;
            }

            graph.OfferLiterals(node + 1, 1, graph.Cost(node) + LiteralCost);

            const std::size_t found = finder.Find(candidates);
            if (found == 0) continue;

            const MatchCandidate longest = candidates[found - 1];
            if (longest.length >= options.niceLength) {
                const auto reach = static_cast<std::uint32_t>(
                    std::min<std::size_t>({MaxMatchLength, size - pos, left}));
                const std::uint8_t* from = data + pos - longest.distance;
                const std::uint32_t full =
                    ExtendMatch(from, data + pos, std::min(longest.length, reach), reach);
                const std::uint32_t length = LargestTokenLength(full, longest.distance);
                if (length >= options.niceLength) {
                    graph.OfferMatch(node, length, longest.distance, LongMatchCost);
                    skipTo = node + length;
                    continue;
                }
            }

            // Lengths above 256 are only 1024 and 4096, which the nice-length
            // path above offers.
            std::uint32_t length = MinMatchLength;
            for (std::size_t k = 0; k < found; ++k) {
                const std::uint32_t distance = candidates[k].distance;
                const auto top = static_cast<std::uint32_t>(
                    std::min<std::size_t>({candidates[k].length, left, MaxPlainLongLength + 1}));
                // Lengths in classes of equal cost, cheapest first.
                if (distance <= MaxShortDistance)
                    length = graph.OfferMatches(node, length, std::min(top, MaxShortLength), distance,
                                                ShortMatchCost);
                if (distance <= MaxMediumDistance)
                    length = graph.OfferMatches(node, length, std::min(top, MaxMediumLength), distance,
                                                MediumMatchCost);
                length = graph.OfferMatches(node, length, top, distance, LongMatchCost);
            }
        }
        graph.Emit(data + start, writer);
        start += nodes;
        if (options.progress) options.progress(start);
    }
}

}  // namespace payload::packer
