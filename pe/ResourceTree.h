#pragma once
// The resources of a PE image as a tree of three levels (type, name,
// language), read from its resource directory and laid out anew as the
// contents of a resource section.
//
// Each resource's bytes, language, code page and reserved field are kept as
// read, and so are the characteristics, time stamp and version fields of
// every directory table. Only the layout of the section is new: BuildResourceSection writes
// the tables breadth first, then the data entries, the name strings and the
// data, each datum 8-byte aligned, with the entries of every table in the
// order the loader's binary search expects (names by UTF-16 code units, then
// numbers).

#include <cstdint>
#include <string>
#include <vector>

#include "pe/PeImage.h"

namespace pe {

// A resource type, name or language: a number or a name.
class ResourceId {
public:
    static ResourceId Number(std::uint16_t number) { return ResourceId(number, {}); }
    static ResourceId Name(std::u16string name) { return ResourceId(0, std::move(name)); }
    // A name of ASCII characters (the ones the updater uses).
    static ResourceId Name(const char* ascii);

    bool IsNumber() const noexcept { return name_.empty(); }
    std::uint16_t Number() const noexcept { return number_; }
    const std::u16string& Name() const noexcept { return name_; }
    // How a message shows it: the number, or the name in double quotes.
    std::string Text() const;

    friend bool operator==(const ResourceId& a, const ResourceId& b) noexcept {
        return a.number_ == b.number_ && a.name_ == b.name_;
    }
    // Names first, by code units; then numbers, ascending.
    friend bool operator<(const ResourceId& a, const ResourceId& b) noexcept {
        if (a.IsNumber() != b.IsNumber()) return !a.IsNumber();
        return a.IsNumber() ? a.number_ < b.number_ : a.name_ < b.name_;
    }

private:
    ResourceId(std::uint16_t number, std::u16string name) : number_(number), name_(std::move(name)) {}
    std::uint16_t number_;
    std::u16string name_;
};

namespace rt {
constexpr std::uint16_t Icon = 3;
constexpr std::uint16_t RcData = 10;
constexpr std::uint16_t GroupIcon = 14;
constexpr std::uint16_t Version = 16;
constexpr std::uint16_t Manifest = 24;
}  // namespace rt

// The header fields of one directory table other than its entry counts.
struct ResourceTableHeader {
    std::uint32_t characteristics = 0;
    std::uint32_t timeDateStamp = 0;
    std::uint16_t majorVersion = 0;
    std::uint16_t minorVersion = 0;
};

struct ResourceData {
    std::uint16_t language = 0;
    std::uint32_t codePage = 0;
    std::uint32_t reserved = 0;
    std::vector<std::uint8_t> bytes;
};

struct ResourceName {
    ResourceId id = ResourceId::Number(0);
    ResourceTableHeader table;
    std::vector<ResourceData> languages;
};

struct ResourceType {
    ResourceId id = ResourceId::Number(0);
    ResourceTableHeader table;
    std::vector<ResourceName> names;
};

struct ResourceTree {
    ResourceTableHeader table;
    std::vector<ResourceType> types;

    // The resource type/name, or null.
    const ResourceName* Find(const ResourceId& type, const ResourceId& name) const noexcept;
    // Makes bytes the data of type/name. An existing resource of one
    // language keeps its language and code page; a new one is added in the
    // neutral language, in its sorted place. Throws PeFormatError when the
    // resource exists in several languages (which one to replace would be a
    // guess).
    void Put(const ResourceId& type, const ResourceId& name, std::vector<std::uint8_t> bytes);
    // Removes type/name in all its languages, and the type once it holds no
    // name; nothing when there is no such resource.
    void Remove(const ResourceId& type, const ResourceId& name);
};

// Reads the resource directory of image. Throws PeFormatError when there is
// none or it breaks the format: offsets outside the section, a tree deeper
// or shallower than three levels, the same id twice in one table.
ResourceTree ReadResourceTree(const PeImage& image);

// The contents of a resource section at sectionRva holding tree. Throws
// PeFormatError when it would not fit below 4 GiB.
std::vector<std::uint8_t> BuildResourceSection(const ResourceTree& tree, std::uint32_t sectionRva);
// The same appended to out, and the size it takes there.
void AppendResourceSection(const ResourceTree& tree, std::uint32_t sectionRva, std::vector<std::uint8_t>& out);
std::uint64_t ResourceSectionSize(const ResourceTree& tree, std::uint32_t sectionRva);

}  // namespace pe
