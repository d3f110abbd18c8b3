/*
 * Makes, applies and describes patches that rebuild a target file from a base file. The inputs are
 * held in memory whole, and output goes through an OutputFile that is committed after the last
 * step that can reject the input. Applying and describing share one path: ReadPatch gathers the
 * bytes and checks the magic, ParseHeader reads the sizes and CRCs, and ReadWholePatch runs the
 * decoder and turns its exceptions into a ToolFailure. Damage is worded by DescribePatchDamage,
 * whichever step finds it.
 */
#include "tools/paypack/commands/PatchCommands.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <new>
#include <vector>

#include "payload/ChecksumSink.h"
#include "payload/Crc32.h"
#include "payload/PatchApply.h"
#include "payload/PatchFormat.h"
#include "payload/PayloadError.h"
#include "payload/PayloadHeader.h"
#include "payload/VerifiedUnpack.h"
#include "payload/packer/PatchMaker.h"
#include "platform/base/Stream.h"
#include "tools/paypack/commands/Commands.h"
#include "tools/paypack/io/OutputFile.h"
#include "tools/paypack/io/Process.h"
#include "tools/paypack/messages/Messages.h"
#include "tools/paypack/messages/PayloadMessages.h"
#include "tools/paypack/messages/ToolFailure.h"

namespace paypack {

using payload::PatchHeader;

namespace {

constexpr std::size_t InputLimit = PayloadHeader::MaxSize;
// A patch never exceeds its header and a whole payload.
constexpr std::size_t PatchLimit = PatchHeader::Size + PayloadHeader::Size + PayloadHeader::MaxSize;

std::string Percent(std::uint64_t part, std::uint64_t whole) {
    // An empty target has no percentage, and the division would be by zero. Otherwise 250 of 1000
    // gives "25.00%".
    if (whole == 0) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f%%", 100.0 * static_cast<double>(part) / static_cast<double>(whole));
    return text;
}

std::string Identity(std::uint64_t size, std::uint32_t crc) { return ByteCount(size) + ", CRC-32 " + Hex32(crc); }

// The whole patch: the first bytes already read, then the rest of in.
std::vector<std::uint8_t> ReadPatch(InputFile& in, const std::uint8_t* first, std::size_t firstSize) {
    // The bytes already read count towards the limit, so the joined patch stays within PatchLimit.
    // With a null first and a size of 0, the vector below starts out empty.
    const InputBytes rest = in.ReadAll(PatchLimit - firstSize);
    std::vector<std::uint8_t> patch(first, first + firstSize);
    patch.insert(patch.end(), rest.Data(), rest.Data() + rest.Size());
    // Needed even though PatchInfo's caller has seen the magic: with --base the file comes here
    // without passing ReadStart.
    if (!payload::IsPatch(patch.data(), patch.size()))
        throw ToolFailure(in.Name(), "not a patch (" + ByteCount(patch.size()) + ", no PYDF magic)");
    return patch;
}

PatchHeader ParseHeader(const std::string& name, const std::vector<std::uint8_t>& patch) {
    // A stream of its own, so the one the caller decodes from is not advanced by this look at the
    // header.
    TReadOnlyMemoryStream source(patch.data(), patch.size());
    try {
        return payload::ReadPatchHeader(source);
    } catch (const EPayloadError& e) {
        throw ToolFailure(name, DescribePatchDamage(e));
    }
}

// Runs read, which takes the patch of patchSize bytes from source, turns
// what the payload library raises into a ToolFailure naming in, and requires
// that nothing follows the patch.
void ReadWholePatch(const InputFile& in, const TReadOnlyMemoryStream& source, std::size_t patchSize,
                    const std::function<void()>& read) {
    try {
        read();
    } catch (const EReadError&) {
        // The patch lies in memory, so running out of bytes has no system error behind it to
        // report, unlike a failed read in DecodeReporting.
        throw ToolFailure(in.Name(), "truncated: its payload ends before its header says");
    } catch (const EPayloadError& e) {
        throw ToolFailure(in.Name(), DescribePatchDamage(e));
    } catch (const std::bad_alloc&) {
        throw ToolFailure(in.Name(), "out of memory for its payload of " + ByteCount(patchSize));
    }
    // Looked at after read returns, so source must be the very stream that read consumes. Three
    // stray bytes after a patch leave Remaining() at 3 and the file is refused; when unpacking,
    // that comes before the commit, so OUT stays as it was.
    if (source.Remaining() != 0)
        throw ToolFailure(in.Name(), ByteCount(static_cast<std::uint64_t>(source.Remaining())) +
                                         " after the end of the patch");
}

}  // namespace

std::string PatchBaseText(const std::uint8_t* raw) {
    // raw need hold no more than 16 bytes, while Parse takes a full patch header. The rest is
    // zeroed, so of the parsed fields just the base's size and CRC-32 may be used here.
    std::uint8_t header[PatchHeader::Size]{};
    std::memcpy(header, raw, PayloadHeader::Size);  // the base's fields lie in the first 16 bytes
    const PatchHeader h = PatchHeader::Parse(header);
    return "a patch (its base: " + Identity(h.base_size, h.base_crc32) + ")";
}

std::string DescribePatchDamage(const EPayloadError& e) {
    using payload::DamageKind;
    // The patch header's fields and the payload's share kinds; the offset
    // tells them apart.
    const bool inPatchHeader = e.Offset() < static_cast<long long>(PatchHeader::Size);
    if (e.Kind() == DamageKind::Size && inPatchHeader)
        return "damaged patch at offset " + std::to_string(e.Offset()) + ": a size of 2^31 or more";
    if (e.Kind() == DamageKind::Checksum && e.Offset() == payload::PatchTargetCrcOffset)
        return "damaged patch: the target it makes does not have the CRC-32 its header says";
    if (e.Kind() == DamageKind::Checksum && e.Offset() == payload::CrcOffset)
        return "damaged patch: its records do not have the CRC-32 its payload header says";
    if (e.Kind() == DamageKind::Length && e.Offset() == payload::UnpackedSizeOffset)
        return "damaged patch: its records do not have the length its payload header says";
    // Nothing decoded is at hand, so an empty UnpackedOutput goes in. The checksum and length
    // cases above come first because their wording must not draw on its fields.
    const std::string reason = DamageReason(e, payload::UnpackedOutput{});
    // Relies on the order of DamageKind: kinds from PatchBase on belong to the patch itself and
    // get no payload prefix. A payload kind added after PatchBase would lose it.
    if (e.Kind() >= DamageKind::PatchBase) return reason;
    // The rest are the payload's, at its offsets after the patch header.
    return "its payload (after the " + std::to_string(PatchHeader::Size) + "-byte patch header): " + reason;
}

void PackPatchCommand(const Invocation& line) {
    Diagnostics say(line.verbosity);
    InputFile base(line.bases[0]);
    InputFile in(line.inputs[0]);
    // Both sizes are tested before OUT is opened and before either file is read.
    base.RefuseLargerThan(InputLimit);
    in.RefuseLargerThan(InputLimit);
    OutputFile out(line.output, {.force = line.force, .binary = true}, {&in, &base});

    const InputBytes baseBytes = base.ReadAll(InputLimit);
    const InputBytes bytes = in.ReadAll(InputLimit);
    std::vector<std::uint8_t> patch;
    try {
        patch = payload::packer::MakePatch(baseBytes.Data(), baseBytes.Size(), bytes.Data(), bytes.Size(), line.level,
                                           line.threads != 0 ? line.threads : UsableProcessors());
    } catch (const std::bad_alloc&) {
        // By the 4 bytes per byte, a 100 MB base needs 400 MB for the array alone, besides both
        // files held in memory.
        throw ToolFailure(in.Name(), "out of memory while making a patch against " + ByteCount(baseBytes.Size()) +
                                         " (the base's suffix array takes 4 bytes per byte)");
    } catch (const Exception&) {
        throw ToolFailure(in.Name(), "its patch would be larger than a payload can hold");
    }
    out.Write(patch.data(), patch.size());
    out.Commit();

    if (SummaryDue(line, out)) {
        // The first two sizes follow the direction of the work, target to patch. The last two are
        // patch and target in both commands, so the base's size plays no part.
        std::string summary = SizeSummary(in.Name(), bytes.Size(), patch.size(), patch.size(), bytes.Size()) +
                              ", a patch against " + base.Name();
        if (line.verbosity == Verbosity::Verbose) {
            // Read back from the finished patch, so the summary shows what was written; its last
            // CRC-32 is the target's, not the patch file's.
            const PatchHeader h = PatchHeader::Parse(patch.data());
            summary += " (" + Identity(h.base_size, h.base_crc32) + "), " + LevelName(line.level) +
                       " level, CRC-32 " + Hex32(h.target_crc32) + ", written to " + out.Name();
        }
        say.Summary(summary);
    }
}

void UnpackPatchCommand(const Invocation& line) {
    Diagnostics say(line.verbosity);
    InputFile in(line.inputs[0]);
    InputFile base(line.bases[0]);
    OutputFile out(line.output, {.force = line.force, .binary = true}, {&in, &base});

    const std::vector<std::uint8_t> patch = ReadPatch(in, nullptr, 0);
    const PatchHeader header = ParseHeader(in.Name(), patch);
    // The base is read after the patch header has parsed, so a file that is no patch fails without
    // that work.
    base.RefuseLargerThan(InputLimit);
    const InputBytes baseBytes = base.ReadAll(InputLimit);
    const std::uint32_t baseCrc = payload::Crc32::Of(baseBytes.Data(), baseBytes.Size());
    // Checked before applying so that the failure names the base and shows both identities; one
    // raised inside ReadWholePatch would name the patch. A base of the right size but another
    // CRC-32 is refused too.
    if (baseBytes.Size() != header.base_size || baseCrc != header.base_crc32)
        throw ToolFailure(base.Name(), "not the base of " + in.Name() + ": it is " +
                                           Identity(baseBytes.Size(), baseCrc) + ", the patch applies to " +
                                           Identity(header.base_size, header.base_crc32));

    // Starts at the patch header, which ApplyPatch reads again for itself.
    TReadOnlyMemoryStream source(patch.data(), patch.size());
    payload::MemoryPatchBase held(baseBytes.Data(), baseBytes.Size());
    payload::ChecksumSink sink(&out.Stream());
    ReadWholePatch(in, source, patch.size(), [&] {
        try {
            payload::ApplyPatch(source, held, sink);
        } catch (const EWriteError&) {
            // Caught inside the callback because the failure concerns OUT, while ReadWholePatch
            // names the patch. Where the stream kept no error number, EIO stands in so that
            // FromErrno has a reason to give.
            const int error = out.Stream().LastError();
            throw ToolFailure::FromErrno(out.Name(), "cannot write", error ? error : EIO);
        }
    });
    // Must stay after ReadWholePatch: bytes have reached the output stream by then, but damage or
    // trailing data must not replace OUT.
    out.Commit();

    if (SummaryDue(line, out)) {
        std::string summary = SizeSummary(in.Name(), patch.size(), sink.Count(), patch.size(), sink.Count()) +
                              ", patched from " + base.Name();
        if (line.verbosity == Verbosity::Verbose)
            summary += ", CRC-32 " + Hex32(sink.Crc()) + " (checked), written to " + out.Name();
        say.Summary(summary);
    }
}

// No base is at hand, so the records are unpacked and checked but not applied. The target row
// repeats what the header states. first must hold the bytes already taken from in.
void PatchInfo(InputFile& in, const std::uint8_t* first, std::size_t firstSize) {
    const std::vector<std::uint8_t> patch = ReadPatch(in, first, firstSize);
    const PatchHeader header = ParseHeader(in.Name(), patch);
    // UnpackVerified expects a payload, so the patch header is skipped. ParseHeader has to run
    // first, since the subtraction would wrap for a patch shorter than its header.
    TReadOnlyMemoryStream source(patch.data() + PatchHeader::Size, patch.size() - PatchHeader::Size);
    // With no destination, the sink just counts the records and sums their CRC-32 for the report.
    payload::ChecksumSink records(nullptr);
    ReadWholePatch(in, source, patch.size(), [&] { payload::UnpackVerified(source, records); });

    std::string report;
    auto row = [&report](const char* label, const std::string& value) { report += std::string(label) + value + "\n"; };
    row("patch:         ", in.Name());
    row("magic:         ", "PYDF (paypack patch, version " + std::to_string(header.version) + ")");
    row("base:          ", Identity(header.base_size, header.base_crc32));
    row("target:        ", Identity(header.target_size, header.target_crc32));
    row("patch size:    ", ByteCount(patch.size()) + " (" + Percent(patch.size(), header.target_size) + " of the target)");
    // The packed size leaves out the patch header but includes the 16 bytes of the payload header.
    row("records:       ", ByteCount(records.Count()) + ", packed to " + ByteCount(patch.size() - PatchHeader::Size) +
                               " with the payload header, CRC-32 " + Hex32(records.Crc()) + " (checked)");
    PrintText(report);
}

}  // namespace paypack
