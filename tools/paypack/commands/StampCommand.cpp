#include "tools/paypack/commands/ReleaseCommands.h"

#include <algorithm>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "payload/Crc32.h"
#include "payload/PayloadHeader.h"
#include "payload/packer/PatchMaker.h"
#include "payload/UnpackStream.h"
#include "pe/PeImage.h"
#include "pe/ResourceTree.h"
#include "pe/UpdaterImage.h"
#include "tools/paypack/commands/Commands.h"
#include "tools/paypack/io/Process.h"
#include "tools/paypack/messages/PayloadMessages.h"
#include "tools/paypack/messages/ToolFailure.h"

namespace paypack {

using pe::CheckPeExecutable;
using pe::CheckUpdaterTemplate;
using pe::IsUpdater;
using pe::PeFormatError;
using pe::PeImage;
using pe::StampUpdater;

namespace {

// An updater template is some hundred KiB; this only keeps a wrong file
// from being read whole.
constexpr std::size_t MaxTemplateSize = std::size_t{1} << 30;

constexpr char Usage[] = "paypack stamp TEMPLATE.EXE GAME.EXE -o SETUP.EXE";

std::span<const std::uint8_t> View(const InputBytes& bytes) { return {bytes.Data(), bytes.Size()}; }

bool HoldsUpdater(const InputBytes& bytes) {
    try {
        return IsUpdater(PeImage::Viewing(View(bytes)));
    } catch (const PeFormatError&) {
        return false;
    }
}

// A base must be a build of the game: a PE executable, and not our updater.
void CheckBase(const std::string& name, const InputBytes& bytes) {
    try {
        CheckPeExecutable(View(bytes));
    } catch (const PeFormatError& e) {
        throw ToolFailure(name, e.Message());
    }
    if (HoldsUpdater(bytes)) throw ToolFailure(name, "is an updater (SETUP), not an installed build of the game");
}

std::vector<std::uint8_t> MakePatchFor(const InputFile& base, const InputBytes& baseBytes, const InputFile& game,
                                       const InputBytes& gameBytes, const Invocation& line) {
    try {
        return payload::packer::MakePatch(baseBytes.Data(), baseBytes.Size(), gameBytes.Data(), gameBytes.Size(),
                                          line.level, line.threads != 0 ? line.threads : UsableProcessors());
    } catch (const std::bad_alloc&) {
        throw ToolFailure(base.Name(), "out of memory while making the patch to " + game.Name() +
                                           " (the base's suffix array takes 4 bytes per byte)");
    } catch (const Exception&) {
        throw ToolFailure(game.Name(), "its patch would be larger than a payload can hold");
    }
}

std::string MiB(std::uint64_t bytes) { return std::to_string((bytes + (1u << 20) - 1) >> 20) + " MiB"; }

// Refuses an updater that could not update the game on 64-bit Windows,
// where it has the most room (UpdaterAddressSpace), saying what would fill
// that room. payloadSize: the largest payload it carries, the one whose
// decoding takes the most.
void RefuseWhatCannotRun(const std::string& game, const std::vector<std::uint8_t>& stamped, const PeImage& templ,
                         std::size_t payloadSize) {
    const std::uint32_t image = pe::Load32(stamped.data() + templ.SizeOfImageOffset());
    const std::uint64_t decoder = UnpackStreamMemory(static_cast<std::uint32_t>(payloadSize - PayloadHeader::Size));
    const std::uint64_t needed = pe::UpdaterAddressSpaceNeeded(image, decoder);
    if (needed <= pe::UpdaterAddressSpace) return;
    throw ToolFailure(game, "too large for the updater: on 64-bit Windows it would need " + MiB(needed) + " of its " +
                                MiB(pe::UpdaterAddressSpace) + " of address space (its image " + MiB(image) +
                                ", the decoder's copy of the token stream and its window " + MiB(decoder) + ", " +
                                MiB(pe::UpdaterSystemReserve) + " for the system)");
}

}  // namespace

void StampCommand(const Invocation& line) {
    Diagnostics say(line.verbosity);
    InputFile templ(line.inputs[0]);
    InputFile game(line.inputs[1]);
    templ.RefuseLargerThan(MaxTemplateSize);
    game.RefuseLargerThan(PayloadHeader::MaxSize);
    std::vector<std::unique_ptr<InputFile>> bases;
    for (const std::string& path : line.bases) {
        bases.push_back(std::make_unique<InputFile>(path));
        bases.back()->RefuseLargerThan(PayloadHeader::MaxSize);
    }
    if (bases.size() > pe::MaxPatches)
        throw ToolFailure(bases[pe::MaxPatches]->Name(), "one updater carries patches for at most " +
                                                               std::to_string(pe::MaxPatches) + " bases");
    std::vector<const InputFile*> inputs{&templ, &game};
    for (const auto& base : bases) inputs.push_back(base.get());
    OutputFile out(line.output, {.force = line.force, .binary = true, .program = true}, inputs);

    // The template first: given the arguments the wrong way round, the game
    // fails as a template, and the message says so whatever the game is.
    std::unique_ptr<PeImage> image;
    std::optional<InputBytes> gameBytes;
    try {
        const InputBytes bytes = templ.ReadAll(MaxTemplateSize);
        image = std::make_unique<PeImage>(std::vector<std::uint8_t>(bytes.Data(), bytes.Data() + bytes.Size()));
        CheckUpdaterTemplate(*image);
    } catch (const PeFormatError& e) {
        gameBytes = game.ReadAll(PayloadHeader::MaxSize);
        throw ToolFailure(templ.Name(), e.Message() + (HoldsUpdater(*gameBytes)
                                                           ? "; " + game.Name() +
                                                                 " is one: the arguments may be swapped (" + Usage + ")"
                                                           : ""));
    }
    gameBytes = game.ReadAll(PayloadHeader::MaxSize);
    try {
        CheckPeExecutable(View(*gameBytes));
    } catch (const PeFormatError& e) {
        throw ToolFailure(game.Name(), e.Message());
    }
    // Our own updater as the game would replace every player's game with
    // an updater: the last release's SETUP.EXE, or the arguments swapped.
    if (HoldsUpdater(*gameBytes))
        throw ToolFailure(game.Name(), "is an updater (RCDATA \"TFORM1\", InternalName SETUP), not a game: the "
                                       "arguments may be swapped (" + std::string(Usage) + ")");

    // Every base is checked before any patch is made: a wrong one fails fast.
    std::vector<InputBytes> baseBytes;
    std::vector<std::pair<std::size_t, std::uint32_t>> identities;
    for (const auto& base : bases) {
        baseBytes.push_back(base->ReadAll(PayloadHeader::MaxSize));
        const InputBytes& bytes = baseBytes.back();
        CheckBase(base->Name(), bytes);
        const std::pair identity{bytes.Size(), payload::Crc32::Of(bytes.Data(), bytes.Size())};
        const auto same = std::find(identities.begin(), identities.end(), identity);
        if (same != identities.end())
            throw ToolFailure(base->Name(), "the same build as --base " + bases[same - identities.begin()]->Name());
        identities.push_back(identity);
    }

    std::optional<std::vector<std::uint8_t>> full;
    if (bases.empty() || line.withFull) full = PackInput(game, *gameBytes, line, say);
    const std::size_t fullSize = full ? full->size() : 0;
    std::vector<std::vector<std::uint8_t>> patches;
    for (std::size_t i = 0; i < bases.size(); ++i)
        patches.push_back(MakePatchFor(*bases[i], baseBytes[i], game, *gameBytes, line));
    std::vector<std::size_t> patchSizes;
    for (const auto& patch : patches) patchSizes.push_back(patch.size());
    const std::uint32_t crc = full ? PayloadHeader::Parse(full->data()).crc32 : 0;
    const std::size_t gameSize = gameBytes->Size();
    // The game's bytes (and the bases') go before the updater is built, so
    // that stamping holds no more than packing did.
    gameBytes.reset();
    baseBytes.clear();

    std::vector<std::uint8_t> stamped;
    try {
        stamped = StampUpdater(*image, std::move(full), std::move(patches));
    } catch (const PeFormatError& e) {
        throw ToolFailure(templ.Name(), e.Message());
    } catch (const std::bad_alloc&) {
        throw ToolFailure(out.Name(), "out of memory while writing the updater");
    }
    const std::size_t largest =
        std::max(fullSize, patchSizes.empty() ? 0 : *std::max_element(patchSizes.begin(), patchSizes.end()));
    RefuseWhatCannotRun(game.Name(), stamped, *image, largest);
    out.Write(stamped.data(), stamped.size());
    out.Commit();
    if (SummaryDue(line, out)) {
        if (fullSize)
            say.Summary(SizeSummary(game.Name(), gameSize, fullSize, fullSize, gameSize) +
                        (line.verbosity == Verbosity::Verbose
                             ? ", " + LevelName(line.level) + " level, CRC-32 " + Hex32(crc)
                             : std::string()) +
                        ", stamped into " + out.Name());
        for (std::size_t i = 0; i < bases.size(); ++i)
            say.Summary(SizeSummary(game.Name(), gameSize, patchSizes[i], patchSizes[i], gameSize) +
                        " as a patch from " + bases[i]->Name() + ", stamped into " + out.Name());
    }
}

}  // namespace paypack
