#pragma once
// The fast level: a hash-chain match search with one step of lazy
// evaluation. Each position takes the match that saves the most bits over
// sending its bytes as literals, unless the next position offers a better
// one.

#include <cstddef>
#include <cstdint>
#include <functional>

namespace payload::packer {

class TokenWriter;

struct GreedyParserOptions {
    unsigned chainDepth = 8;
    // A match this long ends the search at once.
    std::uint32_t niceLength = 32;
    // A match shorter than this is weighed against the next position's.
    std::uint32_t lazyLength = 16;
    // Called about every MiB with the number of input bytes parsed so far.
    std::function<void(std::size_t)> progress;
};

void ParseGreedy(const std::uint8_t* data, std::size_t size, TokenWriter& writer,
                 const GreedyParserOptions& options = {});

}  // namespace payload::packer
