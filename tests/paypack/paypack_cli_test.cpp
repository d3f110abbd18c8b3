// paypack as its users run it: exit codes and their one-line messages,
// files and standard streams, the rule that a failed run leaves no partial
// output, and what info prints.

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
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

using namespace testpayload;
using payload::Crc32;
using payload::packer::PackLevel;
using payload::packer::PackPayload;

namespace {

struct Result {
    int exitCode = -1;
    std::string out;
    std::string err;
};

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string AsString(const Bytes& b) { return std::string(b.begin(), b.end()); }

// A fresh folder per test, removed afterwards.
class PaypackTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tmp = std::getenv("TMPDIR");
        std::string stem = std::string(tmp && *tmp ? tmp : "/tmp") + "/paypack_test.XXXXXX";
        ASSERT_NE(::mkdtemp(stem.data()), nullptr);
        dir_ = stem;
    }
    void TearDown() override {
        for (const std::string& name : Listing()) ::unlink((dir_ + "/" + name).c_str());
        ::rmdir(dir_.c_str());
    }

    std::string Path(const std::string& name) const { return dir_ + "/" + name; }

    std::set<std::string> Listing() const {
        std::set<std::string> names;
        if (DIR* d = ::opendir(dir_.c_str())) {
            while (const dirent* e = ::readdir(d)) {
                const std::string name = e->d_name;
                if (name != "." && name != "..") names.insert(name);
            }
            ::closedir(d);
        }
        return names;
    }

    // Runs paypack with args, stdin from the given bytes; a run that takes a
    // minute is killed by its alarm and reported as such.
    Result Run(const std::vector<std::string>& args, const std::string& input = "") const {
        const std::string in = Path(".stdin"), out = Path(".stdout"), err = Path(".stderr");
        WriteFile(in, input);
        std::vector<char*> argv{const_cast<char*>(PAYPACK_PATH)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int fds[3] = {::open(in.c_str(), O_RDONLY), ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644),
                                ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)};
            for (int i = 0; i < 3; ++i) ::dup2(fds[i], i);
            ::alarm(60);
            ::execv(PAYPACK_PATH, argv.data());
            ::_exit(127);
        }
        Result r;
        int status = 0;
        if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return r;
        r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        r.out = ReadFile(out);
        r.err = ReadFile(err);
        for (const std::string& p : {in, out, err}) ::unlink(p.c_str());
        return r;
    }

    std::string dir_;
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

// ---------------------------------------------------------------------------

struct ExitCase {
    const char* name;
    std::vector<std::string> args;  // "@name" stands for a file in the test folder
    int exitCode;
    const char* errorText;  // expected within stderr; "" when stderr must be empty
};

void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.name; }

class PaypackExitTest : public PaypackTest, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(PaypackExitTest, ExitsWithItsCodeAndSaysWhy) {
    const ExitCase& c = GetParam();
    WriteFile(Path("plain"), "some bytes to pack");
    WriteFile(Path("good.pay"), Correct(Zeros(100)));
    WriteFile(Path("short.pay"), std::string(15, '\0'));
    std::vector<std::string> args;
    for (const std::string& a : c.args) args.push_back(a[0] == '@' ? Path(a.substr(1)) : a);

    const Result r = Run(args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    if (*c.errorText == '\0') {
        EXPECT_EQ(r.err, "");
    } else {
        EXPECT_NE(r.err.find(c.errorText), std::string::npos) << r.err;
        EXPECT_EQ(r.err.rfind("paypack: ", 0), 0u) << r.err;
    }
    if (c.exitCode == 1) {
        EXPECT_TRUE(OneLine(r.err)) << r.err;
    }
    if (c.exitCode == 2) {
        EXPECT_NE(r.err.find("paypack --help"), std::string::npos) << r.err;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PaypackExitTest,
    ::testing::Values(
        ExitCase{"PackFile", {"pack", "@plain", "@out"}, 0, ""},
        ExitCase{"PackFast", {"pack", "--fast", "@plain", "@out"}, 0, ""},
        ExitCase{"UnpackFile", {"unpack", "@good.pay", "@out"}, 0, ""},
        ExitCase{"Info", {"info", "@good.pay"}, 0, ""},
        ExitCase{"Help", {"--help"}, 0, ""},
        ExitCase{"Version", {"--version"}, 0, ""},
        ExitCase{"MissingInput", {"pack", "@absent", "@out"}, 1, "absent: cannot open: No such file"},
        ExitCase{"InputIsAFolder", {"pack", "@", "@out"}, 1, "cannot read: Is a directory"},
        ExitCase{"OutputFolderMissing", {"pack", "@plain", "@no/such/out"}, 1, "cannot create a temporary file"},
        ExitCase{"UnpackShortHeader", {"unpack", "@short.pay", "@out"}, 1, "ストリームからの読み込みエラー"},
        ExitCase{"UnpackNotAPayload", {"unpack", "@plain", "@out"}, 1, "plain: "},
        ExitCase{"InfoShortHeader", {"info", "@short.pay"}, 1, "ストリームからの読み込みエラー"},
        ExitCase{"NoCommand", {}, 2, "no command"},
        ExitCase{"UnknownCommand", {"zip", "@plain", "@out"}, 2, "unknown command 'zip'"},
        ExitCase{"PackOneFile", {"pack", "@plain"}, 2, "two files"},
        ExitCase{"InfoTwoFiles", {"info", "@good.pay", "@plain"}, 2, "one file"},
        ExitCase{"BothLevels", {"pack", "--fast", "--best", "@plain", "@out"}, 2, "exclude each other"},
        ExitCase{"LevelForUnpack", {"unpack", "--fast", "@good.pay", "@out"}, 2, "unknown option '--fast'"},
        ExitCase{"UnknownOption", {"pack", "-x", "@plain", "@out"}, 2, "unknown option '-x'"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PaypackTest, HelpAndVersionGoToStandardOutput) {
    const Result help = Run({"--help"});
    EXPECT_NE(help.out.find("paypack pack [--fast|--best|--smallest] IN OUT"), std::string::npos) << help.out;
    const Result version = Run({"--version"});
    EXPECT_EQ(version.out.rfind("paypack ", 0), 0u) << version.out;
}

// ---------------------------------------------------------------------------
// Files and standard streams.

TEST_F(PaypackTest, PacksAndUnpacksThroughFilesAndStandardStreams) {
    const std::string input = SomeCode(50000);
    WriteFile(Path("in"), input);

    ASSERT_EQ(Run({"pack", Path("in"), Path("file.pay")}).exitCode, 0);
    const Result piped = Run({"pack", "-", "-"}, input);
    ASSERT_EQ(piped.exitCode, 0) << piped.err;
    // The same bytes by either way, and the library's best level.
    const std::string payload = ReadFile(Path("file.pay"));
    EXPECT_EQ(piped.out, payload);
    const Bytes bytes(input.begin(), input.end());
    EXPECT_EQ(payload, AsString(PackPayload(bytes.data(), bytes.size(), PackLevel::Best)));

    ASSERT_EQ(Run({"unpack", Path("file.pay"), Path("back")}).exitCode, 0);
    EXPECT_EQ(ReadFile(Path("back")), input);
    const Result unpiped = Run({"unpack", "-", "-"}, payload);
    EXPECT_EQ(unpiped.exitCode, 0) << unpiped.err;
    EXPECT_EQ(unpiped.out, input);
    EXPECT_EQ(unpiped.err, "");

    EXPECT_EQ(Run({"info", "-"}, payload).exitCode, 0);
    // Nothing but the named files is left behind.
    EXPECT_EQ(Listing(), (std::set<std::string>{"in", "file.pay", "back"}));
}

TEST_F(PaypackTest, FastFlagSelectsTheFastLevel) {
    const std::string input = SomeCode(30000);
    const Bytes bytes(input.begin(), input.end());
    const Result fast = Run({"pack", "--fast", "-", "-"}, input);
    ASSERT_EQ(fast.exitCode, 0);
    EXPECT_EQ(fast.out, AsString(PackPayload(bytes.data(), bytes.size(), PackLevel::Fast)));
    EXPECT_NE(fast.out, AsString(PackPayload(bytes.data(), bytes.size(), PackLevel::Best)));
}

TEST_F(PaypackTest, SmallestFlagSelectsTheSmallestLevel) {
    const std::string input = SomeCode(30000);
    const Bytes bytes(input.begin(), input.end());
    const Result smallest = Run({"pack", "--smallest", "-", "-"}, input);
    ASSERT_EQ(smallest.exitCode, 0);
    EXPECT_EQ(smallest.out, AsString(PackPayload(bytes.data(), bytes.size(), PackLevel::Smallest)));
    EXPECT_LE(smallest.out.size(), PackPayload(bytes.data(), bytes.size(), PackLevel::Best).size());
}

TEST_F(PaypackTest, SuccessReplacesAnExistingOutput) {
    WriteFile(Path("in"), "fresh contents");
    WriteFile(Path("out"), "old contents that are longer than the new ones");
    ASSERT_EQ(Run({"pack", Path("in"), Path("pay")}).exitCode, 0);
    ASSERT_EQ(Run({"unpack", Path("pay"), Path("out")}).exitCode, 0);
    EXPECT_EQ(ReadFile(Path("out")), "fresh contents");
    EXPECT_EQ(Listing(), (std::set<std::string>{"in", "pay", "out"}));
}

TEST_F(PaypackTest, UnpacksAPayloadOfAnotherPackerWithANote) {
    // All-zero magic and CRC, as a packer that fills in nothing writes them.
    WriteFile(Path("foreign.pay"), WithHeader(Zeros(5000), false, 0, 5000));
    const Result r = Run({"unpack", Path("foreign.pay"), "-"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, std::string(5000, '\0'));
    EXPECT_NE(r.err.find("CRC-32 was not checked"), std::string::npos) << r.err;
}

// ---------------------------------------------------------------------------
// A failed unpack leaves no partial output: no OUT where there was none, an
// existing OUT as it was, and no temporary file.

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
         "CRC-32 mismatch"},
        {"Truncated",
         [] {
             std::string p = Correct(Zeros(BigSize));
             p.pop_back();
             return p;
         },
         "ストリームからの読み込みエラー"},
        {"DistanceBeforeStart",
         [] {
             PayloadBuilder far;
             far.Literal('a').Literal('b').RawCoded({0x0C}, {});  // ShortMatch distance 4 after 2 bytes
             return WithHeader(far, true, 0, 4);
         },
         "更新データが壊れています"},
        {"LastTokenOvershoots",
         [] {
             PayloadBuilder over;
             over.Literal('a').Short(1, 4);  // 5 bytes for an unpacked_size of 3
             return WithHeader(over, true, Crc32::Of("aaa", 3), 3);
         },
         "header says 3"},
    };
}

class PaypackDamageTest : public PaypackTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(PaypackDamageTest, LeavesNoOutputWhereThereWasNone) {
    WriteFile(Path("in.pay"), GetParam().payload());
    const Result r = Run({"unpack", Path("in.pay"), Path("out")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(OneLine(r.err)) << r.err;
    EXPECT_NE(r.err.find(GetParam().errorText), std::string::npos) << r.err;
    EXPECT_EQ(Listing(), (std::set<std::string>{"in.pay"}));
}

TEST_P(PaypackDamageTest, LeavesAnExistingOutputUntouched) {
    WriteFile(Path("in.pay"), GetParam().payload());
    WriteFile(Path("out"), "the previous output");
    const Result r = Run({"unpack", Path("in.pay"), Path("out")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(ReadFile(Path("out")), "the previous output");
    EXPECT_EQ(Listing(), (std::set<std::string>{"in.pay", "out"}));
}

TEST_P(PaypackDamageTest, InfoRejectsItToo) {
    const Result r = Run({"info", "-"}, GetParam().payload());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(OneLine(r.err)) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Payloads, PaypackDamageTest, ::testing::ValuesIn(DamageCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PaypackTest, FailedPackLeavesAnExistingOutputUntouched) {
    WriteFile(Path("out"), "the previous output");
    const Result r = Run({"pack", Path("absent"), Path("out")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(ReadFile(Path("out")), "the previous output");
    EXPECT_EQ(Listing(), (std::set<std::string>{"out"}));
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
    const Result r = Run({"info", "-"}, WithHeader(Zeros(5000), false, 0x12345678, 5000));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("magic:         00 00 00 00 (not paypack's)\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("CRC-32:        not checked"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  LongMatch:   1\n"), std::string::npos) << r.out;
}

}  // namespace
