#pragma once
// The best level: a shortest-path parse over the exact token costs in bits.
//
// The input is parsed in blocks. Within a block every position is a node;
// edges are a Literal, a LiteralRun of each length 9..40, and for each
// length a match can offer the cheapest token at the nearest distance giving
// that length. The block's cheapest path to its last byte is written out,
// then the next block starts; blocks only force a token boundary between
// them, and the match history runs across them.

#include <cstddef>
#include <cstdint>
#include <functional>

namespace payload::packer {

class TokenWriter;

struct OptimalParserOptions {
    std::size_t blockSize = std::size_t{1} << 20;
    unsigned searchDepth = 48;
    // A match at least this long is taken as it stands, and the positions it
    // covers are not parsed further; this bounds the work on long repeats.
    std::uint32_t niceLength = 256;
    // Called after each block with the number of input bytes parsed so far.
    std::function<void(std::size_t)> progress;
};

void ParseOptimal(const std::uint8_t* data, std::size_t size, TokenWriter& writer,
                  const OptimalParserOptions& options = {});

}  // namespace payload::packer
