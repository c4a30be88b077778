// Color Cell data written for a target: a C header (.h) or the small documented container
// (.bin), with the palette stored in one of several forms. The command-line tool and the
// dialog both export through here, from the bytes of a .qvx file and the picture's size.
//
// The container: a 20-byte little-endian header ("QVXB", version 1 in 2 bytes, the form's
// number, a zero byte, width and height in 4 bytes each, the entry count in 2 bytes, 2 zero
// bytes), the palette entries, then the cells as the data file holds them. The header declares
// IDENT_palette and IDENT_cells and the macros IDENT_WIDTH, IDENT_HEIGHT, IDENT_CELL_COUNT,
// IDENT_PALETTE_FORM and IDENT_PALETTE_COUNT; the arrays are defined where
// IDENT_IMPLEMENTATION is defined. qvx_decode.h reads both.
#pragma once

#include <cstdint>
#include <optional>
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

// A C identifier from an output's name: its letters, digits and underscores, other characters
// turned into underscores, prefixed with "qvx_" when it would start with a digit or be empty.
std::string ExportIdentifierFor(const std::string& path);

// Whether a path names a header (ending .h, any case) rather than a container.
bool IsHeaderExportPath(const std::string& path);

struct ExportRequest {
    const PaletteForm* form = nullptr;  // nullptr: rgb888
    std::string name;                   // the header's array prefix, a C identifier
    unsigned colours = 256;             // entries 0 to colours - 1 are stored
    std::optional<int> keyIndex;        // the entry given alpha 0
    bool header = false;                // a C header, else the container
};

struct ExportResult {
    std::string bytes;
    // Set when nothing was exported because this cell uses palette entry usedIndex, which is
    // not among the stored ones.
    std::optional<std::size_t> cellPastColours;
    unsigned usedIndex = 0;
};

// The export of a .qvx file's bytes (1,024 bytes of palette, then exactly the picture's cells)
// for a picture of width x height. version names the program in the header's comment.
ExportResult ExportData(const std::vector<std::uint8_t>& qvx, int width, int height, const ExportRequest& request,
                        const std::string& version);

}  // namespace qvx
