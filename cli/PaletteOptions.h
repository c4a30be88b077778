// The fitted encoder's palette options on the command line: --transparency, --key-index,
// --key-colour, --colours, --palette, --keep-entries and --palette-out, turned into the
// encoder's PaletteRules, and what is said and written about the key and the palette after an
// encode.
#pragma once

#include <optional>
#include <string>

#include "cli/CommandRun.h"
#include "cli/Options.h"
#include "fit/FittedPalette.h"
#include "fit/PaletteRules.h"

namespace qvx {

// Checks of the option values, for the command table and the batch parser.
std::string CheckTransparency(const std::string& text);
std::string CheckKeyColour(const std::string& text);
std::string CheckFitColourCount(const std::string& text);
std::string CheckKeepEntries(const std::string& text);

// Whether any of the options is given.
bool AsksForPaletteOptions(const Options& options);

// Usage errors of encode: the options need --fit-palette, the key's index must be below
// --colours, --keep-entries needs --palette, --palette-out needs a known ending.
std::optional<std::string> PaletteUsageProblem(const Options& options);

// The rules the options ask for, the --palette file read. False after saying why it cannot be
// read or the rules cannot be followed.
bool PaletteRulesOf(const Options& options, CommandRun& run, PaletteRules& rules);

// What the fitted encoder did with the picture's transparency, for the user: a report line on
// the key, a warning on soft edges (under key) or on transparency left out (under ignore).
void TellTransparency(const Options& options, CommandRun& run, const std::string& name, const FitOutcome& fit,
                      std::uint64_t nonOpaquePixels);

// Writes --palette-out, when given, from the store's palette: the entries below --colours, the
// key transparent in a swatch. False after saying why it failed.
bool WritePaletteOut(const Options& options, CommandRun& run, const ColorTable& palette, int keyIndex);

}  // namespace qvx
