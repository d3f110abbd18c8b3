#pragma once
// Putting the unpacked payload in place of the installed game executable so
// that, whenever the process or the machine stops, the file under the
// executable's name is either the complete old or the complete new one, and
// so that nothing but the new executable is ever written.
//
// The new bytes go to a temporary file of our own beside the old one, are
// checked against the payload's header where it carries a checksum, are
// flushed to the disk, and only then does that very file take the old
// file's name in one rename. The old file is never deleted on its own, so no
// failure can leave the game without an executable. The old file stays held
// (so the game cannot start from it) until it has been replaced, wherever the
// system can replace a held file; elsewhere it is let go just before the
// rename, and a game that starts in that moment is waited out for a while and
// then reported as running.
//
// The steps need no window system; the Windows build gives them the file
// system through TReplacementFiles and tests give them faults.

#include <memory>
#include <string>

#include "app/update/InUseWait.h"
#include "app/update/UpdatePlan.h"
#include "payload/PatchApply.h"
#include "platform/base/Exceptions.h"

class TStream;

// The installed file stayed open in another program, the game most likely,
// for as long as the run waited. The message is the request to quit the game.
class EInstalledInUse : public Exception {
public:
    EInstalledInUse();
};

// The text of the dialog that asks the player to quit the game.
extern const char PleaseQuitTheGame[];

// A file that this run has created and is writing.
class TNewFile {
public:
    virtual ~TNewFile() = default;  // closes the file, which stays where it is
    virtual TStream& Stream() = 0;
    // Returns once everything written is on the disk; raises EWriteError when
    // the system cannot do that.
    virtual void FlushToDisk() = 0;
    // Gives this file (not whatever now bears its name) the name target in
    // one step, replacing the file there while it is still held, where the
    // system can do that. True once done; false, with target unchanged,
    // where the system refuses (it may not offer such a replace at all):
    // the caller then lets the hold go and calls RenameOver. Raises
    // EFCreateError naming this file when its name no longer leads to it.
    virtual bool ReplaceHeld(const std::wstring& target) = 0;
    // Gives this file the name target in one step, replacing the file there,
    // which nobody may hold. InUse, with target unchanged, when another
    // program has target open. Raises EFCreateError when it cannot for any
    // other reason, naming target, or this file when its name no longer leads
    // to it; target is then unchanged.
    virtual TFileStep RenameOver(const std::wstring& target) = 0;
    // Removes this file, unless it has been renamed over its target,
    // wherever it now is: through the file itself, not its name, so also
    // when its folder has been moved away. Only the file that was created
    // goes: anything found under its name instead is left alone.
    virtual void Discard() noexcept = 0;
};

enum class THold { Held, InUse, Refused };

// What the replacement asks of the system: the file system, and the time to
// wait out another program's brief hold on a file.
class TReplacementFiles : public TWaitClock {
public:
    // The test that the game is not running: opens the installed file for
    // reading, writing and deleting, sharing nothing but deleting, and keeps it so,
    // which also keeps the game from starting, until ReleaseInstalled.
    // Nothing is held unless Held: InUse when another program has the file
    // open (the game, or a scanner), Refused whenever deleting the file would
    // fail for another reason (it is missing or read-only, say).
    virtual THold HoldInstalled(const std::wstring& path) = 0;
    // Lets go of the held file, if any.
    virtual void ReleaseInstalled() noexcept = 0;
    // The held file's bytes, read through the hold itself, never by its name
    // again: what identifies the installed build, and a patch's base. Only
    // while the file is held. ReadAt raises EReadError when a read fails or
    // the file holds fewer bytes than asked for (cut short meanwhile).
    virtual payload::PatchBase& HeldBytes() = 0;
    // The held file's size now; EReadError when the system cannot tell.
    virtual std::uint64_t HeldSize() = 0;

    // A read-only stream over the named payload. Raises EResNotFound.
    virtual std::unique_ptr<TStream> OpenPayload(const std::wstring& name) = 0;
    // Creates a new, empty file of our own under path, not shared, with
    // normal attributes. A file or link already there (a killed run's
    // leftover, or a link someone planted) is replaced as a name: what it
    // points to is never opened, written or removed. Raises EFCreateError
    // naming path, with the cause, when it cannot, among others when path is
    // a folder.
    virtual std::unique_ptr<TNewFile> CreateNew(const std::wstring& path) = 0;
};

// The temporary file that the new executable is written to, beside target.
// Fixed rather than unique, so that the next run takes over the name that a
// killed run left behind, and killed runs never pile up files.
std::wstring TemporaryPathFor(const std::wstring& target);

// Holds target with HoldInstalled, trying again while another program has it
// open (RetryWhileInUse). True once it is held; false when it is missing,
// read-only or stays in use, with nothing held.
bool HoldInstalledWaiting(TReplacementFiles& files, const std::wstring& target);

// Replaces target by the payload called resourceName, unpacked and verified
// with UnpackVerified into a new file at TemporaryPathFor(target), and found
// to be a program (payload/ProgramImage.h) on its way there.
// Needs: files holds target (HoldInstalledWaiting(files, target) was true).
// Promises, on return: target holds exactly the unpacked bytes, on the disk;
// the temporary is gone; the hold is released.
// Throws whatever a step raises (EResNotFound, EFCreateError, EReadError,
// EWriteError, EPayloadError, std::bad_alloc), unchanged, or EInstalledInUse
// when target stays open in another program at the rename, and then: target
// is untouched, the file this run created is removed, both streams are
// released and so is the hold.
void ReplaceWithPayload(TReplacementFiles& files, const std::wstring& resourceName,
                        const std::wstring& target);

// The held file's size and CRC-32, read through the hold. A file of 2^31
// bytes or more is no patch's base and no payload's target: its CRC-32 is not
// read and counts as 0. Needs: files holds the installed file. Throws
// EReadError.
InstalledIdentity IdentifyHeld(TReplacementFiles& files);

// Replaces target as ReplaceWithPayload does, with what the patch called
// resourceName (payload/PatchFormat.h) makes of the held file, read through
// the hold: the same temporary file, checks, flush and rename. Needs: files
// holds target, which the patch's header names as its base (UpdatePlan.h).
// Throws what ReplaceWithPayload throws, also EReadError when the held file
// is shorter than the patch reads (cut short meanwhile), with the same
// promises either way.
void ReplaceWithPatch(TReplacementFiles& files, const std::wstring& resourceName, const std::wstring& target);
