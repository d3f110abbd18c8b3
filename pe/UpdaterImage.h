#pragma once
// Our updater as a PE image: how the release kit recognises it, finds its
// payload and stamps a payload into a copy of its template.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "payload/PatchFormat.h"
#include "pe/PeImage.h"
#include "pe/ResourceTree.h"
#include "pe/VersionInfo.h"

namespace pe {

// Where the updater looks for its payload: RCDATA "EXE".
ResourceId PayloadType();
ResourceId PayloadName();

// Where it looks for its patches (payload/PatchFormat.h): RCDATA "PATCH1",
// "PATCH2" and on, one per installed build it updates, without a gap.
// PatchName(0) is "PATCH1".
ResourceId PatchName(std::size_t index);
// More patches than this in one updater are refused.
constexpr std::size_t MaxPatches = payload::MaxUpdaterPatches;

struct UpdaterFacts {
    VersionInfo version;
    const ResourceData* payload = nullptr;  // into the tree given; null for a template or patches only
    std::vector<const ResourceData*> patches;  // into the tree given, PATCH1 first
};

// What identifies our updater: a 32-bit x86 Windows GUI program with the
// form description RCDATA "TFORM1" and version information whose
// InternalName is "SETUP". Throws PeFormatError otherwise, saying what is
// missing, and when the payload or a patch resource exists in several
// languages.
UpdaterFacts InspectUpdater(const PeImage& image, const ResourceTree& tree);

// Whether image is our updater, a template or stamped: it holds the form
// description RCDATA "TFORM1" and version information naming it SETUP,
// whatever its machine or layout. Never throws for a PE image: a resource
// directory it cannot read makes it no updater.
bool IsUpdater(const PeImage& image);

// The version information of any program (its VERSIONINFO resource), or
// none when it has none or its resources cannot be read.
std::optional<VersionInfo> ProgramVersion(const PeImage& image);

// A copy of the updater template (or of a stamped updater) with payload as
// its RCDATA "EXE", every other resource as it was. Throws PeFormatError
// when templ is not our updater, is signed, or breaks the resource writer's
// assumptions.
std::vector<std::uint8_t> StampUpdater(const PeImage& templ, std::vector<std::uint8_t> payload);

// The same with patches as RCDATA "PATCH1" on, in the order given, and the
// payload "EXE" only when full is given; whatever payload and patches templ
// carried before are gone. Throws as above, and PeFormatError for more than
// MaxPatches patches.
std::vector<std::uint8_t> StampUpdater(const PeImage& templ, std::optional<std::vector<std::uint8_t>> full,
                                       std::vector<std::vector<std::uint8_t>> patches);

// The checks StampUpdater makes of the template, without stamping.
void CheckUpdaterTemplate(const PeImage& templ);

// The updater is a 32-bit program linked large-address-aware, so on 64-bit
// Windows it has 4 GiB of address space (2 GiB on a 32-bit system). An
// update maps its whole image, the payload included, and copies the
// payload's token stream onto its heap in one block, beside the decoder's
// window. UpdaterSystemReserve is left for everything else there: the
// system's DLLs, stacks and heaps, and the gaps between them that neither
// large block can use.
constexpr std::uint64_t UpdaterAddressSpace = std::uint64_t{4} << 30;
constexpr std::uint64_t UpdaterSystemReserve = std::uint64_t{512} << 20;

// The address space a stamped updater needs to run: its image of
// sizeOfImage bytes, decoderMemory bytes for the decoder, and the reserve.
constexpr std::uint64_t UpdaterAddressSpaceNeeded(std::uint32_t sizeOfImage, std::uint64_t decoderMemory) noexcept {
    return sizeOfImage + decoderMemory + UpdaterSystemReserve;
}

}  // namespace pe
