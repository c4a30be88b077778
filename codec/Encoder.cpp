// The Color Cell encoder: the classification rule, the one-cell path that every processor
// runs and the choice of path. The vector paths (EncoderAvx2.cpp, EncoderAvx512.cpp) classify
// eight or sixteen neighbouring cells side by side with the same float operations in the same
// order, and leave the cells at the right end of a row to the one-cell path. The nearest
// palette entries come from a per-encode search structure that answers exactly as the full
// palette scan does.
#include <cassert>
#include <cfloat>
#include <cstddef>
#include <cstdint>

#include "codec/CellRows.h"
#include "codec/Codec.h"
#include "codec/CodecPaths.h"
#include "codec/EncodeContext.h"

namespace qvx {
namespace encode {

// The classification compares single-precision values bit for bit, so every float operation
// must round to single precision at the step where it is written. SSE arithmetic does that;
// x87 arithmetic with excess precision would not.
static_assert(FLT_EVAL_METHOD == 0, "float expressions must be evaluated in single precision");

// Per-entry luminance 0.3 R + 0.59 G + 0.11 B. Each product and sum is a separate double
// operation (green term added to the red term, then the blue term), and only the result is
// rounded to float: other orders or precisions move some values by one unit in the last place,
// which flips pixels that sit exactly on a cell's mean.
LumaTable BuildLumaTable(const ColorTable& palette) {
    LumaTable table{};
    for (std::size_t index = 0; index < kColorTableSize; ++index) {
        const RgbQuad& entry = palette[index];
        double luma = 0.3 * entry.red;
        luma = luma + 0.59 * entry.green;
        luma = luma + 0.11 * entry.blue;
        table[index] = static_cast<float>(luma);
    }
    return table;
}

namespace {

// Cells [firstCell, lastCell) of one cell row, one at a time: the sum of the luminances in slot
// order, the mask, the class sums (all pixels and the high class; the low class is the
// difference), the two nearest entries, the rewritten rows and the store entries. cells starts
// at the row's first cell.
void EncodeCellsOneByOne(EncodeContext& context, std::uint8_t* cellRow, std::size_t pitch, CellRun cells,
                         std::size_t firstCell, std::size_t lastCell) {
    for (std::size_t cx = firstCell; cx < lastCell; ++cx) {
        std::uint8_t* const cellOrigin = cellRow + cx * kCellSide;
        float sum = 0.0f;
        for (int i = 0; i < kCellSide; ++i) {
            for (int j = 0; j < kCellSide; ++j) {
                sum = sum + context.luma[cellOrigin[static_cast<std::size_t>(j) * pitch + i]];
            }
        }
        const float mean = sum / 16.0f;
        std::uint32_t maskBits = 0;
        PackedSum total = 0;
        PackedSum highSum = 0;
        for (int i = 0; i < kCellSide; ++i) {
            for (int j = 0; j < kCellSide; ++j) {
                const std::uint8_t index = cellOrigin[static_cast<std::size_t>(j) * pitch + i];
                const std::uint32_t highBit = context.luma[index] > mean ? 1u : 0u;
                const PackedSum color = context.packed[index];
                maskBits = (maskBits << 1) | highBit;
                total += color;
                highSum += color & (0 - PackedSum{highBit});
            }
        }
        const ClassMean low = MeanOf(total - highSum);
        const ClassMean high = MeanOf(highSum);
        const std::uint8_t lowIndex = context.nearest.Find(low.red, low.green, low.blue);
        const std::uint8_t highIndex = context.nearest.Find(high.red, high.green, high.blue);

        const std::uint32_t lowWord = cellrows::Repeat(lowIndex);
        const std::uint32_t highWord = cellrows::Repeat(highIndex);
        for (int j = 0; j < kCellSide; ++j) {
            cellrows::WriteRow(cellOrigin + static_cast<std::size_t>(j) * pitch, maskBits, j, lowWord, highWord);
        }
        cells.SetCell(cx, static_cast<std::uint16_t>(maskBits), lowIndex, highIndex);
    }
}

EncodeOutcome CheckEncodable(const IndexedImage& image) {
    if (image.IsNull()) {
        return EncodeOutcome::NoPicture;
    }
    if (image.GetBPP() != 8) {
        return EncodeOutcome::NotEightBit;
    }
    if (image.GetWidth() != image.GetWidth() / kCellSide * kCellSide) {
        return EncodeOutcome::WidthNotMultipleOf4;
    }
    if (image.GetHeight() != image.GetHeight() / kCellSide * kCellSide) {
        return EncodeOutcome::HeightNotMultipleOf4;
    }
    return EncodeOutcome::Done;
}

}  // namespace
}  // namespace encode

EncodeOutcome EncodeCellsOnPath(CodePath path, IndexedImage& image, CellStore& store) {
    using namespace encode;
    assert(IsCodePathAvailable(path));
    const EncodeOutcome verdict = CheckEncodable(image);
    if (verdict != EncodeOutcome::Done) {
        return verdict;
    }

    const CellGrid grid = CellGrid::ForImage(image);
    store.EnsureCapacity(grid.CellCount());
    assert(store.Capacity() >= grid.CellCount());

    image.GetColorTable(0, kColorTableSize, store.m_palette.data());
    EncodeContext context(store.m_palette, path);

    // The picture is 8 bits per pixel, so a pixel's byte is its palette index and a cell's
    // rows lie one pitch apart in the buffer.
    const std::size_t pitch = image.GetPitch();
    std::uint8_t* const bits = image.Bits();
    const auto cellsWide = static_cast<std::size_t>(grid.cellsWide);
#ifdef QVX_X86_PATHS
    SlotScratch scratch(path == CodePath::Avx2 ? cellsWide : 0);
#endif
    for (int cy = 0; cy < grid.cellsHigh; ++cy) {
        std::uint8_t* const cellRow = bits + static_cast<std::size_t>(cy) * kCellSide * pitch;
        const CellRun cells = store.CellsFrom(grid.CellIndex(0, cy));
        std::size_t done = 0;
#ifdef QVX_X86_PATHS
        if (path == CodePath::Avx512) {
            done = EncodeCellRowAvx512(context, cellRow, pitch, cellsWide, cells);
        } else if (path == CodePath::Avx2) {
            done = EncodeCellRowAvx2(context, scratch, cellRow, pitch, cellsWide, cells);
        }
#endif
        EncodeCellsOneByOne(context, cellRow, pitch, cells, done, cellsWide);
    }
    return EncodeOutcome::Done;
}

EncodeOutcome EncodeCells(IndexedImage& image, CellStore& store) {
    return EncodeCellsOnPath(FastestCodePath(), image, store);
}

}  // namespace qvx
