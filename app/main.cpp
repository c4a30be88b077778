#include <cstdio>
#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "app/QVX.h"
#include "platform/WinApp.h"

int main(int argc, char** argv) {
    // argv[0] is the program's name; a caller may leave even that out.
    const std::vector<std::string> arguments(argc > 1 ? argv + 1 : argv, argc > 1 ? argv + argc : argv);
    const CommandLine commandLine = ParseCommandLine(arguments);
    // Help, version and usage errors are answered before Qt starts, so they need no display.
    if (commandLine.action != CommandLine::Action::RunDialog) {
        return AnswerCommandLine(commandLine, stdout, stderr);
    }

    // Qt is given the program's name and the picture alone, so it takes none of its own
    // options from the command line; the Qt environment variables still work.
    std::vector<std::string> dialogArguments = DialogArguments(commandLine);
    static char fallbackName[] = "qvx";
    std::vector<char*> dialogArgv{argc > 0 && argv[0] != nullptr ? argv[0] : fallbackName};
    for (std::string& argument : dialogArguments) {
        dialogArgv.push_back(argument.data());
    }
    int dialogArgc = static_cast<int>(dialogArgv.size());
    dialogArgv.push_back(nullptr);
    return qvx::AfxWinMain(dialogArgc, dialogArgv.data());
}
