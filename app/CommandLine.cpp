/*
 * Turns the arguments into a CommandLine, then either answers it with text on a stream or rewrites
 * it for the dialog application. ParseCommandLine comes first; the action it sets decides between
 * AnswerCommandLine, which returns an exit status, and DialogArguments, which hands on at most one
 * picture name. Nothing here calls Qt, and no state is kept between the calls.
 */
#include "app/CommandLine.h"

#include "ProgramVersion.h"

namespace {

constexpr int kExitSuccess = 0;
constexpr int kExitUsage = 2;

constexpr std::string_view kEndOfOptions = "--";

}  // namespace

const std::string_view kUsageText =
    "Usage: qvx [PICTURE]\n"
    "       qvx --help | --version\n"
    "\n"
    "Color Cell Compression Utility: encodes an 8-bit picture into Color Cell data\n"
    "and shows the result. PICTURE (BMP, PNG, GIF, JPEG or TIFF) opens at start.\n"
    "\n"
    "Options:\n"
    "  -h, --help    print this help and exit\n"
    "  --version     print the version and exit\n"
    "  --            end of options: a PICTURE after it may start with '-'\n"
    "\n"
    "Keys in the window:\n"
    "  S, E                    Show Source, Show Error on and off\n"
    "  space bar, held         the source, while held\n"
    "  Q                       Quality...\n"
    "  Ctrl+wheel              zoom around the mouse\n"
    "  Ctrl+Plus, Ctrl+Minus   zoom in or out (1/8x to 32x); Ctrl+0 back to 1:1\n"
    "  Ctrl+O, Ctrl+S          Open Picture..., Save Picture...\n"
    "  Ctrl+Q                  quit (asks first after an unsaved encode)\n"
    "  Enter                   press the focused button\n"
    "  Escape                  close the window\n"
    "The menu bar holds every command (File, Encode, View, Help); a right click on\n"
    "the window offers the views, Quality..., Encode with Fitted Palette and About.\n"
    "See qvx(1); qvx-cli does the same from scripts.\n";

CommandLine ParseCommandLine(std::span<const std::string> arguments) {
    CommandLine commandLine;
    bool optionsEnded = false;
    for (const std::string& argument : arguments) {
        // A lone "-" has size 1 and so counts as a picture name, as does a second "--" once
        // optionsEnded is set. The size test must come before front(), which is undefined on an
        // empty argument; an empty argument is taken as a name.
        const bool isOption = !optionsEnded && argument.size() > 1 && argument.front() == '-';
        if (!isOption) {
            if (!commandLine.picture) {
                commandLine.picture = argument;
            }
            continue;
        }
        if (argument == kEndOfOptions) {
            optionsEnded = true;
        } else if (argument == "--help" || argument == "-h") {
            // Returning at once is what lets the first option decide. A picture read before it
            // stays in commandLine, but the action is no longer RunDialog.
            commandLine.action = CommandLine::Action::ShowHelp;
            return commandLine;
        } else if (argument == "--version") {
            commandLine.action = CommandLine::Action::ShowVersion;
            return commandLine;
        } else {
            commandLine.action = CommandLine::Action::UsageError;
            commandLine.unknownOption = argument;
            return commandLine;
        }
    }
    return commandLine;
}

int AnswerCommandLine(const CommandLine& commandLine, std::FILE* out, std::FILE* err) {
    switch (commandLine.action) {
    case CommandLine::Action::ShowHelp:
        // The view carries its own length, so the text is written by size and needs no terminator.
        std::fwrite(kUsageText.data(), 1, kUsageText.size(), out);
        return kExitSuccess;
    case CommandLine::Action::ShowVersion:
        std::fprintf(out, "qvx %s\n", qvx::kProgramVersion);
        return kExitSuccess;
    case CommandLine::Action::UsageError: {
        const char* option = commandLine.unknownOption.c_str();
        std::fprintf(err, "qvx: unknown option '%s'\n", option);
        std::fprintf(err, "Try 'qvx --help' for the options, or 'qvx -- %s' to open a picture of that name.\n", option);
        return kExitUsage;
    }
    case CommandLine::Action::RunDialog:
        // Nothing is printed for the dialog; the caller gets the success status.
        break;
    }
    return kExitSuccess;
}

std::vector<std::string> DialogArguments(const CommandLine& commandLine) {
    if (!commandLine.picture) {
        return {};
    }
    const std::string& picture = *commandLine.picture;
    // For "qvx -- -x.png" the picture is "-x.png" and becomes "./-x.png", the same file seen from
    // the current folder. An absolute path starts with "/" and passes unchanged.
    if (!picture.empty() && picture.front() == '-') {
        return {"./" + picture};
    }
    return {picture};
}
