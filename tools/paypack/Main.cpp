// paypack: packs files into update payloads, unpacks them, shows what a
// payload holds, and stamps and checks updaters. Exit status: 0 success, 1 failure (one line on stderr),
// 2 a command line that cannot be understood.

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "tools/paypack/cli/CommandLine.h"
#include "tools/paypack/commands/Commands.h"
#include "tools/paypack/commands/ReleaseCommands.h"
#include "tools/paypack/io/Process.h"
#include "tools/paypack/messages/Messages.h"
#include "tools/paypack/messages/ToolFailure.h"

namespace paypack {
namespace {

const std::vector<CommandSpec>& Commands() {
    using enum Option;
    static const std::vector<CommandSpec> commands = {
        {.name = "pack",
         .summary = "pack IN into a payload (levels below); with --base, the patch that takes OLD.EXE to IN",
         .inputs = {"IN"},
         .output = "OUT",
         .files = "IN and OUT",
         .options = {Fast, Best, Smallest, Threads, Force, Output, Stdout, Quiet, Verbose, Base},
         .run = PackCommand},
        {.name = "unpack",
         .summary = "expand a payload and check its size and CRC-32; with --base, apply the patch IN to OLD.EXE",
         .inputs = {"IN"},
         .output = "OUT",
         .files = "IN and OUT",
         .options = {Foreign, Force, Output, Stdout, Quiet, Verbose, Base},
         .run = UnpackCommand},
        {.name = "info",
         .summary = "show a payload's or a patch's sizes, ratio and tokens by kind, after checking it",
         .inputs = {"IN"},
         .files = "IN",
         .options = {Foreign},
         .run = InfoCommand},
        {.name = "stamp",
         .summary = "pack GAME.EXE into a copy of the updater TEMPLATE.EXE as its payload (RCDATA \"EXE\"); with "
                    "--base, a patch from each OLD.EXE instead (RCDATA \"PATCH1\" on), and the payload too with "
                    "--with-full",
         .inputs = {"TEMPLATE.EXE", "GAME.EXE"},
         .output = "SETUP.EXE",
         .files = "TEMPLATE.EXE and GAME.EXE",
         .options = {Fast, Best, Smallest, Threads, Force, Output, Stdout, Quiet, Verbose, Base, WithFull},
         .several = {Base},
         .run = StampCommand},
        {.name = "verify",
         .summary = "check an updater's payload and patches with its own decoder and, given GAME.EXE, that they "
                    "make that file, and name the game's version; each --base OLD.EXE must have a patch, applied "
                    "as the updater does",
         .inputs = {"SETUP.EXE"},
         .optionalInputs = {"GAME.EXE"},
         .files = "SETUP.EXE and optionally GAME.EXE",
         .options = {Quiet, Verbose, Json, Base},
         .several = {Base},
         .run = VerifyCommand},
    };
    return commands;
}

constexpr char UsageEnd[] =
    "\n"
    "IN or OUT may be - for standard input or output. OUT appears only once it\n"
    "is complete, and an existing OUT is replaced only with -f; a failed run\n"
    "leaves it as it was. Binary data is never written to a terminal.\n"
    "Exit status: 0 success, 1 failure, 2 usage error.\n";

constexpr char CommandHelpEnd[] =
    "\n"
    "Exit status: 0 success, 1 failure, 2 usage error. More in paypack(1).\n";

bool AsksForHelp(const char* arg) { return std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0; }

const CommandSpec* FindCommand(const std::string& name) {
    for (const CommandSpec& command : Commands())
        if (name == command.name) return &command;
    return nullptr;
}

int Run(int argc, char** argv) {
    if (argc < 2) throw UsageError{"no command given"};
    if (AsksForHelp(argv[1]) || (std::strcmp(argv[1], "help") == 0 && argc == 2)) {
        PrintText(UsageText(Commands()) + UsageEnd);
        return 0;
    }
    if (std::strcmp(argv[1], "help") == 0) {
        const CommandSpec* command = FindCommand(argv[2]);
        if (!command) throw UsageError{"no help for '" + std::string(argv[2]) + "': it is no command"};
        if (argc > 3) throw UsageError{"help takes one command"};
        PrintText(CommandHelpText(*command) + CommandHelpEnd);
        return 0;
    }
    if (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "-V") == 0) {
        PrintText(std::string("paypack ") + PAYPACK_VERSION + "\n");
        return 0;
    }
    const CommandSpec* command = FindCommand(argv[1]);
    if (!command) throw UsageError{"unknown command '" + std::string(argv[1]) + "'"};
    for (int i = 2; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        if (AsksForHelp(argv[i])) {
            PrintText(CommandHelpText(*command) + CommandHelpEnd);
            return 0;
        }
    }
    command->run(ParseArguments(*command, argc, argv, 2));
    return 0;
}

}  // namespace
}  // namespace paypack

int main(int argc, char** argv) {
    using namespace paypack;
    ReserveStandardDescriptors();
    InstallSignalHandling();
    try {
        const int status = paypack::Run(argc, argv);
        FinishText();
        return status;
    } catch (const UsageError& e) {
        PrintFailure("", e.reason + "\nTry 'paypack --help' for usage.");
        return 2;
    } catch (const ToolFailure& e) {
        PrintFailure(e.File(), e.Message());
    } catch (const Exception& e) {
        PrintFailure("", e.Message());
    } catch (const std::bad_alloc&) {
        PrintFailure("", "out of memory");
    }
    return 1;
}
