#pragma once
// A payload that breaks the format's rules: what was wrong, and where. Both
// decoders raise the same kind for the same damage at the same payload offset
// (header included), so either can stand in for the other; the verified
// unpacking (VerifiedUnpack.h), the inspection (PayloadInfo.h), the
// program check (ProgramImage.h) and the patches (PatchApply.h) raise the
// kinds that only they can see.

#include "platform/base/Exceptions.h"

namespace payload {

enum class DamageKind {
    // A token (or the flag byte before it) needs bytes past packed_size.
    InputEnded,
    // A match reaches before the first byte of the output.
    Distance,
    // A header size, or the output of an overshooting last token, is 2^31 or
    // more.
    Size,
    // The output differs in length from the header's unpacked_size (the
    // verified unpacking), or the last token runs past it (the inspection).
    Length,
    // The output's CRC-32 differs from the one in the header.
    Checksum,
    // Bytes are left in the token stream after the last token.
    TrailingBytes,

    // The output is not a program (ProgramImage.h), one kind for each
    // ProgramVerdict; the offset is the token stream's first byte.
    ProgramEmpty,
    ProgramNoMz,
    ProgramShortDosHeader,
    ProgramPeOutside,
    ProgramNoPeSignature,
    ProgramDll,
    ProgramNotExecutable,

    // A patch's (PatchApply.h), the last kinds: the offset of a record's
    // damage is the record's in the record stream.
    // A record reads past the base, or a seek leaves it.
    PatchBase,
    // A record writes past target_size.
    PatchTarget,
    // A varint runs past five bytes or reaches 2^31, or a difference lies
    // past its copy.
    PatchNumber,
    // The record stream ends inside a record or before the target is whole.
    PatchEnded,
    // Bytes follow the record that completes the target.
    PatchTrailing,
    // The header's magic or version is not this decoder's.
    PatchVersion,
    // The base handed in differs in size or CRC-32 from the header's.
    PatchWrongBase,

    // The updater's (app/update/PayloadResource.h): its payload resource
    // exists in several languages, and which one the system would pick
    // depends on the player's. The offset is 0.
    SeveralLanguages,
};

// The player's text for kind, in Japanese: the updater shows it.
const char* DamageText(DamageKind kind) noexcept;

// Payload offsets of the header fields named in a size or checksum error.
inline constexpr long long PackedSizeOffset = 4;
inline constexpr long long UnpackedSizeOffset = 8;
inline constexpr long long CrcOffset = 12;
// An output that is not a program is no one token's fault: the error names
// the first byte of the token stream that made it.
inline constexpr long long TokenStreamOffset = 16;

}  // namespace payload

// The message names the offset and gives DamageText(kind).
class EPayloadError : public Exception {
public:
    EPayloadError(payload::DamageKind kind, long long offset);
    payload::DamageKind Kind() const noexcept { return kind_; }
    long long Offset() const noexcept { return offset_; }

private:
    payload::DamageKind kind_;
    long long offset_;
};
