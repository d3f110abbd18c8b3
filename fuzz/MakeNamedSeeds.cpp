// Writes the named seeds of the decode corpus (tests/support/NamedSeeds.h) into a folder:
// `scripts/fuzz.sh seeds` runs it on fuzz/corpus/decode.

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "tests/support/NamedSeeds.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const std::filesystem::path folder(argv[1]);
    for (const fuzzseeds::NamedSeed& seed : fuzzseeds::NamedSeeds()) {
        const std::filesystem::path path = folder / seed.name;
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(seed.payload.data()), static_cast<std::streamsize>(seed.payload.size()));
        out.close();
        if (!out) {
            std::fprintf(stderr, "%s: cannot write\n", path.string().c_str());
            return 1;
        }
        std::printf("%s (%zu bytes)\n", path.string().c_str(), seed.payload.size());
    }
    return 0;
}
