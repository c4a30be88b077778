/*
 * Checks that CropToWholeCells rounds both sides of a picture down to multiples of 4 by dropping
 * columns at the right and rows at the bottom, and leaves depth, palette, bit fields and the kept
 * pixels alone. Each case fills a picture with a byte pattern, keeps a copy, crops, and compares
 * the two pixel by pixel. A picture with no whole cell, or with no pixels at all, must give false
 * and stay as it was.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "image/CropToWholeCells.h"
#include "image/IndexedImage.h"

namespace qvx {
namespace {

TEST(CropToWholeCells, DropsTheLastColumnsAndRows) {
    struct Case {
        int width, height, depth;
        bool cropped;
        int expectedWidth, expectedHeight;
    };
    // 13x11 becomes 12x8. A side under 4 gives false and no change, while 8x8 gives true with
    // nothing to cut.
    const Case cases[] = {
        {13, 11, 24, true, 12, 8}, {15, 7, 1, true, 12, 4}, {9, 9, 4, true, 8, 8},
        {7, 6, 8, true, 4, 4},     {10, 5, 16, true, 8, 4}, {6, 9, 32, true, 4, 8},
        {8, 8, 24, true, 8, 8},    {3, 9, 24, false, 3, 9}, {9, 2, 8, false, 9, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + "x" + std::to_string(c.depth));
        IndexedImage image;
        ASSERT_TRUE(image.Create(c.width, c.height, c.depth));
        ColorTable palette{};
        for (std::size_t k = 0; k < palette.size(); ++k) {
            palette[k] = RgbQuad{static_cast<std::uint8_t>(k * 7 % 256), static_cast<std::uint8_t>(255 - k),
                                 static_cast<std::uint8_t>(k), 0};
        }
        image.SetColorTable(0, 256, palette.data());
        image.SetBitFields(BitFields{0xF800, 0x07E0, 0x001F});
        for (std::size_t k = 0; k < image.BitsSize(); ++k) {
            image.Bits()[k] = static_cast<std::uint8_t>(k * 37 + 11);
        }
        const IndexedImage before = image;
        EXPECT_EQ(CropToWholeCells(image), c.cropped);
        // The size must be right first, or the loop below could read outside the copy.
        ASSERT_EQ(image.GetWidth(), c.expectedWidth);
        ASSERT_EQ(image.GetHeight(), c.expectedHeight);
        EXPECT_EQ(image.GetBPP(), c.depth);
        EXPECT_EQ(image.GetBitFields(), before.GetBitFields());
        EXPECT_EQ(image.ColorTableRef(), before.ColorTableRef());
        for (int y = 0; y < image.GetHeight(); ++y) {
            for (int x = 0; x < image.GetWidth(); ++x) {
                ASSERT_EQ(image.GetPixel(x, y), before.GetPixel(x, y)) << x << ", " << y;
            }
        }
    }
    IndexedImage empty;
    EXPECT_FALSE(CropToWholeCells(empty));
    EXPECT_TRUE(empty.IsNull());
}

}  // namespace
}  // namespace qvx
