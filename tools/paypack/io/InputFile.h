#pragma once
// A file that a command reads: a path, or "-" for standard input.

#include <cstddef>
#include <cstdint>
#include <string>

#include "tools/paypack/io/FdStream.h"

namespace paypack {

// Which file a descriptor or a path leads to, however it was spelt.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

// Bytes read into memory of their own size. (For an input whose size is not
// known beforehand the block grows by remapping, so only the bytes that came
// occupy memory.)
class InputBytes {
public:
    InputBytes() = default;
    InputBytes(InputBytes&&) noexcept;
    InputBytes& operator=(InputBytes&&) noexcept;
    ~InputBytes();

    const std::uint8_t* Data() const noexcept { return data_; }
    std::size_t Size() const noexcept { return size_; }

private:
    friend class InputFile;
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

class InputFile {
public:
    // Opens path for reading ("-" is standard input). Refuses a folder and a
    // terminal (paypack's inputs are binary). Throws ToolFailure naming it.
    explicit InputFile(const std::string& path);

    // How messages name the input: its path, or "<stdin>".
    const std::string& Name() const noexcept { return name_; }
    FileIdentity Identity() const noexcept { return identity_; }
    // The bytes left to read in a regular file, or -1 when the input cannot
    // tell (a pipe, a device).
    std::int64_t Remaining() const { return stream_.Remaining(); }
    FdStream& Stream() noexcept { return stream_; }

    // Reads everything that is left, at most limit bytes. A regular file is
    // read into a buffer of exactly its size. Throws ToolFailure
    // when more than limit bytes come, when a regular file changes size while
    // it is read, or when reading fails.
    InputBytes ReadAll(std::size_t limit);

    // Reads up to count bytes; fewer only at the end of the input. Throws
    // ToolFailure when reading fails.
    std::size_t Read(void* buffer, std::size_t count);

    // Throws ToolFailure when a regular file holds more than limit bytes.
    void RefuseLargerThan(std::size_t limit) const;

private:
    std::string name_;
    FdStream stream_;
    FileIdentity identity_;
};

}  // namespace paypack
