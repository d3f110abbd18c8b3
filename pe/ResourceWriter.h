#pragma once
// Rewrites the resource section of a PE image.
//
// The writer keeps every byte of the file before the resource section. It
// relies on a layout that our updater's linker produces and that it checks
// first:
//   - the resource directory starts a section of its own, which is aligned;
//   - the sections after it, if any, are the base relocations only: nothing
//     refers to them but their data directory, and no relocation points at
//     them or at the resources, so they can move as a whole; relocations
//     that are not that section lie before the resources;
//   - nothing else lies after the resource section: no debug data, symbol
//     table, certificate table or other appended data;
//   - section data lies in the file in section order.
// The new image has the resource section's new size, the sections after it
// moved up, SizeOfImage, SizeOfInitializedData, the resource and relocation
// data directories and the header checksum set anew.

#include <cstdint>
#include <vector>

#include "pe/PeImage.h"
#include "pe/ResourceTree.h"

namespace pe {

// Throws PeFormatError, saying which assumption fails, when the writer cannot
// rewrite image's resources. A signed image is refused here too.
void CheckResourcesRewritable(const PeImage& image);

// image with its resources replaced by tree. Throws PeFormatError as
// CheckResourcesRewritable does, or when the result would not fit the
// header's 32-bit fields.
std::vector<std::uint8_t> WithResources(const PeImage& image, const ResourceTree& tree);

// Throws PeFormatError with SignedImageMessage when image carries a
// certificate table.
void CheckNotSigned(const PeImage& image);

// The message of a signed input, shared by the commands that refuse one.
extern const char* const SignedImageMessage;

}  // namespace pe
