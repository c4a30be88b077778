// The commands that work on pictures alone: describe one, convert one, compare two.
#pragma once

#include "cli/CommandRun.h"
#include "cli/Options.h"

namespace qvx {

int RunInfo(const Options& options, CommandRun& run);
int RunConvert(const Options& options, CommandRun& run);
int RunCompare(const Options& options, CommandRun& run);

}  // namespace qvx
