/*
 * Checks how cells are stored, two mask bytes and two palette indices for each 4 x 4 cell in two
 * byte arrays beside one palette, and how a picture's size maps to a grid of cells. Writes go
 * through the store or a run of its cells, and the raw arrays are then read directly, so the
 * accessors are held to the byte layout. Stores that are written to or grown start from a varying
 * pattern, so that a stray write or a lost entry shows.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <utility>

#include "CodecTestSupport.h"
#include "codec/CellStore.h"

namespace qvx {
namespace {

// Also true when no byte is left to look at; from must not exceed the size.
bool AllZero(const std::vector<std::uint8_t>& bytes, std::size_t from = 0) {
    return std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.end(),
                       [](std::uint8_t b) { return b == 0; });
}

TEST(CellStore, StartsZeroWithRoomForFullHd) {
    const CellStore store;
    EXPECT_EQ(store.Capacity(), kMaxCells);
    // Each array has two bytes per cell: the 480 x 270 = 129,600 cells of full HD take 259,200
    // bytes.
    EXPECT_EQ(store.m_masks.size(), 2 * kMaxCells);
    EXPECT_EQ(store.m_colorPairs.size(), 2 * kMaxCells);
    EXPECT_EQ(store.m_palette, ColorTable{});
    EXPECT_TRUE(AllZero(store.m_masks));
    EXPECT_TRUE(AllZero(store.m_colorPairs));
}

TEST(CellStore, GrowsZeroFilledKeepingEntriesAndNeverShrinks) {
    CellStore store = test::PatternedStore(kMaxCells, 0x12);
    const CellStore before = store;

    store.EnsureCapacity(1000);  // already large enough: nothing changes
    EXPECT_TRUE(test::SameStore(store, before));

    // Five more cells add ten bytes to each array, starting at 2 * kMaxCells, where the checks for
    // zero begin.
    store.EnsureCapacity(kMaxCells + 5);
    ASSERT_EQ(store.Capacity(), kMaxCells + 5);
    // The old arrays bound the comparison, as the store's are now longer.
    EXPECT_TRUE(std::equal(before.m_masks.begin(), before.m_masks.end(), store.m_masks.begin()));
    EXPECT_TRUE(std::equal(before.m_colorPairs.begin(), before.m_colorPairs.end(), store.m_colorPairs.begin()));
    EXPECT_TRUE(AllZero(store.m_masks, 2 * kMaxCells));
    EXPECT_TRUE(AllZero(store.m_colorPairs, 2 * kMaxCells));
    EXPECT_EQ(store.m_palette, before.m_palette);

    store.EnsureCapacity(4);
    EXPECT_EQ(store.Capacity(), kMaxCells + 5);
}

// The accessors against the byte layout the store documents: slot s of a cell is bit 15 - s
// of the mask word, bit 7 - s % 8 of mask byte s / 8; the low index is pair byte 0.
TEST(CellStore, AccessorsFollowTheByteLayout) {
    struct Case {
        int slot;
        std::uint8_t maskByte0, maskByte1;
    };
    const Case cases[] = {{0, 0x80, 0x00}, {3, 0x10, 0x00}, {4, 0x08, 0x00},
                          {7, 0x01, 0x00}, {8, 0x00, 0x80}, {15, 0x00, 0x01}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "slot " << c.slot);
        CellStore store = test::PatternedStore(kMaxCells, 0x21);
        const CellStore before = store;
        // Slot 4 gives 1 << 11 = 0x0800, stored high byte first as 0x08, 0x00.
        const auto mask = static_cast<std::uint16_t>(1u << (15 - c.slot));
        store.SetCell(5, mask, 17, 230);
        // Covers cells 0 to 7 except cell 5, whose bytes are 10 and 11, so a write that strays
        // into a neighbour shows.
        for (std::size_t byte = 0; byte < 2 * 8; ++byte) {
            if (byte / 2 != 5) {
                ASSERT_EQ(store.m_masks[byte], before.m_masks[byte]) << "mask byte " << byte;
                ASSERT_EQ(store.m_colorPairs[byte], before.m_colorPairs[byte]) << "pair byte " << byte;
            }
        }
        EXPECT_EQ(store.m_masks[10], c.maskByte0);
        EXPECT_EQ(store.m_masks[11], c.maskByte1);
        EXPECT_EQ(store.m_colorPairs[10], 17);
        EXPECT_EQ(store.m_colorPairs[11], 230);
        EXPECT_EQ(store.Mask(5), mask);
        EXPECT_EQ(store.LowIndex(5), 17);
        EXPECT_EQ(store.HighIndex(5), 230);
    }

    // A run counts from its first cell, and its byte pointers are the store's bytes.
    CellStore store = test::PatternedStore(kMaxCells, 0x44);
    const CellRun run = store.CellsFrom(3);
    // Cell 2 of a run that starts at cell 3 is cell 5 of the store, hence bytes 10 and 11 again.
    run.SetCell(2, 0x1234, 9, 10);
    EXPECT_EQ(store.Mask(5), 0x1234);
    EXPECT_EQ(store.m_masks[10], 0x12);
    EXPECT_EQ(store.m_masks[11], 0x34);
    EXPECT_EQ(run.MaskBytes(2), &store.m_masks[10]);
    EXPECT_EQ(run.PairBytes(2), &store.m_colorPairs[10]);
    // Through a const store, CellsFrom gives the run type used for reading.
    const ConstCellRun reader = std::as_const(store).CellsFrom(5);
    EXPECT_EQ(reader.Mask(0), 0x1234);
    EXPECT_EQ(reader.LowIndex(0), 9);
    EXPECT_EQ(reader.HighIndex(0), 10);
}

TEST(CellGrid, CountsWholeCellsOnly) {
    struct Case {
        int width, height;
        int cellsWide, cellsHigh;
    };
    // Sizes are divided by 4 and rounded down: 10 x 6 gives 2 x 1 cells, and 3 x 3 gives none.
    const Case cases[] = {
        {4, 4, 1, 1}, {10, 6, 2, 1}, {3, 3, 0, 0}, {1920, 1080, 480, 270}, {0, 0, 0, 0}, {7, 12, 1, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        const CellGrid grid = CellGrid::ForSize(c.width, c.height);
        EXPECT_EQ(grid.cellsWide, c.cellsWide);
        EXPECT_EQ(grid.cellsHigh, c.cellsHigh);
        EXPECT_EQ(grid.CellCount(), static_cast<std::size_t>(c.cellsWide) * c.cellsHigh);
    }
    EXPECT_EQ(CellGrid::ForSize(1920, 1080).CellCount(), kMaxCells);
    const CellGrid grid = CellGrid::ForSize(12, 8);
    // Cells are numbered row by row: 12 x 8 pixels are 3 cells wide, so cell (2, 1) is 1 * 3 + 2 =
    // 5.
    EXPECT_EQ(grid.CellIndex(0, 0), 0u);
    EXPECT_EQ(grid.CellIndex(2, 0), 2u);
    EXPECT_EQ(grid.CellIndex(0, 1), 3u);
    EXPECT_EQ(grid.CellIndex(2, 1), 5u);
}

}  // namespace
}  // namespace qvx
