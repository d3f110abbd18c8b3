#pragma once
// What "a program" means to both the updater and the release tool: bytes
// that Windows would start as an executable. They hold a 64-byte DOS header
// starting "MZ", whose e_lfanew (offset 0x3C) points to "PE\0\0" followed by
// the 20-byte file header, all within the bytes, and the file header's
// characteristics mark an executable image that is not a DLL.
//
// The check takes the bytes in any split, in order, so that the updater makes
// it as they pass on their way to a file it cannot read back; it keeps only
// the few header bytes it needs.

#include <cstddef>
#include <cstdint>

#include "platform/base/Stream.h"

namespace payload {

enum class ProgramVerdict {
    Program,
    Empty,           // no bytes at all
    NoMz,            // the first two bytes are not "MZ"
    ShortDosHeader,  // fewer than the 64 bytes of the DOS header
    PeOutside,       // e_lfanew leaves no room for the PE signature and file header
    NoPeSignature,   // no "PE\0\0" where e_lfanew points
    Dll,             // a DLL, not a program
    NotExecutable,   // the file header does not mark an executable image
};

class ProgramCheck {
public:
    // The next count bytes of the file.
    void Take(const void* bytes, std::size_t count) noexcept;
    // What the bytes taken so far are, taken as the whole file.
    ProgramVerdict Verdict() const noexcept;

    static constexpr std::size_t DosHeaderSize = 64;
    static constexpr std::size_t PeOffsetField = 0x3C;
    // "PE\0\0" and the file header, whose characteristics are its last field.
    static constexpr std::size_t PeHeadersSize = 4 + 20;

private:
    std::uint8_t dos_[DosHeaderSize]{};
    std::uint8_t pe_[PeHeadersSize]{};
    std::uint64_t seen_ = 0;
    std::uint64_t peOffset_ = 0;  // known once the DOS header is complete
};

// The verdict on a whole file in memory.
ProgramVerdict CheckProgram(const void* bytes, std::size_t count) noexcept;

// Returns for ProgramVerdict::Program. Throws EPayloadError otherwise, as for
// damaged update data: at the token stream's first byte (offset 16), with the
// Program kind of DamageKind for the verdict (PayloadError.h).
void RequireProgram(ProgramVerdict verdict);

// A destination that passes every Write on to the stream behind it and shows
// the bytes that stream took to a ProgramCheck.
class ProgramCheckSink : public TStream {
public:
    explicit ProgramCheckSink(TStream& inner) : inner_(inner) {}

    std::size_t Read(void*, std::size_t) override { return 0; }
    std::size_t Write(const void* buffer, std::size_t count) override {
        const std::size_t taken = inner_.Write(buffer, count);
        check_.Take(buffer, taken);
        return taken;
    }

    ProgramVerdict Verdict() const noexcept { return check_.Verdict(); }

private:
    TStream& inner_;
    ProgramCheck check_;
};

}  // namespace payload
