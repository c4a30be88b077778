#include "codec/CellStore.h"

#include <cassert>

#include "image/CropToWholeCells.h"

namespace qvx {

// The picture side CropToWholeCells cuts to is the cell side.
static_assert(kWholeCellSide == kCellSide);

CellStore::CellStore() : m_masks(kMaxCells * kBytesPerCellEntry, 0), m_colorPairs(kMaxCells * kBytesPerCellEntry, 0) {}

void CellStore::EnsureCapacity(std::size_t cellCount) {
    assert(cellCount <= kMaxPixels / kCellPixels);
    if (cellCount > Capacity()) {
        m_masks.resize(cellCount * kBytesPerCellEntry, 0);
        m_colorPairs.resize(cellCount * kBytesPerCellEntry, 0);
    }
}

}  // namespace qvx
