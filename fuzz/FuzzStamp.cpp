// Reads arbitrary bytes as a PE image and rewrites its resources with a
// payload added, as stamp does: the reader, the resource writer and the
// version parser must turn down what they cannot take with PeFormatError and
// never read or write out of bounds, and a rewritten image must read back
// with the payload and every resource it had, byte for byte.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "pe/PeImage.h"
#include "pe/ResourceTree.h"
#include "pe/ResourceWriter.h"
#include "pe/UpdaterImage.h"

namespace {

using namespace pe;

void Check(bool ok) {
    if (!ok) std::abort();
}

// Every resource of before is in after with the same bytes, language and
// code page, and after holds no other.
void CheckSameResources(const ResourceTree& before, const ResourceTree& after) {
    std::size_t leaves = 0, afterLeaves = 0;
    for (const ResourceType& t : after.types)
        for (const ResourceName& n : t.names) afterLeaves += n.languages.size();
    for (const ResourceType& t : before.types) {
        for (const ResourceName& n : t.names) {
            const ResourceName* found = after.Find(t.id, n.id);
            Check(found && found->languages.size() == n.languages.size());
            for (const ResourceData& d : n.languages) {
                bool match = false;
                for (const ResourceData& e : found->languages)
                    match = match || (e.language == d.language && e.codePage == d.codePage && e.bytes == d.bytes);
                Check(match);
                ++leaves;
            }
        }
    }
    Check(leaves == afterLeaves);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const PeImage image(std::vector<std::uint8_t>(data, data + size));
        ResourceTree tree = ReadResourceTree(image);
        try {
            InspectUpdater(image, tree);
        } catch (const PeFormatError&) {
        }
        tree.Put(PayloadType(), PayloadName(), std::vector<std::uint8_t>(size % 97 + 16, 0x5A));
        const PeImage stamped(WithResources(image, tree));
        Check(stamped.StoredChecksum() ==
              PeChecksum(stamped.Bytes().data(), stamped.Bytes().size(), stamped.ChecksumOffset()));
        CheckSameResources(tree, ReadResourceTree(stamped));
    } catch (const PeFormatError&) {
    }
    return 0;
}
