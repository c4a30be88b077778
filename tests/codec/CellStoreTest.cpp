#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "CodecTestSupport.h"
#include "codec/CellStore.h"

namespace qvx {
namespace {

bool AllZero(const std::vector<std::uint8_t>& bytes, std::size_t from = 0) {
    return std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.end(),
                       [](std::uint8_t b) { return b == 0; });
}

TEST(CellStore, StartsZeroWithRoomForFullHd) {
    const CellStore store;
    EXPECT_EQ(store.Capacity(), kMaxCells);
    EXPECT_EQ(store.m_masks.size(), 2 * kMaxCells);
    EXPECT_EQ(store.m_colorPairs.size(), 2 * kMaxCells);
    EXPECT_EQ(store.m_palette, ColorTable{});
    EXPECT_TRUE(AllZero(store.m_masks));
    EXPECT_TRUE(AllZero(store.m_colorPairs));
}

TEST(CellStore, GrowsZeroFilledKeepingEntriesAndNeverShrinks) {
    CellStore store = testsupport::PatternedStore(kMaxCells, 0x12);
    const CellStore before = store;

    store.EnsureCapacity(1000);  // already large enough: nothing changes
    EXPECT_TRUE(testsupport::SameStore(store, before));

    store.EnsureCapacity(kMaxCells + 5);
    ASSERT_EQ(store.Capacity(), kMaxCells + 5);
    EXPECT_TRUE(std::equal(before.m_masks.begin(), before.m_masks.end(), store.m_masks.begin()));
    EXPECT_TRUE(std::equal(before.m_colorPairs.begin(), before.m_colorPairs.end(), store.m_colorPairs.begin()));
    EXPECT_TRUE(AllZero(store.m_masks, 2 * kMaxCells));
    EXPECT_TRUE(AllZero(store.m_colorPairs, 2 * kMaxCells));
    EXPECT_EQ(store.m_palette, before.m_palette);

    store.EnsureCapacity(4);
    EXPECT_EQ(store.Capacity(), kMaxCells + 5);
}

TEST(CellGrid, CountsWholeCellsOnly) {
    struct Case {
        int width, height;
        int cellsWide, cellsHigh;
    };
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
    EXPECT_EQ(grid.CellIndex(0, 0), 0u);
    EXPECT_EQ(grid.CellIndex(2, 0), 2u);
    EXPECT_EQ(grid.CellIndex(0, 1), 3u);
    EXPECT_EQ(grid.CellIndex(2, 1), 5u);
}

}  // namespace
}  // namespace qvx
