#pragma once
// A PE executable held in memory: the fields of its headers that the stamping
// step reads or rewrites, its section table and data directories, and the
// header checksum.
//
// PeImage checks what every reader of the file relies on (the MZ and PE
// signatures, a known optional header, a section table and section data that
// lie inside the file) and throws PeFormatError otherwise. What the resource
// writer needs on top of that is checked by the writer (ResourceWriter.h).

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/base/Exceptions.h"

namespace pe {

// A file that is not a PE image, or not one the caller can work with. The
// message says what is wrong, in a phrase that follows the file's name.
class PeFormatError : public Exception {
public:
    using Exception::Exception;
};

struct PeSection {
    std::string name;  // up to 8 bytes, as stored
    std::uint32_t virtualSize = 0;
    std::uint32_t virtualAddress = 0;
    std::uint32_t rawSize = 0;
    std::uint32_t rawOffset = 0;
    std::uint32_t characteristics = 0;
    std::size_t headerOffset = 0;  // file offset of its 40-byte section header

    // Bytes of the section that the file holds and the image maps.
    std::uint32_t LoadedRawSize() const noexcept {
        return virtualSize != 0 && virtualSize < rawSize ? virtualSize : rawSize;
    }
    // Bytes the section takes in memory before section alignment.
    std::uint32_t MappedSize() const noexcept { return virtualSize != 0 ? virtualSize : rawSize; }
};

struct PeDataDirectory {
    std::uint32_t rva = 0;  // a file offset for the certificate table
    std::uint32_t size = 0;
};

constexpr std::uint16_t MachineI386 = 0x014C;
constexpr std::uint16_t MachineAmd64 = 0x8664;
constexpr std::uint16_t FileExecutableImage = 0x0002;
constexpr std::uint16_t FileDll = 0x2000;
constexpr std::uint16_t SubsystemWindowsGui = 2;
constexpr std::uint32_t SectionInitializedData = 0x00000040;
constexpr unsigned DirectoryResource = 2;
constexpr unsigned DirectoryCertificates = 4;
constexpr unsigned DirectoryBaseRelocations = 5;
constexpr unsigned DirectoryDebug = 6;

class PeImage {
public:
    // Reads the headers of bytes. Throws PeFormatError for an empty file,
    // one that is not a PE image, or headers that point outside the file.
    explicit PeImage(std::vector<std::uint8_t> bytes);
    // The same over bytes that the caller holds, without a copy (a game of
    // some hundred MB): they must outlive the image.
    static PeImage Viewing(std::span<const std::uint8_t> bytes);

    std::span<const std::uint8_t> Bytes() const noexcept {
        return view_.data() ? view_ : std::span<const std::uint8_t>(owned_);
    }

    bool IsPe32Plus() const noexcept { return pe32plus_; }
    std::uint16_t Machine() const noexcept { return machine_; }
    std::uint16_t FileCharacteristics() const noexcept { return fileCharacteristics_; }
    std::uint16_t Subsystem() const noexcept { return subsystem_; }
    std::uint32_t FileAlignment() const noexcept { return fileAlignment_; }
    std::uint32_t SectionAlignment() const noexcept { return sectionAlignment_; }
    std::uint32_t SizeOfHeaders() const noexcept { return sizeOfHeaders_; }
    std::uint32_t SizeOfImage() const noexcept { return sizeOfImage_; }
    std::uint32_t StoredChecksum() const noexcept;
    std::uint32_t SymbolTableOffset() const noexcept { return symbolTableOffset_; }
    // True for an executable program (not a DLL, not an object file).
    bool IsExecutable() const noexcept;

    const std::vector<PeSection>& Sections() const noexcept { return sections_; }
    // The entry, or an empty one when the header has fewer entries.
    PeDataDirectory Directory(unsigned index) const noexcept;
    unsigned DirectoryCount() const noexcept { return directoryCount_; }

    // The section whose mapped range holds rva, or null.
    const PeSection* SectionAt(std::uint32_t rva) const noexcept;
    // The size bytes at rva, which must lie in the file-backed part of one
    // section. Throws PeFormatError naming what (a phrase) otherwise.
    const std::uint8_t* At(std::uint32_t rva, std::uint32_t size, const char* what) const;
    // The end of the last section's data in the file: bytes past it are an
    // overlay (appended data, an Authenticode signature).
    std::uint32_t EndOfSectionData() const noexcept { return endOfSectionData_; }

    // File offsets of header fields, for the writer.
    std::size_t OptionalHeaderOffset() const noexcept { return optionalOffset_; }
    std::size_t ChecksumOffset() const noexcept { return optionalOffset_ + 64; }
    std::size_t SizeOfImageOffset() const noexcept { return optionalOffset_ + 56; }
    std::size_t SizeOfInitializedDataOffset() const noexcept { return optionalOffset_ + 8; }
    std::size_t DirectoryOffset(unsigned index) const noexcept;

private:
    struct ViewTag {};
    PeImage(ViewTag, std::span<const std::uint8_t> bytes);
    void ReadHeaders();

    // Either the image's own bytes or a view of the caller's; Bytes() picks,
    // so that a copied or moved image never points into another's.
    std::vector<std::uint8_t> owned_;
    std::span<const std::uint8_t> view_;
    bool pe32plus_ = false;
    std::uint16_t machine_ = 0;
    std::uint16_t fileCharacteristics_ = 0;
    std::uint16_t subsystem_ = 0;
    std::uint32_t fileAlignment_ = 0;
    std::uint32_t sectionAlignment_ = 0;
    std::uint32_t sizeOfHeaders_ = 0;
    std::uint32_t sizeOfImage_ = 0;
    std::uint32_t symbolTableOffset_ = 0;
    std::size_t optionalOffset_ = 0;
    unsigned directoryCount_ = 0;
    std::vector<PeSection> sections_;
    std::uint32_t endOfSectionData_ = 0;
};

// Checks that bytes hold a PE executable program, as the updater's own check
// (payload/ProgramImage.h) has it, with headers that PeImage can read.
// Throws PeFormatError otherwise ("is empty", "is a DLL, not a program", "is
// not a PE executable: ..."). The check that the build and stamping both make
// of a corrected game executable.
void CheckPeExecutable(std::span<const std::uint8_t> bytes);

// The PE header checksum of a file whose 4-byte checksum field lies at
// checksumOffset: the 16-bit one's-complement-carry sum of the file with
// that field taken as zero, plus the file's length.
std::uint32_t PeChecksum(const std::uint8_t* data, std::size_t size, std::size_t checksumOffset) noexcept;

// Little-endian field access, bounds checked by the caller.
inline std::uint16_t Load16(const std::uint8_t* p) noexcept {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
inline std::uint32_t Load32(const std::uint8_t* p) noexcept {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
inline void Store16(std::uint8_t* p, std::uint16_t v) noexcept {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void Store32(std::uint8_t* p, std::uint32_t v) noexcept {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace pe
