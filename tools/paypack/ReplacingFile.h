#pragma once
// An output file that appears only when it is complete. The bytes go to a new
// temporary file beside the target (same folder, so the final rename stays
// within one file system); Commit flushes it to disk and renames it over the
// target. Until then the target is untouched, and a ReplacingFile destroyed
// without Commit removes its temporary file.

#include <string>

#include "tools/paypack/FdStream.h"

namespace paypack {

class ReplacingFile {
public:
    // Creates the temporary file. Throws ToolFailure naming target.
    explicit ReplacingFile(std::string target);
    ~ReplacingFile();
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    FdStream& Stream() noexcept { return stream_; }

    // Syncs, closes and renames the temporary file over the target. Throws
    // ToolFailure (and removes the temporary file) when any step fails.
    void Commit();

private:
    std::string target_;
    std::string temporary_;
    FdStream stream_;
    bool committed_ = false;
};

}  // namespace paypack
