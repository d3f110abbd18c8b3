#include "pe/VersionInfo.h"

#include "pe/PeImage.h"
#include "platform/base/Text.h"

namespace pe {

namespace {

constexpr std::uint32_t FixedInfoSignature = 0xFEEF04BDu;
constexpr std::size_t FixedInfoSize = 52;

// One node of the resource: a length, a value length, a type, a key and
// then its value and children, each 32-bit aligned from the resource's start.
struct Node {
    std::u16string key;
    std::size_t value = 0;     // offset of the value
    std::size_t children = 0;  // offset of the first child
    std::size_t end = 0;
};

std::size_t Align4(std::size_t v) { return (v + 3) & ~std::size_t{3}; }

PeFormatError Damaged(const std::string& why) {
    return PeFormatError("has damaged version information: " + why);
}

Node ReadNode(const std::vector<std::uint8_t>& b, std::size_t at, std::size_t limit) {
    if (at + 6 > limit) throw Damaged("a block runs past its parent");
    const std::size_t length = Load16(b.data() + at);
    if (length < 6 || at + length > limit) throw Damaged("a block of " + std::to_string(length) + " bytes");
    Node node;
    node.end = at + length;
    const std::size_t valueLength = Load16(b.data() + at + 2);
    const bool text = Load16(b.data() + at + 4) == 1;
    std::size_t p = at + 6;
    for (;; p += 2) {
        if (p + 2 > node.end) throw Damaged("a key without its end");
        const char16_t c = Load16(b.data() + p);
        if (c == 0) break;
        node.key.push_back(c);
    }
    node.value = Align4(p + 2);
    const std::size_t valueBytes = text ? 2 * valueLength : valueLength;
    node.children = std::min(Align4(node.value + valueBytes), node.end);
    return node;
}

std::string TextAt(const std::vector<std::uint8_t>& b, std::size_t from, std::size_t end) {
    std::u16string text;
    for (std::size_t p = from; p + 2 <= end; p += 2) {
        const char16_t c = Load16(b.data() + p);
        if (c == 0) break;
        text.push_back(c);
    }
    return Utf16ToUtf8(text);
}

}  // namespace

namespace {

std::string Dotted(const std::uint16_t (&v)[4]) {
    return std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]) + "." + std::to_string(v[3]);
}

void Unpack(std::uint16_t (&v)[4], std::uint32_t ms, std::uint32_t ls) {
    v[0] = static_cast<std::uint16_t>(ms >> 16);
    v[1] = static_cast<std::uint16_t>(ms);
    v[2] = static_cast<std::uint16_t>(ls >> 16);
    v[3] = static_cast<std::uint16_t>(ls);
}

}  // namespace

std::string VersionInfo::FileVersionText() const { return Dotted(fileVersion); }

std::string VersionInfo::ProductVersionText() const { return Dotted(productVersion); }

std::string VersionInfo::String(const std::string& key) const {
    const auto it = strings.find(key);
    return it == strings.end() ? std::string() : it->second;
}

VersionInfo ParseVersionInfo(const std::vector<std::uint8_t>& bytes) {
    const Node root = ReadNode(bytes, 0, bytes.size());
    if (root.key != u"VS_VERSION_INFO") throw Damaged("it does not start with VS_VERSION_INFO");
    if (root.value + FixedInfoSize > root.end || Load32(bytes.data() + root.value) != FixedInfoSignature)
        throw Damaged("no fixed file information");
    VersionInfo info;
    const std::uint8_t* fixed = bytes.data() + root.value;
    Unpack(info.fileVersion, Load32(fixed + 8), Load32(fixed + 12));
    Unpack(info.productVersion, Load32(fixed + 16), Load32(fixed + 20));

    for (std::size_t at = root.children; at < root.end;) {
        const Node block = ReadNode(bytes, at, root.end);
        if (block.key == u"StringFileInfo" && block.children < block.end) {
            const Node table = ReadNode(bytes, block.children, block.end);
            for (std::size_t s = table.children; s < table.end;) {
                const Node entry = ReadNode(bytes, s, table.end);
                info.strings.emplace(Utf16ToUtf8(entry.key), TextAt(bytes, entry.value, entry.end));
                s = Align4(entry.end);
            }
            break;
        }
        at = Align4(block.end);
    }
    return info;
}

}  // namespace pe
