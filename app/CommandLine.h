// The program's command line: "qvx [PICTURE]", with --help (-h) and --version answered before
// Qt starts, so they work without a display. Any other argument that starts with "-" is refused
// as an unknown option, unless "--" came before it: a picture named "-x.png" opens with
// "qvx -- -x.png". A lone "-" is a picture name.
#pragma once

#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct CommandLine {
    enum class Action { RunDialog, ShowHelp, ShowVersion, UsageError };

    Action action = Action::RunDialog;
    // RunDialog: the picture to open at start. Of several, the first is opened, as of several
    // files dropped at once.
    std::optional<std::string> picture;
    // UsageError: the option as it was given.
    std::string unknownOption;
};

// Reads the arguments after the program's name. Options are read in order and the first one
// decides: "qvx --help --bogus" shows the help, "qvx --bogus --help" is a usage error.
CommandLine ParseCommandLine(std::span<const std::string> arguments);

// The text of --help.
extern const std::string_view kUsageText;

// Answers every action but RunDialog: the help or the version on out (status 0), or the
// unknown option and the way to the help on err (status 2).
int AnswerCommandLine(const CommandLine& commandLine, std::FILE* out, std::FILE* err);

// The arguments the dialog application is started with: the picture alone, a relative name
// that starts with "-" written as "./name", so that neither Qt nor anything after it can take
// it for an option.
std::vector<std::string> DialogArguments(const CommandLine& commandLine);
