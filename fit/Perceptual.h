// The perceptual colour space the fitted encoder can fit in (FitOptions::perceptual): Oklab,
// whose straight-line distances follow how different colours look far better than distances
// between sRGB levels do, from dark shades to highlights and across hues.
//
// The fit's steps work on whole levels 0 to 255 per channel, so Oklab is kept as levels too:
// lightness L (0 to 1) times kLightnessScale, and each of a and b (about -0.32 to 0.28 over
// the sRGB gamut) times kChromaScale, plus 128. One scale for all three keeps distances those
// of Oklab; a level, 1/255, is a small part of a just-noticeable difference (about 0.02). The
// palette the fit finds in levels goes back to 8-bit sRGB at the end.
//
// Every conversion runs in double precision, the operations in a fixed order, the sRGB
// decoding from a table: the same colour gives the same result on every call.
#pragma once

#include <cstdint>

#include "fit/Colours.h"

namespace qvx::fit {

inline constexpr double kLightnessScale = 255.0;
inline constexpr double kChromaScale = 255.0;
inline constexpr double kChromaOffset = 128.0;

// Oklab (L, a, b) of an 8-bit sRGB colour, in the fields red, green and blue.
Rgb<double> OklabOf(const Rgb<std::int32_t>& srgb);

// The same as whole levels (see above), each rounded to the nearest and kept within 0 to 255.
Rgb<std::int32_t> OklabLevelsOf(const Rgb<std::int32_t>& srgb);

// The 8-bit sRGB colour of Oklab levels: a colour outside the sRGB gamut is first brought in
// by clamping each linear channel to 0 to 1; each channel is rounded to the nearest level.
Rgb<std::int32_t> SrgbOfOklabLevels(const Rgb<std::int32_t>& levels);

}  // namespace qvx::fit
