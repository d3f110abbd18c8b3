// Times our decoder on a payload against LZ4_decompress_safe on the LZ4HC 12
// packing of the same bytes, and prints the throughput ratio. The quick race
// of `make run`; `make bench` is the thorough one.
//
//   decode_vs_lz4 ORIGINAL PAYLOAD
//
// Exit 0 with one line of ratios, 1 when either decoder gets the bytes wrong
// or a file cannot be read, 2 on a usage error.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <stdexcept>

#include "bench/Baselines.h"
#include "bench/CountingSink.h"
#include "bench/WholeFile.h"
#include "payload/UnpackStream.h"
#include "platform/base/Stream.h"

namespace {

using namespace bench;

using Clock = std::chrono::steady_clock;

// The fastest of the rounds: a shared machine only ever adds time.
template <typename Run>
double FastestSeconds(Run run, int rounds) {
    double best = 1e300;
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        run();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: decode_vs_lz4 ORIGINAL PAYLOAD\n");
        return 2;
    }
    try {
        const Bytes original = ReadWholeFile(argv[1]);
        const Bytes payload = ReadWholeFile(argv[2]);
        const Bytes lz4 = BaselineCompress(Baseline::Lz4Hc12, original.data(), original.size());

        TReadOnlyMemoryStream check(payload.data(), payload.size());
        TMemoryStream unpacked;
        UnpackStream(check, unpacked);
        if (unpacked.Bytes() != original) throw std::runtime_error("our decoder got the bytes wrong");
        Bytes output(original.size());
        const long long n = BaselineDecompress(Baseline::Lz4Hc12, lz4, output.data(), output.size());
        if (n != static_cast<long long>(original.size()) || output != original)
            throw std::runtime_error("LZ4_decompress_safe got the bytes wrong");

        // Rounds alternate between the two so that a neighbour's burst hits both.
        double ours = 1e300, theirs = 1e300;
        for (int i = 0; i < 8; ++i) {
            ours = std::min(ours, FastestSeconds(
                                      [&] {
                                          TReadOnlyMemoryStream source(payload.data(), payload.size());
                                          TCountingSink sink;
                                          UnpackStream(source, sink);
                                      },
                                      2));
            theirs = std::min(theirs, FastestSeconds(
                                          [&] {
                                              BaselineDecompress(Baseline::Lz4Hc12, lz4, output.data(),
                                                                 output.size());
                                          },
                                          2));
        }
        std::printf("decode throughput, ours / LZ4_decompress_safe: %.2f  "
                    "(payload %.4f of the input, LZ4HC 12 %.4f)\n",
                    theirs / ours, static_cast<double>(payload.size()) / static_cast<double>(original.size()),
                    static_cast<double>(lz4.size()) / static_cast<double>(original.size()));
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "decode_vs_lz4: %s\n", e.what());
        return 1;
    }
}
