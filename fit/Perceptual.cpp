/*
 * Converts 8-bit sRGB colours to Oklab, as doubles or as whole levels, and turns such levels back
 * into sRGB. Going in, a table undoes the sRGB encoding, then a matrix, cube roots and a second
 * matrix follow; coming back, the inverse steps run in reverse order. Both directions end in the
 * same rounding, so a round trip can land on a slightly different colour.
 */
#include "fit/Perceptual.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

namespace qvx::fit {
namespace {

// The sRGB transfer function and its inverse.
double LinearOf(double encoded) {
    return encoded <= 0.04045 ? encoded / 12.92 : std::pow((encoded + 0.055) / 1.055, 2.4);
}

double EncodedOf(double linear) {
    return linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1.0 / 2.4) - 0.055;
}

const std::array<double, 256>& LinearLevels() {
    // Built once, on the first call; later conversions look levels up instead of calling std::pow
    // for each channel.
    static const std::array<double, 256> table = [] {
        std::array<double, 256> levels{};
        for (std::size_t v = 0; v < levels.size(); ++v) {
            levels[v] = LinearOf(static_cast<double>(v) / 255.0);
        }
        return levels;
    }();
    return table;
}

// Halves round up, so 127.5 gives 128. Clamping comes before the cast, so -3.2 gives 0 and 300
// gives 255.
std::int32_t ClampedLevel(double value) {
    return static_cast<std::int32_t>(std::clamp(std::floor(value + 0.5), 0.0, 255.0));
}

}  // namespace

// The matrices are Oklab's published ones: linear sRGB to cone responses, then their cube
// roots to L, a and b, and back.
Rgb<double> OklabOf(const Rgb<std::int32_t>& srgb) {
    const std::array<double, 256>& linear = LinearLevels();
    // The channels index the table unchecked, so each must be within 0 to 255.
    const double r = linear[static_cast<std::size_t>(srgb.red)];
    const double g = linear[static_cast<std::size_t>(srgb.green)];
    const double b = linear[static_cast<std::size_t>(srgb.blue)];
    const double l = std::cbrt(0.4122214708 * r + 0.5363325363 * g + 0.0514459929 * b);
    const double m = std::cbrt(0.2119034982 * r + 0.6806995451 * g + 0.1073969566 * b);
    const double s = std::cbrt(0.0883024619 * r + 0.2817188376 * g + 0.6299787005 * b);
    return {0.2104542553 * l + 0.7936177850 * m - 0.0040720468 * s,
            1.9779984951 * l - 2.4285922050 * m + 0.4505937099 * s,
            0.0259040371 * l + 0.7827717662 * m - 0.8086757660 * s};
}

Rgb<std::int32_t> OklabLevelsOf(const Rgb<std::int32_t>& srgb) {
    const Rgb<double> lab = OklabOf(srgb);
    // Only a and b can be negative, hence their offset: a = 0.1 gives 25.5 + 128 = 153.5, level
    // 154.
    return {ClampedLevel(lab.red * kLightnessScale), ClampedLevel(lab.green * kChromaScale + kChromaOffset),
            ClampedLevel(lab.blue * kChromaScale + kChromaOffset)};
}

Rgb<std::int32_t> SrgbOfOklabLevels(const Rgb<std::int32_t>& levels) {
    const double lightness = static_cast<double>(levels.red) / kLightnessScale;
    const double a = (static_cast<double>(levels.green) - kChromaOffset) / kChromaScale;
    const double b = (static_cast<double>(levels.blue) - kChromaOffset) / kChromaScale;
    const double lRoot = lightness + 0.3963377774 * a + 0.2158037573 * b;
    const double mRoot = lightness - 0.1055613458 * a - 0.0638541728 * b;
    const double sRoot = lightness - 0.0894841775 * a - 1.2914855480 * b;
    // Cubing undoes the cube root and keeps the sign of a negative root.
    const double l = lRoot * lRoot * lRoot;
    const double m = mRoot * mRoot * mRoot;
    const double s = sRoot * sRoot * sRoot;
    const auto level = [](double linear) { return ClampedLevel(255.0 * EncodedOf(std::clamp(linear, 0.0, 1.0))); };
    return {level(4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s),
            level(-1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s),
            level(-0.0041960863 * l - 0.7034186147 * m + 1.7076147010 * s)};
}

}  // namespace qvx::fit
