#include "cellfile/CellFile.h"

#include <algorithm>

#include "cellfile/File.h"

namespace qvx {

std::size_t CellFileBytes(const IndexedImage& image) {
    // A picture holds at most kMaxPixels pixels, so this stays far below the size_t range.
    return kPaletteFileBytes + kCellFileRecordBytes * CellGrid::ForImage(image).CellCount();
}

void WriteCellFile(const std::string& path, const IndexedImage& image, const CellStore& store) {
    const CellGrid grid = CellGrid::ForImage(image);
    const std::size_t cells = grid.CellCount();

    CFile f(path, CFile::modeCreate | CFile::modeWrite);
    f.ReserveForWrite(CellFileBytes(image));
    f.Write(store.m_palette.data(), kPaletteFileBytes);

    // A store smaller than the grid has never held those cells; they go out as zeros, the
    // contents a grown store would give them.
    const std::size_t stored = std::min(cells, store.Capacity());
    const std::uint8_t zeros[kBytesPerCellEntry] = {};
    for (std::size_t n = 0; n < cells; ++n) {
        const std::size_t at = n * kBytesPerCellEntry;
        f.Write(n < stored ? &store.m_colorPairs[at] : zeros, kBytesPerCellEntry);
        f.Write(n < stored ? &store.m_masks[at] : zeros, kBytesPerCellEntry);
    }
    f.Close();
}

void ReadCellFile(const std::string& path, const IndexedImage& image, CellStore& store) {
    const CellGrid grid = CellGrid::ForImage(image);
    const std::size_t cells = grid.CellCount();

    // Only as much of the file as the grid needs is ever loaded.
    CFile f(path, CFile::modeRead, CellFileBytes(image));
    store.EnsureCapacity(cells);

    // Each read takes what the file still holds; bytes it does not reach keep their contents.
    f.Read(store.m_palette.data(), kPaletteFileBytes);
    for (std::size_t n = 0; n < cells; ++n) {
        const std::size_t at = n * kBytesPerCellEntry;
        if (f.Read(&store.m_colorPairs[at], kBytesPerCellEntry) < kBytesPerCellEntry ||
            f.Read(&store.m_masks[at], kBytesPerCellEntry) < kBytesPerCellEntry) {
            break;
        }
    }
    f.Close();
}

}  // namespace qvx
