// Races our decoder against LZ4_decompress_safe on one corpus, in whatever
// build this program is compiled in: `make bench` builds it for i686 at -Os,
// the shipped decoder's target and options, where Google Benchmark and the
// other compressors have no 32-bit libraries to link.
//
//   decode_race CORPUS ORIGINAL LEVEL=PAYLOAD...
//
// Compresses ORIGINAL with LZ4HC at its strongest level, checks that every
// payload and the LZ4 block expand to ORIGINAL, then alternates rounds of
// each decoder and prints one JSON line per payload with the fastest
// processor time of each (a neighbour's load only ever adds time). Exit 0,
// 1 when a decoder gets the bytes wrong or a file cannot be read, 2 on a
// usage error.

#include <lz4.h>
#include <lz4hc.h>

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <exception>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bench/CountingSink.h"
#include "bench/WholeFile.h"
#include "payload/UnpackStream.h"
#include "platform/base/Stream.h"

namespace {

using namespace bench;

using Bytes = std::vector<std::uint8_t>;

double ProcessSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

template <typename Run>
double Fastest(Run run, int rounds) {
    double best = 1e300;
    for (int i = 0; i < rounds; ++i) {
        const double start = ProcessSeconds();
        run();
        best = std::min(best, ProcessSeconds() - start);
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: decode_race CORPUS ORIGINAL LEVEL=PAYLOAD...\n");
        return 2;
    }
    // The 32-bit C library maps every block above 1 MiB afresh and faults its
    // pages in on every decode; the 64-bit one reuses them after the first
    // free. Keeping the decoder's buffers in the heap races the decoders,
    // as the 64-bit benchmark does, and not the kernel's page faults.
    mallopt(M_MMAP_THRESHOLD, 256 << 20);
    mallopt(M_TRIM_THRESHOLD, 512 << 20);
    try {
        const std::string corpus = argv[1];
        const Bytes original = ReadWholeFile(argv[2]);
        std::vector<std::pair<std::string, Bytes>> payloads;
        for (int i = 3; i < argc; ++i) {
            const std::string arg = argv[i];
            const std::size_t eq = arg.find('=');
            if (eq == std::string::npos || eq == 0) {
                std::fprintf(stderr, "decode_race: '%s' is not LEVEL=PAYLOAD\n", argv[i]);
                return 2;
            }
            payloads.emplace_back(arg.substr(0, eq), ReadWholeFile(arg.substr(eq + 1)));
        }

        const int size = static_cast<int>(original.size());
        Bytes lz4(static_cast<std::size_t>(LZ4_compressBound(size)));
        const int packed = LZ4_compress_HC(reinterpret_cast<const char*>(original.data()),
                                           reinterpret_cast<char*>(lz4.data()), size,
                                           static_cast<int>(lz4.size()), LZ4HC_CLEVEL_MAX);
        if (packed <= 0 && size > 0) throw std::runtime_error("LZ4_compress_HC failed");
        lz4.resize(static_cast<std::size_t>(packed));
        Bytes output(original.size());
        auto lz4Decode = [&] {
            return LZ4_decompress_safe(reinterpret_cast<const char*>(lz4.data()),
                                       reinterpret_cast<char*>(output.data()), packed, size);
        };
        if (lz4Decode() != size || output != original) throw std::runtime_error("LZ4_decompress_safe got the bytes wrong");

        for (const auto& [level, payload] : payloads) {
            TReadOnlyMemoryStream check(payload.data(), payload.size());
            TMemoryStream unpacked;
            UnpackStream(check, unpacked);
            if (unpacked.Bytes() != original) throw std::runtime_error("our decoder got the " + level + " payload wrong");

            // Rounds alternate between the two so that a neighbour's burst hits both.
            double ours = 1e300, theirs = 1e300;
            for (int i = 0; i < 15; ++i) {
                ours = std::min(ours, Fastest(
                                          [&] {
                                              TReadOnlyMemoryStream source(payload.data(), payload.size());
                                              TCountingSink sink;
                                              UnpackStream(source, sink);
                                          },
                                          3));
                theirs = std::min(theirs, Fastest(lz4Decode, 3));
            }
            std::printf("{\"corpus\": \"%s\", \"level\": \"%s\", \"ours_seconds\": %.9f, \"lz4_seconds\": %.9f, "
                        "\"packed_bytes\": %zu, \"lz4_bytes\": %d, \"input_bytes\": %zu}\n",
                        corpus.c_str(), level.c_str(), ours, theirs, payload.size(), packed, original.size());
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "decode_race: %s\n", e.what());
        return 1;
    }
}
