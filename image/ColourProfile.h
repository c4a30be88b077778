// Colours as the file means them: a true-colour picture with an embedded colour profile is
// converted to sRGB with Little CMS 2 (perceptual intent), as browsers show it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "image/IndexedImage.h"

namespace qvx {

// What applying a profile did, in the user's words.
struct ProfileOutcome {
    // What was done to the pixels ("converted from Display P3 to sRGB"), or empty.
    std::string change;
    // Why the colours are as stored although the file describes them otherwise, or empty.
    std::string warning;
};

// Converts a 24 or 32-bit picture from the ICC profile to sRGB, keeping alpha. A profile that
// maps grey and the primaries to within 1 of themselves counts as sRGB and is left alone, as
// is a picture of 8 bits or fewer (its colour table stays as the file stores it; the outcome
// names the profile in a warning unless it counts as sRGB). A profile that cannot be read, or
// of colours other than RGB or grey, leaves the pixels alone with a warning.
ProfileOutcome ApplyColourProfile(IndexedImage& image, std::span<const std::uint8_t> profile);

// The same for colours described by code points: an sRGB-like description is left alone,
// known primaries and transfers are converted, and the rest (HDR transfers among them) keep
// the pixels as stored with a warning.
ProfileOutcome ApplyColourCodes(IndexedImage& image, const ColourCodes& codes);

// An ICC profile (version 4) for RGB of these primaries, D65 white, and a gamma of 2.2, named
// by the description; for tests and fuzz seeds that need a profile other than sRGB. Empty
// when the primaries are not usable.
std::vector<std::uint8_t> MakeRgbProfile(const char* description, double redX, double redY, double greenX,
                                         double greenY, double blueX, double blueY);

}  // namespace qvx
