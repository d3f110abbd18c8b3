#include "bench/Baselines.h"

#include <lz4.h>
#include <lz4hc.h>
#include <lzo/lzo1x.h>
#include <zstd.h>

#include <limits>
#include <stdexcept>

namespace bench {

namespace {

void RequireBlockSize(std::size_t size) {
    if (size > static_cast<std::size_t>(LZ4_MAX_INPUT_SIZE))
        throw std::runtime_error("input too large for one block");
}

void InitLzo() {
    static const bool ready = lzo_init() == LZO_E_OK;
    if (!ready) throw std::runtime_error("lzo_init failed");
}

}  // namespace

std::string BaselineId(Baseline coder) {
    switch (coder) {
    case Baseline::Lz4Hc12: return std::string("lz4hc12-") + LZ4_versionString();
    case Baseline::Lzo1x999: return std::string("lzo1x_999-") + lzo_version_string();
    case Baseline::Zstd19: return std::string("zstd19-") + ZSTD_versionString();
    }
    throw std::logic_error("unknown baseline");
}

Bytes BaselineCompress(Baseline coder, const std::uint8_t* data, std::size_t size) {
    RequireBlockSize(size);
    const auto* src = reinterpret_cast<const char*>(data);
    Bytes out;
    switch (coder) {
    case Baseline::Lz4Hc12: {
        out.resize(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(size))));
        const int n = LZ4_compress_HC(src, reinterpret_cast<char*>(out.data()), static_cast<int>(size),
                                      static_cast<int>(out.size()), LZ4HC_CLEVEL_MAX);
        if (n <= 0 && size > 0) throw std::runtime_error("LZ4_compress_HC failed");
        out.resize(static_cast<std::size_t>(n));
        return out;
    }
    case Baseline::Lzo1x999: {
        InitLzo();
        // The worst case that the library documents for incompressible input.
        out.resize(size + size / 16 + 64 + 3);
        Bytes work(LZO1X_999_MEM_COMPRESS);
        lzo_uint n = out.size();
        if (lzo1x_999_compress(data, size, out.data(), &n, work.data()) != LZO_E_OK)
            throw std::runtime_error("lzo1x_999_compress failed");
        out.resize(n);
        return out;
    }
    case Baseline::Zstd19: {
        out.resize(ZSTD_compressBound(size));
        const std::size_t n = ZSTD_compress(out.data(), out.size(), data, size, 19);
        if (ZSTD_isError(n)) throw std::runtime_error(ZSTD_getErrorName(n));
        out.resize(n);
        return out;
    }
    }
    throw std::logic_error("unknown baseline");
}

long long BaselineDecompress(Baseline coder, const Bytes& packed, std::uint8_t* out,
                             std::size_t capacity) {
    switch (coder) {
    case Baseline::Lz4Hc12: {
        const int max = std::numeric_limits<int>::max();
        if (packed.size() > static_cast<std::size_t>(max) || capacity > static_cast<std::size_t>(max))
            return -1;
        return LZ4_decompress_safe(reinterpret_cast<const char*>(packed.data()), reinterpret_cast<char*>(out),
                                   static_cast<int>(packed.size()), static_cast<int>(capacity));
    }
    case Baseline::Lzo1x999: {
        lzo_uint n = capacity;
        if (lzo1x_decompress_safe(packed.data(), packed.size(), out, &n, nullptr) != LZO_E_OK) return -1;
        return static_cast<long long>(n);
    }
    case Baseline::Zstd19: {
        const std::size_t n = ZSTD_decompress(out, capacity, packed.data(), packed.size());
        return ZSTD_isError(n) ? -1 : static_cast<long long>(n);
    }
    }
    return -1;
}

}  // namespace bench
