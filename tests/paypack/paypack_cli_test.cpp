// paypack as its users run it: exit codes and their one-line messages,
// files and standard streams, the rule that a failed run leaves no partial
// output, and what info prints.

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "payload/Crc32.h"
#include "payload/UnpackStream.h"
#include "payload/packer/Packer.h"
#include "tests/support/PayloadBuilder.h"
#include "tests/support/ProgramRun.h"

using namespace testpayload;
using payload::Crc32;
using payload::packer::PackLevel;
using payload::packer::PackPayload;
using testrun::AsString;
using testrun::ExitCase;
using testrun::ReadFile;
using testrun::Result;
using testrun::Stream;
using testrun::Streams;
using testrun::WriteFile;

namespace {

// A fresh folder per test (testrun::Folder), and paypack run in it.
class PaypackTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A run that stops reading its piped input must not end the test.
        ::signal(SIGPIPE, SIG_IGN);
        ASSERT_TRUE(folder_.Made());
    }

    std::string Path(const std::string& name) const { return folder_.Path(name); }
    std::vector<std::string> InFolder(const std::vector<std::string>& args) const { return folder_.InFolder(args); }
    std::set<std::string> Listing() const { return folder_.Listing(); }

    // Runs paypack to its end; a run that takes longer than its alarm is
    // killed and reported as such.
    Result Run(const std::vector<std::string>& args, const std::string& input = "", const Streams& setup = {}) {
        return folder_.Run(PAYPACK_PATH, args, input, setup);
    }
    pid_t Start(const std::vector<std::string>& args, const std::string& input, const Streams& setup) {
        return folder_.Start(PAYPACK_PATH, args, input, setup);
    }
    Result Finish(pid_t pid) { return folder_.Finish(pid); }
    void Feed(const std::string& bytes) { ASSERT_TRUE(folder_.Feed(bytes)); }

    // Waits (up to ten seconds) until the test folder holds something beside
    // the given names: paypack's temporary file.
    bool WaitForNewFile(const std::set<std::string>& before) const {
        for (int i = 0; i < 1000; ++i) {
            if (Listing() != before) return true;
            ::usleep(10000);
        }
        return false;
    }

    testrun::Folder folder_;
};

// The stream of a payload that expands to `size` zero bytes: one Literal,
// then LongMatches of 4096 at distance 1.
PayloadBuilder Zeros(std::size_t size) {
    PayloadBuilder b;
    b.Literal(0);
    while (b.Produced() + 4096 <= size) b.Long(1, 4096);
    while (b.Produced() < size) b.Literal(0);
    return b;
}

// A payload with the given header fields around a builder's stream.
std::string WithHeader(const PayloadBuilder& b, bool magic, std::uint32_t crc,
                       std::uint32_t unpackedSize) {
    Bytes out(PayloadHeader::Size);
    if (magic) std::copy(std::begin(PayloadHeader::Magic), std::end(PayloadHeader::Magic), out.begin());
    PutLE32(out, 4, static_cast<std::uint32_t>(b.Stream().size()));
    PutLE32(out, 8, unpackedSize);
    PutLE32(out, 12, crc);
    for (std::uint8_t c : b.Stream()) out.push_back(c);
    return AsString(out);
}

std::string Correct(const PayloadBuilder& b) {
    return WithHeader(b, true, Crc32::Of(b.Expected().data(), b.Expected().size()),
                      static_cast<std::uint32_t>(b.Produced()));
}

// Larger than any pipe buffer.
const std::size_t BigSizeForPipes = 1048576;

std::string SomeCode(std::size_t n) {
    std::mt19937 rng(3);
    std::string s;
    while (s.size() < n) s += "\x55\x8B\xEC\x83\xEC" + std::string(1, static_cast<char>(rng() % 8)) + "\xE8\x00\x00";
    s.resize(n);
    return s;
}

bool OneLine(const std::string& text) {
    return !text.empty() && text.back() == '\n' && std::count(text.begin(), text.end(), '\n') == 1;
}

// True when text holds kana or kanji: paypack's lines are English, and the
// library's Japanese messages (the player's) must not leak into them.
bool HasJapanese(const std::string& text) {
    for (std::size_t i = 0; i + 2 < text.size(); ++i) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const auto second = static_cast<unsigned char>(text[i + 1]);
        // U+3000..U+9FFF and U+FF00..U+FFEF in UTF-8.
        if ((lead >= 0xE3 && lead <= 0xE9) || (lead == 0xEF && second >= 0xBC && second <= 0xBF)) return true;
    }
    return false;
}

std::string Summary(const std::string& file, std::uint64_t from, std::uint64_t to, double percent) {
    char tail[64];
    std::snprintf(tail, sizeof tail, " bytes (%.2f%%)\n", percent);
    return file + ": " + std::to_string(from) + " \u2192 " + std::to_string(to) + tail;
}

unsigned ModeOf(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

// ---------------------------------------------------------------------------
// Exit codes and what stderr says: every flag, every refusal.


class PaypackExitTest : public PaypackTest, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(PaypackExitTest, ExitsWithItsCodeAndSaysWhy) {
    const ExitCase& c = GetParam();
    WriteFile(Path("plain"), "some bytes to pack");
    WriteFile(Path("good.pay"), Correct(Zeros(100)));
    WriteFile(Path("short.pay"), std::string(15, '\0'));
    WriteFile(Path("foreign.pay"), WithHeader(Zeros(100), false, 0, 100));
    WriteFile(Path("exists"), "an earlier output");
    WriteFile(Path("readonly"), "a protected output");
    ::chmod(Path("readonly").c_str(), 0444);
    ::mkdir(Path("folder").c_str(), 0755);
    ::symlink("plain", Path("link-to-plain").c_str());
    ::symlink("nowhere", Path("dangling").c_str());
    ::link(Path("good.pay").c_str(), Path("hardlink.pay").c_str());
    const Result r = Run(InFolder(c.args));
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    if (*c.errorText == '\0') {
        EXPECT_EQ(r.err, "");
    } else {
        EXPECT_NE(r.err.find(c.errorText), std::string::npos) << r.err;
    }
    EXPECT_FALSE(HasJapanese(r.err)) << r.err;
    if (c.exitCode != 0) {
        EXPECT_EQ(r.err.rfind("paypack: ", 0), 0u) << r.err;
    }
    if (c.exitCode == 1) {
        EXPECT_TRUE(OneLine(r.err)) << r.err;
    }
    if (c.exitCode == 2) {
        EXPECT_NE(r.err.find("paypack --help"), std::string::npos) << r.err;
    }
    // Whatever happened, no temporary file is left.
    for (const std::string& name : Listing()) EXPECT_EQ(name.find(".paypack-"), std::string::npos) << name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PaypackExitTest,
    ::testing::Values(
        // Success: a summary for a named OUT, nothing for standard output.
        ExitCase{"PackFile", {"pack", "@plain", "@out"}, 0, "plain: 18 \u2192 "},
        ExitCase{"PackFast", {"pack", "--fast", "@plain", "@out"}, 0, "plain: 18 \u2192 "},
        ExitCase{"PackDashOne", {"pack", "-1", "@plain", "@out"}, 0, "plain: 18 \u2192 "},
        ExitCase{"PackDashNine", {"pack", "-9", "@plain", "@out"}, 0, "plain: 18 \u2192 "},
        ExitCase{"PackOutputOption", {"pack", "@plain", "-o", "@out"}, 0, "plain: 18 \u2192 "},
        ExitCase{"PackOutputAttached", {"pack", "-o@out", "@plain"}, 0, "plain: 18 \u2192 "},
        ExitCase{"PackOutputLong", {"pack", "--output=@out", "@plain"}, 0, "plain: 18 \u2192 "},
        ExitCase{"PackStdout", {"pack", "-c", "@plain"}, 0, ""},
        ExitCase{"PackStdoutLong", {"pack", "--stdout", "@plain"}, 0, ""},
        ExitCase{"PackQuiet", {"pack", "-q", "@plain", "@out"}, 0, ""},
        ExitCase{"PackQuietLong", {"pack", "--quiet", "@plain", "@out"}, 0, ""},
        ExitCase{"PackVerboseLong", {"pack", "--verbose", "@plain", "@out"}, 0, "best level, CRC-32 0x"},
        ExitCase{"PackForceLong", {"pack", "--force", "@plain", "@exists"}, 0, "plain: 18 \u2192 "},
        ExitCase{"PackVerboseStdout", {"pack", "-v", "-c", "@plain"}, 0, "best level, CRC-32 0x"},
        ExitCase{"PackForceOverExisting", {"pack", "-f", "@plain", "@exists"}, 0, "plain: 18 \u2192 "},
        ExitCase{"PackBundledFlags", {"pack", "-1fq", "@plain", "@exists"}, 0, ""},
        ExitCase{"PackDoubleDash", {"pack", "--", "@plain", "@out"}, 0, "plain: 18 \u2192 "},
        ExitCase{"PackThreads", {"pack", "-T", "3", "@plain", "@out"}, 0, "plain: 18 \u2192 "},
        ExitCase{"PackThreadsLong", {"pack", "--threads", "0", "@plain", "@out"}, 0, "plain: 18 \u2192 "},
        ExitCase{"UnpackFile", {"unpack", "@good.pay", "@out"}, 0, "good.pay: 129 \u2192 100 bytes (129.00%)"},
        ExitCase{"UnpackStdout", {"unpack", "-c", "@good.pay"}, 0, ""},
        ExitCase{"UnpackVerbose", {"unpack", "-v", "@good.pay", "@out"}, 0, "(checked), written to "},
        ExitCase{"UnpackForeign", {"unpack", "--foreign", "@foreign.pay", "@out"}, 0, "CRC-32 was not checked"},
        ExitCase{"UnpackThroughAHardLink", {"unpack", "@hardlink.pay", "@out"}, 0, "hardlink.pay: 129 \u2192 100"},
        ExitCase{"Info", {"info", "@good.pay"}, 0, ""},
        ExitCase{"InfoForeign", {"info", "--foreign", "@foreign.pay"}, 0, ""},
        ExitCase{"Help", {"--help"}, 0, ""},
        ExitCase{"HelpAfterACommand", {"pack", "--help"}, 0, ""},
        ExitCase{"HelpShort", {"-h"}, 0, ""},
        ExitCase{"Version", {"--version"}, 0, ""},
        ExitCase{"VersionShort", {"-V"}, 0, ""},
        // Failures: one line, and OUT as it was.
        ExitCase{"MissingInput", {"pack", "@absent", "@out"}, 1, "absent: cannot open: No such file"},
        ExitCase{"InputIsAFolder", {"pack", "@", "@out"}, 1, "cannot read: Is a directory"},
        ExitCase{"OutputFolderMissing", {"pack", "@plain", "@no/such/out"}, 1, "cannot create a file in"},
        ExitCase{"OutputIsAFolder", {"pack", "-f", "@plain", "@folder"}, 1, "folder: is a directory"},
        ExitCase{"OutputEndsWithASlash", {"pack", "@plain", "@new/"}, 1, "OUT names a file"},

        ExitCase{"OutputExists", {"pack", "@plain", "@exists"}, 1, "exists: already exists; -f overwrites it"},
        ExitCase{"UnpackOutputExists", {"unpack", "@good.pay", "@exists"}, 1, "already exists; -f overwrites it"},
        ExitCase{"OutputReadOnly", {"pack", "-f", "@plain", "@readonly"}, 1, "readonly: is read-only"},
        ExitCase{"OutputIsTheInput", {"pack", "-f", "@plain", "@plain"}, 1, "is the same file as the input"},
        ExitCase{"OutputIsTheInputSpeltAgain", {"pack", "-f", "@plain", "@./plain"}, 1, "is the same file as the input"},
        ExitCase{"OutputIsTheInputThroughALink", {"pack", "-f", "@plain", "@link-to-plain"}, 1, "is the same file"},
        ExitCase{"OutputIsTheInputThroughAHardLink", {"unpack", "-f", "@good.pay", "@hardlink.pay"}, 1, "is the same file"},
        ExitCase{"UnpackOntoItself", {"unpack", "-f", "@good.pay", "@good.pay"}, 1, "is the same file as the input"},
        ExitCase{"OutputIsADanglingLink", {"pack", "-f", "@plain", "@dangling"}, 1, "is a symbolic link to nothing"},
        ExitCase{"UnpackShortHeader", {"unpack", "@short.pay", "@out"}, 1, "not a payload (15 bytes, fewer than"},
        ExitCase{"UnpackNotAPayload", {"unpack", "@plain", "@out"}, 1, "plain: not a payload (18 bytes, no PYPK magic)"},
        ExitCase{"UnpackForeignWithoutTheFlag", {"unpack", "@foreign.pay", "@out"}, 1, "not a payload (129 bytes"},
        ExitCase{"InfoShortHeader", {"info", "@short.pay"}, 1, "not a payload (15 bytes"},
        ExitCase{"InfoNotAPayload", {"info", "@plain"}, 1, "plain: not a payload (18 bytes, no PYPK magic)"},
        // Usage errors.
        ExitCase{"NoCommand", {}, 2, "no command"},
        ExitCase{"UnknownCommand", {"zip", "@plain", "@out"}, 2, "unknown command 'zip'"},
        ExitCase{"PackWithoutOutput", {"pack", "@plain"}, 2, "no OUT given"},
        ExitCase{"PackThreeFiles", {"pack", "@plain", "@out", "@more"}, 2, "not 3 files"},
        ExitCase{"PackOutputTwice", {"pack", "@plain", "-o", "@a", "@b"}, 2, "not 2 files"},
        ExitCase{"OutputOptionGivenTwice", {"pack", "-o", "@a", "-o", "@b", "@plain"}, 2, "-o given twice"},
        ExitCase{"OutputOptionWithoutItsFile", {"pack", "@plain", "-o"}, 2, "-o needs OUT"},
        ExitCase{"OutputEmpty", {"pack", "@plain", ""}, 2, "OUT is an empty name"},
        ExitCase{"OutputOptionEmpty", {"pack", "@plain", "--output="}, 2, "OUT is an empty name"},
        ExitCase{"OutputAndStdout", {"pack", "-c", "-o", "@a", "@plain"}, 2, "-c and -o exclude each other"},
        ExitCase{"InfoTwoFiles", {"info", "@good.pay", "@plain"}, 2, "not 2 files"},
        ExitCase{"BothLevels", {"pack", "--fast", "--best", "@plain", "@out"}, 2, "-1 and -9 exclude each other"},
        ExitCase{"BothLevelsByNumber", {"pack", "-9", "-1", "@plain", "@out"}, 2, "exclude each other"},
        ExitCase{"SmallestAndFast", {"pack", "--smallest", "-1", "@plain", "@out"}, 2, "--smallest and -1 exclude"},
        ExitCase{"PackSmallest", {"pack", "--smallest", "@plain", "@out"}, 0, "plain: 18 \u2192 "},
        ExitCase{"QuietAndVerbose", {"pack", "-qv", "@plain", "@out"}, 2, "-q and -v exclude each other"},
        ExitCase{"LevelForUnpack", {"unpack", "--fast", "@good.pay", "@out"}, 2, "unknown option '--fast' for unpack"},
        ExitCase{"ForeignForPack", {"pack", "--foreign", "@plain", "@out"}, 2, "unknown option '--foreign'"},
        ExitCase{"StdoutForInfo", {"info", "-c", "@good.pay"}, 2, "unknown option '-c' for info"},
        ExitCase{"FlagWithAValue", {"pack", "--force=yes", "@plain", "@out"}, 2, "--force takes no value"},
        ExitCase{"ThreadsBeyondTheMost", {"pack", "-T257", "@plain", "@out"}, 2,
                 "-T takes a number of threads from 0 to 256, not '257'"},
        ExitCase{"ThreadsNotANumber", {"pack", "--threads=two", "@plain", "@out"}, 2, "not 'two'"},
        ExitCase{"ThreadsNegative", {"pack", "-T-1", "@plain", "@out"}, 2, "not '-1'"},
        ExitCase{"ThreadsWithoutTheirNumber", {"pack", "@plain", "@out", "-T"}, 2, "-T needs N"},
        ExitCase{"ThreadsForUnpack", {"unpack", "-T2", "@good.pay", "@out"}, 2, "unknown option '-T' for unpack"},
        ExitCase{"OtherLevelNumber", {"pack", "-5", "@plain", "@out"}, 2, "unknown option '-5'"},
        ExitCase{"UnknownOption", {"pack", "-x", "@plain", "@out"}, 2, "unknown option '-x'"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PaypackTest, HelpAndVersionGoToStandardOutput) {
    const Result help = Run({"--help"});
    EXPECT_NE(help.out.find("paypack pack [-1|-9|--smallest] [-T N] [-f] [-q|-v] [--base OLD.EXE] IN [OUT | -o OUT | -c]"),
              std::string::npos)
        << help.out;
    const Result version = Run({"--version"});
    EXPECT_EQ(version.out.rfind("paypack ", 0), 0u) << version.out;
}

// ---------------------------------------------------------------------------
// Files and standard streams.

TEST_F(PaypackTest, PacksAndUnpacksThroughFilesAndStandardStreams) {
    const std::string input = SomeCode(50000);
    WriteFile(Path("in"), input);

    ASSERT_EQ(Run({"pack", Path("in"), Path("file.pay")}).exitCode, 0);
    const Result piped = Run({"pack", "-", "-"}, input, Streams().In(Stream::Pipe));
    ASSERT_EQ(piped.exitCode, 0) << piped.err;
    // The same bytes by either way, and the library's best level.
    const std::string payload = ReadFile(Path("file.pay"));
    EXPECT_EQ(piped.out, payload);
    const Bytes bytes(input.begin(), input.end());
    EXPECT_EQ(payload, AsString(PackPayload(bytes.data(), bytes.size(), PackLevel::Best)));

    ASSERT_EQ(Run({"unpack", Path("file.pay"), Path("back")}).exitCode, 0);
    EXPECT_EQ(ReadFile(Path("back")), input);
    const Result unpiped = Run({"unpack", "-", "-"}, payload, Streams().In(Stream::Pipe));
    EXPECT_EQ(unpiped.exitCode, 0) << unpiped.err;
    EXPECT_EQ(unpiped.out, input);
    EXPECT_EQ(unpiped.err, "");

    EXPECT_EQ(Run({"info", "-"}, payload).exitCode, 0);
    // Nothing but the named files is left behind.
    EXPECT_EQ(Listing(), (std::set<std::string>{"in", "file.pay", "back"}));
}

TEST_F(PaypackTest, EveryThreadCountWritesTheSamePayload) {
    // Three blocks of the best levels, the last shorter than the others.
    const std::string input = SomeCode((2 << 20) + 5000);
    const Bytes bytes(input.begin(), input.end());
    const std::string one = AsString(PackPayload(bytes.data(), bytes.size(), PackLevel::Best));
    // Without -T, on as many threads as there are cores.
    for (const std::vector<std::string>& threads : {std::vector<std::string>{"-T3"}, {"--threads=8"}, {}}) {
        std::vector<std::string> args = {"pack"};
        args.insert(args.end(), threads.begin(), threads.end());
        args.insert(args.end(), {"-", "-"});
        const Result r = Run(args, input);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, one) << (threads.empty() ? "no -T" : threads[0]);
    }
}

TEST_F(PaypackTest, FastFlagSelectsTheFastLevel) {
    const std::string input = SomeCode(30000);
    const Bytes bytes(input.begin(), input.end());
    const std::string fast = AsString(PackPayload(bytes.data(), bytes.size(), PackLevel::Fast));
    EXPECT_NE(fast, AsString(PackPayload(bytes.data(), bytes.size(), PackLevel::Best)));
    for (const char* flag : {"--fast", "-1"}) {
        const Result r = Run({"pack", flag, "-", "-"}, input);
        ASSERT_EQ(r.exitCode, 0) << flag;
        EXPECT_EQ(r.out, fast) << flag;
    }
}

TEST_F(PaypackTest, SmallestFlagSelectsTheSmallestLevel) {
    const std::string input = SomeCode(30000);
    const Bytes bytes(input.begin(), input.end());
    const Result smallest = Run({"pack", "--smallest", "-", "-"}, input);
    ASSERT_EQ(smallest.exitCode, 0);
    EXPECT_EQ(smallest.out, AsString(PackPayload(bytes.data(), bytes.size(), PackLevel::Smallest)));
    EXPECT_LE(smallest.out.size(), PackPayload(bytes.data(), bytes.size(), PackLevel::Best).size());
}

TEST_F(PaypackTest, TheSummarySaysBothSizesAndTheRatio) {
    const std::string input = SomeCode(50000);
    WriteFile(Path("in"), input);
    const Bytes bytes(input.begin(), input.end());
    const std::size_t payload = PackPayload(bytes.data(), bytes.size(), PackLevel::Best).size();
    const double percent = 100.0 * static_cast<double>(payload) / 50000.0;

    const Result pack = Run({"pack", Path("in"), Path("in.pay")});
    EXPECT_EQ(pack.err, Summary(Path("in"), 50000, payload, percent));
    const Result unpack = Run({"unpack", Path("in.pay"), "-o", Path("back")});
    EXPECT_EQ(unpack.err, Summary(Path("in.pay"), payload, 50000, percent));
    const Result piped = Run({"pack", "-", Path("other.pay")}, input, Streams().In(Stream::Pipe));
    EXPECT_EQ(piped.err, Summary("<stdin>", 50000, payload, percent));
}

// The defaults of a file paypack creates, and the mode of one it replaces.
TEST_F(PaypackTest, ANewOutputTakesTheUmaskAndAReplacedOneKeepsItsMode) {
    WriteFile(Path("in"), "some bytes to pack");
    ASSERT_EQ(Run({"pack", Path("in"), Path("default")}).exitCode, 0);
    EXPECT_EQ(ModeOf(Path("default")) & 07777, 0644u);
    ASSERT_EQ(Run({"pack", Path("in"), Path("private")}, "", Streams().Umask(077)).exitCode, 0);
    EXPECT_EQ(ModeOf(Path("private")) & 07777, 0600u);

    for (unsigned mode : {0600u, 0640u, 0755u}) {
        const std::string out = Path("kept");
        WriteFile(out, "older");
        ::chmod(out.c_str(), mode);
        const Result r = Run({"pack", "-f", Path("in"), out});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(ModeOf(out) & 07777, mode);
        EXPECT_NE(ReadFile(out), "older");
    }
}

// A forced OUT that is a link to a file: the file gets the new bytes, the
// link stays a link.
TEST_F(PaypackTest, ForcedOutputThroughALinkReplacesTheFileItLeadsTo) {
    WriteFile(Path("in"), "some bytes to pack");
    WriteFile(Path("target"), "older");
    ASSERT_EQ(::symlink("target", Path("link").c_str()), 0);
    const Result r = Run({"pack", "-f", Path("in"), Path("link")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(S_ISLNK(ModeOf(Path("link"))));
    EXPECT_EQ(ReadFile(Path("target")).substr(0, 4), "PYPK");
}

// Where OUT is not a regular file, it is written in place or refused, never
// replaced by one.
TEST_F(PaypackTest, AFifoAsOutputIsWrittenInPlace) {
    WriteFile(Path("in.pay"), Correct(Zeros(5000)));
    ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
    // The reader is there first; the 5000 bytes fit in the pipe's buffer.
    const int reader = ::open(Path("fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    const Result r = Run({"unpack", Path("in.pay"), Path("fifo")});
    std::string received(8192, '\0');
    const ssize_t n = ::read(reader, received.data(), received.size());
    received.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    ::close(reader);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(received, std::string(5000, '\0'));
    EXPECT_TRUE(S_ISFIFO(ModeOf(Path("fifo"))));
    EXPECT_EQ(Listing(), (std::set<std::string>{"in.pay", "fifo"}));
}

// The /dev/null case, on a node of our own: as root, replacing it would have
// put a regular file where the system's null device belongs.
TEST_F(PaypackTest, ADeviceAsOutputIsWrittenInPlace) {
    if (::mknod(Path("null").c_str(), S_IFCHR | 0666, ::makedev(1, 3)) != 0)
        GTEST_SKIP() << "cannot make a device node here: " << std::strerror(errno);
    WriteFile(Path("in.pay"), Correct(Zeros(5000)));
    for (const char* command : {"unpack", "pack"}) {
        const Result r = Run({command, Path("in.pay"), Path("null")});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(S_ISCHR(ModeOf(Path("null")))) << command;
    }
    EXPECT_EQ(Listing(), (std::set<std::string>{"in.pay", "null"}));
}

TEST_F(PaypackTest, ASocketAsOutputIsRefused) {
    WriteFile(Path("in"), "some bytes to pack");
    const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = Path("socket");
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const Result r = Run({"pack", "-f", Path("in"), path});
    ::close(s);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("is a socket"), std::string::npos) << r.err;
    EXPECT_TRUE(S_ISSOCK(ModeOf(path)));
}

// The temporary file's name is cut to fit, so any name the folder takes works.
TEST_F(PaypackTest, LongOutputNamesWork) {
    WriteFile(Path("in"), "some bytes to pack");
    for (std::size_t length : {240u, 255u}) {
        const std::string name(length, 'n');
        const Result r = Run({"pack", Path("in"), Path(name)});
        EXPECT_EQ(r.exitCode, 0) << length << ": " << r.err;
        EXPECT_EQ(ReadFile(Path(name)).substr(0, 4), "PYPK") << length;
        ::unlink(Path(name).c_str());
    }
    EXPECT_EQ(Listing(), (std::set<std::string>{"in"}));
}

// ---------------------------------------------------------------------------
// Terminals: binary data neither goes to one nor comes from one; text does.

struct TerminalCase {
    const char* name;
    std::vector<std::string> args;
    Stream in, out;
    int exitCode;
    const char* errorText;
};

void PrintTo(const TerminalCase& c, std::ostream* os) { *os << c.name; }

class PaypackTerminalTest : public PaypackTest, public ::testing::WithParamInterface<TerminalCase> {};

TEST_P(PaypackTerminalTest, RefusesBinaryDataOnATerminal) {
    const TerminalCase& c = GetParam();
    WriteFile(Path("plain"), "some bytes to pack");
    WriteFile(Path("good.pay"), Correct(Zeros(100)));
    const Result r = Run(InFolder(c.args), "", Streams().In(c.in).Out(c.out));
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_NE(r.err.find(c.errorText), std::string::npos) << r.err;
    EXPECT_EQ(Listing(), (std::set<std::string>{"plain", "good.pay"}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PaypackTerminalTest,
    ::testing::Values(
        TerminalCase{"PackToStandardOutput", {"pack", "@plain", "-"}, Stream::File, Stream::Terminal, 1,
                     "<stdout>: is a terminal"},
        TerminalCase{"PackWithStdoutFlag", {"pack", "-c", "@plain"}, Stream::File, Stream::Terminal, 1,
                     "<stdout>: is a terminal"},
        TerminalCase{"UnpackToStandardOutput", {"unpack", "@good.pay", "-"}, Stream::File, Stream::Terminal, 1,
                     "<stdout>: is a terminal"},
        TerminalCase{"PackFromStandardInput", {"pack", "-", "@out"}, Stream::Terminal, Stream::File, 1,
                     "<stdin>: is a terminal"},
        TerminalCase{"UnpackFromStandardInput", {"unpack", "-", "-"}, Stream::Terminal, Stream::File, 1,
                     "<stdin>: is a terminal"},
        TerminalCase{"InfoIsText", {"info", "@good.pay"}, Stream::File, Stream::Terminal, 0, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PaypackTest, ATerminalNamedAsOutputIsRefusedToo) {
    WriteFile(Path("plain"), "some bytes to pack");
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const Result r = Run({"pack", Path("plain"), ::ptsname(master)});
    ::close(master);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("is a terminal"), std::string::npos) << r.err;
}

// ---------------------------------------------------------------------------
// Standard descriptors closed at the start.

TEST_F(PaypackTest, AClosedStandardErrorDoesNotBecomeTheOutput) {
    const std::string payload = WithHeader(Zeros(3000), false, 0, 3000);
    const Result r = Run({"unpack", "--foreign", "-", Path("out.bin")}, payload, Streams().Err(Stream::Closed));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(ReadFile(Path("out.bin")), std::string(3000, '\0'));

    WriteFile(Path("in"), SomeCode(5000));
    EXPECT_EQ(Run({"pack", Path("in"), Path("in.pay")}, "", Streams().Err(Stream::Closed)).exitCode, 0);
    EXPECT_EQ(ReadFile(Path("in.pay")).substr(0, 4), "PYPK");
    EXPECT_EQ(Listing(), (std::set<std::string>{"out.bin", "in", "in.pay"}));
}

TEST_F(PaypackTest, AClosedStandardStreamFailsWhenItIsUsed) {
    WriteFile(Path("good.pay"), Correct(Zeros(100)));
    for (const auto& args : std::vector<std::vector<std::string>>{{"--help"}, {"--version"}, {"info", Path("good.pay")}}) {
        const Result r = Run(args, "", Streams().Out(Stream::Closed));
        EXPECT_EQ(r.exitCode, 1) << args[0];
        EXPECT_NE(r.err.find("paypack: <stdout>: cannot write"), std::string::npos) << r.err;
    }
    const Result noInput = Run({"pack", "-", Path("out")}, "", Streams().In(Stream::Closed));
    EXPECT_EQ(noInput.exitCode, 1);
    EXPECT_NE(noInput.err.find("<stdin>: cannot read"), std::string::npos) << noInput.err;
    EXPECT_EQ(Listing(), (std::set<std::string>{"good.pay"}));
}

// ---------------------------------------------------------------------------
// Pipes and signals.

TEST_F(PaypackTest, AClosedPipeOnStandardOutputIsAWriteError) {
    WriteFile(Path("in.pay"), Correct(Zeros(BigSizeForPipes)));
    WriteFile(Path("in"), SomeCode(200000));
    for (const auto& args : std::vector<std::vector<std::string>>{{"unpack", Path("in.pay"), "-"}, {"pack", "-c", Path("in")}}) {
        const Result r = Run(args, "", Streams().Out(Stream::BrokenPipe));
        EXPECT_EQ(r.exitCode, 1) << args[0];
        EXPECT_EQ(r.err, "paypack: <stdout>: cannot write: Broken pipe\n");
    }
}

TEST_F(PaypackTest, AClosedPipeOnStandardErrorCostsOnlyTheMessages) {
    WriteFile(Path("in"), SomeCode(5000));
    EXPECT_EQ(Run({"pack", Path("in"), Path("in.pay")}, "", Streams().Err(Stream::BrokenPipe)).exitCode, 0);
    EXPECT_EQ(ReadFile(Path("in.pay")).substr(0, 4), "PYPK");
    // A failure still fails, and leaves nothing behind.
    WriteFile(Path("bad.pay"), WithHeader(Zeros(5000), true, 1, 5000));
    EXPECT_EQ(Run({"unpack", Path("bad.pay"), Path("out")}, "", Streams().Err(Stream::BrokenPipe)).exitCode, 1);
    EXPECT_EQ(Listing(), (std::set<std::string>{"in", "in.pay", "bad.pay"}));
}

struct SignalCase {
    const char* name;
    int signal;
    bool ignoredAtStart;
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class PaypackSignalTest : public PaypackTest, public ::testing::WithParamInterface<SignalCase> {};

// paypack waits on its input with its temporary file open; the signal comes
// then.
TEST_P(PaypackSignalTest, ASignalEndsTheRunCleanlyOrIsIgnoredAsInherited) {
    const SignalCase& c = GetParam();
    Streams setup = Streams().In(Stream::Held);
    if (c.ignoredAtStart) setup.Ignoring(c.signal);
    const pid_t pid = Start({"pack", "-", Path("out")}, "", setup);
    ASSERT_GT(pid, 0);
    if (!WaitForNewFile({})) {
        ::kill(pid, SIGKILL);
        Finish(pid);
        FAIL() << "no temporary file while paypack waits for its input";
    }
    ::kill(pid, c.signal);
    if (c.ignoredAtStart) {
        ::usleep(100000);
        Feed(SomeCode(5000));
    }
    const Result r = Finish(pid);
    if (c.ignoredAtStart) {
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(ReadFile(Path("out")).substr(0, 4), "PYPK");
        EXPECT_EQ(Listing(), (std::set<std::string>{"out"}));
    } else {
        EXPECT_EQ(r.exitCode, 128 + c.signal);
        EXPECT_EQ(Listing(), (std::set<std::string>{}));
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, PaypackSignalTest,
                         ::testing::Values(SignalCase{"Hangup", SIGHUP, false}, SignalCase{"Interrupt", SIGINT, false},
                                           SignalCase{"Terminate", SIGTERM, false},
                                           SignalCase{"HangupUnderNohup", SIGHUP, true},
                                           SignalCase{"InterruptIgnored", SIGINT, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Everything about OUT that can be known before the work is checked first:
// with an input that never ends, paypack must fail at once.

struct EarlyCase {
    const char* name;
    std::string out;  // in the test folder
    std::vector<std::string> flags;
    const char* errorText;
};

void PrintTo(const EarlyCase& c, std::ostream* os) { *os << c.name; }

class PaypackEarlyTest : public PaypackTest, public ::testing::WithParamInterface<EarlyCase> {};

TEST_P(PaypackEarlyTest, RefusesOutputBeforeReadingTheInput) {
    const EarlyCase& c = GetParam();
    WriteFile(Path("exists"), "an earlier output");
    ::mkdir(Path("folder").c_str(), 0755);
    for (const char* command : {"pack", "unpack"}) {
        std::vector<std::string> args{command};
        args.insert(args.end(), c.flags.begin(), c.flags.end());
        args.push_back("-");
        args.push_back(Path(c.out));
        const Result r = Run(args, "", Streams().In(Stream::Held).Alarm(20));
        EXPECT_EQ(r.exitCode, 1) << command << ": " << r.err;
        EXPECT_NE(r.err.find(c.errorText), std::string::npos) << r.err;
    }
    EXPECT_EQ(ReadFile(Path("exists")), "an earlier output");
    EXPECT_EQ(Listing(), (std::set<std::string>{"exists", "folder"}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PaypackEarlyTest,
    ::testing::Values(EarlyCase{"MissingFolder", "no/such/out", {}, "cannot create a file in"},
                      EarlyCase{"Folder", "folder", {"-f"}, "is a directory"},
                      EarlyCase{"Existing", "exists", {}, "already exists"},
                      EarlyCase{"NameTooLong", std::string(256, 'n'), {}, "File name too long"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// A failed unpack leaves no partial output: no OUT where there was none, an
// existing OUT as it was, and no temporary file. Its message is paypack's
// own, in English, and info says the same.

struct DamageCase {
    const char* name;
    std::function<std::string()> payload;  // made when the test runs
    const char* errorText;
};

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

// Decoded past two flushes before the damage shows.
const std::size_t BigSize = 3 * 1048576 + 5;

std::vector<DamageCase> DamageCases() {
    return {
        {"CrcMismatchAfterFlushes",
         [] {
             const PayloadBuilder big = Zeros(BigSize);
             const std::uint32_t crc = Crc32::Of(big.Expected().data(), big.Expected().size());
             return WithHeader(big, true, crc ^ 1, static_cast<std::uint32_t>(BigSize));
         },
         "damaged payload at offset 12: CRC-32 mismatch: the header says"},
        {"Truncated",
         [] {
             std::string p = Correct(Zeros(BigSize));
             p.pop_back();
             return p;
         },
         "truncated payload: its header announces"},
        {"DistanceBeforeStart",
         [] {
             PayloadBuilder far;
             far.Literal('a').Literal('b').RawCoded({0x0C}, {});  // ShortMatch distance 4 after 2 bytes
             return WithHeader(far, true, 0, 4);
         },
         "damaged payload at offset 19: a match reaches before the start of the output"},
        {"TokenPastTheStream",
         [] {
             std::string p = Correct(Zeros(100));
             p[4] = static_cast<char>(p[4] - 1);  // packed_size one short of the last token
             return p;
         },
         "a token reaches past the end of the token stream"},
        {"LastTokenOvershoots",
         [] {
             PayloadBuilder over;
             over.Literal('a').Short(1, 4);  // 5 bytes for an unpacked_size of 3
             return WithHeader(over, true, Crc32::Of("aaa", 3), 3);
         },
         "its header says 3"},
        {"PackedSizeTooLarge",
         [] {
             std::string p = Correct(Zeros(100));
             p[7] = '\x80';
             return p;
         },
         "packed_size, 2147483"},
    };
}

class PaypackDamageTest : public PaypackTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(PaypackDamageTest, LeavesNoOutputWhereThereWasNone) {
    WriteFile(Path("in.pay"), GetParam().payload());
    const Result r = Run({"unpack", Path("in.pay"), Path("out")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(OneLine(r.err)) << r.err;
    EXPECT_NE(r.err.find(GetParam().errorText), std::string::npos) << r.err;
    EXPECT_FALSE(HasJapanese(r.err)) << r.err;
    EXPECT_EQ(Listing(), (std::set<std::string>{"in.pay"}));
}

TEST_P(PaypackDamageTest, LeavesAnExistingOutputUntouched) {
    WriteFile(Path("in.pay"), GetParam().payload());
    WriteFile(Path("out"), "the previous output");
    const Result r = Run({"unpack", "-f", Path("in.pay"), Path("out")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(ReadFile(Path("out")), "the previous output");
    EXPECT_EQ(Listing(), (std::set<std::string>{"in.pay", "out"}));
}

TEST_P(PaypackDamageTest, InfoRejectsItToo) {
    for (Stream in : {Stream::File, Stream::Pipe}) {
        const Result r = Run({"info", "-"}, GetParam().payload(), Streams().In(in));
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(OneLine(r.err)) << r.err;
        EXPECT_NE(r.err.find(GetParam().errorText), std::string::npos) << r.err;
        EXPECT_FALSE(HasJapanese(r.err)) << r.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Payloads, PaypackDamageTest, ::testing::ValuesIn(DamageCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PaypackTest, FailedPackLeavesAnExistingOutputUntouched) {
    WriteFile(Path("out"), "the previous output");
    const Result r = Run({"pack", "-f", Path("absent"), Path("out")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(ReadFile(Path("out")), "the previous output");
    EXPECT_EQ(Listing(), (std::set<std::string>{"out"}));
}

// "Not a payload" comes first, with the size, also when the size must be
// counted from a pipe.
TEST_F(PaypackTest, AFileWithoutTheMagicIsNotAPayload) {
    const std::string code = SomeCode(3000);
    for (Stream in : {Stream::File, Stream::Pipe}) {
        for (const char* command : {"unpack", "info"}) {
            std::vector<std::string> args{command, "-"};
            if (std::string(command) == "unpack") args.push_back(Path("out"));
            const Result r = Run(args, code, Streams().In(in));
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_EQ(r.err, "paypack: <stdin>: not a payload (3000 bytes, no PYPK magic); --foreign accepts "
                             "another packer's\n");
        }
    }
    EXPECT_EQ(Listing(), (std::set<std::string>{}));
}

TEST_F(PaypackTest, UnpacksAPayloadOfAnotherPackerWhenAskedTo) {
    // All-zero magic and CRC, as a packer that fills in nothing writes them.
    WriteFile(Path("foreign.pay"), WithHeader(Zeros(5000), false, 0, 5000));
    const Result r = Run({"unpack", "--foreign", Path("foreign.pay"), "-"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, std::string(5000, '\0'));
    EXPECT_EQ(r.err, "paypack: " + Path("foreign.pay") + ": note: without paypack's magic; its CRC-32 was not checked\n");
    EXPECT_EQ(Run({"unpack", "-q", "--foreign", Path("foreign.pay"), "-"}).err, "");
}

// ---------------------------------------------------------------------------
// info

TEST_F(PaypackTest, InfoShowsSizesRatioTokensAndCrc) {
    // abc four times: three Literals and a MediumMatch of 9 at distance 3.
    PayloadBuilder b;
    b.Literal('a').Literal('b').Literal('c').Medium(3, 9);
    const Result r = Run({"info", "-"}, Correct(b));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    for (const char* line : {"magic:         PYPK (paypack)\n",
                             "packed size:   6 bytes of token stream, 22 with the header\n",
                             "unpacked size: 12 bytes\n", "ratio:         1.8333 (payload / unpacked)\n",
                             "CRC-32:        0x5a6e2a34 (matches the unpacked bytes)\n", "tokens:        4\n",
                             "  Literal:     3\n", "  LiteralRun:  0 (0 bytes)\n", "  ShortMatch:  0\n",
                             "  MediumMatch: 1\n", "  LongMatch:   0\n", "match bytes:   9 (0.7500 of the output)\n",
                             "flag bytes:    1\n"})
        EXPECT_NE(r.out.find(line), std::string::npos) << "missing " << line << "in\n" << r.out;
}

TEST_F(PaypackTest, InfoOfAnotherPackersPayloadSkipsTheCrc) {
    const Result r = Run({"info", "--foreign", "-"}, WithHeader(Zeros(5000), false, 0x12345678, 5000));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("magic:         00 00 00 00 (not paypack's)\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("CRC-32:        not checked"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  LongMatch:   1\n"), std::string::npos) << r.out;
}

TEST_F(PaypackTest, InfoNamesBytesLeftAfterTheLastToken) {
    PayloadBuilder b;
    b.Literal('a').Literal('b');
    Bytes stream = b.Stream();
    stream.push_back(0x00);
    stream.push_back(0x00);
    const Bytes payload = MakePayload(static_cast<std::uint32_t>(stream.size()), 2, stream);
    const Result r = Run({"info", "--foreign", "-"}, AsString(payload));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("bytes are left over after the last token"), std::string::npos) << r.err;
}

// ---------------------------------------------------------------------------
// Patches: pack --base makes one, unpack --base applies it, info describes it.

// Two builds of one program: code grown by 24 bytes in the middle, and a
// changed byte near the end.
std::string NewBuild(const std::string& old) {
    std::string s = old.substr(0, 20000) + std::string(24, '\x90') + old.substr(20000);
    s[s.size() - 100] ^= 0x5A;
    return s;
}

std::string Hex(std::uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", v);
    return text;
}

TEST_F(PaypackTest, APatchTakesTheBaseToTheTargetAndInfoDescribesIt) {
    const std::string old = SomeCode(60000), updated = NewBuild(old);
    WriteFile(Path("old.exe"), old);
    WriteFile(Path("new.exe"), updated);

    const Result made = Run({"pack", "--base", Path("old.exe"), Path("new.exe"), "-o", Path("p.patch")});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    EXPECT_NE(made.err.find("a patch against " + Path("old.exe")), std::string::npos) << made.err;
    const std::string patch = ReadFile(Path("p.patch"));
    EXPECT_LT(patch.size(), updated.size() / 20) << "only what changed";
    EXPECT_EQ(Run({"pack", "--base", Path("old.exe"), Path("new.exe"), "-c"}).out, patch) << "reproducible";

    const Result applied = Run({"unpack", "--base", Path("old.exe"), Path("p.patch"), Path("back.exe")});
    ASSERT_EQ(applied.exitCode, 0) << applied.err;
    EXPECT_EQ(ReadFile(Path("back.exe")), updated);
    const Result piped = Run({"unpack", "--base", Path("old.exe"), "-", "-"}, patch, Streams().In(Stream::Pipe));
    EXPECT_EQ(piped.out, updated) << piped.err;

    const Result info = Run({"info", Path("p.patch")});
    EXPECT_EQ(info.exitCode, 0) << info.err;
    const auto crc = [](const std::string& s) { return Hex(Crc32::Of(s.data(), s.size())); };
    for (const std::string& line :
         {std::string("magic:         PYDF (paypack patch, version 1)\n"),
          "base:          60000 bytes, CRC-32 " + crc(old) + "\n",
          "target:        60024 bytes, CRC-32 " + crc(updated) + "\n",
          "patch size:    " + std::to_string(patch.size()) + " bytes"})
        EXPECT_NE(info.out.find(line), std::string::npos) << "missing " << line << " in\n" << info.out;
}

struct PatchRefusal {
    const char* name;
    std::vector<std::string> args;  // "@" stands for the test folder
    const char* errorText;
};

void PrintTo(const PatchRefusal& c, std::ostream* os) { *os << c.name; }

class PaypackPatchRefusalTest : public PaypackTest, public ::testing::WithParamInterface<PatchRefusal> {};

TEST_P(PaypackPatchRefusalTest, SaysWhyAndWritesNothing) {
    const std::string old = SomeCode(30000), updated = NewBuild(old);
    WriteFile(Path("old.exe"), old);
    WriteFile(Path("new.exe"), updated);
    ASSERT_EQ(Run({"pack", "--base", Path("old.exe"), Path("new.exe"), Path("p.patch")}).exitCode, 0);
    std::string damaged = ReadFile(Path("p.patch"));
    damaged[20] ^= 0x01;  // the target's CRC-32
    WriteFile(Path("crc.patch"), damaged);
    damaged = ReadFile(Path("p.patch"));
    damaged.resize(damaged.size() - 3);
    WriteFile(Path("short.patch"), damaged);
    const std::set<std::string> before = Listing();

    const Result r = Run(InFolder(GetParam().args));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find(GetParam().errorText), std::string::npos) << r.err;
    EXPECT_TRUE(OneLine(r.err)) << r.err;
    EXPECT_FALSE(HasJapanese(r.err)) << r.err;
    EXPECT_EQ(Listing(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PaypackPatchRefusalTest,
    ::testing::Values(
        PatchRefusal{"UnpackWithoutTheBase", {"unpack", "@p.patch", "@out"}, "a patch (its base: 30000 bytes, CRC-32"},
        PatchRefusal{"AnotherBase", {"unpack", "--base", "@new.exe", "@p.patch", "@out"},
                     "new.exe: not the base of "},
        PatchRefusal{"NotAPatch", {"unpack", "--base", "@old.exe", "@new.exe", "@out"},
                     "new.exe: not a patch (30024 bytes, no PYDF magic)"},
        PatchRefusal{"TargetCrcFlipped", {"unpack", "--base", "@old.exe", "@crc.patch", "@out"},
                     "the target it makes does not have the CRC-32 its header says"},
        PatchRefusal{"Truncated", {"unpack", "--base", "@old.exe", "@short.patch", "@out"}, "truncated"},
        PatchRefusal{"InfoTruncated", {"info", "@short.patch"}, "truncated"},
        PatchRefusal{"PackTwoBases", {"pack", "--base", "@old.exe", "--base", "@new.exe", "@new.exe", "@out"},
                     "pack takes one --base"},
        PatchRefusal{"OutputIsTheBase", {"pack", "-f", "--base", "@old.exe", "@new.exe", "@old.exe"}, "old.exe"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
