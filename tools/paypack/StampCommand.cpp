#include "tools/paypack/ReleaseCommands.h"

#include <memory>
#include <new>

#include "payload/PayloadHeader.h"
#include "payload/UnpackStream.h"
#include "tools/paypack/Commands.h"
#include "tools/paypack/ToolFailure.h"
#include "tools/paypack/pe/PeImage.h"
#include "tools/paypack/pe/UpdaterImage.h"

using payload::packer::PackLevel;

namespace paypack {

namespace {

// An updater template is some hundred KiB; this only keeps a wrong file
// from being read whole.
constexpr std::size_t MaxTemplateSize = std::size_t{1} << 30;

}  // namespace

void StampCommand(const std::string& templ, const std::string& game, const std::string& out, PackLevel level,
                  std::FILE* progress, std::FILE* notes) {
    std::vector<std::uint8_t> templateBytes = ReadWholeInput(templ, MaxTemplateSize);
    std::unique_ptr<PeImage> image;
    try {
        image = std::make_unique<PeImage>(std::move(templateBytes));
        CheckUpdaterTemplate(*image);
    } catch (const PeFormatError& e) {
        throw ToolFailure(InName(templ), e.Message());
    }
    const std::vector<std::uint8_t> gameBytes = ReadWholeInput(game, PayloadHeader::MaxSize);
    try {
        CheckPeExecutable(gameBytes);
    } catch (const PeFormatError& e) {
        throw ToolFailure(InName(game), e.Message());
    }

    std::vector<std::uint8_t> payload = PackBytes(game, gameBytes, level, progress);
    const std::size_t payloadSize = payload.size();
    std::vector<std::uint8_t> stamped;
    try {
        stamped = StampUpdater(*image, std::move(payload));
    } catch (const PeFormatError& e) {
        throw ToolFailure(InName(templ), e.Message());
    } catch (const std::bad_alloc&) {
        throw ToolFailure(OutName(out), "out of memory while writing the updater");
    }
    WriteWholeOutput(out, stamped);
    if (notes) {
        const double percent = gameBytes.empty() ? 0.0 : 100.0 * static_cast<double>(payloadSize) /
                                                             static_cast<double>(gameBytes.size());
        std::fprintf(notes, "%s: %zu \xE2\x86\x92 %zu bytes (%.2f%%), stamped into %s\n", InName(game).c_str(),
                     gameBytes.size(), payloadSize, percent, OutName(out).c_str());
    }
}

}  // namespace paypack
