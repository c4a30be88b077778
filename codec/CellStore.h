// The cell store: the encoded form of a picture.
//
// A picture of W x H pixels is cut into cells of 4 x 4 pixels: cellsWide = W / 4 columns and
// cellsHigh = H / 4 rows of cells, both rounded down. Pixels right of column 4 * cellsWide - 1
// or below row 4 * cellsHigh - 1 belong to no cell; the codec neither reads nor writes them.
// Cell (cx, cy) covers x = 4cx .. 4cx+3 and y = 4cy .. 4cy+3 (y counted from the top), and its
// cell index is cy * cellsWide + cx, so cells run row by row from the top-left cell.
//
// Inside a cell every pixel has a slot s = 4 * i + j, where i = x - 4cx is its column and
// j = y - 4cy its row: slots run down the columns (0..3 the left column top to bottom, then
// 4..7, 8..11, and 12..15 the right column).
//
// Per cell the store keeps a 16-bit mask and a pair of palette indices: the low index,
// painted where the cell's mask bit is 0, and the high index, painted where it is 1. (The
// standard encoder puts a cell's darker pixels in the low class and the brighter ones in the
// high class; the fitted encoder also stores the darker of its two entries as the low index.)
// In bytes:
//   m_colorPairs[2n]     the low index
//   m_colorPairs[2n + 1] the high index
//   m_masks[2n]          slots 0..7,  slot 0 in bit 7 (0x80) down to slot 7 in bit 0
//   m_masks[2n + 1]      slots 8..15, slot 8 in bit 7 (0x80) down to slot 15 in bit 0
// So mask 0x80 0x00 selects only the top-left pixel, 0x00 0x01 only the bottom-right pixel and
// 0x08 0x00 the top pixel of the second column. The code reads and writes these bytes only
// through the accessors below (CellStore and BasicCellRun), which see the mask as one word,
// slot s in bit 15 - s: the two bytes above, byte 2n on top.
//
// The per-cell arrays start with room for kMaxCells cells, all zero. Whoever is about to touch
// the cells of a larger picture (encoder, decoder, cell file) first grows them to that
// picture's cell count with EnsureCapacity; growth is zero-filled and entries beyond the
// current picture keep whatever they held, so nothing reads or writes past the arrays.
//
// m_palette holds 256 entries of blue, green, red, reserved: the picture's colour table. The
// data file carries the palette and then, for each cell in cell order, the two colour-pair
// bytes followed by the two mask bytes; it has no header and no dimensions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

#include "image/IndexedImage.h"

namespace qvx {

inline constexpr int kCellSide = 4;
inline constexpr int kCellPixels = kCellSide * kCellSide;
inline constexpr int kMaskBits = 16;
inline constexpr std::size_t kBytesPerCellEntry = 2;  // per array: two mask bytes, two indices

// The capacity a store starts with: the cells of a 1920 x 1080 picture.
inline constexpr std::size_t kMaxCells = 129'600;

// The cell grid of a picture of the given size.
struct CellGrid {
    int cellsWide = 0;
    int cellsHigh = 0;

    static CellGrid ForSize(int width, int height) {
        return CellGrid{width > 0 ? width / kCellSide : 0, height > 0 ? height / kCellSide : 0};
    }
    static CellGrid ForImage(const IndexedImage& image) { return ForSize(image.GetWidth(), image.GetHeight()); }
    std::size_t CellCount() const { return static_cast<std::size_t>(cellsWide) * static_cast<std::size_t>(cellsHigh); }
    std::size_t CellIndex(int cx, int cy) const {
        return static_cast<std::size_t>(cy) * static_cast<std::size_t>(cellsWide) + static_cast<std::size_t>(cx);
    }
    // The pixel at the top left of cell `index` (as CellIndex numbers them): x, then y.
    std::pair<int, int> CornerOf(std::size_t index) const {
        const auto wide = static_cast<std::size_t>(cellsWide);
        return {static_cast<int>(index % wide) * kCellSide, static_cast<int>(index / wide) * kCellSide};
    }
};

// The cells of a store from one cell on: the accessors of CellStore, with k counting from that
// cell. A run is two pointers, cheap to copy and kept in registers by a loop over a row of
// cells; Byte is std::uint8_t for a run that writes, const std::uint8_t for one that reads.
template <typename Byte>
class BasicCellRun {
public:
    BasicCellRun(Byte* masks, Byte* pairs) : m_masks(masks), m_pairs(pairs) {}

    // Cell k's mask, slot s in bit 15 - s: slot 0 (top-left) in bit 15, slot 15 in bit 0.
    std::uint16_t Mask(std::size_t k) const {
        return static_cast<std::uint16_t>((m_masks[2 * k] << 8) | m_masks[2 * k + 1]);
    }
    std::uint8_t LowIndex(std::size_t k) const { return m_pairs[2 * k]; }
    std::uint8_t HighIndex(std::size_t k) const { return m_pairs[2 * k + 1]; }

    void SetCell(std::size_t k, std::uint16_t mask, std::uint8_t lowIndex, std::uint8_t highIndex) const
        requires(!std::is_const_v<Byte>) {
        m_masks[2 * k] = static_cast<std::uint8_t>(mask >> 8);
        m_masks[2 * k + 1] = static_cast<std::uint8_t>(mask & 0xFFu);
        m_pairs[2 * k] = lowIndex;
        m_pairs[2 * k + 1] = highIndex;
    }

    // For code that moves the bytes of many cells at once (the vector paths, the cell file):
    // cell k's two mask bytes (slots 0..7, then slots 8..15) start at MaskBytes(k), its low and
    // high index, in that order, at PairBytes(k).
    Byte* MaskBytes(std::size_t k) const { return m_masks + 2 * k; }
    Byte* PairBytes(std::size_t k) const { return m_pairs + 2 * k; }

private:
    Byte* m_masks;
    Byte* m_pairs;
};
using CellRun = BasicCellRun<std::uint8_t>;
using ConstCellRun = BasicCellRun<const std::uint8_t>;

struct CellStore {
    CellStore();

    // Number of cells the per-cell arrays hold.
    std::size_t Capacity() const { return m_masks.size() / kBytesPerCellEntry; }

    // Grows both per-cell arrays, zero-filled, to hold at least cellCount cells. Existing
    // entries keep their contents and the store never shrinks. A picture holds at most
    // kMaxPixels / 16 cells, so growth is bounded by that.
    void EnsureCapacity(std::size_t cellCount);

    // One cell, which must be below Capacity(); the mask as in BasicCellRun.
    std::uint16_t Mask(std::size_t cell) const { return CellsFrom(cell).Mask(0); }
    std::uint8_t LowIndex(std::size_t cell) const { return CellsFrom(cell).LowIndex(0); }
    std::uint8_t HighIndex(std::size_t cell) const { return CellsFrom(cell).HighIndex(0); }
    void SetCell(std::size_t cell, std::uint16_t mask, std::uint8_t lowIndex, std::uint8_t highIndex) {
        CellsFrom(cell).SetCell(0, mask, lowIndex, highIndex);
    }

    // The cells from firstCell (at most Capacity()) to the end of the store.
    CellRun CellsFrom(std::size_t firstCell) {
        return CellRun(m_masks.data() + kBytesPerCellEntry * firstCell,
                       m_colorPairs.data() + kBytesPerCellEntry * firstCell);
    }
    ConstCellRun CellsFrom(std::size_t firstCell) const {
        return ConstCellRun(m_masks.data() + kBytesPerCellEntry * firstCell,
                            m_colorPairs.data() + kBytesPerCellEntry * firstCell);
    }

    ColorTable m_palette{};
    std::vector<std::uint8_t> m_masks;
    std::vector<std::uint8_t> m_colorPairs;
};

}  // namespace qvx
