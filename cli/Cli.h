// qvx-cli: the utility's commands for scripts and batches. `qvx-cli --help` and
// `qvx-cli COMMAND --help` describe the commands and their options; the text lives once, in
// the command table (CommandTable.cpp).
//
// Exit status: 0 on success, 1 when a command fails (the reason on standard error), 2 for a
// usage error ("qvx-cli: error: ..." and a pointer to --help on standard error). Every output
// file is written whole or not at all. "-" as a file name reads standard input or writes
// standard output.
#pragma once

#include <istream>
#include <ostream>
#include <span>
#include <string>

namespace qvx {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// Runs one command. args excludes the program name; in stands for standard input and out for
// standard output wherever a file name is "-".
int RunCli(std::span<const std::string> args, std::istream& in, std::ostream& out, std::ostream& err);
// The same, told whether standard error is a terminal (where a batch draws its progress bar).
int RunCli(std::span<const std::string> args, std::istream& in, std::ostream& out, std::ostream& err,
           bool errIsTerminal);

}  // namespace qvx
