// Pictures the dialog tests open. They compare pictures with tests/support/SamePicture.h.
#pragma once

#include <cstdint>

#include <gtest/gtest.h>

#include "image/IndexedImage.h"

namespace qvx::test {

// An 8-bit picture whose cells mix several colours of a palette with distinct entries, so an
// encode changes many of its pixels but not all; seed makes pictures of the same size differ.
inline IndexedImage MakePicture(int width, int height, unsigned seed) {
    IndexedImage image;
    EXPECT_TRUE(image.Create(width, height, 8));
    ColorTable palette{};
    for (unsigned i = 0; i < palette.size(); ++i) {
        palette[i] = RgbQuad{static_cast<std::uint8_t>(i * 7 + seed), static_cast<std::uint8_t>(255 - i),
                             static_cast<std::uint8_t>(i * 3 + 40 * seed), 0};
    }
    image.SetColorTable(0, 256, palette.data());
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            *image.GetPixelAddress(x, y) = static_cast<std::uint8_t>(x * 37 + y * 11 + x * y * 5 + seed * 29);
        }
    }
    return image;
}

// A 24-bit picture whose cells hold many colours, so that an encoder fitting a palette has to
// choose; seed makes pictures of the same size differ.
inline IndexedImage MakeDirectColourPicture(int width, int height, unsigned seed) {
    IndexedImage image;
    EXPECT_TRUE(image.Create(width, height, 24));
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = image.GetPixelAddress(0, y);
        for (int x = 0; x < width; ++x) {
            row[3 * x + 0] = static_cast<std::uint8_t>(x * 9 + y * y + seed);
            row[3 * x + 1] = static_cast<std::uint8_t>(y * 13 + x * y * 3);
            row[3 * x + 2] = static_cast<std::uint8_t>((x ^ y) * 21 + seed * 5);
        }
    }
    return image;
}

}  // namespace qvx::test
