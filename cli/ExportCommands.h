// Exporting Color Cell data for a target: a C header (.h) or a small container (.bin) with the
// palette in one of several forms, and reading such an export back to check it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/CommandRun.h"
#include "cli/Options.h"
#include "export/DataExport.h"
#include "image/IndexedImage.h"

namespace qvx {

// The palette forms and the export itself are in export/DataExport.h.

std::optional<std::string> ExportUsageProblem(const Options& options);
int RunExport(const Options& options, CommandRun& run);

std::optional<std::string> VerifyUsageProblem(const Options& options);
int RunVerify(const Options& options, CommandRun& run);

// Checks of the option values, for the command table.
std::string CheckPaletteForm(const std::string& text);
std::string CheckIdentifier(const std::string& text);
std::string CheckColourCount(const std::string& text);
std::string CheckPaletteIndex(const std::string& text);

}  // namespace qvx
