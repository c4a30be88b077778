// The cell decoder. Each pixel row of a cell is one 32-bit word chosen byte by byte between the
// cell's two indices; on processors with AVX2 eight cells' rows (32 bytes) are built at once.
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "codec/CellRows.h"
#include "codec/Codec.h"
#include "codec/CodecPaths.h"

namespace qvx {
namespace {

// Paints cells [firstCell, lastCell) of one cell row; cellRow points at its top-left pixel and
// cells starts at its first cell.
void DecodeCellsPortable(std::uint8_t* cellRow, std::size_t pitch, ConstCellRun cells, std::size_t firstCell,
                         std::size_t lastCell) {
    for (std::size_t cx = firstCell; cx < lastCell; ++cx) {
        std::uint8_t* const cellOrigin = cellRow + cx * kCellSide;
        const std::uint32_t maskBits = cells.Mask(cx);
        const std::uint32_t lowWord = cellrows::Repeat(cells.LowIndex(cx));
        const std::uint32_t highWord = cellrows::Repeat(cells.HighIndex(cx));
        for (int j = 0; j < kCellSide; ++j) {
            cellrows::WriteRow(cellOrigin + static_cast<std::size_t>(j) * pitch, maskBits, j, lowWord, highWord);
        }
    }
}

#ifdef QVX_X86_PATHS
constexpr std::size_t kVectorCells = 8;  // 8 cells x 4 columns = 32 bytes

// Output byte 4c + i of a row (cell c, column i) depends on mask byte 2c + i / 2, at bit
// 7 - 4 (i mod 2) - j for row j, and takes pair byte 2c (the low index) where that bit is clear
// or 2c + 1 (the high index) where it is set. Shuffles work inside each 128-bit half, so the 16
// loaded bytes are copied into both halves and the upper half's pattern picks cells 4..7 from
// bytes 8..15.
QVX_TARGET_AVX2 void DecodeCellRowAvx2(std::uint8_t* cellRow, std::size_t pitch, ConstCellRun cells,
                                       std::size_t cellsWide) {
    const __m256i maskByteOf = _mm256_setr_epi8(0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7,  //
                                                8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14, 15, 15);
    const __m256i lowByteOf = _mm256_setr_epi8(0, 0, 0, 0, 2, 2, 2, 2, 4, 4, 4, 4, 6, 6, 6, 6,  //
                                               8, 8, 8, 8, 10, 10, 10, 10, 12, 12, 12, 12, 14, 14, 14, 14);
    const __m256i highByteOf = _mm256_add_epi8(lowByteOf, _mm256_set1_epi8(1));
    __m256i rowBit[kCellSide];
    for (int j = 0; j < kCellSide; ++j) {
        const char even = static_cast<char>(1 << (7 - j));
        const char odd = static_cast<char>(1 << (3 - j));
        rowBit[j] =
            _mm256_setr_epi8(even, odd, even, odd, even, odd, even, odd, even, odd, even, odd, even, odd, even, odd,
                             even, odd, even, odd, even, odd, even, odd, even, odd, even, odd, even, odd, even, odd);
    }

    std::size_t cx = 0;
    for (; cx + kVectorCells <= cellsWide; cx += kVectorCells) {
        const __m256i maskBytes =
            _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cells.MaskBytes(cx))));
        const __m256i pairBytes =
            _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cells.PairBytes(cx))));
        const __m256i mask = _mm256_shuffle_epi8(maskBytes, maskByteOf);
        const __m256i low = _mm256_shuffle_epi8(pairBytes, lowByteOf);
        const __m256i high = _mm256_shuffle_epi8(pairBytes, highByteOf);
        std::uint8_t* const origin = cellRow + cx * kCellSide;
        for (int j = 0; j < kCellSide; ++j) {
            const __m256i isHigh = _mm256_cmpeq_epi8(_mm256_and_si256(mask, rowBit[j]), rowBit[j]);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(origin + static_cast<std::size_t>(j) * pitch),
                                _mm256_blendv_epi8(low, high, isHigh));
        }
    }
    if (cx < cellsWide) {  // the cells past the last eight
        DecodeCellsPortable(cellRow, pitch, cells, cx, cellsWide);
    }
}
#endif

}  // namespace

void DecodeCellsOnPath([[maybe_unused]] CodePath path, IndexedImage& image, CellStore& store) {
    assert(IsCodePathAvailable(path));
    if (image.GetBPP() != 8) {
        return;
    }
    const CellGrid grid = CellGrid::ForImage(image);
    store.EnsureCapacity(grid.CellCount());
    assert(store.Capacity() >= grid.CellCount());

    image.SetColorTable(0, kColorTableSize, store.m_palette.data());

    const std::size_t pitch = image.GetPitch();
    std::uint8_t* const bits = image.Bits();
    const auto cellsWide = static_cast<std::size_t>(grid.cellsWide);
    for (int cy = 0; cy < grid.cellsHigh; ++cy) {
        std::uint8_t* const cellRow = bits + static_cast<std::size_t>(cy) * kCellSide * pitch;
        const ConstCellRun cells = std::as_const(store).CellsFrom(grid.CellIndex(0, cy));
#ifdef QVX_X86_PATHS
        if (path != CodePath::Portable) {
            DecodeCellRowAvx2(cellRow, pitch, cells, cellsWide);
            continue;
        }
#endif
        DecodeCellsPortable(cellRow, pitch, cells, 0, cellsWide);
    }
}

void DecodeCells(IndexedImage& image, CellStore& store) {
    DecodeCellsOnPath(FastestCodePath(), image, store);
}

}  // namespace qvx
