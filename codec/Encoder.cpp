#include <array>
#include <cassert>
#include <cfloat>
#include <climits>
#include <cstddef>
#include <cstdint>

#include "codec/Codec.h"

namespace qvx {
namespace {

// The classification compares single-precision values bit for bit, so every float operation
// must round to single precision at the step where it is written. SSE arithmetic does that;
// x87 arithmetic with excess precision would not.
static_assert(FLT_EVAL_METHOD == 0, "float expressions must be evaluated in single precision");

using LumaTable = std::array<float, kColorTableSize>;

constexpr int kLowClass = 0;
constexpr int kHighClass = 1;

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

EncodeOutcome CheckEncodable(const IndexedImage& image) {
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

struct ClassColor {
    std::int32_t count = 0;
    std::int32_t red = 0;
    std::int32_t green = 0;
    std::int32_t blue = 0;

    void Add(const RgbQuad& entry) {
        ++count;
        red += entry.red;
        green += entry.green;
        blue += entry.blue;
    }
    // The mean colour, truncated; an empty class stays black.
    void MakeMean() {
        if (count > 0) {
            red /= count;
            green /= count;
            blue /= count;
        }
    }
};

}  // namespace

std::uint8_t FindNearestPaletteIndex(const ColorTable& palette, int red, int green, int blue) {
    std::int32_t bestDistance = INT32_MAX;
    std::uint8_t bestIndex = 0;
    for (std::size_t index = 0; index < kColorTableSize; ++index) {
        const RgbQuad& entry = palette[index];
        const std::int32_t dr = red - entry.red;
        const std::int32_t dg = green - entry.green;
        const std::int32_t db = blue - entry.blue;
        const std::int32_t distance = dr * dr + dg * dg + db * db;
        // Strictly smaller only, so ties keep the lowest index.
        if (distance < bestDistance) {
            bestDistance = distance;
            bestIndex = static_cast<std::uint8_t>(index);
            if (distance == 0) {
                break;  // nothing later can be strictly smaller
            }
        }
    }
    return bestIndex;
}

EncodeOutcome EncodeCells(IndexedImage& image, CellStore& store) {
    const EncodeOutcome verdict = CheckEncodable(image);
    if (verdict != EncodeOutcome::Done) {
        return verdict;
    }

    const CellGrid grid = CellGrid::ForImage(image);
    store.EnsureCapacity(grid.CellCount());
    assert(store.Capacity() >= grid.CellCount());

    image.GetColorTable(0, kColorTableSize, store.m_palette.data());
    const ColorTable& palette = store.m_palette;
    const LumaTable luma = BuildLumaTable(palette);

    // The picture is 8 bits per pixel, so a pixel's byte is its palette index and a cell's
    // rows lie one pitch apart in the buffer.
    const std::size_t pitch = image.GetPitch();
    std::uint8_t* const bits = image.Bits();

    for (int cy = 0; cy < grid.cellsHigh; ++cy) {
        std::uint8_t* const cellRow = bits + static_cast<std::size_t>(cy) * kCellSide * pitch;
        for (int cx = 0; cx < grid.cellsWide; ++cx) {
            std::uint8_t* const cellOrigin = cellRow + static_cast<std::size_t>(cx) * kCellSide;

            // Gather the cell in slot order: down each column, columns left to right.
            std::array<std::uint8_t, kCellPixels> slotIndex;
            for (int i = 0; i < kCellSide; ++i) {
                for (int j = 0; j < kCellSide; ++j) {
                    slotIndex[kCellSide * i + j] = cellOrigin[static_cast<std::size_t>(j) * pitch + i];
                }
            }

            // The float sum is assigned at each step so that it is rounded in slot order.
            float sum = 0.0f;
            for (std::uint8_t index : slotIndex) {
                sum = sum + luma[index];
            }
            const float mean = sum / 16.0f;

            // Mask bits accumulate with slot 0 ending up in bit 15 (bit 7 of mask byte 0).
            std::uint32_t maskBits = 0;
            ClassColor classes[2];
            for (std::uint8_t index : slotIndex) {
                const bool high = luma[index] > mean;
                maskBits = (maskBits << 1) | (high ? 1u : 0u);
                classes[high ? kHighClass : kLowClass].Add(palette[index]);
            }
            for (ClassColor& color : classes) {
                color.MakeMean();
            }
            const ClassColor& low = classes[kLowClass];
            const ClassColor& high = classes[kHighClass];
            const std::uint8_t lowIndex = FindNearestPaletteIndex(palette, low.red, low.green, low.blue);
            const std::uint8_t highIndex = FindNearestPaletteIndex(palette, high.red, high.green, high.blue);

            for (int i = 0; i < kCellSide; ++i) {
                for (int j = 0; j < kCellSide; ++j) {
                    const int slot = kCellSide * i + j;
                    const bool isHigh = ((maskBits >> (kMaskBits - 1 - slot)) & 1u) != 0;
                    cellOrigin[static_cast<std::size_t>(j) * pitch + i] = isHigh ? highIndex : lowIndex;
                }
            }

            const std::size_t entry = grid.CellIndex(cx, cy) * kBytesPerCellEntry;
            store.m_masks[entry] = static_cast<std::uint8_t>(maskBits >> 8);
            store.m_masks[entry + 1] = static_cast<std::uint8_t>(maskBits & 0xFFu);
            store.m_colorPairs[entry] = lowIndex;
            store.m_colorPairs[entry + 1] = highIndex;
        }
    }
    return EncodeOutcome::Done;
}

}  // namespace qvx
