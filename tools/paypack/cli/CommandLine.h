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

enum class Option { Fast, Best, Smallest, Threads, Force, Stdout, Output, Quiet, Verbose, Foreign, Base, WithFull };

// The most threads -T takes.
constexpr unsigned MaxThreads = 256;

struct OptionSpec {
    Option option;
    char shortName;        // '\0' when none
    const char* longName;  // without "--"
    const char* argument;  // the argument's name in the usage ("OUT"), null for a flag
    const char* help;
    // Options that share a non-zero group exclude each other (aliases are one
    // row, so -1 --fast is fine, --fast --best is not).
    int group;
    void (*apply)(Invocation&, const std::string& argument);
};

// Every option paypack knows.
const std::vector<OptionSpec>& Options();

struct CommandSpec {
    const char* name;
    const char* synopsis;  // what follows the name in the usage: "[-1|-9] [-f] IN [OUT | -o OUT | -c]"
    const char* files;     // the files, for messages: "IN and OUT"
    const char* summary;   // one line for --help
    std::vector<Option> options;
    unsigned inputs;          // files the command reads, always given
    unsigned optionalInputs;  // more it may read
    // Whether the command writes OUT: a file after the inputs, -o OUT or -c.
    // A command with optional inputs takes OUT only as -o OUT or -c.
    bool writesOutput;
    void (*run)(const Invocation&);
};

// A command line that cannot be understood; main prints it and exits 2.
struct UsageError {
    std::string reason;
};

// Parses argv[first..argc) for command. Throws UsageError.
Invocation ParseArguments(const CommandSpec& command, int argc, char** argv, int first);

// The usage text of these commands, for --help.
std::string UsageText(const std::vector<CommandSpec>& commands);

}  // namespace paypack
