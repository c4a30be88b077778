// The fitted encoder's dithering choice: whether the final pass spreads each pixel's colour
// error to its neighbours (Dither.h), and how much of it.
#pragma once

namespace qvx {

struct DitherOptions {
    bool enabled = false;
    // The share of each pixel's error that is passed on, 0 to 1; values outside are clamped.
    // 0 passes nothing on, so the output is the one without dithering, byte for byte.
    double amount = 1.0;

    bool Active() const { return enabled && amount > 0.0; }
};

}  // namespace qvx
