#pragma once
// A payload in a regular file, mapped for the decoder to read where it lies.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace paypack {

// Mapping alone would leave every page that the reader has read resident
// until the end; the pages before what it is done with are given back as it
// goes (Release), so that the memory stays bounded however long the file is.
// Reading a page that was given back reads the file again.
class MappedInput {
public:
    // Maps the first length bytes of the regular file fd, read-only. Null
    // where the system cannot map them: the caller reads the file instead.
    static std::unique_ptr<MappedInput> Map(int fd, std::size_t length);
    ~MappedInput();
    MappedInput(const MappedInput&) = delete;
    MappedInput& operator=(const MappedInput&) = delete;

    const std::uint8_t* Data() const noexcept { return base_; }
    std::size_t Size() const noexcept { return length_; }

    // The reader reads no byte before offset consumed again.
    void Release(std::size_t consumed);

private:
    MappedInput(std::uint8_t* base, std::size_t length, std::size_t page)
        : base_(base), length_(length), page_(page) {}

    std::uint8_t* const base_;
    const std::size_t length_;
    const std::size_t page_;
    std::size_t released_ = 0;  // bytes from base_ given back
};

}  // namespace paypack
