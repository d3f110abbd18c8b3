#include "app/update/GameFileReplacement.h"

#include "payload/PatchApply.h"
#include "payload/PayloadHeader.h"
#include "payload/ProgramImage.h"
#include "payload/VerifiedUnpack.h"
#include "platform/base/Stream.h"

const char PleaseQuitTheGame[] = "ゲームを起動している場合は、終了させてください。";

EInstalledInUse::EInstalledInUse() : Exception(PleaseQuitTheGame) {}

std::wstring TemporaryPathFor(const std::wstring& target) { return target + L".new"; }

bool HoldInstalledWaiting(TReplacementFiles& files, const std::wstring& target) {
    bool held = false;
    RetryWhileInUse(files, [&] {
        const THold hold = files.HoldInstalled(target);
        held = hold == THold::Held;
        return hold == THold::InUse ? TFileStep::InUse : TFileStep::Done;
    });
    return held;
}

namespace {

// The new file's bytes from the named resource, as decode writes them.
using Decode = void (*)(TReplacementFiles& files, TStream& source, TStream& destination);

void Replace(TReplacementFiles& files, const std::wstring& resourceName, const std::wstring& target,
             Decode decode) {
    std::unique_ptr<TNewFile> file;
    try {
        {
            const std::unique_ptr<TStream> source = files.OpenPayload(resourceName);
            file = files.CreateNew(TemporaryPathFor(target));
            // Checked on the way out: the new file is opened for writing only.
            payload::ProgramCheckSink program(file->Stream());
            decode(files, *source, program);
            payload::RequireProgram(program.Verdict());
        }
        file->FlushToDisk();
        if (!file->ReplaceHeld(target)) {
            // Here the old file can only be renamed over once nobody holds
            // it, us included. A scanner may open it in the gap, or the game
            // start from it; the rename then leaves it as it was.
            files.ReleaseInstalled();
            if (!RetryWhileInUse(files, [&] { return file->RenameOver(target); })) throw EInstalledInUse();
        }
        files.ReleaseInstalled();
    } catch (...) {
        if (file) file->Discard();
        files.ReleaseInstalled();
        throw;
    }
}

void Unpack(TReplacementFiles&, TStream& source, TStream& destination) {
    payload::UnpackVerified(source, destination);
}

void Patch(TReplacementFiles& files, TStream& source, TStream& destination) {
    payload::ApplyPatch(source, files.HeldBytes(), destination);
}

}  // namespace

void ReplaceWithPayload(TReplacementFiles& files, const std::wstring& resourceName,
                        const std::wstring& target) {
    Replace(files, resourceName, target, Unpack);
}

void ReplaceWithPatch(TReplacementFiles& files, const std::wstring& resourceName, const std::wstring& target) {
    Replace(files, resourceName, target, Patch);
}

InstalledIdentity IdentifyHeld(TReplacementFiles& files) {
    InstalledIdentity identity;
    identity.size = files.HeldSize();
    if (identity.size <= PayloadHeader::MaxSize)
        identity.crc32 = payload::BaseCrc(files.HeldBytes(), static_cast<std::uint32_t>(identity.size));
    return identity;
}
