#pragma once
// paypack's command line. The options are one table and the commands
// another: a command is a row naming its files, the options it takes and the
// function that runs it, so a new command is a new row.
//
// Syntax, as users of the common compressors expect it: options anywhere
// after the command; short options may be bundled (-fq) and take their
// argument attached or as the next word (-oOUT, -o OUT); long ones take it as
// --output=OUT or --output OUT; "--" ends the options; "-" is a file
// (standard input or output).

#include <string>
#include <vector>

#include "tools/paypack/commands/Invocation.h"

namespace paypack {

enum class Option { Fast, Best, Smallest, Threads, Force, Stdout, Output, Quiet, Verbose, Foreign, Base, WithFull, Json };

// The most threads -T takes.
constexpr unsigned MaxThreads = 256;

struct OptionSpec {
    Option option;
    char shortName = '\0';           // '\0' when none
    const char* longName;             // without "--"
    const char* argument = nullptr;   // the argument's name in the usage ("OUT"), null for a flag
    const char* help;
    // Options that share a non-zero group exclude each other (aliases are one
    // row, so -1 --fast is fine, --fast --best is not).
    int group = 0;
    bool repeats = false;  // may be given more than once, each time adding to the list it fills
    void (*apply)(Invocation&, const std::string& argument);
};

// Every option paypack knows.
const std::vector<OptionSpec>& Options();

struct CommandSpec {
    const char* name;
    const char* summary;  // one line for --help
    // The files the command reads as the usage names them ("IN"), always
    // given, and those it may read besides.
    std::vector<const char*> inputs;
    std::vector<const char*> optionalInputs = {};
    // The file it writes ("OUT"), null for none: a file after the inputs, -o
    // OUT or -c; with optional inputs only -o OUT or -c.
    const char* output = nullptr;
    const char* files;  // the files, for messages: "IN and OUT"
    std::vector<Option> options;
    // Those of its options it takes more than once, for the synopsis ("[--base OLD.EXE ...]").
    std::vector<Option> several = {};
    void (*run)(const Invocation&);
};

// What follows the command's name in the usage, made from its options and
// files: "[-1|-9|--smallest] [-f] IN [OUT | -o OUT | -c]".
std::string Synopsis(const CommandSpec& command);

// A command line that cannot be understood; main prints it and exits 2.
struct UsageError {
    std::string reason;
};

// Parses argv[first..argc) for command. Throws UsageError.
Invocation ParseArguments(const CommandSpec& command, int argc, char** argv, int first);

// The usage text of these commands, for --help.
std::string UsageText(const std::vector<CommandSpec>& commands);

// The help of one command, for `paypack help COMMAND` and `paypack COMMAND
// --help`: its synopsis, what it does and the options it takes.
std::string CommandHelpText(const CommandSpec& command);

}  // namespace paypack
