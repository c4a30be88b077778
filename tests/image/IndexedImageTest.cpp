/*
 * Checks that pictures are created blank, that pixels are read correctly at each tested depth, and
 * that sizes which are too large are refused. The pixel tests write raw bytes through
 * GetPixelAddress and read them back with GetPixel or GetPixelIndex, so the expected numbers fix
 * the memory layout as well as the colours. Palettised pictures need their colour table set before
 * GetPixel is asked, because it answers with the entry's colour and not the index.
 */
#include <gtest/gtest.h>

#include "image/IndexedImage.h"

namespace qvx {
namespace {

TEST(IndexedImage, CreateGivesBlankPictureAndDestroyEmptiesIt) {
    struct Case {
        int width, height, bpp;
        bool ok;
        // Rows are padded to a multiple of 4 bytes: 33 pixels of 1 bit need 5 bytes and take 8,
        // and 3 pixels of 24 bits need 9 and take 12.
        std::size_t pitch;
    };
    const Case cases[] = {
        {4, 4, 8, true, 4},          {5, 3, 8, true, 8},  {1, 1, 1, true, 4},   {33, 2, 1, true, 8},
        {3, 3, 4, true, 4},          {9, 1, 4, true, 8},  {3, 2, 24, true, 12}, {2, 2, 32, true, 8},
        {0, 4, 8, false, 0},         {4, 0, 8, false, 0}, {-4, 4, 8, false, 0}, {4, 4, 7, false, 0},
        {16384, 16385, 8, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << "x" << c.bpp);
        IndexedImage image;
        ASSERT_EQ(image.Create(c.width, c.height, c.bpp), c.ok);
        EXPECT_EQ(image.IsNull(), !c.ok);
        EXPECT_EQ(image.GetWidth(), c.ok ? c.width : 0);
        EXPECT_EQ(image.GetHeight(), c.ok ? c.height : 0);
        EXPECT_EQ(image.GetBPP(), c.ok ? c.bpp : 0);
        EXPECT_EQ(image.GetPitch(), c.pitch);
        ColorTable table;
        // Filled with non-zero values first, so the zeros expected below must come from
        // GetColorTable, even when Create refused the size.
        table.fill(RgbQuad{1, 2, 3, 4});
        image.GetColorTable(0, 256, table.data());
        EXPECT_EQ(table, ColorTable{});
        if (c.ok) {
            for (int y = 0; y < c.height; ++y) {
                for (int x = 0; x < c.width; ++x) {
                    ASSERT_EQ(image.GetPixel(x, y), 0u);
                }
            }
        }
        image.Destroy();
        EXPECT_TRUE(image.IsNull());
        EXPECT_EQ(image.GetWidth(), 0);
        EXPECT_EQ(image.GetHeight(), 0);
        EXPECT_EQ(image.GetBPP(), 0);
    }
}

TEST(IndexedImage, PixelsHaveTopLeftOriginAndPackAsBgr) {
    IndexedImage image;
    ASSERT_TRUE(image.Create(3, 2, 8));
    ColorTable table{};
    table[5] = RgbQuad{0x30, 0x20, 0x10, 0};  // blue, green, red
    image.SetColorTable(0, 256, table.data());
    *image.GetPixelAddress(2, 1) = 5;
    EXPECT_EQ(image.GetPixel(2, 1), 0x00302010u);
    EXPECT_EQ(image.GetPixel(0, 0), 0u);
    // Width 3 gives a pitch of 4, so pixel (2, 1) is byte 4 + 2 = 6.
    EXPECT_EQ(image.Bits()[image.GetPitch() + 2], 5);  // rows stored top-down

    IndexedImage rgb;
    ASSERT_TRUE(rgb.Create(2, 1, 24));
    std::uint8_t* p = rgb.GetPixelAddress(1, 0);
    p[0] = 0xCC;  // blue
    p[1] = 0xBB;  // green
    p[2] = 0xAA;  // red
    EXPECT_EQ(rgb.GetPixel(1, 0), 0x00CCBBAAu);
}

TEST(IndexedImage, SubBytePixelsAreMostSignificantFirst) {
    IndexedImage image;
    ASSERT_TRUE(image.Create(4, 1, 4));
    ColorTable table{};
    table[0xA] = RgbQuad{0, 0, 0xAA, 0};
    table[0x3] = RgbQuad{0, 0, 0x33, 0};
    image.SetColorTable(0, 256, table.data());
    *image.GetPixelAddress(0, 0) = 0xA3;
    EXPECT_EQ(image.GetPixel(0, 0), 0xAAu);
    EXPECT_EQ(image.GetPixel(1, 0), 0x33u);
    EXPECT_EQ(image.GetPixelIndex(0, 0), 0xAu);
    EXPECT_EQ(image.GetPixelIndex(1, 0), 0x3u);
    EXPECT_EQ(image.GetPixelAddress(2, 0), image.GetPixelAddress(0, 0) + 1);
}

TEST(IndexedImage, SixteenBitPixelsExpandThroughTheirMasks) {
    IndexedImage image;
    ASSERT_TRUE(image.Create(2, 1, 16));
    image.SetBitFields(BitFields{0xF800, 0x07E0, 0x001F});
    std::uint8_t* p = image.GetPixelAddress(0, 0);
    p[0] = 0xFF;  // 0xFFFF: white in 5-6-5
    p[1] = 0xFF;
    p[2] = 0x00;  // 0xF800: full red
    p[3] = 0xF8;
    // Full 5-bit and 6-bit fields must widen to 255, not to the 248 and 252 that a plain shift
    // would give.
    EXPECT_EQ(image.GetPixel(0, 0), 0x00FFFFFFu);
    EXPECT_EQ(image.GetPixel(1, 0), 0x000000FFu);
}

TEST(IndexedImage, RequiredBytesRefusesOverflowAndOversize) {
    EXPECT_EQ(RequiredBytes(1920, 1080, 8), std::optional<std::size_t>(1920u * 1080u));
    EXPECT_EQ(RequiredBytes(16384, 16384, 32), std::optional<std::size_t>(std::size_t{1} << 30));
    EXPECT_FALSE(RequiredBytes(16384, 16385, 8));
    // Twice INT64_MAX does not fit in a signed 64-bit product, so the refusal cannot rest on that
    // product.
    EXPECT_FALSE(RequiredBytes(INT64_MAX, 2, 8));
    EXPECT_FALSE(RequiredBytes(2, INT64_MAX, 8));
    // At 1 bit this takes 2^29 bytes, half of what was accepted above, so the limit is not on
    // bytes alone.
    EXPECT_FALSE(RequiredBytes(65536, 65536, 1));
    EXPECT_FALSE(RequiredBytes(1, 1, 3));
}

}  // namespace
}  // namespace qvx
