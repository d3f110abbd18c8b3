#include "tools/paypack/messages/PayloadMessages.h"

#include <cinttypes>
#include <cstdio>

namespace paypack {

using payload::DamageKind;

std::string ByteCount(std::uint64_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

std::string Hex32(std::uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08" PRIx32, v);
    return text;
}

std::string DamageReason(const EPayloadError& e, const payload::UnpackedOutput& seen) {
    const PayloadHeader& h = seen.header;
    const std::string what = "damaged payload at offset " + std::to_string(e.Offset()) + ": ";
    const std::string record = "damaged patch at record offset " + std::to_string(e.Offset()) + ": ";
    switch (e.Kind()) {
    case DamageKind::InputEnded:
        return what + "a token reaches past the end of the token stream";
    case DamageKind::Distance:
        return what + "a match reaches before the start of the output";
    case DamageKind::Size:
        if (e.Offset() == payload::PackedSizeOffset)
            return what + "its header's packed_size, " + std::to_string(h.packed_size) + ", is 2^31 or more";
        if (e.Offset() == payload::UnpackedSizeOffset)
            return what + "its header's unpacked_size, " + std::to_string(h.unpacked_size) +
                   ", is 2^31 or more";
        return what + "the output reaches 2^31 bytes or more";
    case DamageKind::Length:
        if (e.Offset() == payload::UnpackedSizeOffset)
            return what + "it expands to " + ByteCount(seen.count) + ", its header says " +
                   std::to_string(h.unpacked_size);
        return what + "the last token runs past the header's unpacked_size, " +
               std::to_string(h.unpacked_size);
    case DamageKind::Checksum:
        return what + "CRC-32 mismatch: the header says " + Hex32(h.crc32) + ", the unpacked bytes give " +
               Hex32(seen.crc);
    case DamageKind::TrailingBytes:
        return what + "bytes are left over after the last token";
    case DamageKind::ProgramEmpty:
        return what + "it unpacks to no bytes, not a program";
    case DamageKind::ProgramNoMz:
        return what + "it unpacks to bytes that do not start with MZ, not a program";
    case DamageKind::ProgramShortDosHeader:
        return what + "it unpacks to fewer bytes than a DOS header's 64, not a program";
    case DamageKind::ProgramPeOutside:
        return what + "it unpacks to a DOS header pointing past the bytes for its PE header, not a program";
    case DamageKind::ProgramNoPeSignature:
        return what + "it unpacks to no PE signature where its DOS header points, not a program";
    case DamageKind::ProgramDll:
        return what + "it unpacks to a DLL, not a program";
    case DamageKind::ProgramNotExecutable:
        return what + "it unpacks to an image not marked executable, not a program";
    case DamageKind::PatchBase:
        return record + "a record reaches outside the base";
    case DamageKind::PatchTarget:
        return record + "a record reaches past the target's size";
    case DamageKind::PatchNumber:
        return record + "a number out of range, or a difference outside its copy";
    case DamageKind::PatchEnded:
        return record + "the records end before the target is whole";
    case DamageKind::PatchTrailing:
        return record + "bytes follow the record that completes the target";
    case DamageKind::PatchVersion:
        return "not a patch that this paypack applies (its " + std::string(e.Offset() == 0 ? "magic" : "version") +
               " at offset " + std::to_string(e.Offset()) + ")";
    case DamageKind::PatchWrongBase:
        return "the patch was made for another base";
    case DamageKind::SeveralLanguages:
        return "the payload resource is held in several languages";
    }
    return what.substr(0, what.size() - 2);
}

std::string TruncatedReason(std::uint64_t packedSize, std::uint64_t follow) {
    return "truncated payload: its header announces " + ByteCount(packedSize) + " of token stream, " +
           std::to_string(follow) + " follow";
}

std::string OutOfMemoryReason(std::uint64_t packedSize) {
    return "out of memory for a token stream of " + ByteCount(packedSize);
}

}  // namespace paypack
