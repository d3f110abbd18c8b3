#include "payload/packer/TokenWriter.h"

#include <cassert>

namespace payload::packer {

void TokenWriter::BeginToken(bool coded) {
    if (tokensInGroup_ == TokensPerGroup) {
        flagIndex_ = out_.size();
        out_.push_back(0);
        tokensInGroup_ = 0;
    }
    if (coded) out_[flagIndex_] |= static_cast<std::uint8_t>(0x80u >> tokensInGroup_);
    ++tokensInGroup_;
}

void TokenWriter::Literal(std::uint8_t byte) {
    BeginToken(false);
    out_.push_back(byte);
}

void TokenWriter::LiteralRun(const std::uint8_t* bytes, std::uint32_t n) {
    assert(n >= MinRunLength && n <= MaxRunLength);
    BeginToken(true);
    out_.push_back(static_cast<std::uint8_t>(((n - MinRunLength) << 2) | 3u));
    out_.insert(out_.end(), bytes, bytes + n);
}

void TokenWriter::Match(std::uint32_t length, std::uint32_t distance) {
    assert(distance >= 1 && distance <= MaxLongDistance);
    const std::uint32_t d = distance - 1;
    BeginToken(true);
    if (distance <= MaxShortDistance && length <= MaxShortLength) {
        assert(length >= MinShortLength);
        out_.push_back(static_cast<std::uint8_t>((d << 2) | (length - MinShortLength)));
    } else if (distance <= MaxMediumDistance && length <= MaxMediumLength) {
        assert(length >= MinMatchLength);
        out_.push_back(static_cast<std::uint8_t>(0x80u | (d >> 4)));
        out_.push_back(static_cast<std::uint8_t>(((d & 0xFu) << 4) | (length - MinMatchLength)));
    } else {
        assert(IsLongLength(length));
        out_.push_back(static_cast<std::uint8_t>(0xC0u | (d >> 8)));
        out_.push_back(static_cast<std::uint8_t>(d & 0xFFu));
        out_.push_back(LongLengthCode(length));
    }
}

void TokenWriter::Literals(const std::uint8_t* bytes, std::size_t n) {
    while (n >= MinRunLength) {
        const auto run = static_cast<std::uint32_t>(n < MaxRunLength ? n : MaxRunLength);
        LiteralRun(bytes, run);
        bytes += run;
        n -= run;
    }
    for (std::size_t i = 0; i < n; ++i) Literal(bytes[i]);
}

}  // namespace payload::packer
