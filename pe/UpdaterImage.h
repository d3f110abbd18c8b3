#pragma once
// Our updater as a PE image: how the release kit recognises it, finds its
// payload and stamps a payload into a copy of its template.

#include <cstdint>
#include <vector>

#include "pe/PeImage.h"
#include "pe/ResourceTree.h"
#include "pe/VersionInfo.h"

namespace pe {

// Where the updater looks for its payload: RCDATA "EXE".
ResourceId PayloadType();
ResourceId PayloadName();

struct UpdaterFacts {
    VersionInfo version;
    const ResourceData* payload = nullptr;  // into the tree given; null for a template
};

// What identifies our updater: a 32-bit x86 Windows GUI program with the
// form description RCDATA "TFORM1" and version information whose
// InternalName is "SETUP". Throws PeFormatError otherwise, saying what is
// missing, and when the payload resource exists in several languages.
UpdaterFacts InspectUpdater(const PeImage& image, const ResourceTree& tree);

// A copy of the updater template (or of a stamped updater) with payload as
// its RCDATA "EXE", every other resource as it was. Throws PeFormatError
// when templ is not our updater, is signed, or breaks the resource writer's
// assumptions.
std::vector<std::uint8_t> StampUpdater(const PeImage& templ, std::vector<std::uint8_t> payload);

// The checks StampUpdater makes of the template, without stamping.
void CheckUpdaterTemplate(const PeImage& templ);

}  // namespace pe
