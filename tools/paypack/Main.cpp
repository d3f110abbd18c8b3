// paypack: packs files into update payloads, unpacks them, and shows what a
// payload holds. Exit status: 0 success, 1 failure (one line on stderr),
// 2 a command line that cannot be understood.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <unistd.h>
#include <vector>

#include "tools/paypack/Commands.h"
#include "tools/paypack/ReleaseCommands.h"
#include "tools/paypack/ToolFailure.h"

namespace paypack {
namespace {

using payload::packer::PackLevel;

constexpr char Usage[] =
    "Usage: paypack pack [--fast|--best|--smallest] IN OUT\n"
    "       paypack unpack IN OUT\n"
    "       paypack info IN\n"
    "       paypack stamp [--fast|--best|--smallest] TEMPLATE.EXE GAME.EXE -o SETUP.EXE\n"
    "       paypack verify SETUP.EXE [GAME.EXE]\n"
    "       paypack --help | --version\n"
    "\n"
    "  pack     pack IN into a payload; --smallest makes the smallest payload,\n"
    "           --best (the default) one at most 0.5% larger that unpacks\n"
    "           faster, --fast trades size for packing speed\n"
    "  unpack   expand a payload and check its size and CRC-32\n"
    "  info     show a payload's sizes, ratio and tokens by kind, after checking it\n"
    "  stamp    pack GAME.EXE into a copy of the updater TEMPLATE.EXE as its\n"
    "           payload (RCDATA \"EXE\"), written to SETUP.EXE\n"
    "  verify   check an updater's payload with the updater's own decoder and,\n"
    "           given GAME.EXE, that it unpacks to exactly that file\n"
    "\n"
    "IN or OUT may be - for standard input or output. OUT appears only once it\n"
    "is complete; a failed run leaves an existing OUT as it was.\n"
    "Exit status: 0 success, 1 failure, 2 usage error.\n";

struct UsageError {
    std::string reason;
};

struct CommandLine {
    std::string command;
    PackLevel level = PackLevel::Best;
    std::vector<std::string> files;
    std::string output;  // -o, for stamp
};

bool IsCommand(const std::string& c) {
    return c == "pack" || c == "unpack" || c == "info" || c == "stamp" || c == "verify";
}

CommandLine Parse(int argc, char** argv) {
    CommandLine line;
    if (argc < 2) throw UsageError{"no command given"};
    line.command = argv[1];
    if (!IsCommand(line.command))
        throw UsageError{"unknown command '" + line.command + "'"};
    bool levelGiven = false;
    bool optionsEnded = false;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (!optionsEnded && arg == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && arg == "-o" && line.command == "stamp") {
            if (i + 1 == argc) throw UsageError{"-o needs a file name"};
            if (!line.output.empty()) throw UsageError{"-o given twice"};
            line.output = argv[++i];
        } else if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
            const bool levels = line.command == "pack" || line.command == "stamp";
            if (!levels || (arg != "--fast" && arg != "--best" && arg != "--smallest"))
                throw UsageError{"unknown option '" + arg + "' for " + line.command};
            const PackLevel level = arg == "--fast"   ? PackLevel::Fast
                                    : arg == "--best" ? PackLevel::Best
                                                      : PackLevel::Smallest;
            if (levelGiven && level != line.level)
                throw UsageError{"--fast, --best and --smallest exclude each other"};
            line.level = level;
            levelGiven = true;
        } else {
            line.files.push_back(arg);
        }
    }
    if (line.command == "stamp") {
        if (line.files.size() != 2)
            throw UsageError{"stamp takes two files, TEMPLATE.EXE and GAME.EXE, not " + std::to_string(line.files.size())};
        if (line.output.empty()) throw UsageError{"stamp needs -o SETUP.EXE"};
        return line;
    }
    if (line.command == "verify") {
        if (line.files.empty() || line.files.size() > 2)
            throw UsageError{"verify takes SETUP.EXE and optionally GAME.EXE, not " +
                             std::to_string(line.files.size()) + " files"};
        return line;
    }
    const std::size_t wanted = line.command == "info" ? 1 : 2;
    if (line.files.size() != wanted)
        throw UsageError{line.command + " takes " + (wanted == 1 ? "one file" : "two files, IN and OUT") +
                         ", not " + std::to_string(line.files.size())};
    return line;
}

int Run(const CommandLine& line) {
    if (line.command == "pack") {
        PackCommand(line.files[0], line.files[1], line.level, ::isatty(STDERR_FILENO) ? stderr : nullptr);
    } else if (line.command == "unpack") {
        UnpackCommand(line.files[0], line.files[1], stderr);
    } else if (line.command == "stamp") {
        StampCommand(line.files[0], line.files[1], line.output, line.level,
                     ::isatty(STDERR_FILENO) ? stderr : nullptr, stderr);
    } else if (line.command == "verify") {
        VerifyCommand(line.files[0], line.files.size() == 2 ? line.files[1] : std::string(), stdout);
        if (std::fflush(stdout) != 0 || std::ferror(stdout))
            throw ToolFailure("<stdout>", std::string("cannot write: ") + std::strerror(errno));
    } else {
        InfoCommand(line.files[0], stdout);
        if (std::fflush(stdout) != 0 || std::ferror(stdout))
            throw ToolFailure("<stdout>", std::string("cannot write: ") + std::strerror(errno));
    }
    return 0;
}

}  // namespace
}  // namespace paypack

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(paypack::Usage, stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("paypack %s\n", PAYPACK_VERSION);
        return 0;
    }
    try {
        return paypack::Run(paypack::Parse(argc, argv));
    } catch (const paypack::UsageError& e) {
        std::fprintf(stderr, "paypack: %s\nTry 'paypack --help' for usage.\n", e.reason.c_str());
        return 2;
    } catch (const paypack::ToolFailure& e) {
        std::fprintf(stderr, "paypack: %s: %s\n", e.File().c_str(), e.Message().c_str());
    } catch (const Exception& e) {
        std::fprintf(stderr, "paypack: %s\n", e.Message().c_str());
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "paypack: out of memory\n");
    }
    return 1;
}
