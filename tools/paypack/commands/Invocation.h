#pragma once
// What a command line asks a command to do: the command line (cli/) fills it
// in, the commands read it.

#include <string>
#include <vector>

#include "payload/packer/Packer.h"
#include "tools/paypack/messages/Messages.h"

namespace paypack {

// Fields of options a command does not take keep their defaults.
struct Invocation {
    std::string command;
    std::vector<std::string> inputs;  // as given; "-" is standard input
    std::string output;               // "-" for standard output; empty when the command writes none
    payload::packer::PackLevel level = payload::packer::PackLevel::Best;
    unsigned threads = 0;  // 0: one for each processor the process may run on
    bool force = false;
    bool foreign = false;
    std::vector<std::string> bases;  // --base, in the order given
    bool withFull = false;
    Verbosity verbosity = Verbosity::Normal;
    bool json = false;  // verify's report for a CI
};

}  // namespace paypack
