#pragma once
// The file a command writes: a path, or "-" for standard output.
//
// Everything that can be known about OUT before the work is checked when the
// OutputFile is made: that OUT is none of the inputs (by device and inode, so
// also through a link or another spelling), that it is not a folder, that an
// existing file is replaced only when allowed, and that binary data does not
// go to a terminal. A path that names a regular file, or nothing yet, gets a
// new temporary file beside it at once (so a missing folder or a name the
// folder cannot hold fails before the work); Commit renames it over OUT once
// it is complete, with the mode OUT had. Until then OUT is untouched, and an
// OutputFile destroyed without Commit removes its temporary file (so does a
// terminating signal). A character device or a FIFO is written directly and
// never replaced; a block device or a socket is refused.

#include <cstdint>
#include <initializer_list>
#include <vector>
#include <optional>
#include <string>

#include "tools/paypack/io/FdStream.h"
#include "tools/paypack/io/InputFile.h"

namespace paypack {

struct OutputRules {
    bool force = false;   // an existing regular file may be replaced
    bool binary = true;   // refuse a terminal
    bool program = false; // a new file is a program, executable as a linker makes one
};

class OutputFile {
public:
    // Checks OUT against the rules and the inputs of the run, and gets ready
    // to write it. Throws ToolFailure naming OUT.
    OutputFile(const std::string& path, const OutputRules& rules,
               const std::vector<const InputFile*>& inputs);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // How messages name OUT: its path, or "<stdout>".
    const std::string& Name() const noexcept { return name_; }
    // True when OUT is a file or a device named by a path, false for
    // standard output.
    bool IsNamed() const noexcept { return kind_ != Kind::StandardOutput; }

    // Where the bytes go. A short Write leaves the system's error in
    // Stream().LastError().
    FdStream& Stream() noexcept { return *stream_; }
    // Writes all of count bytes or throws ToolFailure naming OUT.
    void Write(const void* buffer, std::size_t count);

    // Makes the output final: syncs, sets the mode and renames the temporary
    // file over OUT. Throws ToolFailure (and removes the temporary file) when
    // a step fails, or when OUT appeared or changed meanwhile in a way the
    // rules refuse.
    void Commit();

private:
    enum class Kind { StandardOutput, Device, Replacing };

    void PrepareReplacement(const std::string& target);
    void Rename();

    std::string name_;
    OutputRules rules_;
    Kind kind_ = Kind::StandardOutput;
    std::optional<FdStream> stream_;

    // Replacing only.
    int folder_ = -1;           // the folder OUT goes in, open for the *at calls
    std::string folderPath_;    // for messages
    std::string targetName_;    // OUT's name within the folder
    std::string temporaryName_;
    bool targetExisted_ = false;
    FileIdentity targetIdentity_;
    unsigned finalMode_ = 0;
    std::int64_t finalOwner_ = -1, finalGroup_ = -1;  // -1: leave as created
    bool committed_ = false;
};

}  // namespace paypack
