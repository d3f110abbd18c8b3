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
        Bytes dll = game;
        Put16(dll, PeOffset + 22, 0x2102);
        Write("dll", dll);
        Write("stamped", stamped);
        Write("empty", {});
        WriteFile(Path("text"), "just some text, not a program");

        Bytes signedTemplate = templ;
        Put32(signedTemplate, Directory(4), static_cast<std::uint32_t>(signedTemplate.size()));
        Put32(signedTemplate, Directory(4) + 4, 16);
        signedTemplate.resize(signedTemplate.size() + 16, 0x30);
        Write("signed", signedTemplate);
        // A template whose .text takes 3.6 GiB in memory and a page in the
        // file: no game would fit beside it in the updater's address space.
        Image roomy;
        roomy.textVirtualSize = 0xE6000000;
        Write("roomy", Build(roomy));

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
        ExitCase{"GameIsADll", {"stamp", "@template", "@dll", "-o", "@out"}, 1, "dll: is a DLL, not a program"},
        ExitCase{"UpdaterOutOfAddressSpace", {"stamp", "@roomy", "@game", "-o", "@out"}, 1,
                 "game: too large for the updater: on 64-bit Windows it would need 4196 MiB of its 4096 MiB of "
                 "address space (its image 3681 MiB, the decoder's copy of the token stream and its window 4 MiB, "
                 "512 MiB for the system)"},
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
        ExitCase{"VerifyQuietAndJson", {"verify", "-q", "--json", "@stamped"}, 2, "-q and --json exclude each other"},
        // An updater is no payload: info and unpack say so and point at
        // verify, and unpack writes the game it carries only once it checks out.
        ExitCase{"InfoOnAnUpdater", {"info", "@stamped"}, 1,
                 "is an updater (SETUP.EXE), not a payload: `paypack verify "},
        ExitCase{"InfoOnATemplate", {"info", "@template"}, 1, "is an updater (SETUP.EXE), not a payload"},
        ExitCase{"UnpackATemplate", {"unpack", "@template", "-o", "@out"}, 1, "carries no payload (RCDATA \"EXE\")"},
        ExitCase{"UnpackAnUpdaterWithABadCrc", {"unpack", "@badcrc", "-o", "@out"}, 1, "CRC-32"},
        ExitCase{"InfoOnAnotherProgram", {"info", "@game"}, 1, "no PYPK magic): a Windows program (MZ)"},
        ExitCase{"HelpOfNoCommand", {"help", "nosuch"}, 2, "no help for 'nosuch': it is no command"},
        ExitCase{"HelpOfTwoCommands", {"help", "stamp", "verify"}, 2, "help takes one command"},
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

// A game as the tests' builder makes it, with the version resource given.
Bytes VersionedGame(const Bytes& versionInfo) {
    Image game;
    game.resources = {{Num(16), Num(1), 0x409, versionInfo, 0}};
    game.text.assign(3000, 0x90);
    return Build(game);
}

TEST_F(StampTest, VerifyNamesTheCarriedGamesVersion) {
    struct Case {
        const char* name;
        Bytes game;
        const char* line;  // verify's
        const char* json;  // --json's
    };
    const Case cases[] = {
        {"strings", VersionedGame(testpe::VersionInfo(3, 4, {{"FileVersion", "3.4.0.1"}, {"ProductVersion", "3.4 (2027)"}})),
         "game:     FileVersion 3.4.0.1, ProductVersion 3.4 (2027)\n",
         "\"game_file_version\": \"3.4.0.1\", \"game_product_version\": \"3.4 (2027)\""},
        // Without the strings, the fixed numbers (the builder leaves the product's 0).
        {"fixed", VersionedGame(testpe::VersionInfo(3, 4, {{"CompanyName", "Ostrel"}})),
         "game:     FileVersion 3.4.0.0, ProductVersion 0.0.0.0\n",
         "\"game_file_version\": \"3.4.0.0\", \"game_product_version\": \"0.0.0.0\""},
        {"none", Game(4000), "game:     no version information (VERSIONINFO)\n",
         "\"game_file_version\": null, \"game_product_version\": null"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Write(c.name, c.game);
        ASSERT_EQ(Run({"stamp", "@template", std::string("@") + c.name, "-o", std::string("@setup-") + c.name}).exitCode,
                  0);
        const Result text = Run({"verify", std::string("@setup-") + c.name});
        ASSERT_EQ(text.exitCode, 0) << text.err;
        EXPECT_NE(text.out.find(std::string("CRC-32:   ")), std::string::npos) << text.out;
        EXPECT_NE(text.out.find(c.line), std::string::npos) << text.out;
        const Result json = Run({"verify", "--json", std::string("@setup-") + c.name});
        ASSERT_EQ(json.exitCode, 0) << json.err;
        EXPECT_NE(json.out.find(c.json), std::string::npos) << json.out;
    }
}

TEST_F(StampTest, VerifyJsonIsOneObjectWithItsKeysInOrderAlsoForAFailure) {
    const std::string game = ReadFile(Path("game"));
    char crc[16];
    std::snprintf(crc, sizeof crc, "0x%08x", Crc32::Of(game.data(), game.size()));
    const std::vector<std::string> keys = {"updater",     "ok",    "error",           "template_version",
                                           "payload_bytes", "unpacked_bytes", "ratio", "crc32",
                                           "game_file_version", "game_product_version", "compared_with", "patches",
                                           "patch_list", "bases"};
    const auto keysOf = [](const std::string& json) {
        std::vector<std::string> found;
        for (std::size_t at = json.find("\": "); at != std::string::npos; at = json.find("\": ", at + 1))
            found.push_back(json.substr(json.rfind('"', at - 1) + 1, at - json.rfind('"', at - 1) - 1));
        return found;
    };

    const Result good = Run({"verify", "--json", "@stamped", "@game"});
    ASSERT_EQ(good.exitCode, 0) << good.err;
    EXPECT_EQ(good.err, "");
    ASSERT_EQ(std::count(good.out.begin(), good.out.end(), '\n'), 1) << good.out;
    EXPECT_EQ(good.out.front(), '{');
    EXPECT_EQ(good.out.substr(good.out.size() - 2), "}\n");
    EXPECT_EQ(keysOf(good.out), keys) << good.out;
    for (const std::string& field :
         {std::string("\"ok\": true, \"error\": null, \"template_version\": \"1.2.0.0\""),
          "\"unpacked_bytes\": " + std::to_string(game.size()) + ", ", std::string("\"crc32\": \"") + crc + "\"",
          "\"compared_with\": \"" + Path("game") + "\", \"patches\": 0, \"patch_list\": [], \"bases\": []}"})
        EXPECT_NE(good.out.find(field), std::string::npos) << field << " in " << good.out;

    // A failure is an object too, with what the checks found before it, and
    // still the one line on standard error.
    const Result bad = Run({"verify", "--json", "@badcrc"});
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_EQ(keysOf(bad.out), keys) << bad.out;
    EXPECT_NE(bad.out.find("\"ok\": false, \"error\": \"" + Path("badcrc") + ": "), std::string::npos) << bad.out;
    EXPECT_NE(bad.out.find("\"template_version\": \"1.2.0.0\""), std::string::npos) << bad.out;
    EXPECT_NE(bad.out.find("\"crc32\": null"), std::string::npos) << bad.out;
    EXPECT_NE(bad.err.find("CRC-32"), std::string::npos) << bad.err;
}

TEST_F(StampTest, VerifyJsonStaysValidWhateverTheUpdaterIsCalled) {
    // File names are bytes: well-formed UTF-8 passes as it is, every byte
    // that starts no well-formed sequence becomes U+FFFD.
    struct Case {
        const char* name;
        const char* json;
    };
    const Case cases[] = {
        {"\xe6\x9b\xb4\xe6\x96\xb0.EXE", "\xe6\x9b\xb4\xe6\x96\xb0.EXE"},
        {"a\xff-b", "a\\ufffd-b"},
        {"cut\xe6\x9b", "cut\\ufffd\\ufffd"},
        {"long\xc0\xaf", "long\\ufffd\\ufffd"},
        {"over\xe0\x80\xaf", "over\\ufffd\\ufffd\\ufffd"},
        {"half\xed\xa0\x80", "half\\ufffd\\ufffd\\ufffd"},
        {"past\xf4\x90\x80\x80", "past\\ufffd\\ufffd\\ufffd\\ufffd"},
        {"quote\"\\", "quote\\\"\\\\"},
    };
    const std::string stamped = ReadFile(Path("stamped"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        WriteFile(Path(c.name), stamped);
        const Result json = Run({"verify", "--json", std::string("@") + c.name});
        ASSERT_EQ(json.exitCode, 0) << json.err;
        EXPECT_NE(json.out.find("\"updater\": \"" + Path("") + c.json + "\", \"ok\": true"),
                  std::string::npos)
            << json.out;
    }
}

TEST_F(StampTest, VerifyQuietSaysNothingAndVerboseEachCheck) {
    const Result quiet = Run({"verify", "-q", "@stamped", "@game"});
    EXPECT_EQ(quiet.exitCode, 0) << quiet.err;
    EXPECT_EQ(quiet.out + quiet.err, "");
    const Result quietBad = Run({"verify", "-q", "@stamped", "@other"});
    EXPECT_EQ(quietBad.exitCode, 1);
    EXPECT_EQ(quietBad.out, "");
    EXPECT_NE(quietBad.err.find("differs from"), std::string::npos) << quietBad.err;

    const Result verbose = Run({"verify", "-v", "@stamped", "@game"});
    ASSERT_EQ(verbose.exitCode, 0) << verbose.err;
    std::vector<std::string> checks;
    for (std::size_t at = verbose.out.find("checked:  "); at != std::string::npos;
         at = verbose.out.find("checked:  ", at + 1))
        checks.push_back(verbose.out.substr(at + 10, verbose.out.find_first_of(" \n", at + 10) - at - 10));
    EXPECT_EQ(checks, (std::vector<std::string>{"our", "header", "payload", "decoded", "the"})) << verbose.out;
    EXPECT_LT(verbose.out.rfind("checked:  "), verbose.out.find("updater:  ")) << "the checks come before the report";
}

TEST_F(StampTest, UnpackWritesTheGameAnUpdaterCarries) {
    const Result r = Run({"unpack", "@stamped", "-o", "@unpacked"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadFile(Path("unpacked")), ReadFile(Path("game")));
    EXPECT_NE(r.err.find("an updater: wrote the game it carries, checked as `paypack verify` checks it"),
              std::string::npos)
        << r.err;
}

TEST_F(StampTest, HelpOfOneCommandShowsItsOptionsOnly) {
    struct Case {
        std::vector<std::string> args;
        const char* usage;
        const char* hasOption;
        const char* lacksOption;
    };
    for (const Case& c : {Case{{"help", "stamp"}, "Usage: paypack stamp ", "--threads", "--foreign"},
                          Case{{"stamp", "--help"}, "Usage: paypack stamp ", "--with-full", "--json"},
                          Case{{"verify", "-h"}, "Usage: paypack verify ", "--json", "--fast"},
                          Case{{"help", "unpack"}, "Usage: paypack unpack ", "--foreign", "--threads"}}) {
        const Result r = Run(c.args);
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out.rfind(c.usage, 0), 0u) << r.out;
        EXPECT_NE(r.out.find(c.hasOption), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find(c.lacksOption), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("Exit status: 0 success, 1 failure, 2 usage error."), std::string::npos) << r.out;
    }
    const Result all = Run({"help"});
    EXPECT_EQ(all.exitCode, 0);
    EXPECT_EQ(all.out, Run({"--help"}).out);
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

    // The same in JSON: each patch with its base, each base with its patch.
    const Result json = Run({"verify", "--json", "@out", "@game", "--base", "@other"});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    for (const std::string& field :
         {std::string("\"patches\": 1, \"patch_list\": [{\"resource\": \"PATCH1\", \"bytes\": "),
          ", \"base_bytes\": " + std::to_string(other.size()) + ", \"base_crc32\": \"" + crc(other) + "\"}]",
          "\"bases\": [{\"file\": \"" + Path("other") + "\", \"version\": null, \"bytes\": " +
              std::to_string(other.size()) + ", \"crc32\": \"" + crc(other) + "\", \"patch\": \"PATCH1\", \"patch_bytes\": "})
        EXPECT_NE(json.out.find(field), std::string::npos) << field << " in " << json.out;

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
