#include "payload/ProgramImage.h"

#include <algorithm>
#include <cstring>

#include "payload/LittleEndian.h"
#include "payload/PayloadError.h"

namespace payload {
namespace {

constexpr std::uint16_t ExecutableImage = 0x0002;
constexpr std::uint16_t DllImage = 0x2000;
constexpr std::size_t CharacteristicsAt = 4 + 18;

// Copies the part of [from, from + count) that falls into the window
// [windowStart, windowStart + windowSize) into window.
void CopyOverlap(std::uint64_t from, const std::uint8_t* bytes, std::size_t count, std::uint64_t windowStart,
                 std::uint8_t* window, std::size_t windowSize) noexcept {
    const std::uint64_t begin = std::max(from, windowStart);
    const std::uint64_t end = std::min(from + count, windowStart + windowSize);
    if (begin < end) {
        std::memcpy(window + (begin - windowStart), bytes + (begin - from), static_cast<std::size_t>(end - begin));
    }
}

}  // namespace

void ProgramCheck::Take(const void* bytes, std::size_t count) noexcept {
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    const std::uint64_t from = seen_;
    CopyOverlap(from, p, count, 0, dos_, DosHeaderSize);
    seen_ += count;
    if (from < DosHeaderSize && seen_ >= DosHeaderSize) {
        peOffset_ = LoadLE32(dos_ + PeOffsetField);
        // e_lfanew may point into the DOS header itself, whose bytes have
        // gone by already.
        CopyOverlap(0, dos_, DosHeaderSize, peOffset_, pe_, PeHeadersSize);
    }
    if (seen_ >= DosHeaderSize) CopyOverlap(from, p, count, peOffset_, pe_, PeHeadersSize);
}

ProgramVerdict ProgramCheck::Verdict() const noexcept {
    if (seen_ == 0) return ProgramVerdict::Empty;
    if (seen_ < 2 || dos_[0] != 'M' || dos_[1] != 'Z') return ProgramVerdict::NoMz;
    if (seen_ < DosHeaderSize) return ProgramVerdict::ShortDosHeader;
    if (peOffset_ > seen_ || seen_ - peOffset_ < PeHeadersSize) return ProgramVerdict::PeOutside;
    if (std::memcmp(pe_, "PE\0\0", 4) != 0) return ProgramVerdict::NoPeSignature;
    const unsigned characteristics = pe_[CharacteristicsAt] | pe_[CharacteristicsAt + 1] << 8;
    if (characteristics & DllImage) return ProgramVerdict::Dll;
    if (!(characteristics & ExecutableImage)) return ProgramVerdict::NotExecutable;
    return ProgramVerdict::Program;
}

ProgramVerdict CheckProgram(const void* bytes, std::size_t count) noexcept {
    ProgramCheck check;
    check.Take(bytes, count);
    return check.Verdict();
}

void RequireProgram(ProgramVerdict verdict) {
    DamageKind kind = DamageKind::ProgramEmpty;
    switch (verdict) {
    case ProgramVerdict::Program: return;
    case ProgramVerdict::Empty: kind = DamageKind::ProgramEmpty; break;
    case ProgramVerdict::NoMz: kind = DamageKind::ProgramNoMz; break;
    case ProgramVerdict::ShortDosHeader: kind = DamageKind::ProgramShortDosHeader; break;
    case ProgramVerdict::PeOutside: kind = DamageKind::ProgramPeOutside; break;
    case ProgramVerdict::NoPeSignature: kind = DamageKind::ProgramNoPeSignature; break;
    case ProgramVerdict::Dll: kind = DamageKind::ProgramDll; break;
    case ProgramVerdict::NotExecutable: kind = DamageKind::ProgramNotExecutable; break;
    }
    throw EPayloadError(kind, TokenStreamOffset);
}

}  // namespace payload
