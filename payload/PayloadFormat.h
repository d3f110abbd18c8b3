#pragma once
// The token layout of a payload's token stream.
//
// The stream is a sequence of groups: one flag byte, then up to eight tokens.
// Flag bits are taken from bit 7 down; a 0 bit is a Literal (one byte, copied
// as is), a 1 bit is a coded token whose first byte selects its kind:
//
//   0ccccc11                    LiteralRun   n = c + 9 literal bytes follow
//   0dddddll (ll != 11)         ShortMatch   distance d + 1, length ll + 2
//   10dddddd ddddllll           MediumMatch  distance d + 1, length llll + 3
//   11dddddd dddddddd code      LongMatch    distance d + 1, length from code
//
// Distances are stored minus one, high bits in the first byte. A match copies
// its bytes one at a time from `distance` bytes back, so a distance shorter
// than the length repeats the last `distance` bytes as a pattern.

#include <cstdint>

namespace payload {

enum class TokenKind : std::uint8_t { Literal, LiteralRun, ShortMatch, MediumMatch, LongMatch };

// Lengths and distances each kind can carry (inclusive).
constexpr std::uint32_t MinRunLength = 9;
constexpr std::uint32_t MaxRunLength = 40;
constexpr std::uint32_t MinShortDistance = 1;
constexpr std::uint32_t MaxShortDistance = 32;
constexpr std::uint32_t MinShortLength = 2;
constexpr std::uint32_t MaxShortLength = 4;
constexpr std::uint32_t MinMediumDistance = 1;
constexpr std::uint32_t MaxMediumDistance = 1024;
constexpr std::uint32_t MinMediumLength = 3;
constexpr std::uint32_t MaxMediumLength = 18;
constexpr std::uint32_t MinLongDistance = 1;
constexpr std::uint32_t MaxLongDistance = 16384;
constexpr std::uint32_t MinLongLength = 3;
constexpr std::uint32_t MaxPlainLongLength = 255;  // codes 0..252 are lengths 3..255

// LongMatch length codes above the plain range.
constexpr std::uint8_t LongCode256 = 253;
constexpr std::uint8_t LongCode1024 = 254;
constexpr std::uint8_t LongCode4096 = 255;

// No token produces more bytes than this; the decoder's window relies on it.
constexpr std::uint32_t MaxTokenLength = 4096;
// No token takes more stream bytes than this (a full LiteralRun).
constexpr std::uint32_t MaxTokenBytes = 1 + MaxRunLength;
constexpr unsigned TokensPerGroup = 8;

// The kind of a coded token (flag bit 1) from its first byte.
constexpr TokenKind CodedKind(std::uint8_t first) noexcept {
    if (first < 0x80) return (first & 3) == 3 ? TokenKind::LiteralRun : TokenKind::ShortMatch;
    return first < 0xC0 ? TokenKind::MediumMatch : TokenKind::LongMatch;
}

// Stream bytes of a coded token, the first byte included.
constexpr std::uint32_t CodedTokenBytes(std::uint8_t first) noexcept {
    switch (CodedKind(first)) {
        case TokenKind::LiteralRun: return 1 + MinRunLength + (first >> 2);
        case TokenKind::ShortMatch: return 1;
        case TokenKind::MediumMatch: return 2;
        default: return 3;
    }
}

constexpr std::uint32_t RunLength(std::uint8_t first) noexcept { return MinRunLength + (first >> 2); }
constexpr std::uint32_t ShortDistance(std::uint8_t first) noexcept { return (first >> 2) + 1u; }
constexpr std::uint32_t ShortLength(std::uint8_t first) noexcept { return (first & 3u) + MinShortLength; }
constexpr std::uint32_t MediumDistance(std::uint8_t first, std::uint8_t second) noexcept {
    return ((static_cast<std::uint32_t>(first & 0x3F) << 4) | (second >> 4)) + 1u;
}
constexpr std::uint32_t MediumLength(std::uint8_t second) noexcept { return (second & 0x0Fu) + MinMediumLength; }
constexpr std::uint32_t LongDistance(std::uint8_t first, std::uint8_t second) noexcept {
    return ((static_cast<std::uint32_t>(first & 0x3F) << 8) | second) + 1u;
}
constexpr std::uint32_t LongLength(std::uint8_t code) noexcept {
    if (code < LongCode256) return code + MinLongLength;
    if (code == LongCode256) return 256;
    return code == LongCode1024 ? 1024 : 4096;
}

// True when one LongMatch can carry this length.
constexpr bool IsLongLength(std::uint32_t length) noexcept {
    return (length >= MinLongLength && length <= MaxPlainLongLength) || length == 256 ||
           length == 1024 || length == 4096;
}

// The LongMatch length code of a length that IsLongLength accepts.
constexpr std::uint8_t LongLengthCode(std::uint32_t length) noexcept {
    if (length <= MaxPlainLongLength) return static_cast<std::uint8_t>(length - MinLongLength);
    if (length == 256) return LongCode256;
    return length == 1024 ? LongCode1024 : LongCode4096;
}

static_assert(CodedKind(0x03) == TokenKind::LiteralRun && RunLength(0x03) == 9);
static_assert(CodedKind(0x7F) == TokenKind::LiteralRun && RunLength(0x7F) == 40);
static_assert(CodedKind(0x7E) == TokenKind::ShortMatch && ShortDistance(0x7E) == 32 && ShortLength(0x7E) == 4);
static_assert(MediumDistance(0xBF, 0xFF) == 1024 && MediumLength(0xFF) == 18);
static_assert(LongDistance(0xFF, 0xFF) == 16384 && LongLength(0xFF) == 4096);
static_assert(LongLength(LongLengthCode(256)) == 256 && LongLength(252) == 255);

}  // namespace payload
