// paypack stamp and verify as a maker runs them: exit codes and the one-line
// reasons, what verify prints, and the rule that a failed stamp leaves no
// partial output.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "payload/Crc32.h"
#include "payload/packer/Packer.h"
#include "payload/packer/PatchMaker.h"
#include "pe/PeImage.h"
#include "pe/UpdaterImage.h"
#include "tests/support/PeFixture.h"
#include "tests/support/ProgramRun.h"

using namespace pe;
using namespace testpe;
using payload::Crc32;
using payload::packer::MakePatch;
using payload::packer::PackLevel;
using payload::packer::PackPayload;
using testrun::AsString;
using testrun::ExitCase;
using testrun::ReadFile;
using testrun::Result;
using testrun::WriteFile;

namespace {

Bytes WithChecksum(Bytes b) {
    const PeImage image(b);
    Put32(b, image.ChecksumOffset(), PeChecksum(b.data(), b.size(), image.ChecksumOffset()));
    return b;
}

// The files the cases name with "@": a template, a game, a stamped updater
// and its damaged copies, and inputs that are no program.
class StampTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.Made());
        const Bytes templ = Build(Image{});
        const Bytes game = Game(30000);
        const Bytes payload = PackPayload(game.data(), game.size(), PackLevel::Best);
        const Bytes stamped = StampUpdater(PeImage(templ), payload);
        Write("template", templ);
        Write("game", game);
        Write("other", Game(29000));
        Bytes longer = game;
        longer.push_back(0);
        Write("longer", longer);
        Write("stamped", stamped);
        Write("empty", {});
        WriteFile(Path("text"), "just some text, not a program");

        Bytes signedTemplate = templ;
        Put32(signedTemplate, Directory(4), static_cast<std::uint32_t>(signedTemplate.size()));
        Put32(signedTemplate, Directory(4) + 4, 16);
        signedTemplate.resize(signedTemplate.size() + 16, 0x30);
        Write("signed", signedTemplate);

        // The stored CRC-32 of the payload off by one, the file's checksum kept right.
        Bytes badCrc = stamped;
        const auto at = std::search(badCrc.begin(), badCrc.end(), payload.begin(), payload.begin() + 16);
        ASSERT_NE(at, badCrc.end());
        at[12] ^= 1;
        Write("badcrc", WithChecksum(badCrc));
        Bytes badChecksum = stamped;
        badChecksum[PeImage(stamped).ChecksumOffset()] ^= 1;
        Write("badchecksum", badChecksum);

        // An updater with a patch from "other" to "game" and no payload, and
        // its copy whose patch names another target CRC-32.
        const Bytes other = Game(29000);
        const Bytes patch = MakePatch(other.data(), other.size(), game.data(), game.size());
        const Bytes patched = StampUpdater(PeImage(templ), std::nullopt, {patch});
        Write("patched", patched);
        Bytes badPatch = patched;
        const auto header = std::search(badPatch.begin(), badPatch.end(), patch.begin(), patch.begin() + 24);
        ASSERT_NE(header, badPatch.end());
        header[20] ^= 1;
        Write("badpatch", WithChecksum(badPatch));
    }

    void Write(const std::string& name, const Bytes& bytes) { WriteFile(Path(name), AsString(bytes)); }
    std::string Path(const std::string& name) const { return folder_.Path(name); }
    Result Run(const std::vector<std::string>& args) { return folder_.Run(PAYPACK_PATH, folder_.InFolder(args)); }

    testrun::Folder folder_;
};

class StampExitTest : public StampTest, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(StampExitTest, ExitsWithItsCodeAndSaysWhy) {
    const ExitCase& c = GetParam();
    const std::set<std::string> before = folder_.Listing();
    const Result r = Run(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    if (c.exitCode == 0) return;
    EXPECT_NE(r.err.find(c.errorText), std::string::npos) << r.err;
    EXPECT_EQ(r.err.rfind("paypack: ", 0), 0u) << r.err;
    if (c.exitCode == 1) {
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    EXPECT_EQ(r.out, "");
    // No output, no temporary file.
    EXPECT_EQ(folder_.Listing(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StampExitTest,
    ::testing::Values(
        ExitCase{"Stamp", {"stamp", "@template", "@game", "-o", "@out"}, 0, ""},
        ExitCase{"StampFast", {"stamp", "--fast", "@template", "@game", "-o", "@out"}, 0, ""},
        ExitCase{"StampOnThreads", {"stamp", "-T2", "@template", "@game", "-o", "@out"}, 0, ""},
        ExitCase{"StampAStampedUpdater", {"stamp", "@stamped", "@other", "-o", "@out"}, 0, ""},
        ExitCase{"Verify", {"verify", "@stamped"}, 0, ""},
        ExitCase{"VerifyAgainstTheGame", {"verify", "@stamped", "@game"}, 0, ""},
        ExitCase{"TemplateNotAProgram", {"stamp", "@text", "@game", "-o", "@out"}, 1, "text: is not a PE executable"},
        ExitCase{"TemplateEmpty", {"stamp", "@empty", "@game", "-o", "@out"}, 1, "empty: is empty"},
        ExitCase{"TemplateMissing", {"stamp", "@absent", "@game", "-o", "@out"}, 1, "absent: cannot open"},
        ExitCase{"TemplateSigned", {"stamp", "@signed", "@game", "-o", "@out"}, 1, "sign after stamping"},
        ExitCase{"TemplateNotOurs", {"stamp", "@game", "@game", "-o", "@out"}, 1,
                 "game: is not an updater template of ours"},
        // Our updater as the game, stamped or not, and the arguments the wrong
        // way round: told as swapped, also when the game's layout is one the
        // writer would refuse (appended data, as an unstripped build has).
        ExitCase{"GameIsTheTemplate", {"stamp", "@template", "@template", "-o", "@out"}, 1,
                 "template: is an updater (RCDATA \"TFORM1\", InternalName SETUP), not a game: the arguments may be "
                 "swapped (paypack stamp TEMPLATE.EXE GAME.EXE -o SETUP.EXE)"},
        ExitCase{"GameIsAStampedUpdater", {"stamp", "@template", "@stamped", "-o", "@out"}, 1,
                 "stamped: is an updater (RCDATA \"TFORM1\", InternalName SETUP), not a game"},
        ExitCase{"ArgumentsSwapped", {"stamp", "@game", "@template", "-o", "@out"}, 1,
                 "template is one: the arguments may be swapped (paypack stamp TEMPLATE.EXE GAME.EXE -o SETUP.EXE)"},
        ExitCase{"ArgumentsSwappedWithAppendedData", {"stamp", "@longer", "@stamped", "-o", "@out"}, 1,
                 "stamped is one: the arguments may be swapped"},
        ExitCase{"GameEmpty", {"stamp", "@template", "@empty", "-o", "@out"}, 1, "empty: is empty"},
        ExitCase{"GameNotAProgram", {"stamp", "@template", "@text", "-o", "@out"}, 1, "text: is not a PE executable"},
        ExitCase{"OutputFolderMissing", {"stamp", "@template", "@game", "-o", "@no/such/out"}, 1, "no/such/out"},
        ExitCase{"StampWithoutOutput", {"stamp", "@template", "@game"}, 2, "no OUT given"},
        ExitCase{"StampOneFile", {"stamp", "@template", "-o", "@out"}, 2, "stamp takes TEMPLATE.EXE and GAME.EXE"},
        ExitCase{"OutputTwice", {"stamp", "@template", "@game", "-o", "@a", "-o", "@b"}, 2, "-o given twice"},
        ExitCase{"OutputWithoutName", {"stamp", "@template", "@game", "-o"}, 2, "-o needs OUT"},
        ExitCase{"VerifyATemplate", {"verify", "@template"}, 1, "carries no payload"},
        ExitCase{"VerifyAnotherGame", {"verify", "@stamped", "@other"}, 1, "differs from"},
        ExitCase{"VerifyALongerGame", {"verify", "@stamped", "@longer"}, 1, "shorter file than"},
        ExitCase{"VerifyGameMissing", {"verify", "@stamped", "@absent"}, 1, "absent: cannot open"},
        ExitCase{"VerifyWrongCrc", {"verify", "@badcrc"}, 1, "CRC-32 mismatch"},
        ExitCase{"VerifyWrongChecksum", {"verify", "@badchecksum"}, 1, "header checksum"},
        ExitCase{"VerifyNotAProgram", {"verify", "@text"}, 1, "is not a PE executable"},
        ExitCase{"VerifyNoFile", {"verify"}, 2, "verify takes SETUP.EXE"},
        ExitCase{"VerifyThreeFiles", {"verify", "@stamped", "@game", "@other"}, 2, "verify takes SETUP.EXE"},
        ExitCase{"LevelForVerify", {"verify", "--fast", "@stamped"}, 2, "unknown option '--fast'"},
        // Patches.
        ExitCase{"StampAPatch", {"stamp", "--base", "@other", "@template", "@game", "-o", "@out"}, 0, ""},
        ExitCase{"StampTwoPatchesAndTheFull",
                 {"stamp", "--base", "@other", "--base", "@longer", "--with-full", "@template", "@game", "-o", "@out"},
                 0, ""},
        ExitCase{"VerifyAPatch", {"verify", "@patched", "@game", "--base", "@other"}, 0, ""},
        ExitCase{"BaseIsAnUpdater", {"stamp", "--base", "@stamped", "@template", "@game", "-o", "@out"}, 1,
                 "stamped: is an updater (SETUP), not an installed build of the game"},
        ExitCase{"BaseNotAProgram", {"stamp", "--base", "@text", "@template", "@game", "-o", "@out"}, 1,
                 "text: is not a PE executable"},
        ExitCase{"BaseTwice", {"stamp", "--base", "@other", "--base", "@other", "@template", "@game", "-o", "@out"},
                 1, "the same build as --base"},
        ExitCase{"BaseIsTheOutput", {"stamp", "-f", "--base", "@other", "@template", "@game", "-o", "@other"}, 1,
                 "is the same file as the input"},
        ExitCase{"VerifyABaseWithoutPatch", {"verify", "@patched", "--base", "@longer"}, 1,
                 "longer: no patch in "},
        ExitCase{"VerifyPatchesAgainstAnotherGame", {"verify", "@patched", "@other"}, 1, "its patches make"},
        ExitCase{"VerifyADamagedPatch", {"verify", "@badpatch", "--base", "@other"}, 1,
                 "the target it makes does not have the CRC-32 its header says"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StampTest, StampsTheSameBytesAsTheLibraryEveryTime) {
    ASSERT_EQ(Run({"stamp", "@template", "@game", "-o", "@one"}).exitCode, 0);
    ASSERT_EQ(Run({"stamp", "@template", "@game", "-o", "@two"}).exitCode, 0);
    EXPECT_EQ(ReadFile(Path("one")), ReadFile(Path("stamped")));
    EXPECT_EQ(ReadFile(Path("two")), ReadFile(Path("one")));
    const Result fast = Run({"stamp", "--fast", "@template", "@game", "-o", "@fast"});
    ASSERT_EQ(fast.exitCode, 0) << fast.err;
    const std::string game = ReadFile(Path("game")), templ = ReadFile(Path("template"));
    const Bytes fastPayload = PackPayload(reinterpret_cast<const std::uint8_t*>(game.data()), game.size(), PackLevel::Fast);
    EXPECT_EQ(ReadFile(Path("fast")),
              AsString(StampUpdater(PeImage(Bytes(templ.begin(), templ.end())), fastPayload)));
    EXPECT_NE(fast.err.find("stamped into"), std::string::npos) << fast.err;
}

TEST_F(StampTest, VerifySaysWhatTheUpdaterCarries) {
    const std::string game = ReadFile(Path("game"));
    const std::string payload = AsString(PackPayload(reinterpret_cast<const std::uint8_t*>(game.data()), game.size()));
    char crc[16];
    std::snprintf(crc, sizeof crc, "0x%08x", Crc32::Of(game.data(), game.size()));
    const Result r = Run({"verify", "@stamped", "@game"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    for (const std::string& line :
         {"updater:  " + Path("stamped") + ", template 1.2.0.0 (Veltrane, )\n",
          "payload:  " + std::to_string(game.size()) + " \xE2\x86\x92 " + std::to_string(payload.size()) + " bytes (",
          std::string("CRC-32:   ") + crc + " (matches the unpacked bytes)\n",
          "compared: the same " + std::to_string(game.size()) + " bytes as " + Path("game") + "\n"})
        EXPECT_NE(r.out.find(line), std::string::npos) << "missing " << line << " in\n" << r.out;
    EXPECT_EQ(r.err, "");
}

TEST_F(StampTest, PatchesAreStampedAsTheLibraryMakesThemAndVerifiedAgainstTheirBases) {
    const Result r = Run({"stamp", "--base", "@other", "@template", "@game", "-o", "@out"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadFile(Path("out")), ReadFile(Path("patched")));
    EXPECT_NE(r.err.find("as a patch from " + Path("other")), std::string::npos) << r.err;

    const std::string other = ReadFile(Path("other")), game = ReadFile(Path("game"));
    const auto crc = [](const std::string& s) {
        char text[16];
        std::snprintf(text, sizeof text, "0x%08x", Crc32::Of(s.data(), s.size()));
        return std::string(text);
    };
    const Result v = Run({"verify", "@out", "@game", "--base", "@other"});
    ASSERT_EQ(v.exitCode, 0) << v.err;
    for (const std::string& line :
         {std::string("payload:  none (patches only"),
          "patch:    \"PATCH1\" from " + std::to_string(other.size()) + " bytes, CRC-32 " + crc(other) + ", ",
          "base:     " + Path("other") + ", no version information, " + std::to_string(other.size()) +
              " bytes, CRC-32 " + crc(other) +
              ": \"PATCH1\" (",
          "makes the same " + std::to_string(game.size()) + " bytes as " + Path("game") + "\n"})
        EXPECT_NE(v.out.find(line), std::string::npos) << "missing " << line << " in\n" << v.out;

    // Stamped again without --base, it carries the payload and no patch.
    ASSERT_EQ(Run({"stamp", "@out", "@game", "-o", "@again"}).exitCode, 0);
    EXPECT_EQ(ReadFile(Path("again")), ReadFile(Path("stamped")));
}

TEST_F(StampTest, SaysTheArgumentsMayBeSwappedOnlyWhenTheGameIsAnUpdater) {
    const Result swapped = Run({"stamp", "@game", "@template", "-o", "@out"});
    EXPECT_EQ(swapped.err.rfind("paypack: " + Path("game") +
                                    ": is not an updater template of ours: it has no form description (RCDATA "
                                    "\"TFORM1\"); " + Path("template") + " is one",
                                0),
              0u)
        << swapped.err;
    const Result wrongTemplate = Run({"stamp", "@game", "@other", "-o", "@out"});
    EXPECT_EQ(wrongTemplate.exitCode, 1);
    EXPECT_NE(wrongTemplate.err.find("is not an updater template of ours"), std::string::npos) << wrongTemplate.err;
    EXPECT_EQ(wrongTemplate.err.find("swapped"), std::string::npos) << wrongTemplate.err;
}

TEST_F(StampTest, VerboseStampNamesTheLevelAndTheCrc) {
    const std::string game = ReadFile(Path("game"));
    char crc[16];
    std::snprintf(crc, sizeof crc, "0x%08x", Crc32::Of(game.data(), game.size()));
    const Result r = Run({"stamp", "-v", "--fast", "@template", "@game", "-o", "@out"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find(std::string(", fast level, CRC-32 ") + crc + ", stamped into " + Path("out")),
              std::string::npos)
        << r.err;
}

TEST_F(StampTest, ANewUpdaterIsAProgramFileAsALinkerMakesIt) {
    const mode_t before = ::umask(022);
    const Result r = Run({"stamp", "@template", "@game", "-o", "@new"});
    ::umask(before);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    struct stat st {};
    ASSERT_EQ(::stat(Path("new").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
}

TEST_F(StampTest, AFailedStampLeavesAnExistingOutputAsItWas) {
    WriteFile(Path("out"), "the previous updater");
    for (const char* game : {"@text", "@empty"}) {
        const Result r = Run({"stamp", "@template", game, "-o", "@out"});
        EXPECT_EQ(r.exitCode, 1) << game;
    }
    EXPECT_EQ(ReadFile(Path("out")), "the previous updater");
}

}  // namespace
