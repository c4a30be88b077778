// The commands that run the codec: encode a picture into a data file, decode one into a picture.
#pragma once

#include <optional>
#include <string>

#include "cli/CommandRun.h"
#include "cli/Options.h"

namespace qvx {

int RunEncode(const Options& options, CommandRun& run);

// decode takes the picture's size from exactly one of --size and --like.
std::optional<std::string> DecodeUsageProblem(const Options& options);
int RunDecode(const Options& options, CommandRun& run);

}  // namespace qvx
