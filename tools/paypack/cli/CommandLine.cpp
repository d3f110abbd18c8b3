#include "tools/paypack/cli/CommandLine.h"

#include <algorithm>
#include <cstring>

namespace paypack {

namespace {

enum Group { None, Level, Destination, Chattiness };

const OptionSpec* FindShort(char c) {
    for (const OptionSpec& o : Options())
        if (o.shortName == c) return &o;
    return nullptr;
}

const OptionSpec* FindLong(const std::string& name) {
    for (const OptionSpec& o : Options())
        if (name == o.longName) return &o;
    return nullptr;
}

// -T's argument: a decimal number up to MaxThreads.
unsigned ThreadCount(const std::string& argument) {
    const bool digits = !argument.empty() && argument.size() <= 4 &&
                        std::all_of(argument.begin(), argument.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!digits || std::stoul(argument) > MaxThreads)
        throw UsageError{"-T takes a number of threads from 0 to " + std::to_string(MaxThreads) + ", not '" +
                         argument + "'"};
    return static_cast<unsigned>(std::stoul(argument));
}

std::string Spelling(const OptionSpec& o) {
    return o.shortName ? std::string("-") + o.shortName : std::string("--") + o.longName;
}

std::string Count(std::size_t n, const char* what) {
    return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

// The files a command takes, for messages: "IN and OUT (a second file, -o OUT or -c)".
std::string FilesWanted(const CommandSpec& command) {
    std::string text = std::string(command.name) + " takes " + command.files;
    if (command.writesOutput)
        text += command.optionalInputs == 0 ? " (OUT as the last file, -o OUT or -c)" : " (OUT as -o OUT or -c)";
    return text;
}

class Parser {
public:
    Parser(const CommandSpec& command, Invocation& line) : command_(command), line_(line) {}

    void Take(const OptionSpec& o, const std::string& written, const std::string& argument) {
        if (std::find(command_.options.begin(), command_.options.end(), o.option) == command_.options.end())
            throw UsageError{"unknown option '" + written + "' for " + command_.name};
        if (o.group != None) {
            for (const OptionSpec* earlier : taken_)
                if (earlier->group == o.group && earlier != &o)
                    throw UsageError{Spelling(*earlier) + " and " + Spelling(o) + " exclude each other"};
        }
        // --base names one installed version each time.
        if (o.argument && o.option != Option::Base && std::find(taken_.begin(), taken_.end(), &o) != taken_.end())
            throw UsageError{Spelling(o) + " given twice"};
        taken_.push_back(&o);
        o.apply(line_, argument);
    }

    bool TookOutputOption() const {
        return std::any_of(taken_.begin(), taken_.end(), [](const OptionSpec* o) { return o->group == Destination; });
    }

private:
    const CommandSpec& command_;
    Invocation& line_;
    std::vector<const OptionSpec*> taken_;
};

}  // namespace

const std::vector<OptionSpec>& Options() {
    static const std::vector<OptionSpec> options = {
        {Option::Fast, '1', "fast", nullptr, "greedy parse: packs fastest, a little larger", Level,
         [](Invocation& l, const std::string&) { l.level = payload::packer::PackLevel::Fast; }},
        {Option::Best, '9', "best", nullptr, "at most 0.5% above the smallest, unpacks faster (the default)", Level,
         [](Invocation& l, const std::string&) { l.level = payload::packer::PackLevel::Best; }},
        {Option::Smallest, '\0', "smallest", nullptr, "the smallest payload", Level,
         [](Invocation& l, const std::string&) { l.level = payload::packer::PackLevel::Smallest; }},
        {Option::Threads, 'T', "threads", "N",
         "pack on N threads, 0 for every core (the default); the same payload for any N",
         None, [](Invocation& l, const std::string& a) { l.threads = ThreadCount(a); }},
        {Option::Output, 'o', "output", "OUT", "write to OUT (- for standard output)", Destination,
         [](Invocation& l, const std::string& a) { l.output = a; }},
        {Option::Stdout, 'c', "stdout", nullptr, "write to standard output", Destination,
         [](Invocation& l, const std::string&) { l.output.assign(1, '-'); }},
        {Option::Force, 'f', "force", nullptr, "replace an existing OUT", None,
         [](Invocation& l, const std::string&) { l.force = true; }},
        {Option::Quiet, 'q', "quiet", nullptr, "no summary, progress or notes; errors only", Chattiness,
         [](Invocation& l, const std::string&) { l.verbosity = Verbosity::Quiet; }},
        {Option::Verbose, 'v', "verbose", nullptr, "the summary also for standard output, with level and CRC-32",
         Chattiness, [](Invocation& l, const std::string&) { l.verbosity = Verbosity::Verbose; }},
        {Option::Foreign, '\0', "foreign", nullptr,
         "accept a payload without paypack's magic (another packer's); its CRC-32 is not checked", None,
         [](Invocation& l, const std::string&) { l.foreign = true; }},
        {Option::Base, '\0', "base", "OLD.EXE", "the installed build a patch starts from", None,
         [](Invocation& l, const std::string& a) { l.bases.push_back(a); }},
        {Option::WithFull, '\0', "with-full", nullptr, "carry the full payload too, for any other installed build",
         None, [](Invocation& l, const std::string&) { l.withFull = true; }},
    };
    return options;
}

Invocation ParseArguments(const CommandSpec& command, int argc, char** argv, int first) {
    Invocation line;
    line.command = command.name;
    Parser parser(command, line);
    std::vector<std::string> files;
    bool optionsEnded = false;
    for (int i = first; i < argc; ++i) {
        const std::string arg = argv[i];
        if (optionsEnded || arg == "-" || arg.empty() || arg[0] != '-') {
            files.push_back(arg);
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg.compare(0, 2, "--") == 0) {
            const auto equals = arg.find('=');
            const std::string name = arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
            const OptionSpec* o = FindLong(name);
            if (!o) throw UsageError{"unknown option '--" + name + "' for " + command.name};
            std::string argument;
            if (o->argument) {
                if (equals != std::string::npos) {
                    argument = arg.substr(equals + 1);
                } else if (i + 1 < argc) {
                    argument = argv[++i];
                } else {
                    throw UsageError{"--" + name + " needs " + o->argument};
                }
            } else if (equals != std::string::npos) {
                throw UsageError{"--" + name + " takes no value"};
            }
            parser.Take(*o, "--" + name, argument);
        } else {
            for (std::size_t k = 1; k < arg.size(); ++k) {
                const OptionSpec* o = FindShort(arg[k]);
                const std::string written = std::string("-") + arg[k];
                if (!o) throw UsageError{"unknown option '" + written + "' for " + command.name};
                std::string argument;
                if (o->argument) {
                    if (k + 1 < arg.size()) {
                        argument = arg.substr(k + 1);
                    } else if (i + 1 < argc) {
                        argument = argv[++i];
                    } else {
                        throw UsageError{written + " needs " + o->argument};
                    }
                    k = arg.size();
                }
                parser.Take(*o, written, argument);
            }
        }
    }

    bool outputGiven = parser.TookOutputOption();
    if (command.writesOutput && !outputGiven) {
        if (files.size() == command.inputs) throw UsageError{FilesWanted(command) + "; no OUT given"};
        if (command.optionalInputs == 0 && files.size() == command.inputs + 1) {
            line.output = files.back();
            files.pop_back();
            outputGiven = true;
        }
    }
    if (outputGiven && line.output.empty()) throw UsageError{"OUT is an empty name"};
    if ((command.writesOutput && line.output.empty()) || files.size() < command.inputs ||
        files.size() > command.inputs + command.optionalInputs)
        throw UsageError{FilesWanted(command) + ", not " + Count(files.size(), "file")};
    line.inputs = std::move(files);
    return line;
}

std::string UsageText(const std::vector<CommandSpec>& commands) {
    std::string text;
    for (const CommandSpec& c : commands)
        text += std::string(text.empty() ? "Usage: " : "       ") + "paypack " + c.name + " " + c.synopsis + "\n";
    text += "       paypack --help | --version\n\n";
    for (const CommandSpec& c : commands) {
        std::string name = c.name;
        name.resize(std::max<std::size_t>(name.size() + 2, 9), ' ');
        text += "  " + name + c.summary + "\n";
    }
    text += "\nOptions:\n";
    for (const OptionSpec& o : Options()) {
        std::string names = o.shortName ? std::string("-") + o.shortName + ", " : std::string("    ");
        names += std::string("--") + o.longName + (o.argument ? std::string(" ") + o.argument : "");
        names.resize(std::max<std::size_t>(names.size() + 2, 18), ' ');
        text += "  " + names + o.help + "\n";
    }
    return text;
}

}  // namespace paypack
