#pragma once
// Putting the unpacked payload in place of the installed game executable so
// that, whenever the process or the machine stops, the file under the
// executable's name is either the complete old or the complete new one.
//
// The new bytes go to a temporary file beside the old one, are flushed to the
// disk, and only then does the temporary take the old file's name in one
// rename. The old file is never deleted on its own, so no failure can leave
// the game without an executable.
//
// The steps need no window system; the Windows build gives them the file
// system through TReplacementFiles and tests give them faults.

#include <memory>
#include <string>

class TStream;

// A file being written anew.
class TNewFile {
public:
    virtual ~TNewFile() = default;
    virtual TStream& Stream() = 0;
    // Returns once everything written is on the disk; raises EWriteError when
    // the system cannot do that.
    virtual void FlushToDisk() = 0;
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
    // Creates path anew (emptied when it exists) for writing, not shared.
    // Raises EFCreateError.
    virtual std::unique_ptr<TNewFile> CreateNew(const std::wstring& path) = 0;
    // Removes path; a path that does not exist is not an error.
    virtual void Remove(const std::wstring& path) noexcept = 0;
    // Gives the file at from the name to in one step, replacing the file
    // there, and returns once the rename is on the disk. Raises EFCreateError
    // naming to when it cannot; to is then unchanged.
    virtual void RenameOver(const std::wstring& from, const std::wstring& to) = 0;
};

// The temporary file that the new executable is written to, beside target.
// Fixed rather than unique, so that the next run takes over the one a killed
// run left behind (creating it empties it) and removes or renames it.
std::wstring TemporaryPathFor(const std::wstring& target);

// Replaces target by the payload called resourceName, unpacked with
// UnpackStream into TemporaryPathFor(target).
// Needs: files holds target (HoldInstalled(target) returned true).
// Promises, on return: target holds exactly the unpacked bytes, on the disk;
// the temporary is gone; the hold is released.
// Throws whatever a step raises (EResNotFound, EFCreateError, EReadError,
// EWriteError, EPayloadError, std::bad_alloc), unchanged, and then: target
// is untouched, the temporary is removed, both streams are released and so is
// the hold.
void ReplaceWithPayload(TReplacementFiles& files, const std::wstring& resourceName,
                        const std::wstring& target);
