#pragma once
// The best levels: a shortest-path parse over the exact token costs in bits,
// optionally with a charge per coded token for its cost to the decoder.
//
// The input is parsed in blocks. Within a block every position is a node;
// edges are a Literal, a LiteralRun of each length 9..40, and for each
// length a match can offer the cheapest token at the nearest distance giving
// that length. Blocks only force a token boundary between them: matches
// reach back across them. What the match search finds in a block is kept, so
// the block's path can be solved again under another charge.
//
// Each block is parsed on its own, its match search fed only the bytes in
// reach before it, so blocks can be parsed on several threads at once and the
// stream is the same for every thread count. Their paths are written out in
// order as they are done; the threads run at most two blocks each ahead of
// the block being written.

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
    // Extra bits charged per coded token (a LiteralRun or a match) on top of
    // its size: the decoder spends far longer on a coded token than on a
    // Literal, so a charge trades a little size for decoding speed.
    std::uint32_t codedTokenCharge = 0;
    // When above 0, the charge is chosen per block instead: the largest, up
    // to maxCodedTokenCharge, whose path is at most this fraction larger than
    // the block's smallest path.
    double sizeBudget = 0;
    std::uint32_t maxCodedTokenCharge = 32;
    // Threads that parse blocks (0 counts as 1); never more than there are
    // blocks. Each holds about 33 bytes per byte of blockSize.
    unsigned threads = 1;
    // Called after each block with the number of input bytes parsed so far,
    // on the calling thread, as is the writer.
    std::function<void(std::size_t)> progress;
};

void ParseOptimal(const std::uint8_t* data, std::size_t size, TokenWriter& writer,
                  const OptimalParserOptions& options = {});

}  // namespace payload::packer
