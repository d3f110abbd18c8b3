#include "app/update/GameFileReplacement.h"

#include "payload/ProgramImage.h"
#include "payload/VerifiedUnpack.h"
#include "platform/base/Stream.h"

std::wstring TemporaryPathFor(const std::wstring& target) { return target + L".new"; }

void ReplaceWithPayload(TReplacementFiles& files, const std::wstring& resourceName,
                        const std::wstring& target) {
    std::unique_ptr<TNewFile> file;
    try {
        {
            const std::unique_ptr<TStream> source = files.OpenPayload(resourceName);
            file = files.CreateNew(TemporaryPathFor(target));
            // Checked on the way out: the new file is opened for writing only.
            payload::ProgramCheckSink program(file->Stream());
            payload::UnpackVerified(*source, program);
            payload::RequireProgram(program.Verdict());
        }
        file->FlushToDisk();
        // The old file can only be renamed over once nobody holds it, us
        // included. The game may start in the short gap; the rename then
        // fails and leaves the old file as it was.
        files.ReleaseInstalled();
        file->RenameOver(target);
    } catch (...) {
        if (file) file->Discard();
        files.ReleaseInstalled();
        throw;
    }
}
