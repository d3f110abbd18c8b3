#include "payload/packer/GreedyParser.h"

#include <algorithm>

#include "payload/packer/MatchLength.h"
#include "payload/packer/PositionTable.h"
#include "payload/packer/TokenWriter.h"

namespace payload::packer {

namespace {

constexpr unsigned HashBits = 14;
constexpr std::uint32_t NoPosition = PositionTable::NoPosition;
constexpr std::size_t ProgressStep = std::size_t{1} << 20;
constexpr std::size_t ChainSlots = 32768;  // power of two above the largest distance
static_assert(ChainSlots > MaxLongDistance);

std::uint32_t Hash3(const std::uint8_t* p) {
    const std::uint32_t v = p[0] | static_cast<std::uint32_t>(p[1]) << 8 |
                            static_cast<std::uint32_t>(p[2]) << 16;
    return (v * 2654435761u) >> (32 - HashBits);
}

struct Choice {
    std::uint32_t length = 0;
    std::uint32_t distance = 0;
    // Bits saved against sending the bytes as literals, which mostly travel
    // in LiteralRuns at about eight bits a byte.
    int gain = 0;
};

int Gain(std::uint32_t length, std::uint32_t distance) {
    return static_cast<int>(length * 8) - static_cast<int>(MatchCost(length, distance));
}

class ChainMatcher {
public:
    ChainMatcher(const std::uint8_t* data, std::size_t size, const GreedyParserOptions& options)
        : data_(data),
          size_(size),
          options_(options),
          chainMask_(PositionSlots(ChainSlots, size) - 1),
          heads_(std::size_t{1} << HashBits),
          chain_(chainMask_ + 1),
          lastPair_(65536) {}

    // Records every position before `pos` that is not recorded yet.
    void InsertUpTo(std::size_t pos) {
        for (; inserted_ < pos; ++inserted_) {
            if (size_ - inserted_ < MinMatchLength) continue;
            std::uint32_t& head = heads_[Hash3(data_ + inserted_)];
            chain_[inserted_ & chainMask_] = head;
            head = static_cast<std::uint32_t>(inserted_);
            lastPair_[data_[inserted_] | data_[inserted_ + 1] << 8] =
                static_cast<std::uint32_t>(inserted_);
        }
    }

    // The most profitable single token starting at pos; positions before pos
    // must be recorded and pos itself must not be.
    Choice Best(std::size_t pos) const {
        Choice best;
        const std::size_t left = size_ - pos;
        if (left < MinShortLength) return best;
        const std::uint8_t* const cur = data_ + pos;
        const std::uint32_t pair = lastPair_[cur[0] | cur[1] << 8];
        if (pair != NoPosition && pos - pair <= MaxShortDistance) {
            const auto distance = static_cast<std::uint32_t>(pos - pair);
            const std::uint32_t length = ExtendMatch(data_ + pair, cur, 2,
                static_cast<std::uint32_t>(std::min<std::size_t>(left, MaxShortLength)));
            best = {length, distance, Gain(length, distance)};
        }
        if (left < MinMatchLength) return best;
        const auto limit = static_cast<std::uint32_t>(std::min<std::size_t>(left, MaxMatchLength));
        std::uint32_t longest = 0;
        std::uint32_t candidate = heads_[Hash3(cur)];
        for (unsigned budget = options_.chainDepth; budget != 0 && candidate != NoPosition;
             --budget) {
            const std::size_t distance = pos - candidate;
            if (distance > MaxLongDistance) break;
            const std::uint8_t* const old = data_ + candidate;
            // A longer match must differ from the best so far at its end byte.
            if (longest < MinMatchLength || old[longest] == cur[longest]) {
                const std::uint32_t full = ExtendMatch(old, cur, 0, limit);
                if (full > longest && full >= MinMatchLength) {
                    longest = full;
                    const std::uint32_t length =
                        LargestTokenLength(full, static_cast<std::uint32_t>(distance));
                    const int gain = Gain(length, static_cast<std::uint32_t>(distance));
                    if (gain > best.gain) best = {length, static_cast<std::uint32_t>(distance), gain};
                    if (full >= options_.niceLength || full == limit) break;
                }
            }
            candidate = chain_[candidate & chainMask_];
        }
        return best;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    GreedyParserOptions options_;
    // Positions modulo the chain's slots, as few as the input needs.
    std::size_t chainMask_;
    PositionTable heads_;
    PositionTable chain_;
    PositionTable lastPair_;
    std::size_t inserted_ = 0;
};

}  // namespace

void ParseGreedy(const std::uint8_t* data, std::size_t size, TokenWriter& writer,
                 const GreedyParserOptions& options) {
    ChainMatcher matcher(data, size, options);
    std::size_t literalsFrom = 0;
    std::size_t pos = 0;
    std::size_t nextReport = ProgressStep;
    while (pos < size) {
        if (pos >= nextReport && options.progress) {
            options.progress(pos);
            nextReport = pos + ProgressStep;
        }
        matcher.InsertUpTo(pos);
        Choice here = matcher.Best(pos);
        if (here.gain <= 0) {
            // Long stretches without a match are searched more sparsely.
            pos += 1 + ((pos - literalsFrom) >> 4);
            continue;
        }
        // One step of lazy evaluation: a literal now and a better match next.
        if (here.length < options.lazyLength && pos + 1 < size) {
            matcher.InsertUpTo(pos + 1);
            const Choice next = matcher.Best(pos + 1);
            if (next.gain > here.gain) {
                ++pos;
                here = next;
            }
        }
        writer.Literals(data + literalsFrom, pos - literalsFrom);
        writer.Match(here.length, here.distance);
        pos += here.length;
        literalsFrom = pos;
    }
    writer.Literals(data + literalsFrom, size - literalsFrom);
    if (options.progress) options.progress(size);
}

}  // namespace payload::packer
