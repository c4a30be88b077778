// Palettes to and from files, for encoding against a given palette and for handing the palette
// used to other tools.
//
// Read: a data file (.qvx: its first 1,024 bytes are the 256 entries), a GIMP palette (.gpl),
// a JASC palette (.pal), or a palettised picture in any format this program reads (PNG, GIF,
// BMP, ...), told apart by the ending and, for pictures, by their content.
// Written: .gpl, .pal, or .png: a palettised swatch picture of 16 x 16 squares, entry n at
// column n % 16 and row n / 16 (squares past the palette show entry 0), whose colour table is
// the palette, so that it reads back as the same palette.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "image/IndexedImage.h"

namespace qvx {

struct FilePalette {
    // Entries 0 to count - 1 (1 to 256) are the file's; the rest are black.
    int count = 0;
    ColorTable entries{};
};

// The longest palette file read as text; GIMP and JASC palettes of 256 entries need about 4 KB.
inline constexpr std::size_t kMaxPaletteTextBytes = 1 << 20;
// The side of one square of a swatch picture, in pixels.
inline constexpr int kSwatchSquare = 8;

// Parses the text of a GIMP or JASC palette. Returns why it is refused ("line 7: ..."), or
// nothing on success.
std::optional<std::string> ParseGimpPalette(std::string_view text, FilePalette& palette);
std::optional<std::string> ParseJascPalette(std::string_view text, FilePalette& palette);

// "#RRGGBB" or "RRGGBB" (either case) as a colour-table entry, or nothing when the text is no
// such colour; and an entry written "#RRGGBB".
std::optional<RgbQuad> ParseHexColour(const std::string& text);
std::string HexColourText(const RgbQuad& colour);

// The text of a GIMP palette (named `name`) or a JASC palette of the first count entries.
std::string GimpPaletteText(const ColorTable& entries, int count, const std::string& name);
std::string JascPaletteText(const ColorTable& entries, int count);

// The swatch picture of the first count entries (8-bit, the other entries black).
IndexedImage SwatchPicture(const ColorTable& entries, int count);

// Reads a palette file (see above). Returns why it cannot be used, naming the file as given,
// or nothing on success.
std::optional<std::string> ReadPaletteFile(const std::string& path, FilePalette& palette);

// Whether a name ends in a form SavePaletteFile writes.
bool IsPaletteOutputName(const std::string& path);

// Writes the first count entries as the name's ending asks (.gpl, .pal or .png); keyIndex, when
// not negative, is transparent in a .png. The file is replaced only when written in full.
// Returns why it could not be written, or nothing.
std::optional<std::string> SavePaletteFile(const std::string& path, const ColorTable& entries, int count,
                                           int keyIndex = -1);

}  // namespace qvx
