#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "CodecTestSupport.h"
#include "LiteralEncoder.h"
#include "codec/Codec.h"
#include "codec/NearestIndexFinder.h"
#include "tests/support/SamePicture.h"

namespace qvx {
namespace {

using test::FilledPalette;
using test::IndexAt;
using test::MakeImage;
using test::PatternedStore;
using test::Rgb;
using test::SamePicture;
using test::SameStore;

// True when slot s = 4 * column + row is set in the two mask bytes, slot 0 being bit 7 of the
// first byte.
bool SlotIsHigh(std::uint8_t mask0, std::uint8_t mask1, int slot) {
    const std::uint8_t byte = slot < 8 ? mask0 : mask1;
    return ((byte >> (7 - slot % 8)) & 1) != 0;
}

struct PaletteEntry {
    int index;
    RgbQuad color;
};

// One 4 x 4 picture: a palette (filler everywhere, then the listed entries) and its pixel
// indices written row by row as they appear on screen.
struct SharpCase {
    const char* name;
    RgbQuad filler;
    std::vector<PaletteEntry> entries;
    std::array<std::array<std::uint8_t, 4>, 4> rows;
    std::uint8_t mask0;
    std::uint8_t mask1;
    std::uint8_t lowIndex;
    std::uint8_t highIndex;
};

IndexedImage BuildPicture(const SharpCase& c) {
    ColorTable palette = FilledPalette(c.filler);
    for (const PaletteEntry& entry : c.entries) {
        palette[entry.index] = entry.color;
    }
    IndexedImage image = MakeImage(4, 4, palette);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            *image.GetPixelAddress(x, y) = c.rows[y][x];
        }
    }
    return image;
}

const RgbQuad kWhite = Rgb(255, 255, 255);
const RgbQuad kBlack = Rgb(0, 0, 0);
const RgbQuad kPurple = Rgb(90, 30, 160);

TEST(EncodeCells, SharpCellsEncodeAsWorkedOutByHand) {
    const SharpCase cases[] = {
        // Luminance 1.65 rounds to 0x1.a66666p+0; the single-precision running sum ends at
        // 0x1.a66662p+4, so the mean 0x1.a66662p+0 lies below every pixel: all high, and the
        // empty low class takes the entry nearest black.
        {"blue 15 everywhere",
         kWhite,
         {{4, Rgb(0, 0, 15)}, {9, kBlack}},
         {{{4, 4, 4, 4}, {4, 4, 4, 4}, {4, 4, 4, 4}, {4, 4, 4, 4}}},
         0xFF,
         0xFF,
         9,
         4},
        {"all black",
         kWhite,
         {{6, kBlack}},
         {{{6, 6, 6, 6}, {6, 6, 6, 6}, {6, 6, 6, 6}, {6, 6, 6, 6}}},
         0x00,
         0x00,
         6,
         6},
        {"left half black, right half white",
         kPurple,
         {{2, kBlack}, {3, kWhite}},
         {{{2, 2, 3, 3}, {2, 2, 3, 3}, {2, 2, 3, 3}, {2, 2, 3, 3}}},
         0x00,
         0xFF,
         2,
         3},
        // The left half uses the second copy of a duplicated colour; it comes back as the first.
        {"same colour at 7 and 200",
         kPurple,
         {{7, Rgb(50, 100, 150)}, {200, Rgb(50, 100, 150)}, {201, kWhite}},
         {{{200, 200, 201, 201}, {200, 200, 201, 201}, {200, 200, 201, 201}, {200, 200, 201, 201}}},
         0x00,
         0xFF,
         7,
         201},
        // Entries 16 and up are zero as a 16-colour source leaves them. Grey 10 has luminance
        // exactly 10, so the mean equals it, every pixel is low and the empty high class
        // resolves to the first black entry, 16, not to the near-black entry 3.
        {"16 colours without black",
         kBlack,
         {{0, Rgb(255, 0, 0)},
          {1, Rgb(0, 255, 0)},
          {2, Rgb(0, 0, 255)},
          {3, Rgb(1, 1, 1)},
          {4, Rgb(128, 128, 0)},
          {5, Rgb(10, 10, 10)},
          {6, Rgb(0, 128, 128)},
          {7, Rgb(128, 0, 128)},
          {8, Rgb(200, 200, 200)},
          {9, Rgb(60, 60, 60)},
          {10, Rgb(255, 255, 0)},
          {11, Rgb(0, 255, 255)},
          {12, Rgb(255, 0, 255)},
          {13, Rgb(30, 40, 50)},
          {14, Rgb(99, 88, 77)},
          {15, Rgb(255, 255, 255)}},
         {{{5, 5, 5, 5}, {5, 5, 5, 5}, {5, 5, 5, 5}, {5, 5, 5, 5}}},
         0x00,
         0x00,
         5,
         16},
        // 0.3 * 33 and 0.11 * 90 both give 0x1.3cccccp+3 in single precision, the 16-fold sum
        // is exact and the mean equals it: all low, the empty high class goes to black.
        // Computing the luminance in float makes red 33 one step brighter and splits the cell.
        {"red 33 beside blue 90",
         kWhite,
         {{1, Rgb(33, 0, 0)}, {2, Rgb(0, 0, 90)}, {3, Rgb(16, 0, 45)}, {4, kBlack}},
         {{{1, 1, 2, 2}, {1, 1, 2, 2}, {1, 1, 2, 2}, {1, 1, 2, 2}}},
         0x00,
         0x00,
         3,
         4},
        // Green 90 and red 177 differ in double precision (53.099999999999994 against
        // 53.100000000000001) but round to the same float 0x1.a8ccccp+5; the running sum ends
        // at 0x1.a8ccc8p+9, so the mean lies below both: all high. Keeping the luminance in
        // double would classify the cell differently.
        {"green 90 beside red 177",
         kWhite,
         {{1, Rgb(0, 90, 0)}, {2, Rgb(177, 0, 0)}, {3, Rgb(88, 45, 0)}, {4, kBlack}},
         {{{1, 1, 2, 2}, {1, 1, 2, 2}, {1, 1, 2, 2}, {1, 1, 2, 2}}},
         0xFF,
         0xFF,
         4,
         3},
        // Black, red 3 and red 6 (luminance 0, 0x1.ccccccp-1 and twice that) average exactly
        // to red 3's luminance. Summed down the columns the float mean lands one step below,
        // 0x1.cccccap-1, so the red-3 pixels are high; summed along the rows it would land on
        // the value itself and they would be low.
        {"mean summed in slot order",
         kWhite,
         {{1, kBlack}, {2, Rgb(3, 0, 0)}, {3, Rgb(6, 0, 0)}, {4, Rgb(4, 0, 0)}},
         {{{2, 2, 2, 2}, {2, 3, 3, 1}, {1, 2, 3, 1}, {2, 3, 1, 2}}},
         0xDF,
         0xE9,
         1,
         4},
        // Luminances 0, 10, 10, 20 by column: the mean is exactly 10, the two middle columns
        // equal it and stay low. The low class averages 80 / 12 = 6.67 per component, which
        // truncates to grey 6 (rounding would pick grey 7).
        {"pixels on the mean stay low, means truncate",
         kWhite,
         {{1, kBlack}, {2, Rgb(10, 10, 10)}, {3, Rgb(20, 20, 20)}, {4, Rgb(6, 6, 6)}, {5, Rgb(7, 7, 7)}},
         {{{1, 2, 2, 3}, {1, 2, 2, 3}, {1, 2, 2, 3}, {1, 2, 2, 3}}},
         0x00,
         0x0F,
         4,
         3},
    };

    for (const SharpCase& c : cases) {
        SCOPED_TRACE(c.name);
        const IndexedImage source = BuildPicture(c);
        IndexedImage image = source;
        CellStore store;

        ASSERT_EQ(EncodeCells(image, store), EncodeOutcome::Done);

        EXPECT_EQ(store.m_masks[0], c.mask0);
        EXPECT_EQ(store.m_masks[1], c.mask1);
        EXPECT_EQ(store.m_colorPairs[0], c.lowIndex);
        EXPECT_EQ(store.m_colorPairs[1], c.highIndex);
        EXPECT_EQ(store.m_palette, source.ColorTableRef());
        EXPECT_EQ(image.ColorTableRef(), source.ColorTableRef());
        for (int x = 0; x < 4; ++x) {
            for (int y = 0; y < 4; ++y) {
                const std::uint8_t expected = SlotIsHigh(c.mask0, c.mask1, 4 * x + y) ? c.highIndex : c.lowIndex;
                EXPECT_EQ(IndexAt(image, x, y), expected) << "pixel (" << x << ", " << y << ")";
            }
        }
        // A 4 x 4 picture is cell 0 alone: nothing else in the store changes.
        EXPECT_TRUE(std::all_of(store.m_masks.begin() + 2, store.m_masks.end(), [](auto b) { return b == 0; }));
        EXPECT_TRUE(
            std::all_of(store.m_colorPairs.begin() + 2, store.m_colorPairs.end(), [](auto b) { return b == 0; }));

        // The reference encoder agrees on every case.
        IndexedImage literalImage = source;
        CellStore literalStore;
        ASSERT_EQ(literal::LiteralEncodeCells(literalImage, literalStore), EncodeOutcome::Done);
        EXPECT_TRUE(SameStore(store, literalStore));
        EXPECT_TRUE(SamePicture(image, literalImage));
    }
}

TEST(EncodeCells, RefusesInCheckOrderAndTouchesNothing) {
    struct Case {
        const char* name;
        int width, height, bitsPerPixel;  // bitsPerPixel 0: an empty image
        EncodeOutcome expected;
    };
    const Case cases[] = {
        {"8-bit 13x13", 13, 13, 8, EncodeOutcome::WidthNotMultipleOf4},
        {"24-bit 13x13", 13, 13, 24, EncodeOutcome::NotEightBit},
        {"8-bit 16x13", 16, 13, 8, EncodeOutcome::HeightNotMultipleOf4},
        {"4-bit 16x16", 16, 16, 4, EncodeOutcome::NotEightBit},
        {"32-bit 16x16", 16, 16, 32, EncodeOutcome::NotEightBit},
        {"empty image", 0, 0, 0, EncodeOutcome::NoPicture},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IndexedImage image;
        if (c.bitsPerPixel != 0) {
            ASSERT_TRUE(image.Create(c.width, c.height, c.bitsPerPixel));
            ColorTable palette;
            for (std::size_t k = 0; k < palette.size(); ++k) {
                palette[k] = Rgb(static_cast<int>(k), static_cast<int>(255 - k), static_cast<int>(k * 7 % 256));
            }
            image.SetColorTable(0, 256, palette.data());
            for (std::size_t k = 0; k < image.BitsSize(); ++k) {
                image.Bits()[k] = static_cast<std::uint8_t>(k * 13 + 1);
            }
        }
        const IndexedImage imageBefore = image;
        CellStore store = PatternedStore(kMaxCells, 0x21);
        const CellStore storeBefore = store;

        EXPECT_EQ(EncodeCells(image, store), c.expected);
        EXPECT_TRUE(SamePicture(image, imageBefore));
        EXPECT_EQ(image.BitsSize(), imageBefore.BitsSize());
        if (image.BitsSize() > 0) {
            EXPECT_EQ(0, std::memcmp(image.Bits(), imageBefore.Bits(), image.BitsSize()));  // padding too
        }
        EXPECT_TRUE(SameStore(store, storeBefore));

        EXPECT_EQ(literal::LiteralEncodeCells(image, store), c.expected);
    }
}

TEST(FindNearestPaletteIndex, PicksSmallestSquaredDistanceAndLowestIndexOnTies) {
    struct Case {
        const char* name;
        RgbQuad filler;
        std::vector<PaletteEntry> entries;
        int red, green, blue;
        std::uint8_t expected;
    };
    const Case cases[] = {
        {"exact match of a duplicated colour",
         kWhite,
         {{7, Rgb(50, 100, 150)}, {200, Rgb(50, 100, 150)}},
         50,
         100,
         150,
         7},
        {"two entries equally far", kWhite, {{30, Rgb(0, 0, 0)}, {12, Rgb(100, 0, 0)}}, 50, 0, 0, 12},
        {"all-zero palette", kBlack, {}, 255, 255, 255, 0},
        {"only the last entry is black", kWhite, {{255, kBlack}}, 0, 0, 0, 255},
        // Distances 1 + 1 + 1 = 3 against 2 * 2 = 4: the sum of squares decides, not the
        // largest component difference.
        {"sum of squares, not largest difference",
         kWhite,
         {{1, Rgb(102, 100, 100)}, {2, Rgb(101, 101, 101)}},
         100,
         100,
         100,
         2},
        {"reserved byte ignored", kWhite, {{3, RgbQuad{9, 9, 9, 200}}, {4, Rgb(9, 9, 9)}}, 9, 9, 9, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ColorTable palette = FilledPalette(c.filler);
        for (const PaletteEntry& entry : c.entries) {
            palette[entry.index] = entry.color;
        }
        EXPECT_EQ(FindNearestPaletteIndex(palette, c.red, c.green, c.blue), c.expected);
        EXPECT_EQ(literal::LiteralFindNearestPaletteIndex(palette, c.red, c.green, c.blue), c.expected);
    }
}

TEST(EncodeCells, SecondEncodeWorksOnTheRewrittenPixels) {
    // Black and blue 200 (luminance 0 and 22) average to (0, 0, 100), whose nearest entry is
    // (0, 60, 100) with luminance 46.4, brighter than the high class's red 133 (39.9). The
    // second encode therefore sees the rewritten left half as the bright one and swaps the
    // classes, while the pixels stay as they are.
    ColorTable palette{};
    palette[1] = Rgb(0, 0, 200);
    palette[2] = Rgb(0, 60, 100);
    palette[3] = Rgb(133, 0, 0);
    IndexedImage image = MakeImage(4, 4, palette);
    for (int y = 0; y < 4; ++y) {
        *image.GetPixelAddress(0, y) = 0;
        *image.GetPixelAddress(1, y) = 1;
        *image.GetPixelAddress(2, y) = 3;
        *image.GetPixelAddress(3, y) = 3;
    }
    CellStore store;

    ASSERT_EQ(EncodeCells(image, store), EncodeOutcome::Done);
    EXPECT_EQ(store.m_masks[0], 0x00);
    EXPECT_EQ(store.m_masks[1], 0xFF);
    EXPECT_EQ(store.m_colorPairs[0], 2);
    EXPECT_EQ(store.m_colorPairs[1], 3);
    const IndexedImage afterFirst = image;
    for (int y = 0; y < 4; ++y) {
        EXPECT_EQ(IndexAt(image, 0, y), 2);
        EXPECT_EQ(IndexAt(image, 1, y), 2);
        EXPECT_EQ(IndexAt(image, 2, y), 3);
        EXPECT_EQ(IndexAt(image, 3, y), 3);
    }

    ASSERT_EQ(EncodeCells(image, store), EncodeOutcome::Done);
    EXPECT_EQ(store.m_masks[0], 0xFF);
    EXPECT_EQ(store.m_masks[1], 0x00);
    EXPECT_EQ(store.m_colorPairs[0], 3);
    EXPECT_EQ(store.m_colorPairs[1], 2);
    EXPECT_TRUE(SamePicture(image, afterFirst));
}

// Left two columns black (index 1), right two white (index 2) in every cell.
IndexedImage HalfAndHalfCells(int width, int height) {
    ColorTable palette = FilledPalette(kPurple);
    palette[1] = kBlack;
    palette[2] = kWhite;
    IndexedImage image = MakeImage(width, height, palette);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            *image.GetPixelAddress(x, y) = x % 4 < 2 ? 1 : 2;
        }
    }
    return image;
}

TEST(EncodeCells, FullHdPictureFillsTheStoreExactly) {
    IndexedImage image = HalfAndHalfCells(1920, 1080);
    CellStore store = PatternedStore(kMaxCells, 0x33);

    ASSERT_EQ(EncodeCells(image, store), EncodeOutcome::Done);

    EXPECT_EQ(store.Capacity(), kMaxCells);
    for (std::size_t cell = 0; cell < kMaxCells; ++cell) {
        ASSERT_EQ(store.m_masks[2 * cell], 0x00) << "cell " << cell;
        ASSERT_EQ(store.m_masks[2 * cell + 1], 0xFF) << "cell " << cell;
        ASSERT_EQ(store.m_colorPairs[2 * cell], 1) << "cell " << cell;
        ASSERT_EQ(store.m_colorPairs[2 * cell + 1], 2) << "cell " << cell;
    }
}

TEST(EncodeCells, EntriesBeyondThePictureKeepTheirContents) {
    // 12 x 8 pixels: 3 x 2 cells, cell indices 0 to 5.
    const IndexedImage source = test::RandomPicture({12, 8, test::PaletteKind::Random, test::PixelKind::Noise, 71});
    IndexedImage image = source;
    CellStore store = PatternedStore(kMaxCells, 0x44);
    const CellStore before = store;

    ASSERT_EQ(EncodeCells(image, store), EncodeOutcome::Done);

    EXPECT_EQ(store.Capacity(), kMaxCells);
    for (std::size_t byte = 2 * 6; byte < store.m_masks.size(); ++byte) {
        ASSERT_EQ(store.m_masks[byte], before.m_masks[byte]) << "mask byte " << byte;
        ASSERT_EQ(store.m_colorPairs[byte], before.m_colorPairs[byte]) << "colour-pair byte " << byte;
    }
    // The cells in the picture are laid out row by row exactly as the reference lays them out.
    IndexedImage literalImage = source;
    CellStore literalStore = before;
    ASSERT_EQ(literal::LiteralEncodeCells(literalImage, literalStore), EncodeOutcome::Done);
    EXPECT_TRUE(SameStore(store, literalStore));
}

TEST(EncodeCells, PictureLargerThanTheStartingCapacityGrowsTheStore) {
    // 1924 x 1080 is 481 x 270 = 129,870 cells, 270 more than the store starts with.
    const IndexedImage source = HalfAndHalfCells(1924, 1080);
    const std::size_t cells = 481u * 270u;
    IndexedImage image = source;
    CellStore store = PatternedStore(kMaxCells, 0x55);

    ASSERT_EQ(EncodeCells(image, store), EncodeOutcome::Done);

    ASSERT_EQ(store.Capacity(), cells);
    for (std::size_t cell = 0; cell < cells; ++cell) {
        ASSERT_EQ(store.m_masks[2 * cell + 1], 0xFF) << "cell " << cell;
        ASSERT_EQ(store.m_colorPairs[2 * cell + 1], 2) << "cell " << cell;
    }

    // A smaller picture afterwards leaves the grown tail as the large one left it.
    const CellStore afterLarge = store;
    IndexedImage small = HalfAndHalfCells(8, 4);
    small.SetColorTable(0, 256, FilledPalette(kWhite).data());
    ASSERT_EQ(EncodeCells(small, store), EncodeOutcome::Done);
    EXPECT_EQ(store.Capacity(), cells);
    EXPECT_EQ(store.m_colorPairs[0], 0);  // white everywhere now: index 0 for both classes
    for (std::size_t byte = 2 * 2; byte < store.m_masks.size(); ++byte) {
        ASSERT_EQ(store.m_masks[byte], afterLarge.m_masks[byte]) << "mask byte " << byte;
        ASSERT_EQ(store.m_colorPairs[byte], afterLarge.m_colorPairs[byte]) << "colour-pair byte " << byte;
    }
}

}  // namespace
}  // namespace qvx
