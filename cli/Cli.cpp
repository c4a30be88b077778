/*
 * Routes one command line to what handles it. A batch command line goes to RunBatch before the
 * ordinary parser sees it; any other is parsed first, and help, version and usage errors end here
 * with their text and exit status. What remains is run through the function its command table row
 * points to.
 */
#include "cli/Cli.h"

#include "cli/Batch.h"
#include "cli/CliParser.h"
#include "cli/CommandRun.h"
#include "cli/CommandTable.h"
#include "cli/FileChecks.h"
#include "cli/Messages.h"

namespace qvx {

int RunCli(std::span<const std::string> args, std::istream& in, std::ostream& out, std::ostream& err) {
    return RunCli(args, in, out, err, false);
}

int RunCli(std::span<const std::string> args, std::istream& in, std::ostream& out, std::ostream& err,
           bool errIsTerminal) {
    if (IsBatchCommandLine(args)) {
        return RunBatch(args, in, out, err, errIsTerminal);
    }
    const ParsedCommandLine parsed = ParseCommandLine(args);
    switch (parsed.outcome) {
    case ParsedCommandLine::Outcome::Help:
        out << parsed.text;
        return kExitOk;
    case ParsedCommandLine::Outcome::Version:
        out << parsed.text << '\n';
        return kExitOk;
    case ParsedCommandLine::Outcome::UsageError:
        err << UsageErrorText(parsed.text, parsed.command);
        return kExitUsage;
    case ParsedCommandLine::Outcome::Run:
        break;
    }
    const Options& options = parsed.options;
    CommandRun run(options, in, out, err);
    // Runs before the command's own function, so a problem found here ends the run before that
    // function touches a file.
    if (auto shared = FindSharedFile(options.Inputs(), options.Outputs())) {
        return run.Fail(*shared);
    }
    return options.command->run(options, run);
}

}  // namespace qvx
