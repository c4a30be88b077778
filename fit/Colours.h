// The colours the fitted-palette encoder computes with, shared by its steps: the palette size,
// a palette held as floats, a colour given as channel sums with a weight, and the squared
// distance that every nearest-entry question in this folder measures.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace qvx::fit {

inline constexpr int kPaletteSize = 256;

// Palette entries as floats, one array per channel.
struct FloatPalette {
    std::array<float, kPaletteSize> red{};
    std::array<float, kPaletteSize> green{};
    std::array<float, kPaletteSize> blue{};
};

// A colour given as channel sums over `weight` pixels; its colour is sum / weight.
struct WeightedColour {
    std::int32_t red = 0;
    std::int32_t green = 0;
    std::int32_t blue = 0;
    std::int32_t weight = 0;
};

// A colour's squared distance to an entry, in single precision in this fixed order.
inline float SquaredDistance(const FloatPalette& palette, int entry, float red, float green, float blue) {
    const float dr = red - palette.red[static_cast<std::size_t>(entry)];
    const float dg = green - palette.green[static_cast<std::size_t>(entry)];
    const float db = blue - palette.blue[static_cast<std::size_t>(entry)];
    return dr * dr + dg * dg + db * db;
}

}  // namespace qvx::fit
