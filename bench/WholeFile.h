#pragma once
// Whole files in and out of memory, for the corpora and the packed inputs that
// the benchmarks keep between runs.

#include <cstdint>
#include <filesystem>
#include <vector>

namespace bench {

// Throws std::runtime_error naming the path when the file cannot be read.
std::vector<std::uint8_t> ReadWholeFile(const std::filesystem::path& path);

// Writes beside the target and renames, so that a run cut short never leaves
// a truncated file behind for the next run to trust. Throws std::runtime_error.
void WriteWholeFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

}  // namespace bench
