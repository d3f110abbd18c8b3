#include "tools/paypack/commands/ReleaseCommands.h"

#include <memory>
#include <new>
#include <vector>

#include "payload/PayloadHeader.h"
#include "payload/UnpackStream.h"
#include "pe/PeImage.h"
#include "pe/UpdaterImage.h"
#include "tools/paypack/commands/Commands.h"
#include "tools/paypack/messages/ToolFailure.h"

namespace paypack {

using pe::CheckPeExecutable;
using pe::CheckUpdaterTemplate;
using pe::PeFormatError;
using pe::PeImage;
using pe::StampUpdater;

namespace {

// An updater template is some hundred KiB; this only keeps a wrong file
// from being read whole.
constexpr std::size_t MaxTemplateSize = std::size_t{1} << 30;

std::vector<std::uint8_t> Copy(const InputBytes& bytes) {
    return std::vector<std::uint8_t>(bytes.Data(), bytes.Data() + bytes.Size());
}

}  // namespace

void StampCommand(const Invocation& line) {
    Diagnostics say(line.verbosity);
    InputFile templ(line.inputs[0]);
    InputFile game(line.inputs[1]);
    templ.RefuseLargerThan(MaxTemplateSize);
    game.RefuseLargerThan(PayloadHeader::MaxSize);
    OutputFile out(line.output, {line.force, true, true}, {&templ, &game});

    std::unique_ptr<PeImage> image;
    try {
        image = std::make_unique<PeImage>(Copy(templ.ReadAll(MaxTemplateSize)));
        CheckUpdaterTemplate(*image);
    } catch (const PeFormatError& e) {
        throw ToolFailure(templ.Name(), e.Message());
    }
    const InputBytes gameBytes = game.ReadAll(PayloadHeader::MaxSize);
    try {
        CheckPeExecutable(Copy(gameBytes));
    } catch (const PeFormatError& e) {
        throw ToolFailure(game.Name(), e.Message());
    }

    std::vector<std::uint8_t> payload = PackInput(game, gameBytes, line, say);
    const std::size_t payloadSize = payload.size();
    std::vector<std::uint8_t> stamped;
    try {
        stamped = StampUpdater(*image, std::move(payload));
    } catch (const PeFormatError& e) {
        throw ToolFailure(templ.Name(), e.Message());
    } catch (const std::bad_alloc&) {
        throw ToolFailure(out.Name(), "out of memory while writing the updater");
    }
    out.Write(stamped.data(), stamped.size());
    out.Commit();
    if (SummaryDue(line, out))
        say.Summary(SizeSummary(game.Name(), gameBytes.Size(), payloadSize, payloadSize, gameBytes.Size()) +
                    ", stamped into " + out.Name());
}

}  // namespace paypack
