#include "pe/UpdaterImage.h"

#include <string>

#include "pe/ResourceWriter.h"

namespace pe {

namespace {

PeFormatError NotOurs(const std::string& why) {
    return PeFormatError("is not an updater template of ours: " + why);
}

// The template's resources, checked to be our updater's and then to be
// ones the writer can rewrite: a file that is no updater at all (a game
// given in the template's place) is told as such, whatever its layout.
ResourceTree TemplateResources(const PeImage& templ) {
    ResourceTree tree;
    try {
        tree = ReadResourceTree(templ);
    } catch (const PeFormatError& e) {
        // A directory that cannot be read may lie where the writer would not
        // look for it either; that is the more telling reason.
        CheckResourcesRewritable(templ);
        throw PeFormatError(e.Message() + ", so it is not an updater template of ours");
    }
    InspectUpdater(templ, tree);
    CheckResourcesRewritable(templ);
    return tree;
}

// The version information's InternalName, or "" when there is none.
std::string InternalName(const ResourceTree& tree) {
    const ResourceName* version = tree.Find(ResourceId::Number(rt::Version), ResourceId::Number(1));
    if (!version || version->languages.empty()) return "";
    return ParseVersionInfo(version->languages.front().bytes).String("InternalName");
}

}  // namespace

ResourceId PayloadType() { return ResourceId::Number(rt::RcData); }
ResourceId PayloadName() { return ResourceId::Name("EXE"); }
ResourceId PatchName(std::size_t index) { return ResourceId::Name(("PATCH" + std::to_string(index + 1)).c_str()); }

UpdaterFacts InspectUpdater(const PeImage& image, const ResourceTree& tree) {
    if (image.Machine() != pe::MachineI386 || image.IsPe32Plus() || !image.IsExecutable() ||
        image.Subsystem() != pe::SubsystemWindowsGui)
        throw NotOurs("not a 32-bit x86 Windows GUI program");
    if (!tree.Find(ResourceId::Number(rt::RcData), ResourceId::Name("TFORM1")))
        throw NotOurs("it has no form description (RCDATA \"TFORM1\")");
    const ResourceName* version = tree.Find(ResourceId::Number(rt::Version), ResourceId::Number(1));
    if (!version || version->languages.empty()) throw NotOurs("it has no version information");
    UpdaterFacts facts;
    facts.version = ParseVersionInfo(version->languages.front().bytes);
    if (facts.version.String("InternalName") != "SETUP")
        throw NotOurs("its version information does not name it SETUP");
    if (const ResourceName* payload = tree.Find(PayloadType(), PayloadName())) {
        if (payload->languages.size() != 1)
            throw PeFormatError("holds its payload (RCDATA \"EXE\") in " + std::to_string(payload->languages.size()) +
                                " languages");
        facts.payload = &payload->languages.front();
    }
    for (std::size_t i = 0;; ++i) {
        const ResourceName* patch = tree.Find(PayloadType(), PatchName(i));
        if (!patch) break;
        if (patch->languages.size() != 1 || i == MaxPatches)
            throw PeFormatError("holds its patch " + PatchName(i).Text() +
                                (i == MaxPatches ? " past the most patches an updater carries"
                                                 : " in " + std::to_string(patch->languages.size()) + " languages"));
        facts.patches.push_back(&patch->languages.front());
    }
    return facts;
}

void CheckUpdaterTemplate(const PeImage& templ) { TemplateResources(templ); }

std::optional<VersionInfo> ProgramVersion(const PeImage& image) {
    try {
        const ResourceTree tree = ReadResourceTree(image);
        const ResourceName* version = tree.Find(ResourceId::Number(rt::Version), ResourceId::Number(1));
        if (!version || version->languages.empty()) return std::nullopt;
        return ParseVersionInfo(version->languages.front().bytes);
    } catch (const PeFormatError&) {
        return std::nullopt;
    }
}

bool IsUpdater(const PeImage& image) {
    try {
        const ResourceTree tree = ReadResourceTree(image);
        return tree.Find(ResourceId::Number(rt::RcData), ResourceId::Name("TFORM1")) && InternalName(tree) == "SETUP";
    } catch (const PeFormatError&) {
        return false;
    }
}

std::vector<std::uint8_t> StampUpdater(const PeImage& templ, std::vector<std::uint8_t> payload) {
    return StampUpdater(templ, std::move(payload), {});
}

std::vector<std::uint8_t> StampUpdater(const PeImage& templ, std::optional<std::vector<std::uint8_t>> full,
                                       std::vector<std::vector<std::uint8_t>> patches) {
    if (patches.size() > MaxPatches)
        throw PeFormatError("cannot carry " + std::to_string(patches.size()) + " patches (at most " +
                            std::to_string(MaxPatches) + ")");
    ResourceTree tree = TemplateResources(templ);
    const std::size_t before = InspectUpdater(templ, tree).patches.size();
    for (std::size_t i = 0; i < before; ++i) tree.Remove(PayloadType(), PatchName(i));
    if (full)
        tree.Put(PayloadType(), PayloadName(), std::move(*full));
    else
        tree.Remove(PayloadType(), PayloadName());
    for (std::size_t i = 0; i < patches.size(); ++i) tree.Put(PayloadType(), PatchName(i), std::move(patches[i]));
    return WithResources(templ, tree);
}

}  // namespace pe
