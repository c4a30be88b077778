/*
 * Checks that decoding paints each 4 x 4 cell of an 8-bit picture from its mask and pair of
 * indices, and gives the picture the store's palette. The tests fill a CellStore by hand or with a
 * pattern, call DecodeCells and compare the pixels with indices worked out here. Others hold the
 * limits: pixels beyond the last whole cell, pictures of other depths and a null picture stay as
 * they were, and a grid larger than the store makes the store grow.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include "CodecTestSupport.h"
#include "codec/Codec.h"
#include "tests/support/SamePicture.h"

namespace qvx {
namespace {

using test::IndexAt;
using test::MakeImage;
using test::PatternedStore;
using test::Rgb;
using test::SamePicture;

TEST(DecodeCells, MaskBitsSelectPixelsDownTheColumns) {
    struct Case {
        const char* name;
        std::uint8_t mask0, mask1;
        std::uint8_t lowIndex, highIndex;
        std::set<std::pair<int, int>> highPixels;  // (x, y) painted with the high index
    };
    std::set<std::pair<int, int>> everyPixel;
    for (int x = 0; x < 4; ++x) {
        for (int y = 0; y < 4; ++y) {
            everyPixel.insert({x, y});
        }
    }
    // Bits run down the left column first, then down the next. 0xF1 sets slots 0 to 3, the left
    // column, and slot 7, the foot of the second; 0x11 sets slots 11 and 15, the feet of the last
    // two. With the same index twice the mask makes no difference.
    const Case cases[] = {
        {"no bit set", 0x00, 0x00, 5, 9, {}},
        {"every bit set", 0xFF, 0xFF, 5, 9, everyPixel},
        {"top-left only", 0x80, 0x00, 5, 9, {{0, 0}}},
        {"bottom-right only", 0x00, 0x01, 5, 9, {{3, 3}}},
        {"top of the second column", 0x08, 0x00, 5, 9, {{1, 0}}},
        {"bottom-left only", 0x10, 0x00, 5, 9, {{0, 3}}},
        {"top of the third column", 0x00, 0x80, 5, 9, {{2, 0}}},
        {"left column and bottom row", 0xF1, 0x11, 5, 9, {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 3}, {2, 3}, {3, 3}}},
        {"same index twice", 0xA5, 0x3C, 7, 7, everyPixel},
    };
    ColorTable palette{};
    for (std::size_t k = 0; k < palette.size(); ++k) {
        // The first byte is k itself, so no two entries are alike and one out of place shows.
        palette[k] = RgbQuad{static_cast<std::uint8_t>(k), static_cast<std::uint8_t>(k / 2),
                             static_cast<std::uint8_t>(255 - k), static_cast<std::uint8_t>(k % 3)};
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new store is zero, and a 4 x 4 picture has a single cell, so the first two bytes of
        // each array are all that needs setting.
        CellStore store;
        store.m_palette = palette;
        store.m_masks[0] = c.mask0;
        store.m_masks[1] = c.mask1;
        store.m_colorPairs[0] = c.lowIndex;
        store.m_colorPairs[1] = c.highIndex;
        IndexedImage image = MakeImage(4, 4, ColorTable{}, 200);  // every pixel must be written

        DecodeCells(image, store);

        // The picture began with an all-zero colour table, so this one must have come from the
        // store.
        EXPECT_EQ(image.ColorTableRef(), palette);
        for (int x = 0; x < 4; ++x) {
            for (int y = 0; y < 4; ++y) {
                const bool high = c.highPixels.count({x, y}) != 0;
                EXPECT_EQ(IndexAt(image, x, y), high ? c.highIndex : c.lowIndex) << "pixel (" << x << ", " << y << ")";
            }
        }
    }
}

TEST(DecodeCells, CellsRunRowByRowFromTheTopLeft) {
    // 12 x 8 pixels: 3 cells per row, 2 rows. Cell n is painted with index 10 + n whatever
    // its mask.
    CellStore store;
    for (std::size_t cell = 0; cell < 6; ++cell) {
        store.m_colorPairs[2 * cell] = static_cast<std::uint8_t>(10 + cell);
        store.m_colorPairs[2 * cell + 1] = static_cast<std::uint8_t>(10 + cell);
        // The masks mix set and clear bits, but both indices of a cell are equal, so only the
        // cell's position decides the index painted.
        store.m_masks[2 * cell] = static_cast<std::uint8_t>(0x3C + cell);
        store.m_masks[2 * cell + 1] = static_cast<std::uint8_t>(0xC3 - cell);
    }
    // The indices expected run from 10 to 15, so a 99 anywhere in the picture fails the test.
    store.m_colorPairs[12] = 99;  // cell 6 is outside the picture
    IndexedImage image = MakeImage(12, 8, ColorTable{});

    DecodeCells(image, store);

    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 12; ++x) {
            // Pixel (9, 5) lies in the second row and third column of cells: 10 + 1 * 3 + 2 = 15.
            EXPECT_EQ(IndexAt(image, x, y), 10 + (y / 4) * 3 + x / 4) << "pixel (" << x << ", " << y << ")";
        }
    }
}

TEST(DecodeCells, PixelsOutsideTheCellGridAreLeftAlone) {
    // 10 x 6 pixels hold 2 x 1 cells; columns 8 and 9 and rows 4 and 5 belong to none.
    CellStore store = PatternedStore(kMaxCells, 0x66);
    // Two backgrounds are tried, so a fixed value painted into the margin cannot match both.
    for (const std::uint8_t background : {std::uint8_t{0}, std::uint8_t{123}}) {
        SCOPED_TRACE(int{background});
        IndexedImage image = MakeImage(10, 6, ColorTable{}, background);
        const CellStore before = store;

        DecodeCells(image, store);

        EXPECT_EQ(image.ColorTableRef(), store.m_palette);
        for (int y = 0; y < 6; ++y) {
            for (int x = 0; x < 10; ++x) {
                if (x >= 8 || y >= 4) {
                    EXPECT_EQ(IndexAt(image, x, y), background) << "pixel (" << x << ", " << y << ")";
                    continue;
                }
                // Only one row of cells fits, so x alone gives the cell, and y is already the row
                // inside it. Pixel (5, 2) is in cell 1 at slot 4 * 1 + 2 = 6, which is bit 1 of
                // mask byte 2.
                const std::size_t cell = static_cast<std::size_t>(x / 4);
                const int slot = 4 * (x % 4) + y;
                const std::uint8_t maskByte = store.m_masks[2 * cell + slot / 8];
                const bool high = ((maskByte >> (7 - slot % 8)) & 1) != 0;
                EXPECT_EQ(IndexAt(image, x, y), store.m_colorPairs[2 * cell + (high ? 1 : 0)])
                    << "pixel (" << x << ", " << y << ")";
            }
        }
        EXPECT_TRUE(test::SameStore(store, before));  // the decoder only reads
    }
}

TEST(DecodeCells, LeavesPicturesOfOtherDepthsUnchanged) {
    CellStore store = PatternedStore(kMaxCells, 0x77);
    for (const int bitsPerPixel : {4, 24}) {
        SCOPED_TRACE(bitsPerPixel);
        IndexedImage image;
        ASSERT_TRUE(image.Create(8, 8, bitsPerPixel));
        for (std::size_t k = 0; k < image.BitsSize(); ++k) {
            // A varying pattern, so that cells painted over it would show in the comparison.
            image.Bits()[k] = static_cast<std::uint8_t>(k * 5 + 3);
        }
        const IndexedImage before = image;
        DecodeCells(image, store);
        EXPECT_TRUE(SamePicture(image, before));
    }
    // A picture that was never created must be accepted and stay null.
    IndexedImage empty;
    DecodeCells(empty, store);
    EXPECT_TRUE(empty.IsNull());
}

TEST(DecodeCells, GridLargerThanTheStoreReadsZeroCellsPastTheOldEnd) {
    // 2048 x 1024 pixels: 512 x 256 = 131,072 cells. The store grows zero-filled, so the cells
    // past the first 129,600 come out as index 0 and the ones before keep their data.
    const std::size_t cells = 512u * 256u;
    CellStore store = PatternedStore(kMaxCells, 0x88);
    const CellStore before = store;
    IndexedImage image = MakeImage(2048, 1024, ColorTable{}, 0xEE);

    DecodeCells(image, store);

    // DecodeCells enlarges the store it is given, here from 129,600 to 131,072 cells, so a
    // caller's store can change size even though its old cells do not.
    ASSERT_EQ(store.Capacity(), cells);
    for (std::size_t byte = 0; byte < 2 * kMaxCells; ++byte) {
        ASSERT_EQ(store.m_masks[byte], before.m_masks[byte]);
        ASSERT_EQ(store.m_colorPairs[byte], before.m_colorPairs[byte]);
    }
    for (std::size_t byte = 2 * kMaxCells; byte < 2 * cells; ++byte) {
        ASSERT_EQ(store.m_masks[byte], 0);
        ASSERT_EQ(store.m_colorPairs[byte], 0);
    }
    // Cell 129,600 is cell 64 of cell row 253; the last stored cell, 129,599, is its left
    // neighbour.
    const auto paintedWith = [&](int x, int y) {
        // A 2048-pixel row holds 512 cells. Here y needs % 4 as well as x, since there are 256
        // rows of cells. The lambda reads the store as it is after decoding, so it covers the
        // added cells too.
        const std::size_t cell = static_cast<std::size_t>(y / 4) * 512 + static_cast<std::size_t>(x / 4);
        const int slot = 4 * (x % 4) + y % 4;
        const bool high = ((store.m_masks[2 * cell + slot / 8] >> (7 - slot % 8)) & 1) != 0;
        return store.m_colorPairs[2 * cell + (high ? 1 : 0)];
    };
    for (int y = 0; y < 1024; ++y) {
        for (int x = 0; x < 2048; ++x) {
            ASSERT_EQ(IndexAt(image, x, y), paintedWith(x, y)) << "pixel (" << x << ", " << y << ")";
        }
    }
    // The picture was filled with 0xEE, so a 0 here shows that the added cells are painted rather
    // than skipped.
    EXPECT_EQ(IndexAt(image, 4 * 64, 4 * 253), 0);
    EXPECT_EQ(IndexAt(image, 2047, 1023), 0);
}

}  // namespace
}  // namespace qvx
