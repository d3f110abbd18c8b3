#include "pe/ResourceTree.h"

#include <algorithm>
#include <cstring>
#include <set>

namespace pe {

namespace {

constexpr std::uint32_t HighBit = 0x80000000u;
constexpr std::uint32_t TableHeaderSize = 16;
constexpr std::uint32_t EntrySize = 8;
constexpr std::uint32_t DataEntrySize = 16;
constexpr std::uint32_t DataAlignment = 8;
// Far more than any program carries; a bound for a directory whose tables
// point at each other.
constexpr std::size_t MaxResources = 65536;

struct RawEntry {
    ResourceId id;
    std::uint32_t target;  // offset in the directory; high bit: a table
};

class DirectoryReader {
public:
    explicit DirectoryReader(const PeImage& image) : image_(image) {
        const PeDataDirectory dir = image.Directory(pe::DirectoryResource);
        if (dir.rva == 0 || dir.size == 0) throw PeFormatError("has no resources");
        const PeSection* s = image.SectionAt(dir.rva);
        if (!s) throw PeFormatError("its resource directory lies in no section");
        const std::uint32_t into = dir.rva - s->virtualAddress;
        if (into >= s->LoadedRawSize()) throw PeFormatError("its resource directory lies outside its section's data");
        base_ = image.Bytes().data() + s->rawOffset + into;
        limit_ = s->LoadedRawSize() - into;
    }

    ResourceTree Read() {
        ResourceTree tree;
        for (const RawEntry& t : Table(0, tree.table, "the root table")) {
            ResourceType type{t.id, {}, {}};
            for (const RawEntry& n : Table(t.target, type.table, "a type table")) {
                ResourceName name{n.id, {}, {}};
                for (const RawEntry& l : Table(n.target, name.table, "a name table")) {
                    if ((l.target & HighBit) != 0 || !l.id.IsNumber())
                        throw Malformed("resource " + Path(type.id, name.id) +
                                        " has a fourth directory level or a named language");
                    name.languages.push_back(Data(l.id.Number(), l.target, type.id, name.id));
                }
                type.names.push_back(std::move(name));
            }
            tree.types.push_back(std::move(type));
        }
        return tree;
    }

private:
    static PeFormatError Malformed(const std::string& why) {
        return PeFormatError("has a damaged resource directory: " + why);
    }
    static std::string Path(const ResourceId& type, const ResourceId& name) {
        return type.Text() + "/" + name.Text();
    }

    const std::uint8_t* Span(std::uint32_t offset, std::uint32_t size, const char* what) const {
        if (offset > limit_ || size > limit_ - offset)
            throw Malformed(std::string(what) + " at offset " + std::to_string(offset) + " runs past the section");
        return base_ + offset;
    }

    // The table that an entry's target names (the root: 0).
    std::vector<RawEntry> Table(std::uint32_t target, ResourceTableHeader& header, const char* what) {
        const bool root = std::strcmp(what, "the root table") == 0;
        if (!root && (target & HighBit) == 0)
            throw Malformed(std::string(what) + " is a data entry where a table belongs");
        const std::uint32_t offset = target & ~HighBit;
        const std::uint8_t* t = Span(offset, TableHeaderSize, what);
        header.characteristics = Load32(t);
        header.timeDateStamp = Load32(t + 4);
        header.majorVersion = Load16(t + 8);
        header.minorVersion = Load16(t + 10);
        const std::uint32_t count = std::uint32_t{Load16(t + 12)} + Load16(t + 14);
        const std::uint8_t* e = Span(offset + TableHeaderSize, count * EntrySize, what);
        std::vector<RawEntry> entries;
        std::set<ResourceId> seen;
        for (std::uint32_t i = 0; i < count; ++i, e += EntrySize) {
            const std::uint32_t nameField = Load32(e);
            RawEntry entry{(nameField & HighBit) != 0 ? ResourceId::Name(String(nameField & ~HighBit))
                                                      : ResourceId::Number(static_cast<std::uint16_t>(nameField)),
                           Load32(e + 4)};
            if ((nameField & HighBit) == 0 && nameField > 0xFFFF)
                throw Malformed(std::string(what) + " has an id above 65535");
            if (!seen.insert(entry.id).second)
                throw Malformed(std::string(what) + " holds " + entry.id.Text() + " twice");
            if (++entries_ > MaxResources) throw Malformed("more than " + std::to_string(MaxResources) + " entries");
            entries.push_back(std::move(entry));
        }
        return entries;
    }

    std::u16string String(std::uint32_t offset) const {
        const std::uint32_t length = Load16(Span(offset, 2, "a name"));
        if (length == 0) throw Malformed("an empty name");
        const std::uint8_t* p = Span(offset + 2, 2 * length, "a name");
        std::u16string name(length, u'\0');
        for (std::uint32_t i = 0; i < length; ++i) name[i] = Load16(p + 2 * i);
        return name;
    }

    ResourceData Data(std::uint16_t language, std::uint32_t offset, const ResourceId& type,
                      const ResourceId& name) const {
        const std::uint8_t* d = Span(offset, DataEntrySize, "a data entry");
        ResourceData data;
        data.language = language;
        data.codePage = Load32(d + 8);
        data.reserved = Load32(d + 12);
        const std::uint32_t size = Load32(d + 4);
        const std::string what = "the data of resource " + Path(type, name);
        const std::uint8_t* bytes = image_.At(Load32(d), size, what.c_str());
        data.bytes.assign(bytes, bytes + size);
        return data;
    }

    const PeImage& image_;
    const std::uint8_t* base_ = nullptr;
    std::uint32_t limit_ = 0;
    std::size_t entries_ = 0;
};

template <typename Node>
std::vector<const Node*> Sorted(const std::vector<Node>& nodes) {
    std::vector<const Node*> sorted;
    for (const Node& n : nodes) sorted.push_back(&n);
    std::sort(sorted.begin(), sorted.end(), [](const Node* a, const Node* b) { return a->id < b->id; });
    return sorted;
}

std::vector<const ResourceData*> SortedLanguages(const std::vector<ResourceData>& languages) {
    std::vector<const ResourceData*> sorted;
    for (const ResourceData& d : languages) sorted.push_back(&d);
    std::sort(sorted.begin(), sorted.end(),
              [](const ResourceData* a, const ResourceData* b) { return a->language < b->language; });
    return sorted;
}

std::uint64_t AlignUp(std::uint64_t v, std::uint64_t to) { return (v + to - 1) / to * to; }

// Lays the section out in two passes over the same walk: the first counts,
// the second writes at the offsets the first found.
class SectionBuilder {
public:
    SectionBuilder(const ResourceTree& tree, std::uint32_t rva) : tree_(tree), rva_(rva) {}

    std::uint64_t Size() {
        Layout();
        return total_;
    }

    // Appends the section to out, in place: a payload of some hundred MB is
    // copied once, from the tree into the file's bytes.
    void AppendTo(std::vector<std::uint8_t>& out) {
        Layout();
        base_ = out.size();
        out.resize(base_ + static_cast<std::size_t>(total_), 0);
        out_ = out.data() + base_;
        Write();
    }

private:
    void Layout() {
        std::uint64_t tables = TableHeaderSize + EntrySize * tree_.types.size();
        std::uint64_t strings = 0, entries = 0, data = 0;
        const auto name = [&strings](const ResourceId& id) {
            if (!id.IsNumber()) strings += 2 + 2 * std::uint64_t{id.Name().size()};
        };
        for (const ResourceType& type : tree_.types) {
            name(type.id);
            tables += TableHeaderSize + EntrySize * type.names.size();
            for (const ResourceName& n : type.names) {
                name(n.id);
                tables += TableHeaderSize + EntrySize * n.languages.size();
                entries += n.languages.size();
                for (const ResourceData& d : n.languages) data += AlignUp(d.bytes.size(), DataAlignment);
            }
        }
        entriesAt_ = tables;
        stringsAt_ = entriesAt_ + DataEntrySize * entries;
        dataAt_ = AlignUp(stringsAt_ + strings, DataAlignment);
        total_ = dataAt_ + data;
        if (total_ + rva_ > 0xFFFFFFFFull)
            throw PeFormatError("cannot hold its resources: they would reach past 4 GiB");
    }

    std::uint32_t Table(std::uint64_t at, const ResourceTableHeader& h, std::size_t named, std::size_t numbered) {
        std::uint8_t* t = out_ + at;
        Store32(t, h.characteristics);
        Store32(t + 4, h.timeDateStamp);
        Store16(t + 8, h.majorVersion);
        Store16(t + 10, h.minorVersion);
        Store16(t + 12, static_cast<std::uint16_t>(named));
        Store16(t + 14, static_cast<std::uint16_t>(numbered));
        return static_cast<std::uint32_t>(at + TableHeaderSize);
    }

    void Entry(std::uint32_t& at, const ResourceId& id, std::uint32_t target) {
        std::uint32_t field = id.Number();
        if (!id.IsNumber()) {
            field = HighBit | static_cast<std::uint32_t>(nextString_);
            std::uint8_t* s = out_ + nextString_;
            Store16(s, static_cast<std::uint16_t>(id.Name().size()));
            for (std::size_t i = 0; i < id.Name().size(); ++i) Store16(s + 2 + 2 * i, id.Name()[i]);
            nextString_ += 2 + 2 * id.Name().size();
        }
        Store32(out_ + at, field);
        Store32(out_ + at + 4, target);
        at += EntrySize;
    }

    template <typename Node>
    static std::size_t Named(const std::vector<const Node*>& nodes) {
        return static_cast<std::size_t>(
            std::count_if(nodes.begin(), nodes.end(), [](const Node* n) { return !n->id.IsNumber(); }));
    }

    void Write() {
        nextString_ = stringsAt_;
        std::uint64_t nextTable = 0, nextEntry = entriesAt_, nextData = dataAt_;
        const auto types = Sorted(tree_.types);
        std::uint32_t rootAt = Table(nextTable, tree_.table, Named(types), types.size() - Named(types));
        nextTable = rootAt + EntrySize * types.size();
        // Breadth first: every type table after the root, then every name table.
        std::vector<std::pair<const ResourceType*, std::uint64_t>> typeTables;
        for (const ResourceType* type : types) {
            typeTables.emplace_back(type, nextTable);
            Entry(rootAt, type->id, HighBit | static_cast<std::uint32_t>(nextTable));
            nextTable += TableHeaderSize + EntrySize * type->names.size();
        }
        std::vector<std::pair<const ResourceName*, std::uint64_t>> nameTables;
        for (const auto& [type, at] : typeTables) {
            const auto names = Sorted(type->names);
            std::uint32_t entryAt = Table(at, type->table, Named(names), names.size() - Named(names));
            for (const ResourceName* n : names) {
                nameTables.emplace_back(n, nextTable);
                Entry(entryAt, n->id, HighBit | static_cast<std::uint32_t>(nextTable));
                nextTable += TableHeaderSize + EntrySize * n->languages.size();
            }
        }
        for (const auto& [n, at] : nameTables) {
            const auto languages = SortedLanguages(n->languages);
            std::uint32_t entryAt = Table(at, n->table, 0, languages.size());
            for (const ResourceData* d : languages) {
                Entry(entryAt, ResourceId::Number(d->language), static_cast<std::uint32_t>(nextEntry));
                std::uint8_t* e = out_ + nextEntry;
                Store32(e, static_cast<std::uint32_t>(rva_ + nextData));
                Store32(e + 4, static_cast<std::uint32_t>(d->bytes.size()));
                Store32(e + 8, d->codePage);
                Store32(e + 12, d->reserved);
                nextEntry += DataEntrySize;
                if (!d->bytes.empty()) std::memcpy(out_ + nextData, d->bytes.data(), d->bytes.size());
                nextData += AlignUp(d->bytes.size(), DataAlignment);
            }
        }
    }

    const ResourceTree& tree_;
    std::uint64_t rva_;
    std::uint64_t entriesAt_ = 0, stringsAt_ = 0, dataAt_ = 0, total_ = 0;
    std::uint64_t nextString_ = 0;
    std::size_t base_ = 0;
    std::uint8_t* out_ = nullptr;  // where the section starts in the output
};

}  // namespace

ResourceId ResourceId::Name(const char* ascii) {
    std::u16string name;
    for (const char* p = ascii; *p; ++p) name.push_back(static_cast<char16_t>(static_cast<unsigned char>(*p)));
    return Name(std::move(name));
}

std::string ResourceId::Text() const {
    if (IsNumber()) return std::to_string(number_);
    std::string text = "\"";
    for (char16_t c : name_) text.push_back(c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?');
    return text + "\"";
}

const ResourceName* ResourceTree::Find(const ResourceId& type, const ResourceId& name) const noexcept {
    for (const ResourceType& t : types)
        if (t.id == type)
            for (const ResourceName& n : t.names)
                if (n.id == name) return &n;
    return nullptr;
}

void ResourceTree::Put(const ResourceId& type, const ResourceId& name, std::vector<std::uint8_t> bytes) {
    auto t = std::find_if(types.begin(), types.end(), [&](const ResourceType& x) { return x.id == type; });
    if (t == types.end()) t = types.insert(types.end(), ResourceType{type, {}, {}});
    auto n = std::find_if(t->names.begin(), t->names.end(), [&](const ResourceName& x) { return x.id == name; });
    if (n == t->names.end()) n = t->names.insert(t->names.end(), ResourceName{name, {}, {}});
    if (n->languages.size() > 1)
        throw PeFormatError("holds resource " + type.Text() + "/" + name.Text() + " in " +
                            std::to_string(n->languages.size()) + " languages");
    if (n->languages.empty()) n->languages.push_back(ResourceData{});
    n->languages.front().bytes = std::move(bytes);
}

void ResourceTree::Remove(const ResourceId& type, const ResourceId& name) {
    const auto t = std::find_if(types.begin(), types.end(), [&](const ResourceType& x) { return x.id == type; });
    if (t == types.end()) return;
    std::erase_if(t->names, [&](const ResourceName& x) { return x.id == name; });
    if (t->names.empty()) types.erase(t);
}

ResourceTree ReadResourceTree(const PeImage& image) { return DirectoryReader(image).Read(); }

std::vector<std::uint8_t> BuildResourceSection(const ResourceTree& tree, std::uint32_t sectionRva) {
    std::vector<std::uint8_t> out;
    SectionBuilder(tree, sectionRva).AppendTo(out);
    return out;
}

std::uint64_t ResourceSectionSize(const ResourceTree& tree, std::uint32_t sectionRva) {
    return SectionBuilder(tree, sectionRva).Size();
}

void AppendResourceSection(const ResourceTree& tree, std::uint32_t sectionRva, std::vector<std::uint8_t>& out) {
    SectionBuilder(tree, sectionRva).AppendTo(out);
}

}  // namespace pe
