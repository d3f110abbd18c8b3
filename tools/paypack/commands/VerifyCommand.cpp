#include "tools/paypack/commands/ReleaseCommands.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <unistd.h>

#include "payload/ChecksumSink.h"
#include "payload/Crc32.h"
#include "payload/PatchApply.h"
#include "payload/PatchFormat.h"
#include "payload/PayloadHeader.h"
#include "payload/VerifiedUnpack.h"
#include "pe/PeImage.h"
#include "pe/ResourceTree.h"
#include "pe/UpdaterImage.h"
#include "pe/VersionInfo.h"
#include "platform/base/Stream.h"
#include "tools/paypack/commands/Commands.h"
#include "tools/paypack/commands/PatchCommands.h"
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
using pe::VersionInfo;

namespace {

constexpr std::size_t MaxUpdaterSize = 0xFFFFFFFFu;

std::string Format(const char* format, auto... values) {
    char text[512];
    std::snprintf(text, sizeof text, format, values...);
    return text;
}

// A destination that compares what it is given with the bytes of a file held
// in memory and keeps the offset of the first difference; it takes every
// byte either way, so that decoding runs to its end and its own checks still
// speak. Without a file it only takes the bytes.
class ComparingStream : public TStream {
public:
    explicit ComparingStream(const InputBytes* file) : file_(file) {}

    std::size_t Read(void*, std::size_t) override { return 0; }
    std::size_t Write(const void* data, std::size_t count) override {
        if (file_ && !differs_) {
            const auto* bytes = static_cast<const std::uint8_t*>(data);
            const std::uint64_t left = compared_ < file_->Size() ? file_->Size() - compared_ : 0;
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, left));
            const std::size_t same =
                static_cast<std::size_t>(std::mismatch(bytes, bytes + n, file_->Data() + compared_).first - bytes);
            if (same < count) {
                differs_ = true;
                firstDifference_ = compared_ + same;
            }
        }
        compared_ += count;
        return count;
    }

    // After the last Write: whether the file holds more bytes.
    bool FileHasMore() const noexcept { return file_ && compared_ < file_->Size(); }
    bool Differs() const noexcept { return differs_; }
    std::uint64_t FirstDifference() const noexcept { return firstDifference_; }

private:
    const InputBytes* file_;
    bool differs_ = false;
    std::uint64_t compared_ = 0;
    std::uint64_t firstDifference_ = 0;
};

std::string Identity(std::uint64_t size, std::uint32_t crc) {
    return std::to_string(size) + " bytes, CRC-32 " + Hex32(crc);
}

// A base's file version from its version information; none without one.
std::optional<std::string> BaseVersion(const InputBytes& bytes) {
    try {
        const PeImage image(std::vector<std::uint8_t>(bytes.Data(), bytes.Data() + bytes.Size()));
        const ResourceTree tree = ReadResourceTree(image);
        const pe::ResourceName* version = tree.Find(pe::ResourceId::Number(pe::rt::Version), pe::ResourceId::Number(1));
        if (version && !version->languages.empty())
            return pe::ParseVersionInfo(version->languages.front().bytes).FileVersionText();
    } catch (const PeFormatError&) {
    }
    return std::nullopt;
}

// One patch resource, checked as far as it can be without its base.
struct CheckedPatch {
    std::string resource;  // "PATCH1", quoted
    const std::vector<std::uint8_t>* bytes;
    payload::PatchHeader header;
};

CheckedPatch CheckPatch(const std::string& name, std::size_t index, const std::vector<std::uint8_t>& bytes) {
    CheckedPatch patch{pe::PatchName(index).Text(), &bytes, {}};
    const std::string its = "its patch " + patch.resource;
    if (!payload::IsPatch(bytes.data(), bytes.size())) throw ToolFailure(name, its + " lacks the PYDF magic");
    TReadOnlyMemoryStream source(bytes.data(), bytes.size());
    payload::ChecksumSink records(nullptr);
    try {
        patch.header = payload::ReadPatchHeader(source);
        payload::UnpackVerified(source, records);
    } catch (const EPayloadError& e) {
        throw ToolFailure(name, its + ": " + DescribePatchDamage(e));
    } catch (const EReadError&) {
        throw ToolFailure(name, its + " is truncated: its payload ends before its header says");
    } catch (const std::bad_alloc&) {
        throw ToolFailure(name, "out of memory for " + its);
    }
    if (source.Remaining() != 0) throw ToolFailure(name, its + " holds bytes after its payload");
    return patch;
}

// What verify has found so far: the report, in text or JSON. A field stays
// empty until its check has passed.
struct Findings {
    std::string updater;
    std::optional<VersionInfo> templateVersion;
    std::optional<std::uint64_t> payloadBytes;
    std::optional<std::uint32_t> unpackedBytes;
    std::optional<std::uint32_t> crc;
    std::optional<VersionInfo> gameVersion;  // its VERSIONINFO, when it has one
    std::vector<std::uint8_t> game;          // the payload's bytes, decoded
    std::string comparedWith;
    std::size_t patches = 0;
    std::vector<std::string> patchList;  // a JSON object per patch
    std::vector<std::string> bases;      // a JSON object per --base applied
    std::string error;
};

// The carried game's FileVersion or ProductVersion: the string its
// version information gives, or else the fixed numbers.
std::string GameVersion(const VersionInfo& v, const char* key) {
    const std::string text = v.String(key);
    if (!text.empty()) return text;
    return std::string(key) == "FileVersion" ? v.FileVersionText() : v.ProductVersionText();
}

// The length of the well-formed UTF-8 sequence at text[at], or 0 where the
// bytes there are not one (a stray continuation byte, a truncated or
// overlong sequence, a surrogate, a code point past U+10FFFF).
std::size_t Utf8SequenceAt(const std::string& text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t length = 0;
    if (lead < 0x80)
        length = 1;
    else if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF)
        length = 3;
    else if (lead >= 0xF0 && lead <= 0xF4)
        length = 4;
    if (length == 0 || at + length > text.size()) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
    }
    const unsigned char second = length > 1 ? byte(at + 1) : 0;
    if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second >= 0xA0) ||
        (lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second >= 0x90)) {
        return 0;
    }
    return length;
}

// A JSON string of text. Paths on Linux are bytes, not always UTF-8: a byte
// that starts no well-formed sequence becomes U+FFFD, so that the object
// stays valid JSON whatever a file is called.
std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (std::size_t at = 0; at < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[at]);
        const std::size_t length = Utf8SequenceAt(text, at);
        if (length == 0) {
            out += "\\ufffd";
            ++at;
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            ++at;
        } else if (c < 0x20) {
            out += Format("\\u%04x", c);
            ++at;
        } else {
            out.append(text, at, length);
            at += length;
        }
    }
    return out + "\"";
}

std::string JsonArray(const std::vector<std::string>& objects) {
    std::string out = "[";
    for (std::size_t i = 0; i < objects.size(); ++i) out += (i ? ", " : "") + objects[i];
    return out + "]";
}

// A resource's name without the quotes of its text.
std::string Unquoted(const std::string& text) {
    return text.size() >= 2 && text.front() == '"' ? text.substr(1, text.size() - 2) : text;
}

// The report as one JSON object on one line, its keys always present and in
// this order (null where a check did not get that far); paypack(1) lists them.
std::string Json(const Findings& f) {
    const auto text = [](bool known, const std::string& value) { return known ? JsonString(value) : "null"; };
    const auto number = [](const auto& value) { return value ? std::to_string(*value) : std::string("null"); };
    const bool game = f.gameVersion.has_value();
    std::string ratio = "null";
    if (f.payloadBytes && f.unpackedBytes && *f.unpackedBytes != 0)
        ratio = Format("%.4f", static_cast<double>(*f.payloadBytes) / *f.unpackedBytes);
    return "{\"updater\": " + JsonString(f.updater) + ", \"ok\": " + (f.error.empty() ? "true" : "false") +
           ", \"error\": " + text(!f.error.empty(), f.error) +
           ", \"template_version\": " + text(f.templateVersion.has_value(),
                                            f.templateVersion ? f.templateVersion->FileVersionText() : "") +
           ", \"payload_bytes\": " + number(f.payloadBytes) + ", \"unpacked_bytes\": " + number(f.unpackedBytes) +
           ", \"ratio\": " + ratio + ", \"crc32\": " + text(f.crc.has_value(), f.crc ? Hex32(*f.crc) : "") +
           ", \"game_file_version\": " + text(game, game ? GameVersion(*f.gameVersion, "FileVersion") : "") +
           ", \"game_product_version\": " + text(game, game ? GameVersion(*f.gameVersion, "ProductVersion") : "") +
           ", \"compared_with\": " + text(!f.comparedWith.empty(), f.comparedWith) +
           ", \"patches\": " + std::to_string(f.patches) + ", \"patch_list\": " + JsonArray(f.patchList) +
           ", \"bases\": " + JsonArray(f.bases) + "}\n";
}

// The report's line of the carried game's version.
std::string GameLine(const std::optional<VersionInfo>& v) {
    if (!v) return "game:     no version information (VERSIONINFO)\n";
    return "game:     FileVersion " + GameVersion(*v, "FileVersion") + ", ProductVersion " +
           GameVersion(*v, "ProductVersion") + "\n";
}

// The checks, in order: each fills in f as it passes and tells passed; the
// report's text is returned once all have passed.
// readUpdater gives the updater's bytes, read once the other files are open.
std::string Verify(const Invocation& line, const std::string& name,
                   const std::function<std::vector<std::uint8_t>()>& readUpdater, Findings& f,
                   const std::function<void(const std::string&)>& passed) {
    // The other files are opened first, so that a wrong name fails at once.
    std::unique_ptr<InputFile> gameFile;
    if (line.inputs.size() == 2) gameFile = std::make_unique<InputFile>(line.inputs[1]);
    std::vector<std::unique_ptr<InputFile>> bases;
    for (const std::string& path : line.bases) bases.push_back(std::make_unique<InputFile>(path));

    std::unique_ptr<PeImage> image;
    ResourceTree tree;
    UpdaterFacts facts;
    try {
        image = std::make_unique<PeImage>(readUpdater());
        tree = ReadResourceTree(*image);
        facts = InspectUpdater(*image, tree);
    } catch (const PeFormatError& e) {
        throw ToolFailure(name, e.Message());
    }
    f.templateVersion = facts.version;
    passed("our updater (RCDATA \"TFORM1\", InternalName SETUP), template " + facts.version.FileVersionText());
    if (!facts.payload && facts.patches.empty())
        throw ToolFailure(name, "carries no payload (RCDATA \"EXE\") and no patch: a template, not yet stamped");
    const std::uint32_t storedChecksum = image->StoredChecksum();
    const std::uint32_t checksum =
        PeChecksum(image->Bytes().data(), image->Bytes().size(), image->ChecksumOffset());
    if (storedChecksum != checksum)
        throw ToolFailure(name, "header checksum " + Hex32(storedChecksum) + ", but the file gives " +
                                    Hex32(checksum) + " (changed after stamping?)");
    passed("header checksum " + Hex32(checksum));

    InputBytes game;
    if (gameFile) {
        gameFile->RefuseLargerThan(MaxUpdaterSize);
        game = gameFile->ReadAll(MaxUpdaterSize);
    }
    const InputBytes* const compareWith = gameFile ? &game : nullptr;
    std::string report = "updater:  " + name + ", template " + facts.version.FileVersionText() + " (" +
                         facts.version.String("ProductName") + ", " + facts.version.String("FileDescription") + ")\n";

    // The target everything must make: the payload's, else the first patch's.
    std::uint64_t targetSize = 0;
    std::uint32_t targetCrc = 0;
    if (facts.payload) {
        const std::vector<std::uint8_t>& payload = facts.payload->bytes;
        if (payload.size() < PayloadHeader::Size)
            throw ToolFailure(name, "its payload of " + std::to_string(payload.size()) +
                                        " bytes is shorter than the 16-byte header");
        const PayloadHeader header = PayloadHeader::Parse(payload.data());
        if (!header.HasMagic()) throw ToolFailure(name, "its payload lacks paypack's magic (not made by paypack)");
        if (payload.size() != std::uint64_t{PayloadHeader::Size} + header.packed_size)
            throw ToolFailure(name, "its payload resource holds " + std::to_string(payload.size()) +
                                        " bytes, but its header announces 16 + " + std::to_string(header.packed_size));

        f.payloadBytes = payload.size();
        passed("payload RCDATA \"EXE\": PYPK magic, 16 + " + std::to_string(header.packed_size) +
               " bytes as its header says");

        // The game is decoded into memory once, to be compared and to have
        // its version information read.
        std::vector<std::uint8_t> reserved;
        try {
            reserved.reserve(header.unpacked_size);
        } catch (const std::bad_alloc&) {
            throw ToolFailure(name, "out of memory for a game of " + ByteCount(header.unpacked_size));
        }
        TMemoryStream decoded(std::move(reserved));
        TReadOnlyMemoryStream source(payload.data(), payload.size());
        payload::UnpackedOutput seen;
        seen.header = header;
        const std::uint64_t follow = payload.size() - PayloadHeader::Size;
        DecodeReporting({name, "its ", nullptr, [follow] { return follow; }}, seen,
                        [&] { payload::UnpackVerified(source, &decoded, seen); });
        f.unpackedBytes = header.unpacked_size;
        f.crc = seen.crc;
        passed("decoded by the updater's decoder to " + ByteCount(seen.count) + ", CRC-32 " + Hex32(seen.crc) +
               ", as its header says");
        f.gameVersion = pe::ProgramVersion(PeImage::Viewing(decoded.Bytes()));
        ComparingStream comparer(compareWith);
        comparer.Write(decoded.Bytes().data(), decoded.Bytes().size());
        f.game = decoded.TakeBytes();
        if (gameFile) {
            const std::string& gameName = gameFile->Name();
            if (comparer.Differs())
                throw ToolFailure(name, "its payload differs from " + gameName + " from byte " +
                                            std::to_string(comparer.FirstDifference()) + " on");
            if (comparer.FileHasMore())
                throw ToolFailure(name, "its payload is a shorter file than " + gameName + " (" +
                                            std::to_string(seen.count) + " bytes)");
        }
        targetSize = header.unpacked_size;
        targetCrc = header.crc32;
        const std::uint64_t payloadBytes = payload.size();
        const double percent =
            header.unpacked_size == 0 ? 0.0 : 100.0 * static_cast<double>(payloadBytes) / header.unpacked_size;
        report += Format("payload:  %" PRIu32 " \xE2\x86\x92 %" PRIu64 " bytes (%.2f%%)\n", header.unpacked_size,
                         payloadBytes, percent);
        report += "CRC-32:   " + Hex32(seen.crc) + " (matches the unpacked bytes)\n";
        report += GameLine(f.gameVersion);
        if (gameFile) {
            report += Format("compared: the same %" PRIu32 " bytes as ", header.unpacked_size) + gameFile->Name() + "\n";
            f.comparedWith = gameFile->Name();
            passed("the same " + ByteCount(header.unpacked_size) + " as " + gameFile->Name());
        }
    } else {
        report += "payload:  none (patches only: an installed build that no patch fits is not updated)\n";
    }

    std::vector<CheckedPatch> patches;
    for (std::size_t i = 0; i < facts.patches.size(); ++i) {
        patches.push_back(CheckPatch(name, i, facts.patches[i]->bytes));
        const CheckedPatch& patch = patches.back();
        const payload::PatchHeader& h = patch.header;
        if (i == 0 && !facts.payload) {
            targetSize = h.target_size;
            targetCrc = h.target_crc32;
        }
        if (h.target_size != targetSize || h.target_crc32 != targetCrc)
            throw ToolFailure(name, "its patch " + patch.resource + " makes " + Identity(h.target_size, h.target_crc32) +
                                        ", not the " + Identity(targetSize, targetCrc) + " that " +
                                        (facts.payload ? "its payload holds" : "its first patch makes"));
        for (std::size_t k = 0; k < i; ++k)
            if (patches[k].header.base_size == h.base_size && patches[k].header.base_crc32 == h.base_crc32)
                throw ToolFailure(name, "its patches " + patches[k].resource + " and " + patch.resource +
                                            " start from the same build");
        report += "patch:    " + patch.resource + " from " + Identity(h.base_size, h.base_crc32) + ", " +
                  std::to_string(patch.bytes->size()) + " bytes\n";
        f.patches = patches.size();
        f.patchList.push_back("{\"resource\": " + JsonString(Unquoted(patch.resource)) +
                              ", \"bytes\": " + std::to_string(patch.bytes->size()) +
                              ", \"base_bytes\": " + std::to_string(h.base_size) + ", \"base_crc32\": " +
                              JsonString(Hex32(h.base_crc32)) + "}");
        passed("patch " + patch.resource + ": PYDF magic, its records as its header says");
    }
    if (gameFile && !facts.payload && (game.Size() != targetSize ||
                                       payload::Crc32::Of(game.Data(), game.Size()) != targetCrc))
        throw ToolFailure(name, "its patches make " + Identity(targetSize, targetCrc) + ", not " +
                                    gameFile->Name());

    // Each base the maker names must be updated by a patch, applied here as
    // the updater applies it.
    for (const auto& baseFile : bases) {
        baseFile->RefuseLargerThan(PayloadHeader::MaxSize);
        const InputBytes base = baseFile->ReadAll(PayloadHeader::MaxSize);
        const std::uint32_t baseCrc = payload::Crc32::Of(base.Data(), base.Size());
        const auto fits = std::find_if(patches.begin(), patches.end(), [&](const CheckedPatch& p) {
            return p.header.base_size == base.Size() && p.header.base_crc32 == baseCrc;
        });
        if (fits == patches.end())
            throw ToolFailure(baseFile->Name(), "no patch in " + name + " starts from it (" +
                                                    Identity(base.Size(), baseCrc) + ")");
        TReadOnlyMemoryStream source(fits->bytes->data(), fits->bytes->size());
        payload::MemoryPatchBase held(base.Data(), base.Size());
        ComparingStream comparer(compareWith);
        payload::ChecksumSink sink(&comparer);
        try {
            payload::ApplyPatch(source, held, sink);
        } catch (const EPayloadError& e) {
            throw ToolFailure(name, "its patch " + fits->resource + ": " + DescribePatchDamage(e));
        } catch (const std::bad_alloc&) {
            throw ToolFailure(name, "out of memory for its patch " + fits->resource);
        }
        if (gameFile && (comparer.Differs() || comparer.FileHasMore()))
            throw ToolFailure(name, "its patch " + fits->resource + " applied to " + baseFile->Name() +
                                        " differs from " + gameFile->Name() + " from byte " +
                                        std::to_string(comparer.Differs() ? comparer.FirstDifference() : sink.Count()) +
                                        " on");
        const std::optional<std::string> version = BaseVersion(base);
        f.bases.push_back("{\"file\": " + JsonString(baseFile->Name()) + ", \"version\": " +
                          (version ? JsonString(*version) : std::string("null")) + ", \"bytes\": " +
                          std::to_string(base.Size()) + ", \"crc32\": " + JsonString(Hex32(baseCrc)) +
                          ", \"patch\": " + JsonString(Unquoted(fits->resource)) + ", \"patch_bytes\": " +
                          std::to_string(fits->bytes->size()) + "}");
        report += "base:     " + baseFile->Name() + ", " + (version ? "version " + *version : "no version information") +
                  ", " + Identity(base.Size(), baseCrc) +
                  ": " + fits->resource + " (" + std::to_string(fits->bytes->size()) + " bytes) makes " +
                  (gameFile ? "the same " + std::to_string(sink.Count()) + " bytes as " + gameFile->Name()
                            : Identity(sink.Count(), sink.Crc())) +
                  "\n";
        passed("patch " + fits->resource + " applied to " + baseFile->Name());
    }
    if (gameFile && !facts.payload) f.comparedWith = gameFile->Name();
    return report;
}

}  // namespace

void VerifyCommand(const Invocation& line) {
    InputFile updater(line.inputs[0]);
    Findings f;
    f.updater = updater.Name();
    std::string report;
    try {
        const bool verbose = line.verbosity == Verbosity::Verbose;
        const auto read = [&updater] {
            updater.RefuseLargerThan(MaxUpdaterSize);
            const InputBytes bytes = updater.ReadAll(MaxUpdaterSize);
            return std::vector<std::uint8_t>(bytes.Data(), bytes.Data() + bytes.Size());
        };
        report = Verify(line, updater.Name(), read, f, [verbose](const std::string& what) {
            if (verbose) PrintText("checked:  " + what + "\n");
        });
    } catch (const ToolFailure& e) {
        if (line.json) {
            f.error = (e.File().empty() ? "" : e.File() + ": ") + e.Message();
            PrintText(Json(f));
        }
        throw;
    }
    if (line.json)
        PrintText(Json(f));
    else if (line.verbosity != Verbosity::Quiet)
        PrintText(report);
}

bool HoldsUpdater(const std::vector<std::uint8_t>& bytes) {
    try {
        return pe::IsUpdater(PeImage::Viewing(bytes));
    } catch (const PeFormatError&) {
        return false;
    }
}

std::vector<std::uint8_t> CarriedGame(const std::string& name, std::vector<std::uint8_t> updaterBytes) {
    Findings f;
    f.updater = name;
    Verify(Invocation{}, name, [&updaterBytes] { return std::move(updaterBytes); }, f, [](const std::string&) {});
    if (!f.unpackedBytes)
        throw ToolFailure(name, "carries patches only, no whole game: `paypack verify --base OLD.EXE " + name +
                                    "` applies them to an installed build");
    return std::move(f.game);
}

}  // namespace paypack
