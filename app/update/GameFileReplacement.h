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
// failure can leave the game without an executable.
//
// The steps need no window system; the Windows build gives them the file
// system through TReplacementFiles and tests give them faults.

#include <memory>
#include <string>

class TStream;

// A file that this run has created and is writing.
class TNewFile {
public:
    virtual ~TNewFile() = default;  // closes the file, which stays where it is
    virtual TStream& Stream() = 0;
    // Returns once everything written is on the disk; raises EWriteError when
    // the system cannot do that.
    virtual void FlushToDisk() = 0;
    // Gives this file (not whatever now bears its name) the name target in
    // one step, replacing the file there. Raises EFCreateError when it
    // cannot, naming target, or this file when its name no longer leads to
    // it; target is then unchanged.
    virtual void RenameOver(const std::wstring& target) = 0;
    // Removes this file, unless it has been renamed over its target. Only
    // the file that was created goes: anything found under its name instead
    // is left alone.
    virtual void Discard() noexcept = 0;
};

// What the replacement asks of the file system.
class TReplacementFiles {
public:
    virtual ~TReplacementFiles() = default;

    // The test that the game is not running: opens the installed file for
    // writing and deleting without sharing and keeps it so, which also keeps
    // the game from starting, until ReleaseInstalled. False, with nothing
    // held, whenever deleting the file would fail: it is missing, read-only
    // or in use.
    virtual bool HoldInstalled(const std::wstring& path) = 0;
    // Lets go of the held file, if any.
    virtual void ReleaseInstalled() noexcept = 0;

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

// Replaces target by the payload called resourceName, unpacked and verified
// with UnpackVerified into a new file at TemporaryPathFor(target), and found
// to be a program (payload/ProgramImage.h) on its way there.
// Needs: files holds target (HoldInstalled(target) returned true).
// Promises, on return: target holds exactly the unpacked bytes, on the disk;
// the temporary is gone; the hold is released.
// Throws whatever a step raises (EResNotFound, EFCreateError, EReadError,
// EWriteError, EPayloadError, std::bad_alloc), unchanged, and then: target
// is untouched, the file this run created is removed, both streams are
// released and so is the hold.
void ReplaceWithPayload(TReplacementFiles& files, const std::wstring& resourceName,
                        const std::wstring& target);
