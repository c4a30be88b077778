#include <cassert>
#include <cstddef>
#include <cstdint>

#include "codec/Codec.h"

namespace qvx {

void DecodeCells(IndexedImage& image, CellStore& store) {
    if (image.GetBPP() != 8) {
        return;
    }
    const CellGrid grid = CellGrid::ForImage(image);
    store.EnsureCapacity(grid.CellCount());
    assert(store.Capacity() >= grid.CellCount());

    image.SetColorTable(0, kColorTableSize, store.m_palette.data());

    const std::size_t pitch = image.GetPitch();
    std::uint8_t* const bits = image.Bits();
    for (int cy = 0; cy < grid.cellsHigh; ++cy) {
        std::uint8_t* const cellRow = bits + static_cast<std::size_t>(cy) * kCellSide * pitch;
        for (int cx = 0; cx < grid.cellsWide; ++cx) {
            std::uint8_t* const cellOrigin = cellRow + static_cast<std::size_t>(cx) * kCellSide;
            const std::size_t entry = grid.CellIndex(cx, cy) * kBytesPerCellEntry;
            const std::uint8_t lowIndex = store.m_colorPairs[entry];
            const std::uint8_t highIndex = store.m_colorPairs[entry + 1];
            // Slot 0 is bit 7 of mask byte 0 and slot 15 bit 0 of mask byte 1.
            const std::uint32_t maskBits =
                (std::uint32_t{store.m_masks[entry]} << 8) | std::uint32_t{store.m_masks[entry + 1]};
            for (int i = 0; i < kCellSide; ++i) {
                for (int j = 0; j < kCellSide; ++j) {
                    const int slot = kCellSide * i + j;
                    const bool isHigh = ((maskBits >> (kMaskBits - 1 - slot)) & 1u) != 0;
                    cellOrigin[static_cast<std::size_t>(j) * pitch + i] = isHigh ? highIndex : lowIndex;
                }
            }
        }
    }
}

}  // namespace qvx
