// What a caller may ask of the fitted palette beyond the fit itself: what becomes of transparent
// pixels, how many entries there are, and entries given rather than fitted. Plain values only,
// so that any front end (the command line, the dialog, a C interface) can fill them in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "image/IndexedImage.h"

namespace qvx {

enum class TransparencyMode {
    // Pixels with alpha below 128 are painted with one reserved entry, the key, and no other
    // pixel is. Used only when some picture has such pixels.
    Key,
    // Every pixel is composited over flattenColour first, then encoded as an opaque one.
    Flatten,
    // Alpha is left out: every pixel counts with its colour as stored.
    Ignore,
};

// The alpha below which a pixel counts as transparent under TransparencyMode::Key.
inline constexpr int kKeyAlphaThreshold = 128;

struct PaletteRules {
    TransparencyMode transparency = TransparencyMode::Key;
    // The key's entry and colour (blue, green, red as in a colour table; reserved ignored).
    int keyIndex = 0;
    RgbQuad keyColour{255, 0, 255, 0};
    // Under Flatten, the colour behind the picture.
    RgbQuad flattenColour{255, 255, 255, 0};

    // Entries 0 to colours - 1 may be used (2 to 256); the rest are black and unused. The key,
    // when there is one, is among them.
    int colours = 256;

    // A palette the caller gives: its first givenCount entries (0 for none). Without
    // keepEntries every given entry is used as it is and nothing is fitted; entries from
    // givenCount on are unused. With keepEntries N, entries 0 to N - 1 stay as given and the
    // others below `colours` are fitted.
    int givenCount = 0;
    ColorTable given{};
    std::optional<int> keepEntries;

    // True when nothing here asks for anything the plain fit does not do, for a picture
    // without transparent pixels.
    bool IsPlain() const { return colours == 256 && givenCount == 0; }
};

// What is said of a picture whose soft edges a key cut: "NAME has 12 pixels partly transparent
// (soft edges): the key takes those with alpha below 128 and the others are opaque".
std::string SoftEdgeWarning(const std::string& name, std::uint64_t softPixels);

// Why the rules cannot be followed ("the key index 20 is not below --colours 16"), or nothing.
// The names of the command-line options are used, as they name the same things.
std::optional<std::string> CheckPaletteRules(const PaletteRules& rules);

}  // namespace qvx
