#include "pe/UpdaterImage.h"

#include "pe/ResourceWriter.h"

namespace pe {

namespace {

PeFormatError NotOurs(const std::string& why) {
    return PeFormatError("is not an updater template of ours: " + why);
}

// The template's resources, read once the writer can rewrite them, and
// checked to be our updater's.
ResourceTree TemplateResources(const PeImage& templ) {
    CheckResourcesRewritable(templ);
    ResourceTree tree = ReadResourceTree(templ);
    InspectUpdater(templ, tree);
    return tree;
}

}  // namespace

ResourceId PayloadType() { return ResourceId::Number(rt::RcData); }
ResourceId PayloadName() { return ResourceId::Name("EXE"); }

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
    return facts;
}

void CheckUpdaterTemplate(const PeImage& templ) { TemplateResources(templ); }

std::vector<std::uint8_t> StampUpdater(const PeImage& templ, std::vector<std::uint8_t> payload) {
    ResourceTree tree = TemplateResources(templ);
    tree.Put(PayloadType(), PayloadName(), std::move(payload));
    return WithResources(templ, tree);
}

}  // namespace pe
