#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "cli/Cli.h"

int main(int argc, char** argv) {
    // Pictures and data pass through standard input and output in large blocks; the C streams
    // are not used beside them.
    std::ios::sync_with_stdio(false);
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    return qvx::RunCli(args, std::cin, std::cout, std::cerr, ::isatty(STDERR_FILENO) == 1);
}
