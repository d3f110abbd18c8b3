#include "tools/paypack/io/TemporaryName.h"

#include <algorithm>

namespace paypack {

namespace {

constexpr char TemporaryMark[] = ".paypack-";
constexpr int RandomLetters = 8;

}  // namespace

std::string TemporaryName(const std::string& name, long nameMax, std::mt19937_64& random) {
    static constexpr char Letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    const std::size_t fixed = 1 + sizeof TemporaryMark - 1 + RandomLetters;
    const std::size_t room = nameMax > static_cast<long>(fixed) ? static_cast<std::size_t>(nameMax) - fixed : 0;
    std::size_t keep = std::min(room, name.size());
    while (keep > 0 && keep < name.size() && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
    std::string result(1, '.');
    result.append(name, 0, keep).append(TemporaryMark);
    for (int i = 0; i < RandomLetters; ++i) result += Letters[random() % (sizeof Letters - 1)];
    return result;
}

}  // namespace paypack
