#include "tools/paypack/Commands.h"

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "payload/Crc32.h"
#include "payload/UnpackStream.h"
#include "payload/packer/PayloadInfo.h"
#include "platform/base/Exceptions.h"
#include "platform/base/Stream.h"
#include "tools/paypack/ChecksumStream.h"
#include "tools/paypack/FdStream.h"
#include "tools/paypack/HeaderTap.h"
#include "tools/paypack/ReplacingFile.h"
#include "tools/paypack/ToolFailure.h"

using payload::packer::InspectPayload;
using payload::packer::PackLevel;
using payload::packer::PackPayload;
using payload::packer::PayloadInfo;

namespace paypack {

namespace {

constexpr std::size_t ReadChunk = std::size_t{1} << 20;

// Opens path for reading. Throws ToolFailure naming the path.
FdStream OpenForReading(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw ToolFailure::FromErrno(path, "cannot open", errno);
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        throw ToolFailure::FromErrno(path, "cannot read", EISDIR);
    }
    return FdStream(fd, true);
}

FdStream OpenInput(const std::string& in) {
    if (in == "-") return FdStream(0, false);
    return OpenForReading(in);
}

std::string Hex32(std::uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08" PRIx32, v);
    return text;
}

// Reads the whole input, refusing more than a payload can carry before
// holding it all.
std::vector<std::uint8_t> ReadAll(const std::string& in, std::size_t limit) {
    FdStream stream = OpenInput(in);
    const std::int64_t known = stream.Remaining();
    if (known > static_cast<std::int64_t>(limit))
        throw ToolFailure(InName(in), std::to_string(known) + " bytes; at most " +
                                               std::to_string(limit) + " fit in a payload");
    std::vector<std::uint8_t> bytes;
    if (known > 0) bytes.reserve(static_cast<std::size_t>(known));
    for (;;) {
        const std::size_t at = bytes.size();
        bytes.resize(at + ReadChunk);
        const std::size_t n = stream.Read(bytes.data() + at, ReadChunk);
        bytes.resize(at + n);
        if (stream.LastError() != 0)
            throw ToolFailure::FromErrno(InName(in), "cannot read", stream.LastError());
        if (n == 0) break;
        if (bytes.size() > limit)
            throw ToolFailure(InName(in), "more than " + std::to_string(limit) +
                                                   " bytes; at most that fit in a payload");
    }
    return bytes;
}

// Writes bytes to out: straight to standard output, or through a temporary
// file that replaces out once complete.
void WriteOutput(const std::string& out, const std::vector<std::uint8_t>& bytes) {
    if (out == "-") {
        FdStream stream(1, false);
        if (stream.Write(bytes.data(), bytes.size()) != bytes.size())
            throw ToolFailure::FromErrno(OutName(out), "cannot write", stream.LastError());
        return;
    }
    ReplacingFile file(out);
    if (file.Stream().Write(bytes.data(), bytes.size()) != bytes.size())
        throw ToolFailure::FromErrno(OutName(out), "cannot write", file.Stream().LastError());
    file.Commit();
}

// Runs the decoder and turns its errors into failures naming the file at
// fault, with English context after the library's own message.
void Decode(const std::string& in, FdStream& input, HeaderTap& source, const std::string& out,
            FdStream* output, TStream& destination) {
    try {
        UnpackStream(source, destination);
    } catch (const EReadError& e) {
        if (input.LastError() != 0)
            throw ToolFailure::FromErrno(InName(in), "cannot read", input.LastError());
        if (!source.HasHeader())
            throw ToolFailure(InName(in), e.Message() + " (shorter than the 16-byte header)");
        throw ToolFailure(InName(in), e.Message() + " (fewer than the " +
                                               std::to_string(source.Header().packed_size) +
                                               " token-stream bytes its header announces)");
    } catch (const EWriteError& e) {
        const int error = output ? output->LastError() : 0;
        throw ToolFailure(OutName(out), e.Message() + (error ? std::string(" (") + std::strerror(error) + ")" : ""));
    } catch (const EPayloadError& e) {
        throw ToolFailure(InName(in), e.Message() + " (damaged payload)");
    } catch (const std::bad_alloc&) {
        throw ToolFailure(InName(in), "out of memory for a token stream of " +
                                               std::to_string(source.Header().packed_size) + " bytes");
    }
}

void CheckOutput(const std::string& in, const HeaderTap& source, const ChecksumStream& sink,
                 std::FILE* notes) {
    const PayloadHeader header = source.Header();
    if (sink.Count() != header.unpacked_size)
        throw ToolFailure(InName(in), "unpacked to " + std::to_string(sink.Count()) +
                                               " bytes, but the header says " +
                                               std::to_string(header.unpacked_size) + " (damaged payload)");
    if (!header.HasMagic()) {
        if (notes)
            std::fprintf(notes, "paypack: %s: note: not made by paypack; its CRC-32 was not checked\n",
                         InName(in).c_str());
        return;
    }
    const std::uint32_t stored = header.crc32;
    if (sink.Crc() != stored)
        throw ToolFailure(InName(in), "CRC-32 mismatch: the header says " + Hex32(stored) +
                                               ", the unpacked bytes give " + Hex32(sink.Crc()) +
                                               " (damaged payload)");
}

// A percentage on one terminal line, rewritten in place and wiped when done,
// so that it never mixes with the one-line messages that may follow.
class ProgressLine {
public:
    ProgressLine(std::FILE* terminal, std::string what, std::size_t total)
        : terminal_(total >= MinimumTotal ? terminal : nullptr), what_(std::move(what)), total_(total) {}
    ~ProgressLine() {
        if (shown_) std::fprintf(terminal_, "\r\033[K");
    }
    void Show(std::size_t done) {
        if (!terminal_) return;
        std::fprintf(terminal_, "\rpaypack: %s: %3u%%", what_.c_str(),
                     static_cast<unsigned>(done * 100 / total_));
        std::fflush(terminal_);
        shown_ = true;
    }

private:
    static constexpr std::size_t MinimumTotal = std::size_t{4} << 20;  // smaller inputs take well under a second
    std::FILE* terminal_;
    std::string what_;
    std::size_t total_;
    bool shown_ = false;
};

std::string Ratio(std::uint64_t part, std::uint64_t whole) {
    if (whole == 0) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.4f", static_cast<double>(part) / static_cast<double>(whole));
    return text;
}

}  // namespace

std::string InName(const std::string& in) { return in == "-" ? "<stdin>" : in; }
std::string OutName(const std::string& out) { return out == "-" ? "<stdout>" : out; }

std::vector<std::uint8_t> PackBytes(const std::string& in, const std::vector<std::uint8_t>& bytes, PackLevel level,
                                    std::FILE* progress) {
    try {
        ProgressLine line(progress, "packing " + InName(in), bytes.size());
        return PackPayload(bytes.data(), bytes.size(), level, [&line](std::size_t done) { line.Show(done); });
    } catch (const Exception& e) {
        throw ToolFailure(InName(in), e.Message());
    } catch (const std::bad_alloc&) {
        throw ToolFailure(InName(in), "out of memory while packing");
    }
}

void PackCommand(const std::string& in, const std::string& out, PackLevel level, std::FILE* progress) {
    const std::vector<std::uint8_t> bytes = ReadAll(in, PayloadHeader::MaxSize);
    WriteOutput(out, PackBytes(in, bytes, level, progress));
}

void UnpackCommand(const std::string& in, const std::string& out, std::FILE* notes) {
    FdStream input = OpenInput(in);
    HeaderTap source(input);
    if (out == "-") {
        FdStream output(1, false);
        ChecksumStream sink(&output);
        Decode(in, input, source, out, &output, sink);
        CheckOutput(in, source, sink, notes);
        return;
    }
    ReplacingFile file(out);
    ChecksumStream sink(&file.Stream());
    Decode(in, input, source, out, &file.Stream(), sink);
    CheckOutput(in, source, sink, notes);
    file.Commit();
}

void InfoCommand(const std::string& in, std::FILE* report) {
    const std::vector<std::uint8_t> bytes =
        ReadAll(in, static_cast<std::size_t>(PayloadHeader::Size) + PayloadHeader::MaxSize);
    PayloadInfo info;
    try {
        info = InspectPayload(bytes.data(), bytes.size());
    } catch (const EReadError& e) {
        throw ToolFailure(InName(in), e.Message() + (bytes.size() < PayloadHeader::Size
                                                              ? " (shorter than the 16-byte header)"
                                                              : " (fewer token-stream bytes than its header announces)"));
    } catch (const EPayloadError& e) {
        throw ToolFailure(InName(in), e.Message() + " (damaged payload)");
    }

    // The CRC needs the bytes themselves: expand them into a sink that keeps
    // only their checksum.
    std::string crcLine;
    bool crcOk = true;
    if (info.hasMagic) {
        TReadOnlyMemoryStream source(bytes.data(), bytes.size());
        ChecksumStream sink(nullptr);
        try {
            UnpackStream(source, sink);
        } catch (const Exception& e) {
            throw ToolFailure(InName(in), e.Message() + " (damaged payload)");
        }
        crcOk = sink.Crc() == info.storedCrc;
        crcLine = Hex32(info.storedCrc) + (crcOk ? " (matches the unpacked bytes)"
                                                  : " (MISMATCH: the unpacked bytes give " + Hex32(sink.Crc()) + ")");
    } else {
        crcLine = "not checked (no paypack magic)";
    }

    const std::uint8_t* magic = bytes.data();
    char magicText[64];
    if (info.hasMagic)
        std::snprintf(magicText, sizeof magicText, "%.4s (paypack)", reinterpret_cast<const char*>(magic));
    else
        std::snprintf(magicText, sizeof magicText, "%02X %02X %02X %02X (not paypack's)", magic[0], magic[1],
                      magic[2], magic[3]);
    const std::uint64_t payloadBytes = PayloadHeader::Size + std::uint64_t{info.packed_size};
    const std::uint64_t tokens =
        info.literals + info.literalRuns + info.shortMatches + info.mediumMatches + info.longMatches;

    std::fprintf(report, "payload:       %s\n", InName(in).c_str());
    std::fprintf(report, "magic:         %s\n", magicText);
    std::fprintf(report, "packed size:   %" PRIu32 " bytes of token stream, %" PRIu64 " with the header\n",
                 info.packed_size, payloadBytes);
    std::fprintf(report, "unpacked size: %" PRIu32 " bytes\n", info.unpacked_size);
    std::fprintf(report, "ratio:         %s (payload / unpacked)\n", Ratio(payloadBytes, info.unpacked_size).c_str());
    std::fprintf(report, "CRC-32:        %s\n", crcLine.c_str());
    std::fprintf(report, "tokens:        %" PRIu64 "\n", tokens);
    std::fprintf(report, "  Literal:     %" PRIu64 "\n", info.literals);
    std::fprintf(report, "  LiteralRun:  %" PRIu64 " (%" PRIu64 " bytes)\n", info.literalRuns,
                 info.literalRunBytes);
    std::fprintf(report, "  ShortMatch:  %" PRIu64 "\n", info.shortMatches);
    std::fprintf(report, "  MediumMatch: %" PRIu64 "\n", info.mediumMatches);
    std::fprintf(report, "  LongMatch:   %" PRIu64 "\n", info.longMatches);
    std::fprintf(report, "match bytes:   %" PRIu64 " (%s of the output)\n", info.matchBytes,
                 Ratio(info.matchBytes, info.unpacked_size).c_str());
    std::fprintf(report, "flag bytes:    %" PRIu64 "%s\n", info.flagBytes,
                 info.closingFlagByte ? " (the last a closing flag byte)" : "");
    if (!crcOk)
        throw ToolFailure(InName(in), "CRC-32 mismatch: the header says " + Hex32(info.storedCrc) +
                                               " (damaged payload)");
}

std::vector<std::uint8_t> ReadWholeInput(const std::string& in, std::size_t limit) { return ReadAll(in, limit); }

void WriteWholeOutput(const std::string& out, const std::vector<std::uint8_t>& bytes) { WriteOutput(out, bytes); }

}  // namespace paypack
