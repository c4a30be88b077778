// Pictures the dialog tests open, and the check that two pictures hold the same bytes.
#pragma once

#include <cstdint>
#include <cstring>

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

// Same size, depth, colour table and 8-bit pixel rows.
inline void ExpectSamePicture(const IndexedImage& actual, const IndexedImage& expected) {
    ASSERT_EQ(actual.GetWidth(), expected.GetWidth());
    ASSERT_EQ(actual.GetHeight(), expected.GetHeight());
    ASSERT_EQ(actual.GetBPP(), expected.GetBPP());
    EXPECT_EQ(actual.ColorTableRef(), expected.ColorTableRef());
    EXPECT_EQ(actual.BitsSize(), expected.BitsSize());
    for (int y = 0; y < actual.GetHeight(); ++y) {
        ASSERT_EQ(std::memcmp(actual.GetPixelAddress(0, y), expected.GetPixelAddress(0, y),
                              static_cast<std::size_t>(actual.GetWidth())),
                  0)
            << "row " << y;
    }
}

}  // namespace qvx::test
