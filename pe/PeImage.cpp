#include "pe/PeImage.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "payload/ProgramImage.h"

namespace pe {

namespace {

constexpr std::size_t DosHeaderSize = 64;
constexpr std::size_t CoffHeaderSize = 20;
constexpr std::size_t SectionHeaderSize = 40;
// More than any linker writes, and still a small table to check.
constexpr unsigned MaxSections = 96;
constexpr unsigned MaxDirectories = 16;

bool IsPowerOfTwo(std::uint32_t v) noexcept { return v != 0 && (v & (v - 1)) == 0; }

std::string Hex(std::uint64_t v) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(v));
    return text;
}

[[noreturn]] void NotPe(const std::string& why) { throw PeFormatError("is not a PE executable: " + why); }

}  // namespace

PeImage::PeImage(std::vector<std::uint8_t> bytes) : owned_(std::move(bytes)) { ReadHeaders(); }

PeImage::PeImage(ViewTag, std::span<const std::uint8_t> bytes) : view_(bytes) { ReadHeaders(); }

PeImage PeImage::Viewing(std::span<const std::uint8_t> bytes) {
    // An empty view has no data pointer to tell it from an owned image.
    if (bytes.empty()) return PeImage(std::vector<std::uint8_t>());
    return PeImage(ViewTag{}, bytes);
}

void PeImage::ReadHeaders() {
    const std::size_t size = Bytes().size();
    const std::uint8_t* b = Bytes().data();
    if (size == 0) throw PeFormatError("is empty");
    if (size < 2 || b[0] != 'M' || b[1] != 'Z') NotPe("it does not start with \"MZ\"");
    if (size < DosHeaderSize) NotPe("shorter than the 64-byte MZ header");
    const std::uint32_t peOffset = Load32(b + 0x3C);
    if (peOffset > size || size - peOffset < 4 + CoffHeaderSize)
        NotPe("the MZ header points past the end of the file for the PE header");
    if (std::memcmp(b + peOffset, "PE\0\0", 4) != 0) NotPe("no \"PE\" signature where the MZ header points");

    const std::uint8_t* coff = b + peOffset + 4;
    machine_ = Load16(coff);
    const unsigned sectionCount = Load16(coff + 2);
    symbolTableOffset_ = Load32(coff + 8);
    const std::size_t optionalSize = Load16(coff + 16);
    fileCharacteristics_ = Load16(coff + 18);
    optionalOffset_ = peOffset + 4 + CoffHeaderSize;
    if (optionalSize > size - optionalOffset_) NotPe("the optional header runs past the end of the file");
    if (optionalSize < 2) NotPe("no optional header (an object file?)");

    const std::uint8_t* opt = b + optionalOffset_;
    const std::uint16_t magic = Load16(opt);
    if (magic != 0x10B && magic != 0x20B) NotPe("unknown optional header magic " + Hex(magic));
    pe32plus_ = magic == 0x20B;
    const std::size_t countOffset = pe32plus_ ? 108 : 92;
    if (optionalSize < countOffset + 4) NotPe("the optional header is too short");
    sectionAlignment_ = Load32(opt + 32);
    fileAlignment_ = Load32(opt + 36);
    sizeOfImage_ = Load32(opt + 56);
    sizeOfHeaders_ = Load32(opt + 60);
    subsystem_ = Load16(opt + 68);
    directoryCount_ = Load32(opt + countOffset);
    if (directoryCount_ > MaxDirectories) NotPe(std::to_string(directoryCount_) + " data directories");
    if (optionalSize < countOffset + 4 + 8 * directoryCount_)
        NotPe("the optional header is too short for its data directories");
    if (!IsPowerOfTwo(fileAlignment_) || !IsPowerOfTwo(sectionAlignment_) ||
        sectionAlignment_ < fileAlignment_)
        NotPe("section alignment " + Hex(sectionAlignment_) + " and file alignment " + Hex(fileAlignment_) +
              " are not powers of two with the section alignment the larger");

    if (sectionCount == 0 || sectionCount > MaxSections) NotPe(std::to_string(sectionCount) + " sections");
    const std::size_t tableOffset = optionalOffset_ + optionalSize;
    if (tableOffset + SectionHeaderSize * sectionCount > size)
        NotPe("the section table runs past the end of the file");
    if (sizeOfHeaders_ < tableOffset + SectionHeaderSize * sectionCount || sizeOfHeaders_ > size)
        NotPe("SizeOfHeaders " + Hex(sizeOfHeaders_) + " does not cover the section table within the file");

    for (unsigned i = 0; i < sectionCount; ++i) {
        const std::size_t at = tableOffset + SectionHeaderSize * i;
        const std::uint8_t* h = b + at;
        PeSection s;
        s.name.assign(reinterpret_cast<const char*>(h), strnlen(reinterpret_cast<const char*>(h), 8));
        s.virtualSize = Load32(h + 8);
        s.virtualAddress = Load32(h + 12);
        s.rawSize = Load32(h + 16);
        s.rawOffset = Load32(h + 20);
        s.characteristics = Load32(h + 36);
        s.headerOffset = at;
        if (s.rawSize != 0 && (s.rawOffset > size || s.rawSize > size - s.rawOffset))
            NotPe("the data of section " + s.name + " runs past the end of the file");
        if (std::uint64_t{s.virtualAddress} + s.MappedSize() > 0xFFFFFFFFull)
            NotPe("section " + s.name + " reaches past 4 GiB");
        if (s.rawSize != 0) endOfSectionData_ = std::max(endOfSectionData_, s.rawOffset + s.rawSize);
        sections_.push_back(std::move(s));
    }
    endOfSectionData_ = std::max(endOfSectionData_, sizeOfHeaders_);
}

std::uint32_t PeImage::StoredChecksum() const noexcept { return Load32(Bytes().data() + ChecksumOffset()); }

bool PeImage::IsExecutable() const noexcept {
    return (fileCharacteristics_ & pe::FileExecutableImage) != 0 && (fileCharacteristics_ & pe::FileDll) == 0;
}

std::size_t PeImage::DirectoryOffset(unsigned index) const noexcept {
    return optionalOffset_ + (pe32plus_ ? 112 : 96) + 8 * std::size_t{index};
}

PeDataDirectory PeImage::Directory(unsigned index) const noexcept {
    if (index >= directoryCount_) return {};
    const std::uint8_t* p = Bytes().data() + DirectoryOffset(index);
    return {Load32(p), Load32(p + 4)};
}

const PeSection* PeImage::SectionAt(std::uint32_t rva) const noexcept {
    for (const PeSection& s : sections_)
        if (rva >= s.virtualAddress && rva - s.virtualAddress < s.MappedSize()) return &s;
    return nullptr;
}

const std::uint8_t* PeImage::At(std::uint32_t rva, std::uint32_t size, const char* what) const {
    const PeSection* s = SectionAt(rva);
    if (!s || rva - s->virtualAddress > s->LoadedRawSize() ||
        size > s->LoadedRawSize() - (rva - s->virtualAddress))
        throw PeFormatError(std::string(what) + " at RVA " + Hex(rva) + " (" + std::to_string(size) +
                            " bytes) lies outside the data of its section");
    return Bytes().data() + s->rawOffset + (rva - s->virtualAddress);
}

void CheckPeExecutable(std::span<const std::uint8_t> bytes) {
    // Whether it is a program at all is the updater's own test, so that
    // stamp never packs what the updater would refuse to install.
    const char* why = nullptr;
    switch (payload::CheckProgram(bytes.data(), bytes.size())) {
    case payload::ProgramVerdict::Program:
        break;
    case payload::ProgramVerdict::Empty:
        throw PeFormatError("is empty");
    case payload::ProgramVerdict::NoMz:
        why = "it does not start with \"MZ\"";
        break;
    case payload::ProgramVerdict::ShortDosHeader:
        why = "shorter than the 64-byte MZ header";
        break;
    case payload::ProgramVerdict::PeOutside:
        why = "the MZ header points past the end of the file for the PE header";
        break;
    case payload::ProgramVerdict::NoPeSignature:
        why = "no \"PE\" signature where the MZ header points";
        break;
    case payload::ProgramVerdict::Dll:
        throw PeFormatError("is a DLL, not a program");
    case payload::ProgramVerdict::NotExecutable:
        why = "its header does not mark it executable";
        break;
    }
    if (why) NotPe(why);
    // A program whose headers do not hold together would not start either.
    const PeImage image = PeImage::Viewing(bytes);
}

std::uint32_t PeChecksum(const std::uint8_t* data, std::size_t size, std::size_t checksumOffset) noexcept {
    const auto byte = [&](std::size_t i) -> std::uint32_t {
        if (i >= size || (i >= checksumOffset && i - checksumOffset < 4)) return 0;
        return data[i];
    };
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < size; i += 2) {
        sum += byte(i) | byte(i + 1) << 8;
        // Folding at every step keeps the carry within 16 bits, as the
        // loader's own sum does.
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint32_t>(sum + size);
}

}  // namespace pe
