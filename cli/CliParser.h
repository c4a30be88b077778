// Reading a qvx-cli command line against the command table, and the help it prints.
#pragma once

#include <span>
#include <string>

#include "cli/Options.h"

namespace qvx {

struct ParsedCommandLine {
    enum class Outcome { Run, Help, Version, UsageError };

    Outcome outcome = Outcome::Run;
    // Run: what to run.
    Options options;
    // Help: the help asked for; Version: the version line; UsageError: what is wrong.
    std::string text;
    // UsageError: the command whose help to point to; empty for the program's.
    std::string command;
};

// Parses args (without the program's name). Usage errors include those the parser cannot see
// by itself: a command's own (CommandRow::usageProblem), and standard input read or standard
// output written more than once.
ParsedCommandLine ParseCommandLine(std::span<const std::string> args);

}  // namespace qvx
