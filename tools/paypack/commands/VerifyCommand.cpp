#include "tools/paypack/commands/ReleaseCommands.h"

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <unistd.h>

#include "payload/PayloadHeader.h"
#include "payload/VerifiedUnpack.h"
#include "pe/PeImage.h"
#include "pe/ResourceTree.h"
#include "pe/UpdaterImage.h"
#include "platform/base/Stream.h"
#include "tools/paypack/commands/Commands.h"
#include "tools/paypack/io/FdStream.h"
#include "tools/paypack/io/InputFile.h"
#include "tools/paypack/messages/Messages.h"
#include "tools/paypack/messages/PayloadMessages.h"
#include "tools/paypack/messages/ToolFailure.h"

namespace paypack {

using pe::InspectUpdater;
using pe::PeChecksum;
using pe::PeFormatError;
using pe::PeImage;
using pe::ReadResourceTree;
using pe::ResourceTree;
using pe::UpdaterFacts;

namespace {

constexpr std::size_t MaxUpdaterSize = 0xFFFFFFFFu;

std::string Format(const char* format, auto... values) {
    char text[512];
    std::snprintf(text, sizeof text, format, values...);
    return text;
}

// A destination that compares what it is given with the bytes of a file and
// keeps the offset of the first difference; it takes every byte either way,
// so that decoding runs to its end and its own checks still speak.
class ComparingStream : public TStream {
public:
    explicit ComparingStream(FdStream& file) : file_(file), buffer_(std::size_t{1} << 20) {}

    std::size_t Read(void*, std::size_t) override { return 0; }
    std::size_t Write(const void* data, std::size_t count) override {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        for (std::size_t done = 0; done < count;) {
            const std::size_t want = std::min(count - done, buffer_.size());
            const std::size_t got = fileEnded_ ? 0 : ReadFully(buffer_.data(), want);
            if (!differs_) {
                const std::size_t same = std::mismatch(bytes + done, bytes + done + got, buffer_.data()).first -
                                         (bytes + done);
                if (same < want) {
                    differs_ = true;
                    firstDifference_ = compared_ + same;
                }
            }
            compared_ += want;
            done += want;
        }
        return count;
    }

    // After the last Write: whether the file holds more bytes.
    bool FileHasMore() {
        std::uint8_t byte;
        return !fileEnded_ && ReadFully(&byte, 1) == 1;
    }
    bool Differs() const noexcept { return differs_; }
    std::uint64_t FirstDifference() const noexcept { return firstDifference_; }

private:
    std::size_t ReadFully(std::uint8_t* to, std::size_t count) {
        std::size_t got = 0;
        while (got < count) {
            const std::size_t n = file_.Read(to + got, count - got);
            if (n == 0) {
                fileEnded_ = true;
                break;
            }
            got += n;
        }
        return got;
    }

    FdStream& file_;
    std::vector<std::uint8_t> buffer_;
    bool fileEnded_ = false;
    bool differs_ = false;
    std::uint64_t compared_ = 0;
    std::uint64_t firstDifference_ = 0;
};

}  // namespace

void VerifyCommand(const Invocation& line) {
    InputFile updater(line.inputs[0]);
    const std::string& name = updater.Name();
    // The game file is opened first, so that a wrong name fails at once.
    std::unique_ptr<InputFile> gameFile;
    if (line.inputs.size() == 2) gameFile = std::make_unique<InputFile>(line.inputs[1]);

    std::unique_ptr<PeImage> image;
    ResourceTree tree;
    UpdaterFacts facts;
    try {
        updater.RefuseLargerThan(MaxUpdaterSize);
        const InputBytes bytes = updater.ReadAll(MaxUpdaterSize);
        image = std::make_unique<PeImage>(std::vector<std::uint8_t>(bytes.Data(), bytes.Data() + bytes.Size()));
        tree = ReadResourceTree(*image);
        facts = InspectUpdater(*image, tree);
    } catch (const PeFormatError& e) {
        throw ToolFailure(name, e.Message());
    }
    if (!facts.payload) throw ToolFailure(name, "carries no payload (RCDATA \"EXE\"): a template, not yet stamped");
    const std::uint32_t storedChecksum = image->StoredChecksum();
    const std::uint32_t checksum =
        PeChecksum(image->Bytes().data(), image->Bytes().size(), image->ChecksumOffset());
    if (storedChecksum != checksum)
        throw ToolFailure(name, "header checksum " + Hex32(storedChecksum) + ", but the file gives " +
                                    Hex32(checksum) + " (changed after stamping?)");

    const std::vector<std::uint8_t>& payload = facts.payload->bytes;
    if (payload.size() < PayloadHeader::Size)
        throw ToolFailure(name, "its payload of " + std::to_string(payload.size()) +
                                    " bytes is shorter than the 16-byte header");
    const PayloadHeader header = PayloadHeader::Parse(payload.data());
    if (!header.HasMagic()) throw ToolFailure(name, "its payload lacks paypack's magic (not made by paypack)");
    if (payload.size() != std::uint64_t{PayloadHeader::Size} + header.packed_size)
        throw ToolFailure(name, "its payload resource holds " + std::to_string(payload.size()) +
                                    " bytes, but its header announces 16 + " + std::to_string(header.packed_size));

    std::unique_ptr<ComparingStream> comparer;
    if (gameFile) comparer = std::make_unique<ComparingStream>(gameFile->Stream());
    TReadOnlyMemoryStream source(payload.data(), payload.size());
    payload::UnpackedOutput seen;
    seen.header = header;
    const std::uint64_t follow = payload.size() - PayloadHeader::Size;
    DecodeReporting({name, "its ", nullptr, [follow] { return follow; }}, seen,
                    [&] { payload::UnpackVerified(source, comparer.get(), seen); });
    if (gameFile) {
        const std::string& game = gameFile->Name();
        if (gameFile->Stream().LastError() != 0)
            throw ToolFailure::FromErrno(game, "cannot read", gameFile->Stream().LastError());
        if (comparer->Differs())
            throw ToolFailure(name, "its payload differs from " + game + " from byte " +
                                        std::to_string(comparer->FirstDifference()) + " on");
        if (comparer->FileHasMore())
            throw ToolFailure(name, "its payload is a shorter file than " + game + " (" +
                                        std::to_string(seen.count) + " bytes)");
    }

    const std::uint64_t payloadBytes = payload.size();
    const double percent =
        header.unpacked_size == 0 ? 0.0 : 100.0 * static_cast<double>(payloadBytes) / header.unpacked_size;
    std::string report = "updater:  " + name + ", template " + facts.version.FileVersionText() + " (" +
                         facts.version.String("ProductName") + ", " + facts.version.String("FileDescription") + ")\n";
    report += Format("payload:  %" PRIu32 " \xE2\x86\x92 %" PRIu64 " bytes (%.2f%%)\n", header.unpacked_size,
                     payloadBytes, percent);
    report += "CRC-32:   " + Hex32(seen.crc) + " (matches the unpacked bytes)\n";
    if (gameFile)
        report += Format("compared: the same %" PRIu32 " bytes as ", header.unpacked_size) + gameFile->Name() + "\n";
    PrintText(report);
}

}  // namespace paypack
