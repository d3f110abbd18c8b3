#include "payload/Crc32.h"

#include <array>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define PAYLOAD_CRC32_FOLDING 1
#endif

namespace {

// Eight tables: the CRC of a byte followed by 0..7 zero bytes, so that eight
// input bytes are folded in per step.
constexpr std::array<std::array<std::uint32_t, 256>, 8> MakeTables() {
    std::array<std::array<std::uint32_t, 256>, 8> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1u) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        t[0][i] = c;
    }
    for (std::size_t k = 1; k < 8; ++k)
        for (std::uint32_t i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFFu];
    return t;
}

constexpr auto Tables = MakeTables();

#if PAYLOAD_CRC32_FOLDING

// The fold constants: x^n mod P for the generator P, bit-reflected like the
// data and shifted left by one, because a carry-less product of two
// reflected 64-bit operands comes out one bit short of the 128-bit frame.
constexpr std::uint64_t FoldConstant(unsigned n) {
    std::uint64_t r = 1;  // x^0, in the ordinary (unreflected) order
    for (unsigned k = 0; k < n; ++k) {
        r <<= 1;
        if (r & (std::uint64_t{1} << 32)) r ^= 0x104C11DB7u;
    }
    std::uint64_t reflected = 0;
    for (unsigned k = 0; k < 32; ++k)
        if (r & (std::uint64_t{1} << k)) reflected |= std::uint64_t{1} << (31 - k);
    return reflected << 1;
}

// A 128-bit block folded over 512 bits (four blocks in flight) and over
// 128 bits: its first half (the low quadword, the earlier bytes) moves
// n + 32 bits on, its second half n - 32.
constexpr std::uint64_t Fold512First = FoldConstant(512 + 32);
constexpr std::uint64_t Fold512Second = FoldConstant(512 - 32);
constexpr std::uint64_t Fold128First = FoldConstant(128 + 32);
constexpr std::uint64_t Fold128Second = FoldConstant(128 - 32);
static_assert(Fold128First == 0x1751997D0u && Fold128Second == 0x0CCAA009Eu);

[[gnu::target("pclmul,sse2")]] inline __m128i Fold(__m128i x, __m128i constants) {
    return _mm_xor_si128(_mm_clmulepi64_si128(x, constants, 0x00), _mm_clmulepi64_si128(x, constants, 0x11));
}

[[gnu::target("pclmul,sse2")]] inline __m128i Load(const std::uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

#endif

}  // namespace

namespace payload::crc32 {

std::uint32_t UpdateWithTables(std::uint32_t state, const std::uint8_t* p, std::size_t size) noexcept {
    std::uint32_t c = state;
    while (size >= 8) {
        const std::uint32_t lo = c ^ (p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24);
        c = Tables[7][lo & 0xFFu] ^ Tables[6][(lo >> 8) & 0xFFu] ^ Tables[5][(lo >> 16) & 0xFFu] ^
            Tables[4][lo >> 24] ^ Tables[3][p[4]] ^ Tables[2][p[5]] ^ Tables[1][p[6]] ^ Tables[0][p[7]];
        p += 8;
        size -= 8;
    }
    while (size-- != 0) c = (c >> 8) ^ Tables[0][(c ^ *p++) & 0xFFu];
    return c;
}

#if PAYLOAD_CRC32_FOLDING

bool HasCarrylessMultiply() noexcept {
    static const bool has = [] {
        unsigned a = 0, b = 0, c = 0, d = 0;
        if (__get_cpuid(1, &a, &b, &c, &d) == 0) return false;
        return (c & bit_PCLMUL) != 0 && (d & bit_SSE2) != 0;
    }();
    return has;
}

// Folds 64 bytes at a time in four lanes, then the lanes and any further
// 16-byte blocks into one, by carry-less multiplication: each fold keeps the
// bytes' remainder modulo the generator while moving them on. The 16 bytes
// left in the register and the tail go through the tables, which avoids a
// final reduction of its own.
[[gnu::target("pclmul,sse2")]] std::uint32_t UpdateFolding(std::uint32_t state, const std::uint8_t* p,
                                                          std::size_t size) noexcept {
    if (size < 64) return UpdateWithTables(state, p, size);
    const __m128i by512 = _mm_set_epi64x(static_cast<long long>(Fold512Second), static_cast<long long>(Fold512First));
    const __m128i by128 = _mm_set_epi64x(static_cast<long long>(Fold128Second), static_cast<long long>(Fold128First));
    // The register so far joins the first four bytes.
    __m128i x0 = _mm_xor_si128(Load(p), _mm_cvtsi32_si128(static_cast<int>(state)));
    __m128i x1 = Load(p + 16);
    __m128i x2 = Load(p + 32);
    __m128i x3 = Load(p + 48);
    p += 64;
    size -= 64;
    while (size >= 64) {
        x0 = _mm_xor_si128(Fold(x0, by512), Load(p));
        x1 = _mm_xor_si128(Fold(x1, by512), Load(p + 16));
        x2 = _mm_xor_si128(Fold(x2, by512), Load(p + 32));
        x3 = _mm_xor_si128(Fold(x3, by512), Load(p + 48));
        p += 64;
        size -= 64;
    }
    __m128i x = _mm_xor_si128(Fold(x0, by128), x1);
    x = _mm_xor_si128(Fold(x, by128), x2);
    x = _mm_xor_si128(Fold(x, by128), x3);
    while (size >= 16) {
        x = _mm_xor_si128(Fold(x, by128), Load(p));
        p += 16;
        size -= 16;
    }
    std::uint8_t rest[16];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(rest), x);
    return UpdateWithTables(UpdateWithTables(0, rest, sizeof rest), p, size);
}

#else

bool HasCarrylessMultiply() noexcept { return false; }

std::uint32_t UpdateFolding(std::uint32_t state, const std::uint8_t* p, std::size_t size) noexcept {
    return UpdateWithTables(state, p, size);
}

#endif

}  // namespace payload::crc32

namespace payload {

void Crc32::Update(const void* data, std::size_t size) noexcept {
    const auto* p = static_cast<const std::uint8_t*>(data);
    state_ = crc32::HasCarrylessMultiply() ? crc32::UpdateFolding(state_, p, size)
                                           : crc32::UpdateWithTables(state_, p, size);
}

}  // namespace payload
