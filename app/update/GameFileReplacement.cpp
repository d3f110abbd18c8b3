#include "app/update/GameFileReplacement.h"

#include "payload/UnpackStream.h"
#include "platform/base/Stream.h"

std::wstring TemporaryPathFor(const std::wstring& target) { return target + L".new"; }

namespace {

// Both streams are released when this returns or raises, so the new file is
// closed before anyone renames it: an open file cannot take another's name.
void UnpackInto(TReplacementFiles& files, const std::wstring& resourceName, const std::wstring& path) {
    const std::unique_ptr<TStream> source = files.OpenPayload(resourceName);
    const std::unique_ptr<TNewFile> destination = files.CreateNew(path);
    UnpackStream(*source, destination->Stream());
    destination->FlushToDisk();
}

}  // namespace

void ReplaceWithPayload(TReplacementFiles& files, const std::wstring& resourceName,
                        const std::wstring& target) {
    const std::wstring temporary = TemporaryPathFor(target);
    try {
        // Creating the temporary empties one that a killed run left behind.
        UnpackInto(files, resourceName, temporary);
        // The old file can only be renamed over once nobody holds it, us
        // included. The game may start in the short gap; the rename then
        // fails and leaves the old file as it was.
        files.ReleaseInstalled();
        files.RenameOver(temporary, target);
    } catch (...) {
        files.Remove(temporary);
        files.ReleaseInstalled();
        throw;
    }
}
