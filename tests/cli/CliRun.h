// Running qvx-cli's commands in-process, with standard input given and both outputs caught.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "cli/Cli.h"

namespace qvx::test {

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs a command in-process; input stands for standard input.
inline Outcome RunInProcess(const std::vector<std::string>& args, const std::string& input = std::string()) {
    std::istringstream in(input);
    std::ostringstream out;
    std::ostringstream err;
    Outcome outcome;
    outcome.status = RunCli(args, in, out, err);
    outcome.out = out.str();
    outcome.err = err.str();
    return outcome;
}

}  // namespace qvx::test
