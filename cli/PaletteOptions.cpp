/*
 * Takes the palette options of a fit from text to effect. The Check functions judge one value
 * each, PaletteUsageProblem judges how the options combine, and PaletteRulesOf turns them into
 * PaletteRules, reading the palette file on the way. After the fit, TellTransparency reports what
 * became of transparent pixels and WritePaletteOut saves the palette. The options stay text
 * throughout and are parsed again where needed; the later steps dereference the results without a
 * test, so the values must have passed their checks first.
 */
#include "cli/PaletteOptions.h"

#include <charconv>

#include "cli/Streams.h"
#include "fit/PaletteFiles.h"
#include "image/PictureCompare.h"

namespace qvx {
namespace {

// Accepts plain decimal text within low and high, both included. Trailing characters, as in "16x",
// leave end short of the text's end and are refused, as are an empty text and a number too large
// for int.
std::optional<int> WholeNumber(const std::string& text, int low, int high) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) {
        return std::nullopt;
    }
    return value;
}

constexpr const char* kFlatten = "flatten";

}  // namespace

std::string CheckTransparency(const std::string& text) {
    if (text == "key" || text == "ignore" || text == kFlatten) {
        return {};
    }
    // "flatten=" is 8 characters long, so the colour starts at position 8; PaletteRulesOf cuts the
    // text at the same place.
    if (text.starts_with("flatten=") && ParseHexColour(text.substr(8))) {
        return {};
    }
    return "needs key, flatten, flatten=#RRGGBB or ignore, not " + text;
}

std::string CheckKeyColour(const std::string& text) {
    return ParseHexColour(text) ? std::string() : "needs a colour written #RRGGBB, not " + text;
}

std::string CheckFitColourCount(const std::string& text) {
    // A count of 1 passes here and is turned down later by PaletteUsageProblem, which asks for at
    // least 2.
    return WholeNumber(text, 1, 256) ? std::string() : "needs a number of palette entries from 1 to 256, not " + text;
}

std::string CheckKeepEntries(const std::string& text) {
    return WholeNumber(text, 0, 256) ? std::string() : "needs a number of entries from 0 to 256, not " + text;
}

// Looks at whether an option was given, not at its value, so even one that repeats a default
// counts. The two palette files are operands and are therefore looked up by name.
bool AsksForPaletteOptions(const Options& options) {
    return options.transparency || options.keyIndex || options.keyColour || options.colours || options.keepEntries ||
           options.FileOf("--palette") || options.FileOf("--palette-out");
}

std::optional<std::string> PaletteUsageProblem(const Options& options) {
    if (!AsksForPaletteOptions(options)) {
        return std::nullopt;
    }
    if (!options.fitPalette) {
        return "--transparency, --key-index, --key-colour, --colours, --palette, --keep-entries and --palette-out "
               "are for --fit-palette";
    }
    if (options.colours && *WholeNumber(*options.colours, 1, 256) < 2) {
        return "--colours needs at least 2 entries for the fitted encoder";
    }
    // Leaving --transparency out counts as key, so the key options may stand alone.
    const bool keyOff = options.transparency && *options.transparency != "key";
    if (keyOff && (options.keyIndex || options.keyColour)) {
        return "--key-index and --key-colour need --transparency key";
    }
    // Entries count from 0: with --colours 16 the last index is 15, and --key-index 16 is refused.
    // Without --colours there is nothing to compare, as an index up to 255 fits a table of 256.
    if (options.keyIndex && options.colours &&
        *WholeNumber(*options.keyIndex, 0, 255) >= *WholeNumber(*options.colours, 1, 256)) {
        return "--key-index " + *options.keyIndex + " is not among the " + *options.colours +
               " entries --colours allows";
    }
    if (options.keepEntries && !options.FileOf("--palette")) {
        return "--keep-entries needs --palette FILE";
    }
    if (const auto palette = options.FileOf("--palette"); palette && *palette == kStandardStream) {
        return "--palette cannot be standard input (-)";
    }
    if (const auto out = options.FileOf("--palette-out");
        out && (*out == kStandardStream || !IsPaletteOutputName(*out))) {
        return "--palette-out needs a name ending in .gpl, .pal or .png";
    }
    return std::nullopt;
}

bool PaletteRulesOf(const Options& options, CommandRun& run, PaletteRules& rules) {
    // Starting from fresh defaults means an option left out keeps the default of PaletteRules.
    // When false is returned, the failure has already been reported through run and rules may be
    // half filled.
    rules = PaletteRules{};
    if (options.transparency) {
        const std::string& mode = *options.transparency;
        if (mode == "ignore") {
            rules.transparency = TransparencyMode::Ignore;
        } else if (mode.starts_with(kFlatten)) {
            rules.transparency = TransparencyMode::Flatten;
            // Plain "flatten" has 7 characters and keeps the default colour; "flatten=#336699" has
            // 15, and its colour is read from "#336699".
            if (mode.size() > 8) {
                rules.flattenColour = *ParseHexColour(mode.substr(8));
            }
        }
    }
    if (options.keyIndex) {
        rules.keyIndex = *WholeNumber(*options.keyIndex, 0, 255);
    }
    if (options.keyColour) {
        rules.keyColour = *ParseHexColour(*options.keyColour);
    }
    if (options.colours) {
        rules.colours = *WholeNumber(*options.colours, 1, 256);
    }
    if (const auto path = options.FileOf("--palette")) {
        FilePalette palette;
        if (auto problem = ReadPaletteFile(*path, palette)) {
            run.Fail(*problem);
            return false;
        }
        rules.givenCount = palette.count;
        rules.given = palette.entries;
        run.Report("Read a palette of " + std::to_string(palette.count) + " entries from " + *path);
    }
    if (options.keepEntries) {
        rules.keepEntries = *WholeNumber(*options.keepEntries, 0, 256);
    }
    // Comes last because the rules are judged together, including the entry count known only once
    // the palette file is read.
    if (auto problem = CheckPaletteRules(rules)) {
        run.Fail(*problem);
        return false;
    }
    return true;
}

void TellTransparency(const Options& options, CommandRun& run, const std::string& name, const FitOutcome& fit,
                      std::uint64_t nonOpaquePixels) {
    // The mode decides which counts are used: ignore and flatten go by nonOpaquePixels and return
    // early, while key mode goes by the counts in fit.
    const bool ignore = options.transparency && *options.transparency == "ignore";
    const bool flatten = options.transparency && options.transparency->starts_with(kFlatten);
    if (ignore) {
        if (nonOpaquePixels > 0) {
            run.Warn(NonOpaqueWarning(name, nonOpaquePixels));
        }
        return;
    }
    if (flatten) {
        if (nonOpaquePixels > 0) {
            run.Report("Composited " + GroupThousands(nonOpaquePixels) + " pixels that are not opaque");
        }
        return;
    }
    // A negative keyIndex means there is no key to report. This report and the soft edge warning
    // below are independent, so one picture can get both.
    if (fit.keyIndex >= 0 && fit.keyedPixels > 0) {
        run.Report("Painted " + GroupThousands(fit.keyedPixels) + " transparent pixels with the key, entry " +
                   std::to_string(fit.keyIndex) + " (give --key-index " + std::to_string(fit.keyIndex) +
                   " to decode or export)");
    }
    if (fit.softPixels > 0) {
        run.Warn(SoftEdgeWarning(name, fit.softPixels) +
                 "; --transparency flatten composites them over a colour instead");
    }
}

bool WritePaletteOut(const Options& options, CommandRun& run, const ColorTable& palette, int keyIndex) {
    const auto path = options.FileOf("--palette-out");
    // No --palette-out is a success, so a caller can treat false as a failure that was already
    // reported.
    if (!path) {
        return true;
    }
    // The file gets as many entries as --colours allowed, or the full 256 without it.
    const int count = options.colours ? *WholeNumber(*options.colours, 1, 256) : 256;
    if (auto problem = SavePaletteFile(*path, palette, count, keyIndex)) {
        run.Fail(*problem);
        return false;
    }
    run.Report("Wrote the palette to " + *path);
    return true;
}

}  // namespace qvx
