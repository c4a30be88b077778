// The export files of Color Cell data for a target: a C header (.h) or a small documented
// container (.bin), with the palette in one of several forms. Both qvx-cli export and libqvx
// write them from here; decoder/qvx_decode.h reads them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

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

enum class ExportKind { Header, Container };

// The kind an export file's name asks for: .h or .bin, in any case; nothing for another ending.
std::optional<ExportKind> ExportKindOf(const std::string& path);

// A C identifier from an export file's name: letters, digits and underscores, not starting
// with a digit.
std::string ExportIdentifierFor(const std::string& path);

// The bytes of an export file of the .qvx bytes qvx of a width x height picture: its first
// count palette entries in the form (the entry keyIndex, if any, transparent) and every cell.
// A header names its arrays and macros after name and says it was made by producer.
std::string ExportFileBytes(ExportKind kind, const std::string& name, int width, int height,
                            std::span<const std::uint8_t> qvx, const PaletteForm& form, unsigned count,
                            std::optional<int> keyIndex, const std::string& producer);

}  // namespace qvx
