#pragma once
// Appends tokens to a token stream, grouping them under flag bytes, and knows
// what each token costs. Both parsers build their output through it, so the
// bit layout of the tokens lives in one place.
//
// A flag byte is written only when a token needs it. A stream whose last token
// is the eighth of its group therefore ends without a closing flag byte; the
// decoder's load of that byte falls into its input slack and is never used.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "payload/PayloadFormat.h"

namespace payload::packer {

constexpr std::uint32_t MinMatchLength = MinMediumLength;  // Medium and Long
constexpr std::uint32_t MaxMatchLength = MaxTokenLength;
static_assert(MinLongLength == MinMatchLength);

// Costs in bits, the token's flag bit included.
constexpr std::uint32_t LiteralCost = 9;
constexpr std::uint32_t ShortMatchCost = 9;
constexpr std::uint32_t MediumMatchCost = 17;
constexpr std::uint32_t LongMatchCost = 25;
constexpr std::uint32_t LiteralRunCost(std::uint32_t n) { return 8 * (n + 1) + 1; }

// The largest length at most `length` that one token can carry (0 if none
// can, i.e. below 2, or below 3 beyond the ShortMatch distance).
constexpr std::uint32_t LargestTokenLength(std::uint32_t length, std::uint32_t distance) {
    if (length >= 4096) return 4096;
    if (length >= 1024) return 1024;
    if (length >= 256) return 256;
    if (length >= MinMatchLength) return length;
    if (length == MinShortLength && distance <= MaxShortDistance) return length;
    return 0;
}

// Cost of the cheapest single token for a match; the pair must be
// expressible (length 2 only within the ShortMatch distance, lengths above
// 255 only 256, 1024 and 4096, distance 1..16384).
constexpr std::uint32_t MatchCost(std::uint32_t length, std::uint32_t distance) {
    if (distance <= MaxShortDistance && length <= MaxShortLength) return ShortMatchCost;
    if (distance <= MaxMediumDistance && length <= MaxMediumLength) return MediumMatchCost;
    return LongMatchCost;
}

class TokenWriter {
public:
    explicit TokenWriter(std::vector<std::uint8_t>& out) : out_(out) {}

    void Literal(std::uint8_t byte);
    // n in 9..40.
    void LiteralRun(const std::uint8_t* bytes, std::uint32_t n);
    // Writes the smallest token kind that carries the pair; the pair must be
    // expressible as MatchCost describes.
    void Match(std::uint32_t length, std::uint32_t distance);
    // Writes a stretch of literal bytes of any length in the fewest bits:
    // full runs of 40, a shorter run for a remainder of 9 or more, single
    // Literals below that.
    void Literals(const std::uint8_t* bytes, std::size_t n);

private:
    void BeginToken(bool coded);

    std::vector<std::uint8_t>& out_;
    std::size_t flagIndex_ = 0;
    unsigned tokensInGroup_ = TokensPerGroup;  // a full group: the next token opens one
};

}  // namespace payload::packer
