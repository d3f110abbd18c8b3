// Races our decoder and packer against the literal decoder and well-known
// coders on the corpora of bench/make_corpora.py, in one run.
//
//   payload_bench --corpora=DIR [--cache=DIR] [--no-large] [benchmark flags]
//
// Benchmark names are pack/<corpus>/<coder> and
// decode/<corpus>/<decoder>/<coder that made its input>; bench/ratio_table.py
// turns the JSON output into ratios. Every decoder's output is compared with
// the corpus once before it is timed, so a wrong decoder never gets a figure.
// The packed inputs of the 256 MiB corpus take minutes to make, so they are
// kept in the cache directory, under names that change with the coder's build.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/Baselines.h"
#include "bench/CountingSink.h"
#include "bench/WholeFile.h"
#include "payload/ReferenceUnpack.h"
#include "payload/UnpackStream.h"
#include "payload/VerifiedUnpack.h"
#include "payload/packer/Packer.h"
#include "platform/base/Stream.h"

namespace fs = std::filesystem;

namespace {

using namespace bench;
using payload::UnpackStreamReference;
using payload::UnpackVerified;
using payload::packer::PackLevel;
using payload::packer::PackPayload;

enum class Coder { OursFast, OursBest, OursSmallest, Lz4Hc12, Lzo1x999, Zstd19 };
enum class Decoder { Ours, Verified, Literal, Lz4, Lzo };

const char* CoderName(Coder coder) {
    switch (coder) {
    case Coder::OursFast: return "ours-fast";
    case Coder::OursBest: return "ours-best";
    case Coder::OursSmallest: return "ours-smallest";
    case Coder::Lz4Hc12: return "lz4hc12";
    case Coder::Lzo1x999: return "lzo1x_999";
    case Coder::Zstd19: return "zstd19";
    }
    return "?";
}

const char* DecoderName(Decoder decoder) {
    switch (decoder) {
    case Decoder::Ours: return "ours";
    case Decoder::Verified: return "ours-verified";
    case Decoder::Literal: return "literal";
    case Decoder::Lz4: return "lz4";
    case Decoder::Lzo: return "lzo";
    }
    return "?";
}

Baseline AsBaseline(Coder coder) {
    switch (coder) {
    case Coder::Lz4Hc12: return Baseline::Lz4Hc12;
    case Coder::Lzo1x999: return Baseline::Lzo1x999;
    case Coder::Zstd19: return Baseline::Zstd19;
    default: throw std::logic_error("not a baseline");
    }
}

struct Options {
    fs::path corpora;
    fs::path cache;
    bool large = true;
};
Options options;

// 64-bit FNV-1a; enough to tell two builds of a library apart.
std::string BuildId(const std::vector<fs::path>& files) {
    std::uint64_t h = 0xcbf29ce484222325u;
    for (const auto& file : files)
        for (std::uint8_t b : ReadWholeFile(file)) h = (h ^ b) * 0x100000001b3u;
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
    return text;
}

std::string CacheId(Coder coder) {
    if (coder == Coder::OursFast || coder == Coder::OursBest || coder == Coder::OursSmallest) {
        static const std::string ours = BuildId({PAYLOAD_PACKER_LIBRARY, PAYLOAD_DECODER_LIBRARY});
        return std::string(CoderName(coder)) + "-" + ours;
    }
    return BaselineId(AsBaseline(coder));
}

Bytes Compress(Coder coder, const Bytes& data) {
    switch (coder) {
    case Coder::OursFast: return PackPayload(data.data(), data.size(), PackLevel::Fast);
    case Coder::OursBest: return PackPayload(data.data(), data.size(), PackLevel::Best);
    case Coder::OursSmallest: return PackPayload(data.data(), data.size(), PackLevel::Smallest);
    default: return BaselineCompress(AsBaseline(coder), data.data(), data.size());
    }
}

// Corpora and their packed forms, made once per process (and, for the large
// corpus, once per machine). The maps only grow, so references stay valid.
std::mutex memoMutex;
std::map<std::string, Bytes> corpusMemo;
std::map<std::pair<std::string, Coder>, Bytes> packedMemo;
std::set<std::pair<std::string, Decoder>> verified;

bool KeptOnDisk(const std::string& corpus) { return corpus == "pe-large"; }

const Bytes& Corpus(const std::string& name) {
    std::lock_guard lock(memoMutex);
    auto it = corpusMemo.find(name);
    if (it == corpusMemo.end()) it = corpusMemo.emplace(name, ReadWholeFile(options.corpora / name)).first;
    return it->second;
}

const Bytes& Remember(const std::string& corpus, Coder coder, Bytes packed) {
    std::lock_guard lock(memoMutex);
    return packedMemo.try_emplace({corpus, coder}, std::move(packed)).first->second;
}

// Each rebuild of a coder leaves its predecessor's output behind; only the
// current build's is ever read again.
void ForgetOtherBuilds(const fs::path& kept, const std::string& prefix) {
    for (const auto& entry : fs::directory_iterator(kept.parent_path())) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) == 0 && entry.path() != kept) fs::remove(entry.path());
    }
}

const Bytes& Packed(const std::string& corpus, Coder coder) {
    {
        std::lock_guard lock(memoMutex);
        if (auto it = packedMemo.find({corpus, coder}); it != packedMemo.end()) return it->second;
    }
    const Bytes& data = Corpus(corpus);
    if (!KeptOnDisk(corpus)) return Remember(corpus, coder, Compress(coder, data));
    const fs::path file = options.cache / (corpus + "." + CacheId(coder));
    if (fs::exists(file)) return Remember(corpus, coder, ReadWholeFile(file));
    Bytes packed = Compress(coder, data);
    WriteWholeFile(file, packed);
    ForgetOtherBuilds(file, corpus + "." + CoderName(coder) + "-");
    return Remember(corpus, coder, std::move(packed));
}

void Pack(benchmark::State& state, const std::string& corpus, Coder coder) {
    try {
        const Bytes& data = Corpus(corpus);
        Bytes packed;
        for (auto _ : state) {
            packed = Compress(coder, data);
            benchmark::DoNotOptimize(packed.data());
        }
        state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
        state.counters["input_bytes"] = static_cast<double>(data.size());
        state.counters["packed_bytes"] = static_cast<double>(packed.size());
        Remember(corpus, coder, std::move(packed));
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

using StreamDecoder = void (*)(TStream&, TStream&);

// One of our decoders as its stream function; null for the libraries'.
StreamDecoder StreamDecoderOf(Decoder decoder) {
    switch (decoder) {
    case Decoder::Ours: return UnpackStream;
    case Decoder::Verified: return UnpackVerified;
    case Decoder::Literal: return UnpackStreamReference;
    default: return nullptr;
    }
}

// The library that a decoder other than ours stands for.
Baseline BaselineOf(Decoder decoder) { return decoder == Decoder::Lz4 ? Baseline::Lz4Hc12 : Baseline::Lzo1x999; }

// Decodes with the decoder under test into memory and compares with the corpus.
void Verify(const std::string& corpus, Decoder decoder, const Bytes& packed) {
    {
        std::lock_guard lock(memoMutex);
        if (verified.count({corpus, decoder})) return;
    }
    const Bytes& original = Corpus(corpus);
    Bytes output;
    if (const StreamDecoder unpack = StreamDecoderOf(decoder)) {
        TReadOnlyMemoryStream source(packed.data(), packed.size());
        TMemoryStream destination;
        unpack(source, destination);
        output = destination.TakeBytes();
    } else {
        output.resize(original.size());
        const long long n = BaselineDecompress(BaselineOf(decoder), packed, output.data(), output.size());
        if (n < 0) throw std::runtime_error("the library rejected its own output");
        output.resize(static_cast<std::size_t>(n));
    }
    if (output != original) throw std::runtime_error("decoded bytes differ from the corpus");
    std::lock_guard lock(memoMutex);
    verified.insert({corpus, decoder});
}

void Decode(benchmark::State& state, const std::string& corpus, Decoder decoder, Coder input) {
    try {
        const Bytes& original = Corpus(corpus);
        const Bytes& packed = Packed(corpus, input);
        Verify(corpus, decoder, packed);
        if (const StreamDecoder unpack = StreamDecoderOf(decoder)) {
            for (auto _ : state) {
                TReadOnlyMemoryStream source(packed.data(), packed.size());
                TCountingSink sink;
                unpack(source, sink);
                benchmark::DoNotOptimize(sink.Written());
            }
        } else {
            const Baseline coder = BaselineOf(decoder);
            Bytes output(original.size());
            for (auto _ : state) {
                benchmark::DoNotOptimize(BaselineDecompress(coder, packed, output.data(), output.size()));
                benchmark::ClobberMemory();
            }
        }
        state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * original.size()));
        state.counters["input_bytes"] = static_cast<double>(original.size());
        state.counters["packed_bytes"] = static_cast<double>(packed.size());
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

double Fastest(const std::vector<double>& times) { return *std::min_element(times.begin(), times.end()); }

void RegisterAll() {
    std::vector<std::string> corpora = {"pe", "incompressible"};
    for (const auto& corpus : corpora)
        for (Coder coder :
             {Coder::OursFast, Coder::OursBest, Coder::OursSmallest, Coder::Lz4Hc12, Coder::Lzo1x999, Coder::Zstd19})
            benchmark::RegisterBenchmark(("pack/" + corpus + "/" + CoderName(coder)).c_str(), Pack, corpus, coder)
                ->Unit(benchmark::kMillisecond)
                ->MinTime(0.5);

    if (options.large) corpora.push_back("pe-large");
    const std::pair<Decoder, Coder> races[] = {
        {Decoder::Ours, Coder::OursBest},   {Decoder::Ours, Coder::OursFast}, {Decoder::Ours, Coder::OursSmallest},
        {Decoder::Literal, Coder::OursBest},
        {Decoder::Verified, Coder::OursBest},
        {Decoder::Lz4, Coder::Lz4Hc12},     {Decoder::Lzo, Coder::Lzo1x999},
    };
    // The fastest of several short runs of processor time: the machines are
    // shared, and a neighbour can only ever slow a run down.
    for (const auto& corpus : corpora)
        for (const auto& [decoder, input] : races)
            benchmark::RegisterBenchmark(
                ("decode/" + corpus + "/" + DecoderName(decoder) + "/" + CoderName(input)).c_str(), Decode,
                corpus, decoder, input)
                ->Unit(benchmark::kMillisecond)
                ->MinTime(0.1)
                ->Repetitions(9)
                ->ComputeStatistics("min", Fastest)
                ->ReportAggregatesOnly(true);
}

// The large corpus's inputs are made side by side before the race starts, on
// the first run only; a failure is left for its benchmark to report.
void PrepareLargeInputs() {
    if (!options.large) return;
    Corpus("pe-large");
    std::vector<std::thread> workers;
    for (Coder coder : {Coder::OursFast, Coder::OursBest, Coder::OursSmallest, Coder::Lz4Hc12, Coder::Lzo1x999}) {
        if (fs::exists(options.cache / ("pe-large." + CacheId(coder)))) continue;
        std::fprintf(stderr, "payload_bench: packing pe-large with %s (once; kept in %s)\n", CoderName(coder),
                     options.cache.c_str());
        workers.emplace_back([coder] {
            try {
                Packed("pe-large", coder);
            } catch (const std::exception&) {
            }
        });
    }
    for (auto& worker : workers) worker.join();
}

// Takes our own flags out of argv before the benchmark library sees it.
bool ParseOwnFlags(int& argc, char** argv) {
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--corpora=", 0) == 0)
            options.corpora = arg.substr(10);
        else if (arg.rfind("--cache=", 0) == 0)
            options.cache = arg.substr(8);
        else if (arg == "--no-large")
            options.large = false;
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    if (options.corpora.empty()) return false;
    if (options.cache.empty()) options.cache = options.corpora / "packed";
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (!ParseOwnFlags(argc, argv)) {
        std::fprintf(stderr, "usage: %s --corpora=DIR [--cache=DIR] [--no-large] [benchmark flags]\n", argv[0]);
        return 2;
    }
    // Above its mmap threshold (at most 32 MiB) the C library maps every
    // block afresh and faults its pages in on every decode: the input buffer
    // of a large payload would race the kernel's page faults, not the
    // decoder. Keep every buffer of the race in the heap, as decode_race does.
    mallopt(M_MMAP_THRESHOLD, 256 << 20);
    mallopt(M_TRIM_THRESHOLD, 512 << 20);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
    try {
        PrepareLargeInputs();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "payload_bench: %s\n", e.what());
        return 1;
    }
    RegisterAll();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
