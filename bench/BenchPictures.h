// Pictures for the benchmark programs: a built-in photograph-like test picture and an RLE8
// BMP writer, so that the readers can be timed on compressed files too.
#pragma once

#include <cstdint>
#include <vector>

#include "image/IndexedImage.h"

namespace qvx::bench {

// A deterministic 8-bit picture with 256 colours that behaves like a photograph: smooth
// gradients, hard-edged shapes and fine noise, mapped to a palette drawn from its own colours
// with ordered dithering. Integer arithmetic only, so it is the same on every machine.
IndexedImage MakeBuiltInPicture(int width, int height);

// An 8-bit picture as a bottom-up BMP with RLE8 compression (runs of equal bytes, absolute
// runs for the rest, an end-of-line code per row and an end-of-bitmap code). Returns an empty
// buffer for a picture that is not 8 bits per pixel.
std::vector<std::uint8_t> EncodeBmpRle8(const IndexedImage& image);

}  // namespace qvx::bench
