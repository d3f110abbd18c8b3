#include "payload/packer/OptimalParser.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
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
    // Nodes must be added in order, from 0, each once, before Best asks for
    // the run into the node MinRunLength after it.
    void Add(std::size_t node, std::uint32_t cost) {
        const std::size_t at = node % Slots;
        // The high word the run's key, the low word the node inverted, so
        // that the smaller of two equal keys is the later node's.
        const std::int64_t key =
            cost == Unreached ? Never
                              : (static_cast<std::int64_t>(cost) - 8 * static_cast<std::int64_t>(node)) * Low +
                                    (Low - 1 - static_cast<std::int64_t>(node));
        keys_[at] = key;
        fromStart_[at] = node % Width == 0 ? key : std::min(fromStart_[(node - 1) % Slots], key);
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
        std::int64_t key = fromStart_[(t - MinRunLength) % Slots];
        if (t >= MaxRunLength && (t - MaxRunLength) % Width != 0)
            key = std::min(key, toEnd_[(t - MaxRunLength) % Slots]);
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
    std::int64_t fromStart_[Slots]{};
    std::int64_t toEnd_[Slots]{};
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

// Records what the match search finds for the block's nodes, with the same
// edges as the graph offers: the caps at the block's end and the 256 plain
// lengths applied, and the positions inside a match taken whole skipped.
void SearchBlock(const std::uint8_t* data, std::size_t size, std::size_t start, std::size_t nodes,
                 BinaryTreeMatchFinder& finder, const OptimalParserOptions& options, BlockOffers& offers) {
    MatchCandidate candidates[BinaryTreeMatchFinder::MaxCandidates];
    offers.Reset(nodes);
    std::size_t skipTo = 0;  // nodes before it lie inside a match taken whole
    for (std::size_t node = 0; node < nodes; ++node) {
        const std::size_t pos = start + node;
        const std::size_t left = nodes - node;  // bytes until the block ends
        const std::uint32_t pairDistance =
            node >= skipTo && left >= 2 ? NearestPair(data + pos, pos, MaxShortDistance) : 0;
        if (node < skipTo) {
            finder.Skip();
            offers.Set(node, BlockOffers::NodeKind::Covered, pairDistance);
            continue;
        }

        const std::size_t found = finder.Find(candidates);
        if (found != 0) {
            const MatchCandidate longest = candidates[found - 1];
            if (longest.length >= options.niceLength) {
                const auto reach =
                    static_cast<std::uint32_t>(std::min<std::size_t>({MaxMatchLength, size - pos, left}));
                const std::uint8_t* from = data + pos - longest.distance;
                const std::uint32_t full = ExtendMatch(from, data + pos, std::min(longest.length, reach), reach);
                const std::uint32_t length = LargestTokenLength(full, longest.distance);
                if (length >= options.niceLength) {
                    offers.Set(node, BlockOffers::NodeKind::Whole, pairDistance);
                    offers.Add(length, longest.distance);
                    offers.Close(node);
                    skipTo = node + length;
                    continue;
                }
            }
        }
        offers.Set(node, BlockOffers::NodeKind::Open, pairDistance);
        for (std::size_t k = 0; k < found; ++k)
            offers.Add(static_cast<std::uint32_t>(
                           std::min<std::size_t>({candidates[k].length, left, MaxPlainLongLength + 1})),
                       candidates[k].distance);
        offers.Close(node);
    }
}

// Writes a block's path; block holds the block's bytes.
void EmitPath(const std::uint8_t* block, const std::vector<Step>& path, TokenWriter& writer) {
    std::size_t at = 0;
    std::size_t pendingLiterals = 0;
    for (const Step& step : path) {
        if (step.distance == 0) {
            pendingLiterals += step.length;
        } else {
            writer.Literals(block + at - pendingLiterals, pendingLiterals);
            pendingLiterals = 0;
            writer.Match(step.length, step.distance);
        }
        at += step.length;
    }
    writer.Literals(block + at - pendingLiterals, pendingLiterals);
}

// Everything one block's parse needs, reused from block to block; each
// worker thread has its own.
class BlockParser {
public:
    BlockParser(const std::uint8_t* data, std::size_t size, const OptimalParserOptions& options)
        : data_(data), size_(size), options_(options), graph_(std::min(size, options.blockSize)) {}

    // The chosen path of the `nodes` bytes at `start`. The match search starts
    // afresh, fed only the history in reach of the block, so that the path
    // depends on the block's place and the input alone, never on which
    // blocks this parser saw before. A block right after this parser's last
    // one goes on with that block's search instead, which finds the same: a
    // search fed everything before the block sees in it what one fed only
    // the history in reach sees (the tree keeps newer positions above older
    // ones, and a walk stops at the first one out of reach), and the feed
    // costs a search of 16 KiB.
    void Parse(std::size_t start, std::size_t nodes, std::vector<Step>& path) {
        if (!finder_ || start != searchEnd_) {
            const std::size_t first = start - std::min<std::size_t>(start, HistoryBytes);
            finder_.emplace(data_, size_, options_.searchDepth, options_.niceLength, first);
            for (std::size_t pos = first; pos < start; ++pos) finder_->Skip();
        }
        SearchBlock(data_, size_, start, nodes, *finder_, options_, offers_);
        searchEnd_ = start + nodes;
        if (options_.sizeBudget <= 0) {
            graph_.Solve(offers_, options_.codedTokenCharge);
            graph_.TakePath(path);
            return;
        }
        // The largest charge whose path stays within the budget of the
        // block's smallest. A larger charge never makes a path larger in
        // coded tokens or smaller in bits: each path is the exact cheapest
        // for its charge, so with charges c < d, size(c) + c tokens(c) <=
        // size(d) + c tokens(d) and size(d) + d tokens(d) <= size(c) +
        // d tokens(c), whence tokens(d) <= tokens(c) and size(c) <= size(d).
        // Which charges pass is therefore a prefix of 0..max, and any search
        // finds the same largest one: where it starts changes only how many
        // solves it takes, never the stream. It starts at the charge this
        // parser chose for its last block, as neighbouring blocks tend to
        // end alike (at the largest for a block that hardly packs at all),
        // and gallops away from it by 1, 1, 2, 4, ... until the answer is
        // bracketed, then halves the bracket.
        const std::uint64_t smallest = graph_.Solve(offers_, 0);
        graph_.TakePath(path);
        const auto limit = smallest + static_cast<std::uint64_t>(static_cast<double>(smallest) * options_.sizeBudget);
        // Keeps the path of each charge within budget: the search only ever
        // passes a larger one after it.
        const auto within = [&](std::uint32_t charge) {
            if (graph_.Solve(offers_, charge) > limit) return false;
            graph_.TakePath(path);
            return true;
        };
        // Every charge up to low is within the budget, every one above high beyond it.
        std::uint32_t low = 0, high = options_.maxCodedTokenCharge;
        const std::uint32_t seed =
            std::min(smallest >= IncompressibleBits * offers_.Nodes() ? high : lastCharge_, high);
        const auto step = [](unsigned probe) { return probe < 2 ? 1u : 1u << (probe - 1); };
        if (seed != 0 && within(seed)) {
            low = seed;
            for (unsigned probe = 0; low < high; ++probe) {
                const std::uint32_t charge = low + std::min(step(probe), high - low);
                if (!within(charge)) {
                    high = charge - 1;
                    break;
                }
                low = charge;
            }
        } else if (seed != 0) {
            high = seed - 1;
            for (unsigned probe = 0; low < high; ++probe) {
                const std::uint32_t charge = high + 1 - std::min(step(probe), high - low);
                if (within(charge)) {
                    low = charge;
                    break;
                }
                high = charge - 1;
            }
        }
        while (low < high) {
            const std::uint32_t mid = (low + high + 1) / 2;
            if (within(mid)) low = mid;
            else high = mid - 1;
        }
        lastCharge_ = low;
    }

private:
    // Every position a block's search can reach lies this close before it.
    static constexpr std::size_t HistoryBytes = MaxLongDistance;
    // Where the search for the first block's charge starts: the charge most
    // blocks of code end at.
    static constexpr std::uint32_t FirstCharge = 6;
    // Bits per byte of a block that packs so little that its few coded
    // tokens are worth nearly any charge.
    static constexpr std::uint64_t IncompressibleBits = 7;

    const std::uint8_t* data_;
    std::size_t size_;
    const OptimalParserOptions& options_;
    // The match search after the block that ended at searchEnd_.
    std::optional<BinaryTreeMatchFinder> finder_;
    std::size_t searchEnd_ = 0;
    BlockOffers offers_;
    BlockGraph graph_;
    std::uint32_t lastCharge_ = FirstCharge;
};

// Hands out the blocks to the worker threads in order and their paths back
// to the writer in the same order. A worker takes a block only while it is
// fewer than the queue's slots ahead of the block being written, so the
// paths waiting to be written stay bounded however far the workers run
// ahead of a slow block.
class BlockQueue {
public:
    BlockQueue(std::size_t blocks, std::size_t slots) : blocks_(blocks), slots_(slots) {}

    // For a worker: the next block to parse, or false when there is none
    // left or the parse stopped.
    bool Take(std::size_t& block) {
        std::unique_lock lock(mutex_);
        freed_.wait(lock, [&] { return stopped_ || next_ == blocks_ || next_ < written_ + slots_.size(); });
        if (stopped_ || next_ == blocks_) return false;
        block = next_++;
        return true;
    }
    // The path of a block that Take gave out, until Release: only the worker
    // that took the block touches it before Done, only the writer after.
    std::vector<Step>& PathOf(std::size_t block) { return slots_[block % slots_.size()].path; }
    void Done(std::size_t block) {
        {
            const std::lock_guard lock(mutex_);
            slots_[block % slots_.size()].done = true;
        }
        parsed_.notify_all();
    }
    // For a worker: stops every other worker and hands `failure` to the writer.
    void Fail(std::exception_ptr failure) {
        {
            const std::lock_guard lock(mutex_);
            if (!failure_) failure_ = std::move(failure);
            stopped_ = true;
        }
        parsed_.notify_all();
        freed_.notify_all();
    }
    void Stop() {
        {
            const std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        freed_.notify_all();
    }

    // For the writer: waits until the block is parsed; rethrows what a worker
    // failed with.
    void WaitFor(std::size_t block) {
        std::unique_lock lock(mutex_);
        Slot& slot = slots_[block % slots_.size()];
        parsed_.wait(lock, [&] { return failure_ || slot.done; });
        if (failure_) std::rethrow_exception(failure_);
    }
    // For the writer: the block is written and its slot free for another.
    void Release(std::size_t block) {
        {
            const std::lock_guard lock(mutex_);
            slots_[block % slots_.size()].done = false;
            ++written_;
        }
        freed_.notify_all();
    }

private:
    struct Slot {
        std::vector<Step> path;
        bool done = false;
    };
    std::mutex mutex_;
    std::condition_variable parsed_, freed_;
    const std::size_t blocks_;
    std::size_t next_ = 0, written_ = 0;
    bool stopped_ = false;
    std::exception_ptr failure_;
    std::vector<Slot> slots_;
};

}  // namespace

void ParseOptimal(const std::uint8_t* data, std::size_t size, TokenWriter& writer,
                  const OptimalParserOptions& options) {
    const std::size_t blockSize = std::max<std::size_t>(options.blockSize, 1);
    const std::size_t blocks = size / blockSize + (size % blockSize != 0);
    const auto write = [&](std::size_t block, const std::vector<Step>& path) {
        const std::size_t start = block * blockSize;
        EmitPath(data + start, path, writer);
        if (options.progress) options.progress(std::min(size, start + blockSize));
    };
    const auto parse = [&](BlockParser& parser, std::size_t block, std::vector<Step>& path) {
        const std::size_t start = block * blockSize;
        parser.Parse(start, std::min(size - start, blockSize), path);
    };

    const std::size_t threads = std::min<std::size_t>(std::max(options.threads, 1u), blocks);
    if (threads <= 1) {
        BlockParser parser(data, size, options);
        std::vector<Step> path;
        for (std::size_t block = 0; block < blocks; ++block) {
            parse(parser, block, path);
            write(block, path);
        }
        return;
    }

    BlockQueue queue(blocks, 2 * threads);
    std::vector<std::thread> workers;
    // Stops and joins the workers however this function is left.
    struct Joiner {
        BlockQueue& queue;
        std::vector<std::thread>& workers;
        ~Joiner() {
            queue.Stop();
            for (std::thread& worker : workers) worker.join();
        }
    } joiner{queue, workers};
    workers.reserve(threads);
    for (std::size_t k = 0; k < threads; ++k) {
        workers.emplace_back([&] {
            try {
                BlockParser parser(data, size, options);
                for (std::size_t block; queue.Take(block);) {
                    parse(parser, block, queue.PathOf(block));
                    queue.Done(block);
                }
            } catch (...) {
                queue.Fail(std::current_exception());
            }
        });
    }
    for (std::size_t block = 0; block < blocks; ++block) {
        queue.WaitFor(block);
        write(block, queue.PathOf(block));
        queue.Release(block);
    }
}

}  // namespace payload::packer
