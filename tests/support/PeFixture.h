#pragma once
// Small PE images for the tests of the resource writer and the release-kit
// commands, laid out by hand as our updater's linker lays it out: .text,
// then .rsrc, then .reloc. The resource directory is written here entry by
// entry in the order given, independently of the writer under test.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace testpe {

using Bytes = std::vector<std::uint8_t>;

inline void Put16(Bytes& b, std::size_t at, std::uint32_t v) {
    if (b.size() < at + 2) b.resize(at + 2);
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
inline void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
    if (b.size() < at + 4) b.resize(at + 4);
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline std::uint32_t Get32(const Bytes& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// A resource id: a number, or a name when text is not empty.
struct Id {
    std::uint16_t number = 0;
    std::string text;
};
inline Id Num(std::uint16_t n) { return {n, {}}; }
inline Id Name(const char* s) { return {0, s}; }

struct Resource {
    Id type, name;
    std::uint16_t language = 0x409;
    Bytes data;
    std::uint32_t codePage = 0;
};

// A VS_VERSIONINFO with a fixed file version and one string table.
inline Bytes VersionInfo(std::uint16_t major, std::uint16_t minor,
                         const std::vector<std::pair<std::string, std::string>>& strings) {
    const auto node = [](const std::string& key, const Bytes& value, bool text, std::size_t valueLength,
                         const std::vector<Bytes>& children) {
        Bytes n(6);
        for (char c : key) n.push_back(static_cast<std::uint8_t>(c)), n.push_back(0);
        n.push_back(0), n.push_back(0);
        while (n.size() % 4) n.push_back(0);
        n.insert(n.end(), value.begin(), value.end());
        for (const Bytes& c : children) {
            while (n.size() % 4) n.push_back(0);
            n.insert(n.end(), c.begin(), c.end());
        }
        Put16(n, 0, static_cast<std::uint32_t>(n.size()));
        Put16(n, 2, static_cast<std::uint32_t>(valueLength));
        Put16(n, 4, text ? 1 : 0);
        return n;
    };
    std::vector<Bytes> entries;
    for (const auto& [key, value] : strings) {
        Bytes v;
        for (char c : value) v.push_back(static_cast<std::uint8_t>(c)), v.push_back(0);
        v.push_back(0), v.push_back(0);
        entries.push_back(node(key, v, true, value.size() + 1, {}));
    }
    Bytes fixed(52, 0);
    Put32(fixed, 0, 0xFEEF04BD);
    Put32(fixed, 4, 0x00010000);
    Put32(fixed, 8, std::uint32_t{major} << 16 | minor);
    return node("VS_VERSION_INFO", fixed, false, 52,
                {node("StringFileInfo", {}, true, 0, {node("041104B0", {}, true, 0, entries)})});
}

// The resources that make an image our updater, plus extras.
inline std::vector<Resource> UpdaterResources() {
    return {
        {Num(3), Num(1), 0x409, Bytes(40, 0x11), 0},
        {Num(10), Name("TFORM1"), 0x409, Bytes{'o', 'b', 'j', 'e', 'c', 't'}, 0},
        {Num(14), Name("MAINICON"), 0x409, Bytes{0, 0, 1, 0, 1, 0, 32, 32, 0, 0, 1, 0, 8, 0, 0, 0, 0, 0, 1, 0}, 0},
        {Num(16), Num(1), 0x409, VersionInfo(1, 2, {{"ProductName", "Veltrane"}, {"InternalName", "SETUP"}}), 0},
        {Num(24), Num(1), 0x409, Bytes(7, 'm'), 1252},
    };
}

// The contents of a resource section at rva holding resources, entries in
// the order given (the writer under test sorts; the loader needs sorted
// tables, the reader does not).
inline Bytes ResourceSection(const std::vector<Resource>& resources, std::uint32_t rva) {
    struct NameNode { Id id; std::vector<const Resource*> langs; };
    struct TypeNode { Id id; std::vector<NameNode> names; };
    const auto same = [](const Id& a, const Id& b) { return a.number == b.number && a.text == b.text; };
    std::vector<TypeNode> types;
    for (const Resource& r : resources) {
        TypeNode* t = nullptr;
        for (TypeNode& x : types) if (same(x.id, r.type)) t = &x;
        if (!t) t = &types.emplace_back(TypeNode{r.type, {}});
        NameNode* n = nullptr;
        for (NameNode& x : t->names) if (same(x.id, r.name)) n = &x;
        if (!n) n = &t->names.emplace_back(NameNode{r.name, {}});
        n->langs.push_back(&r);
    }
    Bytes out;
    std::vector<std::pair<std::size_t, Id>> nameFields;  // entry offsets whose names go in the strings
    const auto table = [&out](std::size_t entries) {
        const std::size_t at = out.size();
        out.resize(at + 16 + 8 * entries, 0);
        return at;
    };
    const auto counts = [&out](std::size_t at, std::size_t named, std::size_t numbered) {
        Put16(out, at + 12, static_cast<std::uint32_t>(named));
        Put16(out, at + 14, static_cast<std::uint32_t>(numbered));
    };
    const auto entry = [&](std::size_t at, const Id& id, std::uint32_t target) {
        Put32(out, at, id.number);
        if (!id.text.empty()) nameFields.emplace_back(at, id);
        Put32(out, at + 4, target);
    };
    const auto named = [](const auto& nodes) {
        std::size_t n = 0;
        for (const auto& x : nodes) n += !x.id.text.empty();
        return n;
    };
    const std::size_t root = table(types.size());
    counts(root, named(types), types.size() - named(types));
    std::vector<std::pair<std::size_t, const Resource*>> dataEntries;
    for (std::size_t i = 0; i < types.size(); ++i) {
        const std::size_t t = table(types[i].names.size());
        counts(t, named(types[i].names), types[i].names.size() - named(types[i].names));
        entry(root + 16 + 8 * i, types[i].id, 0x80000000u | static_cast<std::uint32_t>(t));
        for (std::size_t j = 0; j < types[i].names.size(); ++j) {
            const NameNode& n = types[i].names[j];
            const std::size_t l = table(n.langs.size());
            counts(l, 0, n.langs.size());
            entry(t + 16 + 8 * j, n.id, 0x80000000u | static_cast<std::uint32_t>(l));
            for (std::size_t k = 0; k < n.langs.size(); ++k) dataEntries.emplace_back(l + 16 + 8 * k, n.langs[k]);
        }
    }
    for (const auto& [at, r] : dataEntries) {
        const std::size_t e = out.size();
        out.resize(e + 16, 0);
        entry(at, Num(r->language), static_cast<std::uint32_t>(e));
        Put32(out, e + 4, static_cast<std::uint32_t>(r->data.size()));
        Put32(out, e + 8, r->codePage);
    }
    for (const auto& [at, id] : nameFields) {
        Put32(out, at, 0x80000000u | static_cast<std::uint32_t>(out.size()));
        const std::size_t s = out.size();
        Put16(out, s, static_cast<std::uint32_t>(id.text.size()));
        for (char c : id.text) out.push_back(static_cast<std::uint8_t>(c)), out.push_back(0);
    }
    for (const auto& [at, r] : dataEntries) {
        while (out.size() % 4) out.push_back(0);
        const std::size_t d = Get32(out, at + 4);
        Put32(out, d, rva + static_cast<std::uint32_t>(out.size()));
        out.insert(out.end(), r->data.begin(), r->data.end());
    }
    return out;
}

// Where the fixture's parts lie.
constexpr std::uint32_t FileAlignment = 0x200, SectionAlignment = 0x1000;
constexpr std::size_t PeOffset = 0x80;
constexpr std::size_t OptionalOffset = PeOffset + 24;
constexpr std::size_t DirectoriesOffset = OptionalOffset + 96;
constexpr std::size_t SectionTableOffset = OptionalOffset + 224;
// RsrcRva holds for the default .text of one page.
constexpr std::uint32_t TextRva = 0x1000, RsrcRva = 0x2000;

inline std::size_t SectionHeader(int index) { return SectionTableOffset + 40 * static_cast<std::size_t>(index); }
inline std::size_t Directory(int index) { return DirectoriesOffset + 8 * static_cast<std::size_t>(index); }

struct Image {
    std::vector<Resource> resources = UpdaterResources();
    bool relocations = true;  // a .reloc section after .rsrc
    Bytes text = Bytes(0x180, 0xC3);
    // The .text section's size in memory; 0 for the size of `text`. A larger
    // one is zeros that take no room in the file.
    std::uint32_t textVirtualSize = 0;
    // Base relocations (HIGHLOW) at these RVAs.
    std::vector<std::uint32_t> relocated = {TextRva + 0x10, TextRva + 0x24};
};

inline std::uint32_t AlignUp(std::uint32_t v, std::uint32_t to) { return (v + to - 1) / to * to; }

// A PE32 GUI executable for i386 holding image's parts.
inline Bytes Build(const Image& image) {
    const std::uint32_t textVirtual = std::max(image.textVirtualSize, static_cast<std::uint32_t>(image.text.size()));
    const Bytes rsrc = ResourceSection(image.resources, TextRva + AlignUp(textVirtual, SectionAlignment));
    Bytes reloc;
    if (image.relocations) {
        std::uint32_t page = image.relocated.empty() ? TextRva : image.relocated.front() & ~0xFFFu;
        Put32(reloc, 0, page);
        std::size_t at = 8;
        for (std::uint32_t r : image.relocated) Put16(reloc, at, 0x3000 | (r - page)), at += 2;
        if (at % 4) Put16(reloc, at, 0), at += 2;
        Put32(reloc, 4, static_cast<std::uint32_t>(at));
    }
    const int sections = image.relocations ? 3 : 2;
    const std::uint32_t rsrcRva = TextRva + AlignUp(textVirtual, SectionAlignment);
    const std::uint32_t textRaw = 0x400, rsrcRaw = textRaw + AlignUp(static_cast<std::uint32_t>(image.text.size()), FileAlignment);
    const std::uint32_t relocRaw = rsrcRaw + AlignUp(static_cast<std::uint32_t>(rsrc.size()), FileAlignment);
    const std::uint32_t relocRva = rsrcRva + AlignUp(static_cast<std::uint32_t>(rsrc.size()), SectionAlignment);
    const std::uint32_t end = image.relocations ? relocRaw + AlignUp(static_cast<std::uint32_t>(reloc.size()), FileAlignment) : relocRaw;
    const std::uint32_t imageEnd = image.relocations ? relocRva + SectionAlignment : relocRva;

    Bytes b(end, 0);
    b[0] = 'M', b[1] = 'Z';
    Put32(b, 0x3C, static_cast<std::uint32_t>(PeOffset));
    std::memcpy(b.data() + PeOffset, "PE\0\0", 4);
    Put16(b, PeOffset + 4, 0x014C);
    Put16(b, PeOffset + 6, static_cast<std::uint32_t>(sections));
    Put16(b, PeOffset + 20, 224);
    Put16(b, PeOffset + 22, 0x0102);
    Put16(b, OptionalOffset, 0x10B);
    Put32(b, OptionalOffset + 8, AlignUp(static_cast<std::uint32_t>(rsrc.size()), FileAlignment));
    Put32(b, OptionalOffset + 16, TextRva);
    Put32(b, OptionalOffset + 28, 0x400000);
    Put32(b, OptionalOffset + 32, SectionAlignment);
    Put32(b, OptionalOffset + 36, FileAlignment);
    Put32(b, OptionalOffset + 56, imageEnd);
    Put32(b, OptionalOffset + 60, 0x400);
    Put16(b, OptionalOffset + 68, 2);
    Put32(b, OptionalOffset + 92, 16);
    Put32(b, Directory(2), rsrcRva);
    Put32(b, Directory(2) + 4, static_cast<std::uint32_t>(rsrc.size()));
    if (image.relocations) {
        Put32(b, Directory(5), relocRva);
        Put32(b, Directory(5) + 4, static_cast<std::uint32_t>(reloc.size()));
    }
    const auto section = [&b](int i, const char* name, std::uint32_t vsize, std::uint32_t rva, std::uint32_t rawSize,
                              std::uint32_t raw, std::uint32_t flags) {
        const std::size_t h = SectionHeader(i);
        std::memcpy(b.data() + h, name, std::strlen(name));
        Put32(b, h + 8, vsize);
        Put32(b, h + 12, rva);
        Put32(b, h + 16, rawSize);
        Put32(b, h + 20, raw);
        Put32(b, h + 36, flags);
    };
    section(0, ".text", textVirtual, TextRva,
            AlignUp(static_cast<std::uint32_t>(image.text.size()), FileAlignment), textRaw, 0x60000020);
    section(1, ".rsrc", static_cast<std::uint32_t>(rsrc.size()), rsrcRva,
            AlignUp(static_cast<std::uint32_t>(rsrc.size()), FileAlignment), rsrcRaw, 0xC0000040);
    if (image.relocations)
        section(2, ".reloc", static_cast<std::uint32_t>(reloc.size()), relocRva,
                AlignUp(static_cast<std::uint32_t>(reloc.size()), FileAlignment), relocRaw, 0x42000040);
    std::memcpy(b.data() + textRaw, image.text.data(), image.text.size());
    std::memcpy(b.data() + rsrcRaw, rsrc.data(), rsrc.size());
    if (image.relocations) std::memcpy(b.data() + relocRaw, reloc.data(), reloc.size());
    return b;
}

// A small PE executable to stand in for the corrected game.
inline Bytes Game(std::size_t textSize = 5000) {
    Image game;
    game.resources = {{Num(3), Num(1), 0x409, Bytes(16, 0x22), 0}};
    game.text.resize(textSize);
    for (std::size_t i = 0; i < textSize; ++i) game.text[i] = static_cast<std::uint8_t>("\x55\x8B\xEC\x83\xEC\x10\xE8"[i % 7] ^ (i / 700));
    return Build(game);
}

}  // namespace testpe
