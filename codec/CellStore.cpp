#include "codec/CellStore.h"

#include <cassert>

namespace qvx {

CellStore::CellStore() : m_masks(kMaxCells * kBytesPerCellEntry, 0), m_colorPairs(kMaxCells * kBytesPerCellEntry, 0) {}

void CellStore::EnsureCapacity(std::size_t cellCount) {
    assert(cellCount <= kMaxPixels / kCellPixels);
    if (cellCount > Capacity()) {
        m_masks.resize(cellCount * kBytesPerCellEntry, 0);
        m_colorPairs.resize(cellCount * kBytesPerCellEntry, 0);
    }
}

}  // namespace qvx
