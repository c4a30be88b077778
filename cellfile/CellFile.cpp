#include "cellfile/CellFile.h"

#include <algorithm>
#include <cstring>

#include "cellfile/File.h"

namespace qvx {
namespace {

// A cell's record: its low and high index, then its two mask bytes, each two bytes in the order
// the store keeps them (PairBytes and MaskBytes of CellStore.h).
constexpr std::size_t kRecordPairAt = 0;
constexpr std::size_t kRecordMaskAt = kBytesPerCellEntry;
static_assert(kRecordMaskAt + kBytesPerCellEntry == kCellFileRecordBytes);

}  // namespace

std::size_t CellFileBytes(const IndexedImage& image) {
    // A picture holds at most kMaxPixels pixels, so this stays far below the size_t range.
    return kPaletteFileBytes + kCellFileRecordBytes * CellGrid::ForImage(image).CellCount();
}

std::vector<std::uint8_t> CellFileContents(const IndexedImage& image, const CellStore& store) {
    const std::size_t cells = CellGrid::ForImage(image).CellCount();
    std::vector<std::uint8_t> bytes(CellFileBytes(image), 0);
    const auto* palette = reinterpret_cast<const std::uint8_t*>(store.m_palette.data());
    std::copy(palette, palette + kPaletteFileBytes, bytes.begin());

    // A store smaller than the grid has never held those cells; they go out as zeros, the
    // contents a grown store would give them.
    const std::size_t storedCount = std::min(cells, store.Capacity());
    const ConstCellRun stored = store.CellsFrom(0);
    for (std::size_t n = 0; n < storedCount; ++n) {
        std::uint8_t* record = bytes.data() + kPaletteFileBytes + n * kCellFileRecordBytes;
        std::memcpy(record + kRecordPairAt, stored.PairBytes(n), kBytesPerCellEntry);
        std::memcpy(record + kRecordMaskAt, stored.MaskBytes(n), kBytesPerCellEntry);
    }
    return bytes;
}

void WriteCellFile(const std::string& path, const IndexedImage& image, const CellStore& store) {
    CFile f(path, CFile::modeCreate | CFile::modeWrite);
    const std::vector<std::uint8_t> bytes = CellFileContents(image, store);
    f.Write(bytes.data(), bytes.size());
    f.Close();
}

void ReadCellBytes(std::span<const std::uint8_t> bytes, const IndexedImage& image, CellStore& store) {
    const std::size_t cells = CellGrid::ForImage(image).CellCount();
    store.EnsureCapacity(cells);

    // Every byte the data reaches lands in its place, up to what the grid needs; store bytes
    // it does not reach (a short file, a last record cut short) keep their contents.
    const std::size_t length = std::min(bytes.size(), kPaletteFileBytes + cells * kCellFileRecordBytes);
    if (length == 0) {
        return;  // an empty span may hold no address at all
    }
    std::memcpy(store.m_palette.data(), bytes.data(), std::min(length, kPaletteFileBytes));
    const CellRun stored = store.CellsFrom(0);
    for (std::size_t offset = kPaletteFileBytes; offset < length; offset += kCellFileRecordBytes) {
        const std::size_t n = (offset - kPaletteFileBytes) / kCellFileRecordBytes;
        const std::size_t present = std::min(length - offset, kCellFileRecordBytes);
        const std::uint8_t* record = bytes.data() + offset;
        std::memcpy(stored.PairBytes(n), record + kRecordPairAt, std::min(present, kBytesPerCellEntry));
        if (present > kRecordMaskAt) {
            std::memcpy(stored.MaskBytes(n), record + kRecordMaskAt, present - kRecordMaskAt);
        }
    }
}

void ReadCellFile(const std::string& path, const IndexedImage& image, CellStore& store) {
    // Only as much of the file as the grid needs is ever loaded.
    CFile f(path, CFile::modeRead, CellFileBytes(image));
    ReadCellBytes(f.ReadRemaining(), image, store);
    f.Close();
}

}  // namespace qvx
