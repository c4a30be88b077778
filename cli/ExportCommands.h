// Exporting Color Cell data for a target: a C header (.h) or a small container (.bin) with the
// palette in one of several forms, and reading such an export back to check it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/CommandRun.h"
#include "cli/Options.h"
#include "image/IndexedImage.h"

namespace qvx {

struct PaletteForm {
    const char* name;
    // The form's number in the container and in qvx_decode.h.
    unsigned code;
    unsigned entryBytes;
};

// The forms in the order the help lists them; rgb888 first, the default.
const std::vector<PaletteForm>& PaletteForms();
const PaletteForm* FindPaletteForm(const std::string& name);

// One palette entry in a form, alpha given.
std::vector<std::uint8_t> EncodePaletteEntry(const RgbQuad& colour, const PaletteForm& form, std::uint8_t alpha);

// The colour a target shows for the entry once stored in the form (5- and 6-bit channels
// rounded and widened again).
RgbQuad ColourThroughForm(const RgbQuad& colour, const PaletteForm& form);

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
