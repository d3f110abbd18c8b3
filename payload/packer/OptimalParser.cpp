#include "payload/packer/OptimalParser.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "payload/packer/BinaryTreeMatchFinder.h"
#include "payload/packer/BlockGraph.h"
#include "payload/packer/MatchLength.h"
#include "payload/packer/TokenWriter.h"

namespace payload::packer {

namespace {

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

// The charge the last block parsed chose, whichever thread parsed it, kept
// apart for blocks that hardly pack at all.
struct ChargeHistory {
    // Where the search for the first block's charge starts: the charge most
    // blocks of code end at.
    static constexpr std::uint32_t FirstCharge = 6;
    std::atomic<std::uint32_t> packing{FirstCharge};
    std::atomic<std::uint32_t> hardlyPacking{std::numeric_limits<std::uint32_t>::max()};
};

// Everything one block's parse needs, reused from block to block; each
// worker thread has its own.
class BlockParser {
public:
    BlockParser(const std::uint8_t* data, std::size_t size, const OptimalParserOptions& options,
                ChargeHistory& charges)
        : data_(data), size_(size), options_(options), graph_(std::min(size, options.blockSize)), charges_(charges) {}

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
        // solves it takes, never the stream. It starts at the charge of the
        // block parsed last, on whichever thread, as neighbouring blocks
        // tend to end alike; blocks that hardly pack at all, which end near
        // the largest charge, have a last charge of their own. It steps away
        // by 1 four times, as most blocks end within a few of the last, then
        // by 2, 4, 8, ... until the answer is bracketed, then halves the
        // bracket.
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
        const bool hardlyPacks = smallest >= IncompressibleBits * offers_.Nodes();
        std::atomic<std::uint32_t>& last = hardlyPacks ? charges_.hardlyPacking : charges_.packing;
        const std::uint32_t seed = std::min(last.load(std::memory_order_relaxed), high);
        const auto step = [](unsigned probe) { return probe < SingleSteps ? 1u : 2u << (probe - SingleSteps); };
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
        last.store(low, std::memory_order_relaxed);
    }

private:
    // Every position a block's search can reach lies this close before it.
    static constexpr std::size_t HistoryBytes = MaxLongDistance;
    // Steps of one charge before the steps double.
    static constexpr unsigned SingleSteps = 4;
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
    ChargeHistory& charges_;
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
    ChargeHistory charges;
    if (threads <= 1) {
        BlockParser parser(data, size, options, charges);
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
                BlockParser parser(data, size, options, charges);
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
