#include "pe/ResourceWriter.h"

#include <cstring>
#include <string>

namespace pe {

const char* const SignedImageMessage =
    "carries an Authenticode signature, which stamping would break: stamp the unsigned template, "
    "then sign the result (sign after stamping)";

namespace {

constexpr std::size_t DebugEntrySize = 28;

PeFormatError Cannot(const std::string& why) {
    return PeFormatError("has a layout the resource writer does not handle: " + why);
}

std::uint64_t AlignUp(std::uint64_t v, std::uint64_t to) { return (v + to - 1) / to * to; }

std::size_t ResourceSectionIndex(const PeImage& image) {
    const PeDataDirectory dir = image.Directory(pe::DirectoryResource);
    if (dir.rva == 0 || dir.size == 0) throw PeFormatError("has no resources");
    const auto& sections = image.Sections();
    for (std::size_t i = 0; i < sections.size(); ++i)
        if (sections[i].virtualAddress == dir.rva) return i;
    throw Cannot("its resource directory does not start a section");
}

void CheckSectionOrder(const PeImage& image) {
    const auto& sections = image.Sections();
    std::uint64_t mappedEnd = 0, rawEnd = image.SizeOfHeaders();
    for (const PeSection& s : sections) {
        if (s.virtualAddress < mappedEnd) throw Cannot("section " + s.name + " is out of address order");
        mappedEnd = std::uint64_t{s.virtualAddress} + s.MappedSize();
        if (s.rawSize == 0) continue;
        if (s.rawOffset < rawEnd) throw Cannot("the data of section " + s.name + " is out of file order");
        rawEnd = std::uint64_t{s.rawOffset} + s.rawSize;
    }
}

// Every base relocation must patch a place before the resources: the
// relocations and the resources are what moves.
void CheckRelocationTargets(const PeImage& image, std::uint32_t resourceRva) {
    const PeDataDirectory dir = image.Directory(pe::DirectoryBaseRelocations);
    if (dir.rva == 0 || dir.size == 0) return;
    const std::uint8_t* p = image.At(dir.rva, dir.size, "the base relocations");
    std::uint32_t at = 0;
    while (at + 8 <= dir.size) {
        const std::uint32_t page = Load32(p + at);
        const std::uint32_t blockSize = Load32(p + at + 4);
        if (blockSize < 8 || blockSize > dir.size - at || blockSize % 2 != 0)
            throw PeFormatError("has damaged base relocations (a block of " + std::to_string(blockSize) +
                                " bytes at offset " + std::to_string(at) + ")");
        for (std::uint32_t e = at + 8; e + 2 <= at + blockSize; e += 2) {
            const std::uint16_t entry = Load16(p + e);
            if (entry >> 12 == 0) continue;  // padding
            if (std::uint64_t{page} + (entry & 0xFFF) + 8 > resourceRva)
                throw Cannot("a base relocation patches the resources or what follows them");
        }
        at += blockSize;
    }
}

void CheckDebugData(const PeImage& image, std::uint32_t resourceOffset) {
    const PeDataDirectory dir = image.Directory(pe::DirectoryDebug);
    if (dir.rva == 0 || dir.size == 0) return;
    const std::uint8_t* p = image.At(dir.rva, dir.size, "the debug directory");
    for (std::uint32_t at = 0; at + DebugEntrySize <= dir.size; at += DebugEntrySize) {
        const std::uint32_t size = Load32(p + at + 16), offset = Load32(p + at + 24);
        if (size != 0 && std::uint64_t{offset} + size > resourceOffset)
            throw Cannot("debug data lies after the start of the resources");
    }
}

}  // namespace

void CheckNotSigned(const PeImage& image) {
    const PeDataDirectory certificates = image.Directory(pe::DirectoryCertificates);
    if (certificates.rva != 0 || certificates.size != 0) throw PeFormatError(SignedImageMessage);
}

void CheckResourcesRewritable(const PeImage& image) {
    CheckNotSigned(image);
    const std::size_t r = ResourceSectionIndex(image);
    const auto& sections = image.Sections();
    const PeSection& rsrc = sections[r];
    if (image.SymbolTableOffset() != 0) throw Cannot("it has a COFF symbol table (link it stripped)");
    CheckSectionOrder(image);
    if (rsrc.rawSize == 0 || rsrc.rawOffset % image.FileAlignment() != 0 ||
        rsrc.virtualAddress % image.SectionAlignment() != 0)
        throw Cannot("the resource section " + rsrc.name + " is not aligned or has no data in the file");

    const PeDataDirectory relocations = image.Directory(pe::DirectoryBaseRelocations);
    for (std::size_t j = r + 1; j < sections.size(); ++j) {
        const PeSection& s = sections[j];
        const bool isRelocations = relocations.size != 0 && relocations.rva == s.virtualAddress &&
                                   relocations.size <= s.MappedSize();
        if (!isRelocations)
            throw Cannot("section " + s.name + " follows the resources and is not the base relocations");
    }
    if (image.Bytes().size() > image.EndOfSectionData())
        throw Cannot(std::to_string(image.Bytes().size() - image.EndOfSectionData()) +
                     " bytes follow the last section (appended data)");
    // The relocations may lie past the resources only as the section that
    // follows them, which moves whole; anywhere else there, the new
    // resources would overwrite them.
    const bool relocationsMove = r + 1 < sections.size();
    for (unsigned i = 0; i < image.DirectoryCount(); ++i) {
        if (i == pe::DirectoryResource || i == pe::DirectoryCertificates) continue;
        if (i == pe::DirectoryBaseRelocations && relocationsMove) continue;
        // An entry with an address and no size counts too: the loader finds
        // the TLS directory by its address alone.
        const PeDataDirectory d = image.Directory(i);
        if ((d.rva != 0 || d.size != 0) &&
            (d.rva >= rsrc.virtualAddress || std::uint64_t{d.rva} + d.size > rsrc.virtualAddress))
            throw Cannot("data directory " + std::to_string(i) + " points into or past the resources");
    }
    CheckRelocationTargets(image, rsrc.virtualAddress);
    CheckDebugData(image, rsrc.rawOffset);
}

std::vector<std::uint8_t> WithResources(const PeImage& image, const ResourceTree& tree) {
    CheckResourcesRewritable(image);
    const auto& sections = image.Sections();
    const std::size_t r = ResourceSectionIndex(image);
    const PeSection& rsrc = sections[r];
    const std::span<const std::uint8_t> in = image.Bytes();
    const std::uint32_t fileAlignment = image.FileAlignment(), sectionAlignment = image.SectionAlignment();

    // The output is reserved whole, so that growing it never copies the
    // payload that the resources hold.
    const std::uint64_t contentSize = ResourceSectionSize(tree, rsrc.virtualAddress);
    const std::uint64_t rawSize = AlignUp(contentSize, fileAlignment);
    std::uint64_t total = rsrc.rawOffset + rawSize;
    for (std::size_t j = r + 1; j < sections.size(); ++j) total = AlignUp(total, fileAlignment) + sections[j].rawSize;
    std::vector<std::uint8_t> out;
    out.reserve(static_cast<std::size_t>(total));
    out.assign(in.begin(), in.begin() + rsrc.rawOffset);
    AppendResourceSection(tree, rsrc.virtualAddress, out);
    out.resize(rsrc.rawOffset + rawSize, 0);
    Store32(out.data() + rsrc.headerOffset + 8, static_cast<std::uint32_t>(contentSize));
    Store32(out.data() + rsrc.headerOffset + 16, static_cast<std::uint32_t>(rawSize));

    std::uint64_t nextRva = AlignUp(std::uint64_t{rsrc.virtualAddress} + contentSize, sectionAlignment);
    PeDataDirectory relocations = image.Directory(pe::DirectoryBaseRelocations);
    for (std::size_t j = r + 1; j < sections.size(); ++j) {
        const PeSection& s = sections[j];
        if (nextRva > 0xFFFFFFFFull) break;
        if (relocations.rva == s.virtualAddress) relocations.rva = static_cast<std::uint32_t>(nextRva);
        Store32(out.data() + s.headerOffset + 12, static_cast<std::uint32_t>(nextRva));
        if (s.rawSize != 0) {
            out.resize(AlignUp(out.size(), fileAlignment), 0);
            Store32(out.data() + s.headerOffset + 20, static_cast<std::uint32_t>(out.size()));
            out.insert(out.end(), in.begin() + s.rawOffset, in.begin() + s.rawOffset + s.rawSize);
        }
        nextRva = AlignUp(nextRva + s.MappedSize(), sectionAlignment);
    }
    if (nextRva > 0xFFFFFFFFull || out.size() > 0xFFFFFFFFull)
        throw PeFormatError("cannot hold resources this large: the image would pass 4 GiB");

    Store32(out.data() + image.SizeOfImageOffset(), static_cast<std::uint32_t>(nextRva));
    if ((rsrc.characteristics & pe::SectionInitializedData) != 0) {
        const std::uint64_t old = Load32(in.data() + image.SizeOfInitializedDataOffset());
        const std::uint64_t now = old >= rsrc.rawSize ? old - rsrc.rawSize + rawSize : rawSize;
        Store32(out.data() + image.SizeOfInitializedDataOffset(),
                static_cast<std::uint32_t>(now > 0xFFFFFFFFull ? 0xFFFFFFFFull : now));
    }
    Store32(out.data() + image.DirectoryOffset(pe::DirectoryResource), rsrc.virtualAddress);
    Store32(out.data() + image.DirectoryOffset(pe::DirectoryResource) + 4, static_cast<std::uint32_t>(contentSize));
    if (relocations.size != 0)
        Store32(out.data() + image.DirectoryOffset(pe::DirectoryBaseRelocations), relocations.rva);
    Store32(out.data() + image.ChecksumOffset(), PeChecksum(out.data(), out.size(), image.ChecksumOffset()));
    return out;
}

}  // namespace pe
