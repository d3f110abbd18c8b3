#pragma once
// One block of the best levels' parse as a graph: what the match search
// offered at each node, and the cheapest path through those offers under a
// charge per coded token. The optimal parser fills and solves it; it has a
// header of its own so that tests can solve graphs of their own making.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "payload/PayloadFormat.h"
#include "payload/packer/TokenWriter.h"

namespace payload::packer {

constexpr std::uint32_t Unreached = std::numeric_limits<std::uint32_t>::max();

// The cheapest known way to reach a node: its cost in bits, and the last
// token's length and, for a match, its distance (0 for literal bytes).
struct Node {
    std::uint32_t cost;
    std::uint16_t length;
    std::uint16_t distance;
};

// A token of a block's chosen path: its length, and for a match its distance
// (0 for literal bytes, which the writer regroups).
struct Step {
    std::uint16_t length;
    std::uint16_t distance;
};

// The cheapest LiteralRun into node t starts at some node j in [t-40, t-9]
// and costs cost(j) + 8 (t - j) + 9, so it is the minimum of cost(j) - 8 j
// over a sliding window of 32 nodes, the latest j on a tie (the shorter
// run). The window's minimum comes from two running minima over aligned
// stretches of 32 nodes (van Herk and Gil-Werman): from the window's start
// to the end of its stretch, and from the start of the next stretch to the
// window's end. That costs a few operations per node and no branch on the
// costs, where a monotonic queue branched on every comparison.
class RunWindow {
public:
    // Nodes must be added in order, from 0, each once; Best asks for the run
    // into the node MinRunLength after the last one added.
    void Add(std::size_t node, std::uint32_t cost) {
        const std::size_t at = node % Slots;
        // The high word the run's key, the low word the node inverted, so
        // that the smaller of two equal keys is the later node's.
        const std::int64_t key =
            cost == Unreached ? Never
                              : (static_cast<std::int64_t>(cost) - 8 * static_cast<std::int64_t>(node)) * Low +
                                    (Low - 1 - static_cast<std::int64_t>(node));
        keys_[at] = key;
        fromStart_ = node % Width == 0 ? key : std::min(fromStart_, key);
        if (node % Width == Width - 1) {
            // The stretch is complete: its minima from each node to its end.
            std::int64_t least = Never;
            for (std::size_t k = 0; k < Width; ++k) {
                least = std::min(least, keys_[at - k]);
                toEnd_[at - k] = least;
            }
        }
    }
    // The cheapest run into node t (t >= MinRunLength), or false when no
    // run start in reach was reached.
    bool Best(std::size_t t, std::uint32_t& cost, std::uint32_t& length) const {
        std::int64_t key = fromStart_;
        if (t >= MaxRunLength) key = std::min(key, toEnd_[(t - MaxRunLength) % Slots]);
        if (key == Never) return false;
        const std::int64_t runKey = key >> 32;  // rounds down, as the key was built
        const auto node = static_cast<std::size_t>(Low - 1 - (key & (Low - 1)));
        cost = static_cast<std::uint32_t>(runKey + 8 * static_cast<std::int64_t>(t) + 9);
        length = static_cast<std::uint32_t>(t - node);
        return true;
    }

private:
    static constexpr std::size_t Width = MaxRunLength - MinRunLength + 1;  // the 32 starts in reach
    static_assert(Width == 32);
    static constexpr std::size_t Slots = 2 * Width;  // the window's two stretches
    // A block's nodes fit the low word of a key.
    static constexpr std::int64_t Low = std::int64_t{1} << 32;
    static constexpr std::int64_t Never = std::numeric_limits<std::int64_t>::max();
    std::int64_t keys_[Slots]{};
    std::int64_t toEnd_[Slots]{};
    // The least key from the start of the last node's stretch to it.
    std::int64_t fromStart_ = Never;
};

// What the match search found at each node of a block, kept so that the
// block's shortest path can be solved again under another charge per coded
// token without searching again.
class BlockOffers {
public:
    enum class NodeKind : std::uint8_t {
        Open,     // a Literal and the node's match candidates
        Covered,  // inside a match taken whole: no edge starts here
        Whole,    // a match so long it is taken whole: its one candidate
    };
    struct Candidate {
        std::uint16_t top;  // the longest length offered (capped at the block's end)
        std::uint16_t distance;
    };
    // A node's reach at a token cost: the match lengths it offers at that
    // cost or less include every one from its least (2 with a ShortMatch
    // pair, 3 without) up to the reach, which is 2 when they include none
    // beyond the pair. When the reaches are whole, they are all there is to
    // the candidates' lengths: those up to the ShortMatch reach cost a
    // ShortMatch, the rest up to the MediumMatch reach a MediumMatch, the
    // rest up to the LongMatch reach a LongMatch, and none are longer.
    struct NodeOffer {
        std::uint32_t end;          // candidates_[previous end, end) are this node's
        std::uint8_t pairDistance;  // a ShortMatch of length 2 from this far, or 0
        NodeKind kind : 2;
        std::uint8_t shortReach : 3;
        bool whole : 1;
        std::uint8_t mediumReach;
        std::uint8_t longReach;  // at most 255, and then not whole
    };
    static_assert(sizeof(NodeOffer) == 8);

    // The node after the last one is a sentinel that offers nothing.
    void Reset(std::size_t nodes) {
        offers_.resize(nodes + 1);
        candidates_.clear();
        Set(nodes, NodeKind::Covered, 0);
    }
    void Set(std::size_t node, NodeKind kind, std::uint32_t pairDistance) {
        NodeOffer& offer = offers_[node];
        offer.end = static_cast<std::uint32_t>(candidates_.size());
        offer.pairDistance = static_cast<std::uint8_t>(pairDistance);
        offer.kind = kind;
        offer.shortReach = NoReach;
        offer.mediumReach = NoReach;
        offer.longReach = NoReach;
        offer.whole = false;
    }
    void Add(std::uint32_t top, std::uint32_t distance) {
        candidates_.push_back({static_cast<std::uint16_t>(top), static_cast<std::uint16_t>(distance)});
    }
    // Closes the node's list of candidates.
    void Close(std::size_t node) {
        NodeOffer& offer = offers_[node];
        const Candidate* c = Begin(node);
        offer.end = static_cast<std::uint32_t>(candidates_.size());
        if (offer.kind != NodeKind::Open) return;
        // Each length goes at the cheapest token of the first candidate that
        // reaches it: a ShortMatch's up to its longest, then a MediumMatch's,
        // then a LongMatch's.
        std::uint32_t length = MinMatchLength;  // the next length to offer
        std::uint32_t shortReach = NoReach, mediumReach = NoReach, longReach = NoReach;
        bool whole = true;  // no length at a ShortMatch's or MediumMatch's cost lies past its reach
        for (; c != End(node); ++c) {
            const std::uint32_t top = c->top;
            if (top < length) continue;
            if (c->distance <= MaxShortDistance && length <= MaxShortLength) {
                if (shortReach + 1 == length) shortReach = std::min(top, MaxShortLength);
                else whole = false;
            }
            if (c->distance <= MaxMediumDistance && length <= MaxMediumLength) {
                if (mediumReach + 1 == length) mediumReach = std::min(top, MaxMediumLength);
                else whole = false;
            }
            longReach = top;
            length = top + 1;
        }
        offer.shortReach = static_cast<std::uint8_t>(shortReach);
        offer.mediumReach = static_cast<std::uint8_t>(mediumReach);
        offer.longReach = static_cast<std::uint8_t>(std::min<std::uint32_t>(longReach, 255));
        offer.whole = whole && longReach <= 255;
    }

    std::size_t Nodes() const { return offers_.size() - 1; }
    const NodeOffer& At(std::size_t node) const { return offers_[node]; }
    const Candidate* Begin(std::size_t node) const {
        return candidates_.data() + (node == 0 ? 0 : offers_[node - 1].end);
    }
    const Candidate* End(std::size_t node) const { return candidates_.data() + offers_[node].end; }

private:
    static constexpr std::uint8_t NoReach = 2;
    std::vector<NodeOffer> offers_;
    std::vector<Candidate> candidates_;
};

class BlockGraph {
public:
    explicit BlockGraph(std::size_t capacity) : nodes_(capacity + 1) {}

    // The cheapest path through the block's offers with `charge` extra bits
    // per coded token; returns its size in bits, the charges left out.
    std::uint64_t Solve(const BlockOffers& offers, std::uint32_t charge) {
        last_ = offers.Nodes();
        std::fill_n(nodes_.begin(), last_ + 1, Node{Unreached, 0, 0});
        nodes_[0].cost = 0;
        const std::uint32_t shortCost = ShortMatchCost + charge;
        const std::uint32_t mediumCost = MediumMatchCost + charge;
        const std::uint32_t longCost = LongMatchCost + charge;
        for (std::size_t node = 0; node != last_; ++node) {
            // Every edge into this node has been offered: its cost is final.
            const std::uint32_t cost = nodes_[node].cost;
            const BlockOffers::NodeOffer& offer = offers.At(node);
            if (offer.pairDistance != 0) OfferMatch(node, 2, offer.pairDistance, shortCost);
            if (offer.kind != BlockOffers::NodeKind::Covered) OfferLiterals(node + 1, 1, cost + LiteralCost);
            // The run into the next node, whose starts are all final, is its
            // last edge.
            if (node + 1 >= MinRunLength) {
                const std::size_t runStart = node + 1 - MinRunLength;
                runs_.Add(runStart, nodes_[runStart].cost);
                std::uint32_t runCost, runLength;
                if (runs_.Best(node + 1, runCost, runLength)) OfferLiterals(node + 1, runLength, runCost + charge);
            }
            if (offer.kind == BlockOffers::NodeKind::Covered) continue;
            if (offer.kind == BlockOffers::NodeKind::Whole) {
                const BlockOffers::Candidate& whole = *offers.Begin(node);
                OfferMatch(node, whole.top, whole.distance, longCost);
                continue;
            }

            // The lengths this node need not offer at each cost: those the
            // next node offers one shorter, into the same node, at a total no
            // larger. That later offer wins a tie, so it either replaces this
            // one's or finds its node already cheaper than both, and the node
            // ends as it would have. The next node is not Covered (this one is
            // Open), and its cost is final now: its edges in are the Literal
            // and the run just offered, and the matches from the nodes before.
            const BlockOffers::NodeOffer& next = offers.At(node + 1);
            const auto delta = static_cast<std::int64_t>(cost) - nodes_[node + 1].cost;
            const auto skipLast = [&](std::uint32_t tokenCost) -> std::uint32_t {
                const std::int64_t within = tokenCost + delta;
                const std::uint32_t reach = within >= LongMatchCost     ? next.longReach
                                            : within >= MediumMatchCost ? next.mediumReach
                                            : within >= ShortMatchCost  ? next.shortReach
                                                                        : 0;
                return reach + 1;
            };
            const std::uint32_t skipFirst = next.pairDistance != 0 ? MinMatchLength : MinMatchLength + 1;
            const std::uint32_t skipShort = skipLast(ShortMatchCost);
            const std::uint32_t skipMedium = skipLast(MediumMatchCost);
            const std::uint32_t skipLong = skipLast(LongMatchCost);

            // Nothing is left when every length this node offers is skipped.
            if (offer.whole && skipFirst == MinMatchLength && offer.shortReach <= skipShort &&
                offer.mediumReach <= skipMedium && offer.longReach <= skipLong)
                continue;

            // Lengths above 256 are only 1024 and 4096, which the nice-length
            // path offers whole.
            std::uint32_t length = MinMatchLength;
            for (const auto* c = offers.Begin(node); c != offers.End(node); ++c) {
                const std::uint32_t distance = c->distance;
                const std::uint32_t top = c->top;
                // Lengths in classes of equal cost, cheapest first.
                if (distance <= MaxShortDistance)
                    length = OfferMatches(node, length, std::min(top, MaxShortLength), distance, shortCost,
                                          skipFirst, skipShort);
                if (distance <= MaxMediumDistance)
                    length = OfferMatches(node, length, std::min(top, MaxMediumLength), distance, mediumCost,
                                          skipFirst, skipMedium);
                length = OfferMatches(node, length, top, distance, longCost, skipFirst, skipLong);
            }
        }
        std::uint64_t coded = 0;
        for (std::size_t node = last_; node != 0; node -= nodes_[node].length)
            if (nodes_[node].distance != 0 || nodes_[node].length >= MinRunLength) ++coded;
        return nodes_[last_].cost - coded * charge;
    }

    // The path the last Solve found, first token first.
    void TakePath(std::vector<Step>& path) const {
        path.clear();
        for (std::size_t node = last_; node != 0; node -= nodes_[node].length)
            path.push_back({nodes_[node].length, nodes_[node].distance});
        std::reverse(path.begin(), path.end());
    }

private:
    // Prefers the earlier offer on a tie for literals, the later one for
    // matches: fewer tokens decode faster at the same size.
    void OfferLiterals(std::size_t to, std::uint32_t length, std::uint32_t total) {
        if (total < nodes_[to].cost) nodes_[to] = {total, static_cast<std::uint16_t>(length), 0};
    }
    void OfferMatch(std::size_t from, std::uint32_t length, std::uint32_t distance, std::uint32_t cost) {
        const std::size_t to = from + length;
        const std::uint32_t total = nodes_[from].cost + cost;
        if (total <= nodes_[to].cost)
            nodes_[to] = {total, static_cast<std::uint16_t>(length), static_cast<std::uint16_t>(distance)};
    }

    // Offers the lengths first..last (none when last < first) at one cost,
    // less those in skipFirst..skipLast (none when skipLast < skipFirst);
    // returns the length after the last one.
    std::uint32_t OfferMatches(std::size_t from, std::uint32_t first, std::uint32_t last, std::uint32_t distance,
                               std::uint32_t cost, std::uint32_t skipFirst, std::uint32_t skipLast) {
        const std::uint32_t total = nodes_[from].cost + cost;
        Node* const to = &nodes_[from];
        const auto offer = [&](std::uint32_t length) {
            if (total <= to[length].cost)
                to[length] = {total, static_cast<std::uint16_t>(length), static_cast<std::uint16_t>(distance)};
        };
        const std::uint32_t below = std::min(last, skipFirst - 1);
        for (std::uint32_t length = first; length <= below; ++length) offer(length);
        for (std::uint32_t length = std::max(first, skipLast + 1); length <= last; ++length) offer(length);
        return std::max(first, last + 1);
    }

    std::size_t last_ = 0;
    std::vector<Node> nodes_;
    RunWindow runs_;
};

}  // namespace payload::packer
