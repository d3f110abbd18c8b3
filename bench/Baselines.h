#pragma once
// The well-known coders that our format is measured against, each at its
// strongest setting, behind one shape: bytes in, bytes out. Used only by the
// benchmarks; nothing here is linked into the updater.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace bench {

using Bytes = std::vector<std::uint8_t>;

enum class Baseline {
    Lz4Hc12,   // LZ4_compress_HC at LZ4HC_CLEVEL_MAX, one block over the whole input
    Lzo1x999,  // lzo1x_999_compress
    Zstd19,    // ZSTD_compress at level 19 (sizes only; its decoder is not raced)
};

// A short name for tables and file names that includes the library's version,
// so that output cached on disk belongs to exactly one build of the library.
std::string BaselineId(Baseline coder);

// Needs: size below 2 GiB. Throws std::runtime_error when the library fails.
Bytes BaselineCompress(Baseline coder, const std::uint8_t* data, std::size_t size);

// Decodes into out, which must hold the whole original; returns the number of
// bytes produced, or a negative number when the library rejects the input.
// Lz4Hc12 runs LZ4_decompress_safe and Lzo1x999 runs lzo1x_decompress_safe.
long long BaselineDecompress(Baseline coder, const Bytes& packed, std::uint8_t* out,
                             std::size_t capacity);

}  // namespace bench
