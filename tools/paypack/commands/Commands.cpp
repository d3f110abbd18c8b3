#include "tools/paypack/commands/Commands.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include <unistd.h>

#include "payload/PatchFormat.h"
#include "payload/PayloadError.h"
#include "payload/PayloadHeader.h"
#include "payload/PayloadInfo.h"
#include "payload/VerifiedUnpack.h"
#include "platform/base/Exceptions.h"
#include "platform/base/Stream.h"
#include "tools/paypack/commands/PatchCommands.h"
#include "tools/paypack/commands/ReleaseCommands.h"
#include "tools/paypack/io/InputFile.h"
#include "tools/paypack/io/MappedInput.h"
#include "tools/paypack/io/OutputFile.h"
#include "tools/paypack/io/Process.h"
#include "tools/paypack/messages/Messages.h"
#include "tools/paypack/messages/PayloadMessages.h"
#include "tools/paypack/messages/ToolFailure.h"

namespace paypack {

using payload::DamageKind;
using payload::InspectPayload;
using payload::PayloadInfo;
using payload::packer::PackLevel;
using payload::packer::PackPayload;

namespace {

constexpr std::uint64_t PayloadLimit = PayloadHeader::MaxSize;

// Counts what is left of an input whose size the system does not tell,
// stopping once it is more than any payload could be.
std::string SizeOf(InputFile& in, std::uint64_t consumed) {
    const std::int64_t remaining = in.Remaining();
    if (remaining >= 0) return ByteCount(consumed + static_cast<std::uint64_t>(remaining));
    std::vector<std::uint8_t> chunk(1 << 16);
    std::uint64_t total = consumed;
    while (total <= PayloadHeader::Size + PayloadLimit) {
        const std::size_t n = in.Read(chunk.data(), chunk.size());
        if (n == 0) return ByteCount(total);
        total += n;
    }
    return "more than " + ByteCount(PayloadHeader::Size + PayloadLimit);
}

// The 16 header bytes, read before anything is decoded.
struct PayloadStart {
    std::uint8_t raw[PayloadHeader::Size];
    PayloadHeader header;
    bool magic;
    bool patch;  // a patch's magic instead: nothing else is checked
    // An updater (SETUP.EXE) instead, read whole: it carries a payload, it
    // is none.
    std::optional<std::vector<std::uint8_t>> updater;
};

// An updater is some MB; this only keeps another program from being read
// whole when it is none.
constexpr std::size_t MaxUpdaterSize = 0xFFFFFFFFu;

std::string UpdaterHint(const std::string& name) {
    return "is an updater (SETUP.EXE), not a payload: `paypack verify " + name +
           "` checks it and names the game it carries; `paypack unpack " + name +
           " -o GAME.EXE` writes that game out, checked as verify checks it";
}

// Reads the header and tells whether IN is a payload at all, with its size
// when it is not. Its fields are checked where the decoders check them
// (payload::ReadPayloadHeader).
PayloadStart ReadStart(InputFile& in, bool foreign) {
    PayloadStart start{};
    const std::size_t got = in.Read(start.raw, sizeof start.raw);
    if (got < PayloadHeader::Size)
        throw ToolFailure(in.Name(), "not a payload (" + ByteCount(got) + ", fewer than a payload's 16-byte header)");
    start.patch = std::memcmp(start.raw, payload::PatchHeader::Magic, 4) == 0;
    if (start.patch) return start;
    start.header = PayloadHeader::Parse(start.raw);
    start.magic = start.header.HasMagic();
    // A Windows program is no payload, whoever packed it: --foreign would
    // only decode its headers into damage. (With --foreign, IN is taken as
    // a payload whatever it looks like.)
    if (!start.magic && !foreign && start.raw[0] == 'M' && start.raw[1] == 'Z') {
        const InputBytes rest = in.ReadAll(MaxUpdaterSize);
        std::vector<std::uint8_t> whole(start.raw, start.raw + PayloadHeader::Size);
        whole.insert(whole.end(), rest.Data(), rest.Data() + rest.Size());
        if (!HoldsUpdater(whole))
            throw ToolFailure(in.Name(), "not a payload (" + ByteCount(whole.size()) +
                                             ", no PYPK magic): a Windows program (MZ)");
        start.updater = std::move(whole);
        return start;
    }
    if (!start.magic && !foreign)
        throw ToolFailure(in.Name(), "not a payload (" + SizeOf(in, got) +
                                         ", no PYPK magic); --foreign accepts another packer's");
    return start;
}

// Gives the decoder the header that was read already, then the rest of IN,
// and counts what it took after the header.
class ReplayStream : public TStream {
public:
    ReplayStream(const PayloadStart& start, TStream& rest) : start_(start), rest_(rest) {}

    std::size_t Read(void* buffer, std::size_t count) override {
        auto* out = static_cast<std::uint8_t*>(buffer);
        std::size_t done = 0;
        if (replayed_ < PayloadHeader::Size) {
            done = std::min(count, PayloadHeader::Size - replayed_);
            std::memcpy(out, start_.raw + replayed_, done);
            replayed_ += done;
        }
        if (done < count) {
            const std::size_t n = rest_.Read(out + done, count - done);
            streamBytes_ += n;
            done += n;
        }
        return done;
    }
    std::size_t Write(const void*, std::size_t) override { return 0; }
    std::int64_t Remaining() const override {
        const std::int64_t rest = rest_.Remaining();
        return rest < 0 ? -1 : rest + static_cast<std::int64_t>(PayloadHeader::Size - replayed_);
    }

    // The bytes after the header: those taken, and those the system says
    // are left.
    std::uint64_t Follow() const noexcept {
        const std::int64_t rest = rest_.Remaining();
        return streamBytes_ + (rest < 0 ? 0 : static_cast<std::uint64_t>(rest));
    }

private:
    const PayloadStart& start_;
    TStream& rest_;
    std::size_t replayed_ = 0;
    std::uint64_t streamBytes_ = 0;
};

PayloadOrigin FileOrigin(InputFile& in, const ReplayStream& source) {
    return {in.Name(), "", &in.Stream(), [&source] { return source.Follow(); }};
}

// The payload whose header ReadStart has read, mapped where the input is a
// regular file that starts with it and holds all of it; null otherwise: a
// pipe, a standard input handed over part-read, and a truncated file, which
// the stream's decoder reports.
std::unique_ptr<MappedInput> MapPayload(InputFile& in, const PayloadStart& start) {
    if (in.Remaining() < static_cast<std::int64_t>(start.header.packed_size) ||
        ::lseek(in.Stream().Fd(), 0, SEEK_CUR) != PayloadHeader::Size)
        return nullptr;
    return MappedInput::Map(in.Stream().Fd(), PayloadHeader::Size + std::size_t{start.header.packed_size});
}

// Gives the mapped file's pages back as the decoder is done with them.
class ReleaseBehind : public payload::InputRelease {
public:
    explicit ReleaseBehind(MappedInput& mapped) : mapped_(mapped) {}
    void Release(std::size_t consumed) override { mapped_.Release(consumed); }

private:
    MappedInput& mapped_;
};

// The updater's verified unpacking, from source or, where given, from the
// mapped payload, and for a payload without the magic, which it takes as it
// decodes, the length that the header states.
void UnpackChecked(TStream& source, TStream* destination, payload::UnpackedOutput& seen,
                   MappedInput* mapped = nullptr) {
    if (mapped) {
        ReleaseBehind release(*mapped);
        payload::UnpackVerified(mapped->Data(), mapped->Size(), destination, seen, &release);
    } else {
        payload::UnpackVerified(source, destination, seen);
    }
    if (!seen.header.HasMagic() && seen.count != seen.header.unpacked_size)
        throw EPayloadError(DamageKind::Length, payload::UnpackedSizeOffset);
}

std::string Ratio(std::uint64_t part, std::uint64_t whole) {
    if (whole == 0) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.4f", static_cast<double>(part) / static_cast<double>(whole));
    return text;
}

}  // namespace

void DecodeReporting(const PayloadOrigin& origin, const payload::UnpackedOutput& seen,
                     const std::function<void()>& decode) {
    try {
        decode();
    } catch (const EReadError&) {
        if (origin.stream && origin.stream->LastError() != 0)
            throw ToolFailure::FromErrno(origin.file, "cannot read", origin.stream->LastError());
        throw ToolFailure(origin.file, origin.prefix + TruncatedReason(seen.header.packed_size, origin.follow()));
    } catch (const EPayloadError& e) {
        throw ToolFailure(origin.file, origin.prefix + DamageReason(e, seen));
    } catch (const std::bad_alloc&) {
        throw ToolFailure(origin.file, OutOfMemoryReason(seen.header.packed_size));
    }
}

std::string LevelName(PackLevel level) {
    return level == PackLevel::Fast ? "fast" : level == PackLevel::Best ? "best" : "smallest";
}

bool SummaryDue(const Invocation& line, const OutputFile& out) {
    return line.verbosity == Verbosity::Verbose || out.IsNamed();
}

std::vector<std::uint8_t> PackInput(const InputFile& in, const InputBytes& bytes, const Invocation& line,
                                    Diagnostics& say) {
    const unsigned threads = line.threads != 0 ? line.threads : UsableProcessors();
    try {
        return PackPayload(
            bytes.Data(), bytes.Size(), line.level,
            [&](std::size_t done) { say.Progress("packing " + in.Name(), done, bytes.Size()); }, threads);
    } catch (const Exception&) {
        // The input fits; only a payload grown past the limit is left.
        throw ToolFailure(in.Name(), "its payload would be larger than the " + ByteCount(PayloadLimit) +
                                         " a payload can hold");
    } catch (const std::bad_alloc&) {
        const bool parallel = threads > 1 && line.level != PackLevel::Fast;
        throw ToolFailure(in.Name(), "out of memory while packing " + ByteCount(bytes.Size()) +
                                         (parallel ? " on " + std::to_string(threads) + " threads (-T sets fewer)" : ""));
    }
}

// pack and unpack make or apply one patch, against one base.
bool TakesPatch(const Invocation& line) {
    if (line.bases.size() > 1)
        throw ToolFailure(line.bases[1], line.command + " takes one --base (stamp and verify take several)");
    return !line.bases.empty();
}

void PackCommand(const Invocation& line) {
    if (TakesPatch(line)) return PackPatchCommand(line);
    Diagnostics say(line.verbosity);
    InputFile in(line.inputs[0]);
    in.RefuseLargerThan(PayloadLimit);
    OutputFile out(line.output, {.force = line.force, .binary = true}, {&in});

    const InputBytes bytes = in.ReadAll(PayloadLimit);
    const std::vector<std::uint8_t> payload = PackInput(in, bytes, line, say);
    out.Write(payload.data(), payload.size());
    out.Commit();

    if (SummaryDue(line, out)) {
        std::string summary = SizeSummary(in.Name(), bytes.Size(), payload.size(), payload.size(), bytes.Size());
        if (line.verbosity == Verbosity::Verbose) {
            const PayloadHeader header = PayloadHeader::Parse(payload.data());
            summary += std::string(", ") + LevelName(line.level) + " level, CRC-32 " +
                       Hex32(header.crc32) + ", written to " + out.Name();
        }
        say.Summary(summary);
    }
}

void UnpackCommand(const Invocation& line) {
    if (TakesPatch(line)) return UnpackPatchCommand(line);
    Diagnostics say(line.verbosity);
    InputFile in(line.inputs[0]);
    OutputFile out(line.output, {.force = line.force, .binary = true}, {&in});
    PayloadStart start = ReadStart(in, line.foreign);
    if (start.patch) throw ToolFailure(in.Name(), PatchBaseText(start.raw) + "; unpack it with --base OLD.EXE");
    if (start.updater) {
        const std::vector<std::uint8_t> game = CarriedGame(in.Name(), std::move(*start.updater));
        out.Write(game.data(), game.size());
        out.Commit();
        say.Note(in.Name(), "an updater: wrote the game it carries, checked as `paypack verify` checks it");
        if (SummaryDue(line, out))
            say.Summary(in.Name() + ": its game, " + ByteCount(game.size()) + ", written to " + out.Name());
        return;
    }

    // A regular file is decoded where it lies, in memory that does not grow
    // with it; a pipe or a device through the decoder's copy of the stream.
    const std::unique_ptr<MappedInput> mapped = MapPayload(in, start);
    ReplayStream source(start, in.Stream());
    payload::UnpackedOutput seen;
    seen.header = start.header;
    DecodeReporting(FileOrigin(in, source), seen, [&] {
        try {
            UnpackChecked(source, &out.Stream(), seen, mapped.get());
        } catch (const EWriteError&) {
            const int error = out.Stream().LastError();
            throw ToolFailure::FromErrno(out.Name(), "cannot write", error ? error : EIO);
        }
    });
    out.Commit();

    if (!start.magic) say.Note(in.Name(), "without paypack's magic; its CRC-32 was not checked");
    if (SummaryDue(line, out)) {
        const std::uint64_t payloadBytes = PayloadHeader::Size + std::uint64_t{start.header.packed_size};
        std::string summary = SizeSummary(in.Name(), payloadBytes, seen.count, payloadBytes, seen.count);
        if (line.verbosity == Verbosity::Verbose)
            summary += ", CRC-32 " + Hex32(seen.crc) + (start.magic ? " (checked)" : " (not checked)") +
                       ", written to " + out.Name();
        say.Summary(summary);
    }
}

void InfoCommand(const Invocation& line) {
    InputFile in(line.inputs[0]);
    const PayloadStart start = ReadStart(in, line.foreign);
    if (start.patch) return PatchInfo(in, start.raw, sizeof start.raw);
    if (start.updater) throw ToolFailure(in.Name(), UpdaterHint(in.Name()));
    ReplayStream source(start, in.Stream());
    const PayloadOrigin origin = FileOrigin(in, source);
    payload::UnpackedOutput seen;
    seen.header = start.header;
    // The sizes are checked as the decoders check them before the payload
    // is read whole.
    DecodeReporting(origin, seen, [&] { payload::ReadPayloadHeader(source); });
    const std::uint64_t payloadBytes = PayloadHeader::Size + std::uint64_t{start.header.packed_size};

    // Exactly the payload; bytes after it are never read.
    std::unique_ptr<std::uint8_t[]> bytes;
    try {
        bytes = std::make_unique_for_overwrite<std::uint8_t[]>(payloadBytes);
    } catch (const std::bad_alloc&) {
        throw ToolFailure(in.Name(), "out of memory for a payload of " + ByteCount(payloadBytes));
    }
    std::memcpy(bytes.get(), start.raw, PayloadHeader::Size);
    const std::size_t got = in.Read(bytes.get() + PayloadHeader::Size, start.header.packed_size);
    if (got < start.header.packed_size)
        throw ToolFailure(in.Name(), TruncatedReason(start.header.packed_size, got));

    // The updater's check of the stream gives the CRC; a mismatch still
    // lets the walk count the tokens for the report. The walk then finds
    // what the decoder does not look for, bytes after the last token.
    TReadOnlyMemoryStream memory(bytes.get(), payloadBytes);
    std::optional<EPayloadError> mismatch;
    DecodeReporting(origin, seen, [&] {
        try {
            UnpackChecked(memory, nullptr, seen);
        } catch (const EPayloadError& e) {
            if (e.Kind() != DamageKind::Checksum) throw;
            mismatch = e;
        }
    });
    PayloadInfo info;
    DecodeReporting(origin, seen, [&] { info = InspectPayload(bytes.get(), payloadBytes); });
    const std::string crcLine =
        !start.magic ? "not checked (no paypack magic)"
        : !mismatch  ? Hex32(info.storedCrc) + " (matches the unpacked bytes)"
                     : Hex32(info.storedCrc) + " (MISMATCH: the unpacked bytes give " + Hex32(seen.crc) + ")";

    char magicText[64];
    if (start.magic)
        std::snprintf(magicText, sizeof magicText, "%.4s (paypack)", reinterpret_cast<const char*>(start.raw));
    else
        std::snprintf(magicText, sizeof magicText, "%02X %02X %02X %02X (not paypack's)", start.raw[0],
                      start.raw[1], start.raw[2], start.raw[3]);
    const std::uint64_t tokens =
        info.literals + info.literalRuns + info.shortMatches + info.mediumMatches + info.longMatches;

    std::string report;
    auto row = [&report](const char* label, const std::string& value) { report += std::string(label) + value + "\n"; };
    row("payload:       ", in.Name());
    row("magic:         ", magicText);
    row("packed size:   ", std::to_string(info.packed_size) + " bytes of token stream, " +
                               std::to_string(payloadBytes) + " with the header");
    row("unpacked size: ", ByteCount(info.unpacked_size));
    row("ratio:         ", Ratio(payloadBytes, info.unpacked_size) + " (payload / unpacked)");
    row("CRC-32:        ", crcLine);
    row("tokens:        ", std::to_string(tokens));
    row("  Literal:     ", std::to_string(info.literals));
    row("  LiteralRun:  ", std::to_string(info.literalRuns) + " (" + ByteCount(info.literalRunBytes) + ")");
    row("  ShortMatch:  ", std::to_string(info.shortMatches));
    row("  MediumMatch: ", std::to_string(info.mediumMatches));
    row("  LongMatch:   ", std::to_string(info.longMatches));
    row("match bytes:   ", std::to_string(info.matchBytes) + " (" + Ratio(info.matchBytes, info.unpacked_size) +
                               " of the output)");
    row("flag bytes:    ", std::to_string(info.flagBytes) + (info.closingFlagByte ? " (the last a closing flag byte)" : ""));
    PrintText(report);
    if (mismatch) throw ToolFailure(in.Name(), DamageReason(*mismatch, seen));
}

}  // namespace paypack
