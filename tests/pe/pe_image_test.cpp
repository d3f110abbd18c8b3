// The PE resource writer and the updater rules on small hand-made images:
// what stamping keeps, moves and sets anew, and every template it refuses.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>

#include "payload/packer/Packer.h"
#include "pe/PeImage.h"
#include "pe/ResourceTree.h"
#include "pe/ResourceWriter.h"
#include "pe/UpdaterImage.h"
#include "tests/support/PeFixture.h"

using namespace pe;
using namespace testpe;
using payload::packer::PackLevel;
using payload::packer::PackPayload;

namespace {

Bytes PayloadOf(const Bytes& game) { return PackPayload(game.data(), game.size(), PackLevel::Fast); }

Bytes Stamp(const Bytes& templ, const Bytes& payload) { return StampUpdater(PeImage(templ), payload); }

const PeSection& SectionNamed(const PeImage& image, const std::string& name) {
    for (const PeSection& s : image.Sections())
        if (s.name == name) return s;
    throw std::runtime_error("no section " + name);
}

ResourceId IdOf(const Id& id) {
    return id.text.empty() ? ResourceId::Number(id.number) : ResourceId::Name(id.text.c_str());
}

Bytes FileBytes(const PeImage& image, const PeSection& s) {
    return Bytes(image.Bytes().begin() + s.rawOffset, image.Bytes().begin() + s.rawOffset + s.rawSize);
}

// ---------------------------------------------------------------------------

class StampLayoutTest : public ::testing::TestWithParam<bool> {};

TEST_P(StampLayoutTest, KeepsEveryOtherResourceAndMovesOnlyWhatFollowsThem) {
    Image fixture;
    fixture.relocations = GetParam();
    const Bytes templ = Build(fixture);
    const Bytes payload = PayloadOf(Game(20000));
    const PeImage before(templ);
    const PeImage after(Stamp(templ, payload));

    // The payload, in the neutral language, and every other resource as it was.
    const ResourceTree tree = ReadResourceTree(after);
    const ResourceName* exe = tree.Find(ResourceId::Number(10), ResourceId::Name("EXE"));
    ASSERT_NE(exe, nullptr);
    ASSERT_EQ(exe->languages.size(), 1u);
    EXPECT_EQ(exe->languages[0].bytes, payload);
    EXPECT_EQ(exe->languages[0].language, 0);
    for (const Resource& r : fixture.resources) {
        const ResourceName* found = tree.Find(IdOf(r.type), IdOf(r.name));
        ASSERT_NE(found, nullptr) << r.type.number << "/" << r.name.number << r.name.text;
        ASSERT_EQ(found->languages.size(), 1u);
        EXPECT_EQ(found->languages[0].bytes, r.data);
        EXPECT_EQ(found->languages[0].language, r.language);
        EXPECT_EQ(found->languages[0].codePage, r.codePage);
    }
    // Tables in the loader's order: types ascending, names before numbers.
    for (std::size_t i = 1; i < tree.types.size(); ++i) EXPECT_TRUE(tree.types[i - 1].id < tree.types[i].id);
    for (const ResourceType& t : tree.types)
        if (t.id == ResourceId::Number(10)) {
            ASSERT_EQ(t.names.size(), 2u);
            EXPECT_EQ(t.names[0].id, ResourceId::Name("EXE"));
            EXPECT_EQ(t.names[1].id, ResourceId::Name("TFORM1"));
        }

    // The code before the resources is untouched.
    EXPECT_EQ(FileBytes(after, SectionNamed(after, ".text")), FileBytes(before, SectionNamed(before, ".text")));
    // The resource section: same place, new size, data directory to match.
    const PeSection& rsrc = SectionNamed(after, ".rsrc");
    EXPECT_EQ(rsrc.virtualAddress, RsrcRva);
    EXPECT_EQ(rsrc.rawOffset, SectionNamed(before, ".rsrc").rawOffset);
    EXPECT_EQ(after.Directory(2).rva, RsrcRva);
    EXPECT_EQ(after.Directory(2).size, rsrc.virtualSize);
    EXPECT_GT(rsrc.virtualSize, payload.size());
    EXPECT_EQ(rsrc.rawSize, AlignUp(rsrc.virtualSize, FileAlignment));
    std::uint32_t imageEnd = AlignUp(RsrcRva + rsrc.virtualSize, SectionAlignment);
    std::uint32_t fileEnd = rsrc.rawOffset + rsrc.rawSize;
    if (fixture.relocations) {
        // The relocations moved up whole, their directory with them.
        const PeSection& reloc = SectionNamed(after, ".reloc");
        EXPECT_EQ(reloc.virtualAddress, imageEnd);
        EXPECT_EQ(reloc.rawOffset, fileEnd);
        EXPECT_EQ(FileBytes(after, reloc), FileBytes(before, SectionNamed(before, ".reloc")));
        EXPECT_EQ(after.Directory(5).rva, reloc.virtualAddress);
        EXPECT_EQ(after.Directory(5).size, before.Directory(5).size);
        imageEnd = AlignUp(reloc.virtualAddress + reloc.virtualSize, SectionAlignment);
        fileEnd = reloc.rawOffset + reloc.rawSize;
    }
    EXPECT_EQ(after.SizeOfImage(), imageEnd);
    EXPECT_EQ(after.Bytes().size(), fileEnd);
    // The fixture counts only the resources as initialised data.
    EXPECT_EQ(Load32(after.Bytes().data() + after.SizeOfInitializedDataOffset()), rsrc.rawSize);
    EXPECT_EQ(after.StoredChecksum(), PeChecksum(after.Bytes().data(), after.Bytes().size(), after.ChecksumOffset()));
    EXPECT_NE(after.StoredChecksum(), 0u);

    const UpdaterFacts facts = InspectUpdater(after, tree);
    EXPECT_EQ(facts.version.FileVersionText(), "1.2.0.0");
    EXPECT_EQ(facts.version.String("ProductName"), "Veltrane");
    ASSERT_NE(facts.payload, nullptr);
    EXPECT_EQ(facts.payload->bytes, payload);
}

INSTANTIATE_TEST_SUITE_P(Layouts, StampLayoutTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "RelocationsAfterResources" : "ResourcesLast"; });

TEST(StampTest, ReplacesAPayloadAsIfStampedFromTheTemplate) {
    const Bytes templ = Build(Image{});
    const Bytes big = PayloadOf(Game(60000)), small = PayloadOf(Game(3000));
    const Bytes once = Stamp(templ, big);
    const Bytes again = Stamp(once, small);
    EXPECT_EQ(again, Stamp(templ, small));
    EXPECT_LT(again.size(), once.size());
    const ResourceTree tree = ReadResourceTree(PeImage(again));
    ASSERT_EQ(tree.Find(PayloadType(), PayloadName())->languages.size(), 1u);
    EXPECT_EQ(tree.Find(PayloadType(), PayloadName())->languages[0].bytes, small);
}

TEST(StampTest, AnEmptyPayloadKeepsTheDataAligned) {
    // A zero-length datum between others must not shift the ones after it.
    Image fixture;
    fixture.resources.push_back({Num(10), Name("ZERO"), 0x409, {}, 0});
    const Bytes out = Stamp(Build(fixture), PayloadOf(Game(100)));
    const ResourceTree tree = ReadResourceTree(PeImage(out));
    EXPECT_TRUE(tree.Find(ResourceId::Number(10), ResourceId::Name("ZERO"))->languages[0].bytes.empty());
    EXPECT_EQ(tree.Find(ResourceId::Number(24), ResourceId::Number(1))->languages[0].bytes, Bytes(7, 'm'));
}

// ---------------------------------------------------------------------------
// Templates the writer refuses, each with the phrase that says why.

struct RefusalCase {
    const char* name;
    std::function<void(Image&)> parts;   // changes to the fixture before it is laid out
    std::function<void(Bytes&)> bytes;   // changes to the laid-out file
    const char* error;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

void Nothing(Image&) {}
void AsIs(Bytes&) {}

std::vector<Resource> Without(std::uint16_t type) {
    std::vector<Resource> r = UpdaterResources();
    r.erase(std::remove_if(r.begin(), r.end(), [type](const Resource& x) { return x.type.number == type; }), r.end());
    return r;
}

// One block of base relocations: a HIGHLOW at .text + 0x10, then padding.
Bytes RelocationBlock() { return {0x00, 0x10, 0x00, 0x00, 0x0C, 0x00, 0x00, 0x00, 0x10, 0x30, 0x00, 0x00}; }

std::vector<RefusalCase> RefusalCases() {
    return {
        {"Empty", Nothing, [](Bytes& b) { b.clear(); }, "is empty"},
        {"NoMz", Nothing, [](Bytes& b) { b[0] = 'X'; }, "does not start with \"MZ\""},
        {"ShorterThanMzHeader", Nothing, [](Bytes& b) { b.resize(40); }, "shorter than the 64-byte MZ header"},
        {"PeHeaderPastTheEnd", Nothing, [](Bytes& b) { Put32(b, 0x3C, static_cast<std::uint32_t>(b.size() - 8)); },
         "points past the end of the file"},
        {"NoPeSignature", Nothing, [](Bytes& b) { b[PeOffset + 1] = 'X'; }, "no \"PE\" signature"},
        {"UnknownOptionalHeader", Nothing, [](Bytes& b) { Put16(b, OptionalOffset, 0x107); },
         "unknown optional header magic 0x107"},
        {"SectionDataPastTheEnd", Nothing, [](Bytes& b) { Put32(b, SectionHeader(1) + 16, 0x100000); },
         "the data of section .rsrc runs past the end of the file"},
        {"Signed", Nothing,
         [](Bytes& b) {
             Put32(b, Directory(4), static_cast<std::uint32_t>(b.size()));
             Put32(b, Directory(4) + 4, 16);
             b.resize(b.size() + 16, 0x30);
         },
         "sign after stamping"},
        {"AppendedData", Nothing, [](Bytes& b) { b.resize(b.size() + 100, 0xAA); },
         "100 bytes follow the last section"},
        {"SymbolTable", Nothing, [](Bytes& b) { Put32(b, PeOffset + 12, 0x400); }, "COFF symbol table"},
        {"OtherSectionAfterResources", Nothing, [](Bytes& b) { Put32(b, Directory(5), 0), Put32(b, Directory(5) + 4, 0); },
         "section .reloc follows the resources and is not the base relocations"},
        {"ResourcesInsideASection", Nothing, [](Bytes& b) { Put32(b, Directory(2), RsrcRva + 0x10); },
         "does not start a section"},
        {"SectionsOutOfOrder", Nothing, [](Bytes& b) { Put32(b, SectionHeader(0) + 12, 0x9000); },
         "out of address order"},
        {"RelocationIntoResources", [](Image& i) { i.relocated = {RsrcRva + 0x20}; }, AsIs,
         "a base relocation patches the resources"},
        {"RelocationsInsideResources",
         // Relocations that lie in the resource section would be overwritten
         // by the new resources, their directory left pointing at them.
         [](Image& i) {
             i.relocations = false;
             i.resources.push_back({Num(10), Name("RELOCS"), 0x409, RelocationBlock(), 0});
         },
         [](Bytes& b) {
             const Bytes block = RelocationBlock();
             const std::size_t at =
                 static_cast<std::size_t>(std::search(b.begin(), b.end(), block.begin(), block.end()) - b.begin());
             Put32(b, Directory(5), RsrcRva + static_cast<std::uint32_t>(at - Get32(b, SectionHeader(1) + 20)));
             Put32(b, Directory(5) + 4, static_cast<std::uint32_t>(block.size()));
         },
         "data directory 5 points into or past the resources"},
        {"DirectoryIntoResources", Nothing,
         [](Bytes& b) { Put32(b, Directory(9), RsrcRva + 0x20), Put32(b, Directory(9) + 4, 0x18); },
         "data directory 9 points into or past the resources"},
        {"EmptyDirectoryIntoResources", Nothing,
         // The loader takes a TLS directory by its address alone.
         [](Bytes& b) { Put32(b, Directory(9), RsrcRva), Put32(b, Directory(9) + 4, 0); },
         "data directory 9 points into or past the resources"},
        {"DamagedResourceDirectory", Nothing,
         [](Bytes& b) { Put32(b, Get32(b, SectionHeader(1) + 20) + 16 + 4, 0x80007FF0u); },
         "damaged resource directory"},
        {"NoResources", Nothing, [](Bytes& b) { Put32(b, Directory(2), 0), Put32(b, Directory(2) + 4, 0); },
         "has no resources"},
        {"Amd64", Nothing, [](Bytes& b) { Put16(b, PeOffset + 4, 0x8664); }, "not a 32-bit x86 Windows GUI program"},
        {"Dll", Nothing, [](Bytes& b) { Put16(b, PeOffset + 22, 0x2102); }, "not a 32-bit x86 Windows GUI program"},
        {"ConsoleProgram", Nothing, [](Bytes& b) { Put16(b, OptionalOffset + 68, 3); },
         "not a 32-bit x86 Windows GUI program"},
        {"NoFormDescription",
         [](Image& i) {
             i.resources = UpdaterResources();
             i.resources.erase(i.resources.begin() + 1);
         },
         AsIs, "no form description"},
        {"NoVersionInformation", [](Image& i) { i.resources = Without(16); }, AsIs, "no version information"},
        {"NotNamedSetup",
         [](Image& i) {
             i.resources = Without(16);
             i.resources.push_back({Num(16), Num(1), 0x409, testpe::VersionInfo(1, 0, {{"InternalName", "GAME"}}), 0});
         },
         AsIs, "does not name it SETUP"},
        {"DamagedVersionInformation",
         [](Image& i) {
             i.resources = Without(16);
             i.resources.push_back({Num(16), Num(1), 0x409, Bytes{0x40, 0}, 0});
         },
         AsIs, "damaged version information"},
        {"PayloadInTwoLanguages",
         [](Image& i) {
             i.resources.push_back({Num(10), Name("EXE"), 0x409, Bytes(20, 1), 0});
             i.resources.push_back({Num(10), Name("EXE"), 0x411, Bytes(20, 2), 0});
         },
         AsIs, "in 2 languages"},
    };
}

class RefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RefusalTest, RefusesTheTemplateAndSaysWhy) {
    Image fixture;
    GetParam().parts(fixture);
    Bytes templ = Build(fixture);
    GetParam().bytes(templ);
    const Bytes payload = PayloadOf(Game(1000));
    try {
        Stamp(templ, payload);
        ADD_FAILURE() << "stamped";
    } catch (const PeFormatError& e) {
        EXPECT_NE(e.Message().find(GetParam().error), std::string::npos) << e.Message();
    }
}

INSTANTIATE_TEST_SUITE_P(Templates, RefusalTest, ::testing::ValuesIn(RefusalCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------

TEST(CheckPeExecutableTest, TellsAProgramFromWhatIsNot) {
    struct Case {
        const char* name;
        Bytes bytes;
        const char* error;  // "" for a program
    };
    Bytes dll = Game();
    Put16(dll, PeOffset + 22, 0x2102);
    Bytes notExecutable = Game();
    Put16(notExecutable, PeOffset + 22, 0x0100);
    const std::string text = "MZ is how this text starts, and it is no program at all, however long it runs on";
    for (const Case& c : {Case{"game", Game(), ""}, Case{"empty", {}, "is empty"},
                          Case{"text", Bytes(text.begin(), text.end()), "is not a PE executable"},
                          Case{"dll", dll, "is a DLL, not a program"},
                          Case{"not executable", notExecutable, "does not mark it executable"}}) {
        try {
            CheckPeExecutable(c.bytes);
            EXPECT_STREQ(c.error, "") << c.name;
        } catch (const PeFormatError& e) {
            EXPECT_NE(*c.error, '\0') << c.name << ": " << e.Message();
            EXPECT_NE(e.Message().find(c.error), std::string::npos) << c.name << ": " << e.Message();
        }
    }
}

TEST(PeChecksumTest, SumsWordsWithCarryLeavingOutItsOwnField) {
    struct Case {
        Bytes bytes;
        std::size_t field;
        std::uint32_t sum;
    };
    for (const Case& c : {
             Case{{0x01, 0x02, 0x03}, 100, 0x0201 + 0x0003 + 3},       // odd length: the last byte alone
             Case{{0xFF, 0xFF, 0x02, 0x00}, 100, 0x0002 + 4},          // 0xFFFF + 2 carries round to 2
             Case{{0xFF, 0xFF, 0xFF, 0xFF, 0x07, 0x00}, 0, 0x0007 + 6},  // the field counts as zero
             Case{{0x10, 0x00, 0xAA, 0xBB, 0xCC, 0xDD, 0x20, 0x00}, 2, 0x0030 + 8},
         })
        EXPECT_EQ(PeChecksum(c.bytes.data(), c.bytes.size(), c.field), c.sum);
}

}  // namespace
