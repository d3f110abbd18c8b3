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

const OptionSpec& SpecOf(Option option) {
    return *std::find_if(Options().begin(), Options().end(), [option](const OptionSpec& o) { return o.option == option; });
}

std::string Spelling(const OptionSpec& o) {
    return o.shortName ? std::string("-") + o.shortName : std::string("--") + o.longName;
}

std::string Joined(const std::vector<std::string>& words, const char* between) {
    std::string text;
    for (const std::string& word : words) {
        if (!text.empty()) text += between;
        text += word;
    }
    return text;
}

std::string Count(std::size_t n, const char* what) {
    return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

// The files a command takes, for messages: "IN and OUT (a second file, -o OUT or -c)".
std::string FilesWanted(const CommandSpec& command) {
    std::string text = std::string(command.name) + " takes " + command.files;
    if (command.output)
        text += command.optionalInputs.empty() ? " (OUT as the last file, -o OUT or -c)" : " (OUT as -o OUT or -c)";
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
        if (o.argument && !o.repeats && std::find(taken_.begin(), taken_.end(), &o) != taken_.end())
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
    using payload::packer::PackLevel;
    static const std::vector<OptionSpec> options = {
        {.option = Option::Fast, .shortName = '1', .longName = "fast",
         .help = "greedy parse: packs fastest, a little larger", .group = Level,
         .apply = [](Invocation& l, const std::string&) { l.level = PackLevel::Fast; }},
        {.option = Option::Best, .shortName = '9', .longName = "best",
         .help = "at most 0.5% above the smallest, unpacks faster (the default)", .group = Level,
         .apply = [](Invocation& l, const std::string&) { l.level = PackLevel::Best; }},
        {.option = Option::Smallest, .longName = "smallest", .help = "the smallest payload", .group = Level,
         .apply = [](Invocation& l, const std::string&) { l.level = PackLevel::Smallest; }},
        {.option = Option::Threads, .shortName = 'T', .longName = "threads", .argument = "N",
         .help = "pack on N threads, 0 for every core (the default); the same payload for any N",
         .apply = [](Invocation& l, const std::string& a) { l.threads = ThreadCount(a); }},
        {.option = Option::Output, .shortName = 'o', .longName = "output", .argument = "OUT",
         .help = "write to OUT (- for standard output)", .group = Destination,
         .apply = [](Invocation& l, const std::string& a) { l.output = a; }},
        {.option = Option::Stdout, .shortName = 'c', .longName = "stdout", .help = "write to standard output",
         .group = Destination, .apply = [](Invocation& l, const std::string&) { l.output.assign(1, '-'); }},
        {.option = Option::Force, .shortName = 'f', .longName = "force", .help = "replace an existing OUT",
         .apply = [](Invocation& l, const std::string&) { l.force = true; }},
        {.option = Option::Quiet, .shortName = 'q', .longName = "quiet",
         .help = "no summary, progress or notes; errors only", .group = Chattiness,
         .apply = [](Invocation& l, const std::string&) { l.verbosity = Verbosity::Quiet; }},
        {.option = Option::Verbose, .shortName = 'v', .longName = "verbose",
         .help = "the summary also for standard output, with level and CRC-32 (verify: each check as it passes)",
         .group = Chattiness,
         .apply = [](Invocation& l, const std::string&) { l.verbosity = Verbosity::Verbose; }},
        {.option = Option::Foreign, .longName = "foreign",
         .help = "accept a payload without paypack's magic (another packer's); its CRC-32 is not checked",
         .apply = [](Invocation& l, const std::string&) { l.foreign = true; }},
        {.option = Option::Base, .longName = "base", .argument = "OLD.EXE",
         .help = "the installed build a patch starts from", .repeats = true,
         .apply = [](Invocation& l, const std::string& a) { l.bases.push_back(a); }},
        {.option = Option::WithFull, .longName = "with-full",
         .help = "carry the full payload too, for any other installed build",
         .apply = [](Invocation& l, const std::string&) { l.withFull = true; }},
        {.option = Option::Json, .longName = "json",
         .help = "verify's report as one JSON object on standard output, a failure's too", .group = Chattiness,
         .apply = [](Invocation& l, const std::string&) { l.json = true; }},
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
    const std::size_t inputs = command.inputs.size();
    if (command.output && !outputGiven) {
        if (files.size() == inputs) throw UsageError{FilesWanted(command) + "; no OUT given"};
        if (command.optionalInputs.empty() && files.size() == inputs + 1) {
            line.output = files.back();
            files.pop_back();
            outputGiven = true;
        }
    }
    if (outputGiven && line.output.empty()) throw UsageError{"OUT is an empty name"};
    if ((command.output && line.output.empty()) || files.size() < inputs ||
        files.size() > inputs + command.optionalInputs.size())
        throw UsageError{FilesWanted(command) + ", not " + Count(files.size(), "file")};
    line.inputs = std::move(files);
    return line;
}

std::string Synopsis(const CommandSpec& command) {
    auto takes = [&command](Option option) {
        return std::find(command.options.begin(), command.options.end(), option) != command.options.end();
    };
    std::vector<std::string> words;
    // The options in the command's order, those of a group as one set of
    // alternatives where the first of them stands. Where the output goes is
    // said with the files.
    std::vector<int> groupsDone;
    for (Option option : command.options) {
        const OptionSpec& o = SpecOf(option);
        if (o.group == Destination) continue;
        if (o.group == None) {
            std::string word = "[";
            word += Spelling(o);
            if (o.argument) word += std::string(" ") + o.argument;
            if (std::find(command.several.begin(), command.several.end(), option) != command.several.end())
                word += " ...";
            words.push_back(word + "]");
            continue;
        }
        if (std::find(groupsDone.begin(), groupsDone.end(), o.group) != groupsDone.end()) continue;
        groupsDone.push_back(o.group);
        std::vector<std::string> set;
        for (Option other : command.options)
            if (SpecOf(other).group == o.group) set.push_back(Spelling(SpecOf(other)));
        words.push_back(std::string("[").append(Joined(set, "|")).append("]"));
    }
    for (const char* input : command.inputs) words.push_back(input);
    for (const char* input : command.optionalInputs) words.push_back(std::string("[") + input + "]");
    if (command.output) {
        std::vector<std::string> ways;
        if (command.optionalInputs.empty()) ways.push_back(command.output);
        if (takes(Option::Output)) ways.push_back(std::string("-o ") + command.output);
        if (takes(Option::Stdout)) ways.push_back("-c");
        words.push_back(ways.size() == 1 ? ways[0] : std::string("[").append(Joined(ways, " | ")).append("]"));
    }
    return Joined(words, " ");
}

namespace {

std::string OptionLine(const OptionSpec& o) {
    std::string names = o.shortName ? std::string("-") + o.shortName + ", " : std::string("    ");
    names += std::string("--") + o.longName + (o.argument ? std::string(" ") + o.argument : "");
    names.resize(std::max<std::size_t>(names.size() + 2, 18), ' ');
    return "  " + names + o.help + "\n";
}

}  // namespace

std::string UsageText(const std::vector<CommandSpec>& commands) {
    std::string text;
    for (const CommandSpec& c : commands)
        text += std::string(text.empty() ? "Usage: " : "       ") + "paypack " + c.name + " " + Synopsis(c) + "\n";
    text += "       paypack help [COMMAND] | --help | --version\n\n";
    for (const CommandSpec& c : commands) {
        std::string name = c.name;
        name.resize(std::max<std::size_t>(name.size() + 2, 9), ' ');
        text += "  " + name + c.summary + "\n";
    }
    text += "\nOptions:\n";
    for (const OptionSpec& o : Options()) text += OptionLine(o);
    return text;
}

std::string CommandHelpText(const CommandSpec& command) {
    std::string text = std::string("Usage: paypack ") + command.name + " " + Synopsis(command) + "\n\n" +
                       command.summary + "\n";
    std::string options;
    for (const OptionSpec& o : Options())
        if (std::find(command.options.begin(), command.options.end(), o.option) != command.options.end())
            options += OptionLine(o);
    if (!options.empty()) text += "\nOptions:\n" + options;
    return text;
}

}  // namespace paypack
