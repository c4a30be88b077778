#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "app/QVX.h"
#include "platform/WinApp.h"

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const CommandLine commandLine = ParseCommandLine(arguments);
    // Help, version and usage errors are answered before Qt starts, so they need no display.
    if (commandLine.action != CommandLine::Action::RunDialog) {
        return AnswerCommandLine(commandLine, stdout, stderr);
    }

    // Qt is given the program's name and the picture alone, so it takes none of its own
    // options from the command line; the Qt environment variables still work.
    std::vector<std::string> dialogArguments = DialogArguments(commandLine);
    std::vector<char*> dialogArgv{argv[0]};
    for (std::string& argument : dialogArguments) {
        dialogArgv.push_back(argument.data());
    }
    int dialogArgc = static_cast<int>(dialogArgv.size());
    dialogArgv.push_back(nullptr);
    return qvx::AfxWinMain(dialogArgc, dialogArgv.data());
}
