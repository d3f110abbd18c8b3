// The patch kind on pairs of builds: for each BASE TARGET pair, the patch's
// size against our full payload, the time of applying it (the base's CRC-32
// included, as the updater identifies the base first) against the full
// payload's decode, and the most the apply allocates against its bound.
// One JSON line per pair on standard output; scripts/bench-patch.sh adds
// the other differs and prints the ratios.
//
// usage: patch_bench NAME=BASE:TARGET ...

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "bench/CountingSink.h"
#include "bench/WholeFile.h"
#include "payload/PatchApply.h"
#include "payload/UnpackStream.h"
#include "payload/VerifiedUnpack.h"
#include "payload/packer/Packer.h"
#include "payload/packer/PatchMaker.h"
#include "platform/base/Stream.h"

namespace {

// Every allocation of the program is counted, so that the apply's own
// shows as the peak above what was live when it started.
std::atomic<std::size_t> live{0};
std::atomic<std::size_t> peak{0};

void* Allocate(std::size_t size) {
    auto* block = static_cast<std::size_t*>(std::malloc(size + 16));
    if (!block) throw std::bad_alloc();
    *block = size;
    const std::size_t now = live += size;
    std::size_t high = peak.load();
    while (now > high && !peak.compare_exchange_weak(high, now)) {
    }
    return reinterpret_cast<char*>(block) + 16;
}

void Release(void* p) noexcept {
    if (!p) return;
    auto* block = reinterpret_cast<std::size_t*>(static_cast<char*>(p) - 16);
    live -= *block;
    std::free(block);
}

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, std::size_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t) noexcept { Release(p); }

int main(int argc, char** argv) {
    constexpr int Rounds = 15;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto equals = arg.find('='), colon = arg.find(':', equals);
        if (equals == std::string::npos || colon == std::string::npos) {
            std::fprintf(stderr, "usage: patch_bench NAME=BASE:TARGET ...\n");
            return 2;
        }
        const std::string name = arg.substr(0, equals);
        const auto base = bench::ReadWholeFile(arg.substr(equals + 1, colon - equals - 1));
        const auto target = bench::ReadWholeFile(arg.substr(colon + 1));

        const auto made = Clock::now();
        const auto patch = payload::packer::MakePatch(base.data(), base.size(), target.data(), target.size());
        const double makeSeconds = Seconds(Clock::now() - made);
        const auto full = payload::packer::PackPayload(target.data(), target.size());

        // The apply: identify the base by its CRC-32, then apply the patch.
        payload::MemoryPatchBase held(base.data(), base.size());
        auto apply = [&] {
            if (payload::BaseCrc(held, static_cast<std::uint32_t>(base.size())) == 0xFFFFFFFFu) std::abort();
            TReadOnlyMemoryStream source(patch.data(), patch.size());
            bench::TCountingSink sink;
            payload::ApplyPatch(source, held, sink);
            if (sink.Written() != target.size()) std::abort();
        };
        auto decode = [&] {
            TReadOnlyMemoryStream source(full.data(), full.size());
            bench::TCountingSink sink;
            payload::UnpackVerified(source, sink);
            if (sink.Written() != target.size()) std::abort();
        };
        const std::size_t before = live.load();
        peak = before;
        apply();
        const std::size_t applyAllocated = peak.load() - before;

        std::vector<double> applyTimes, decodeTimes;
        for (int r = 0; r < Rounds; ++r) {
            const auto a = Clock::now();
            apply();
            const auto b = Clock::now();
            decode();
            const auto c = Clock::now();
            applyTimes.push_back(Seconds(b - a));
            decodeTimes.push_back(Seconds(c - b));
        }
        const std::size_t bound = patch.size() + InputSlack + OutputWindowSize + (std::size_t{4} << 20);
        std::printf("{\"pair\": \"%s\", \"base\": %zu, \"target\": %zu, \"patch\": %zu, \"full\": %zu, "
                    "\"make_s\": %.4f, \"apply_s\": %.6f, \"decode_s\": %.6f, \"apply_alloc\": %zu, "
                    "\"alloc_bound\": %zu}\n",
                    name.c_str(), base.size(), target.size(), patch.size(), full.size(), makeSeconds,
                    Median(applyTimes), Median(decodeTimes), applyAllocated, bound);
        std::fflush(stdout);
    }
    return 0;
}
