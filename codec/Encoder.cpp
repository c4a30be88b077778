// The Color Cell encoder. Per cell row, the luminances of all cells are laid out slot by slot
// so that the means and masks of many cells come out of one vector loop; the class colours are
// summed in packed words; the nearest palette entries come from a per-encode search structure
// that answers exactly as the full palette scan does.
#include <array>
#include <cassert>
#include <cfloat>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "codec/CellRows.h"
#include "codec/Codec.h"
#include "codec/NearestIndexFinder.h"

namespace qvx {
namespace {

// The classification compares single-precision values bit for bit, so every float operation
// must round to single precision at the step where it is written. SSE arithmetic does that;
// x87 arithmetic with excess precision would not.
static_assert(FLT_EVAL_METHOD == 0, "float expressions must be evaluated in single precision");

using LumaTable = std::array<float, kColorTableSize>;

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

// A class's red, green and blue sums and its pixel count packed 16 bits apart in one word: 16
// pixels of at most 255 sum to at most 4,080, so the fields never carry into each other and
// one addition adds all three components and counts the pixel.
using PackedSum = std::uint64_t;
constexpr int kGreenShift = 16;
constexpr int kBlueShift = 32;
constexpr int kCountShift = 48;
constexpr std::uint32_t kMaxClassSum = kCellPixels * 255;

using PackedTable = std::array<PackedSum, kColorTableSize>;

PackedTable BuildPackedTable(const ColorTable& palette) {
    PackedTable table{};
    for (std::size_t index = 0; index < kColorTableSize; ++index) {
        const RgbQuad& entry = palette[index];
        table[index] = PackedSum{entry.red} | (PackedSum{entry.green} << kGreenShift) |
                       (PackedSum{entry.blue} << kBlueShift) | (PackedSum{1} << kCountShift);
    }
    return table;
}

// sum / count for sum <= 4,080 and count 1..16, as a multiply and a shift. With
// m = floor(2^20 / count) + 1 the error term sum * (m * count - 2^20) stays below 2^20, so the
// quotient is the truncated one; the table below is checked against real division for every
// case when the file compiles.
constexpr int kReciprocalShift = 20;
constexpr std::array<std::uint32_t, kCellPixels + 1> MakeReciprocals() {
    std::array<std::uint32_t, kCellPixels + 1> table{};
    for (std::uint32_t count = 1; count <= kCellPixels; ++count) {
        table[count] = (std::uint32_t{1} << kReciprocalShift) / count + 1;
    }
    return table;
}
constexpr std::array<std::uint32_t, kCellPixels + 1> kReciprocals = MakeReciprocals();

constexpr std::uint32_t DivideClassSum(std::uint32_t sum, std::uint32_t count) {
    return (sum * kReciprocals[count]) >> kReciprocalShift;
}

constexpr bool ReciprocalsAreExact() {
    for (std::uint32_t count = 1; count <= kCellPixels; ++count) {
        for (std::uint32_t sum = 0; sum <= kMaxClassSum; ++sum) {
            if (DivideClassSum(sum, count) != sum / count) {
                return false;
            }
        }
    }
    return true;
}
static_assert(ReciprocalsAreExact());

struct ClassMean {
    int red = 0;
    int green = 0;
    int blue = 0;
};

// The truncated mean colour of a class; an empty class stays black.
ClassMean MeanOf(PackedSum sum) {
    const auto count = static_cast<std::uint32_t>(sum >> kCountShift);
    if (count == 0) {
        return ClassMean{};
    }
    const auto field = [&](int shift) {
        return static_cast<int>(DivideClassSum(static_cast<std::uint32_t>((sum >> shift) & 0xFFFFu), count));
    };
    return ClassMean{field(0), field(kGreenShift), field(kBlueShift)};
}

// Per cell row: every cell's luminances laid out slot by slot (slot s of cell cx at
// s * cellsWide + cx), then each cell's mean and mask. Each cell's sum still runs over its own
// slots 0 to 15 in order, so the float results are those of the one-cell-at-a-time loop;
// laying cells side by side only lets the compiler run several cells in one vector.
struct CellRowScratch {
    explicit CellRowScratch(int cellsWide)
        : slotLuma(static_cast<std::size_t>(cellsWide) * kCellPixels),
          means(static_cast<std::size_t>(cellsWide)),
          masks(static_cast<std::size_t>(cellsWide)) {}
    std::vector<float> slotLuma;
    std::vector<float> means;
    std::vector<std::uint32_t> masks;  // slot 0 in bit 15
};

[[gnu::always_inline]] inline void ClassifyCellRowBody(const std::uint8_t* rowStart, std::size_t pitch,
                                                      std::size_t cellsWide, const float* luma,
                                                      float* __restrict slotLuma, float* __restrict means,
                                                      std::uint32_t* __restrict masks) {
    for (int j = 0; j < kCellSide; ++j) {
        const std::uint8_t* row = rowStart + static_cast<std::size_t>(j) * pitch;
        for (std::size_t cx = 0; cx < cellsWide; ++cx) {
            for (int i = 0; i < kCellSide; ++i) {
                slotLuma[static_cast<std::size_t>(kCellSide * i + j) * cellsWide + cx] = luma[row[kCellSide * cx + i]];
            }
        }
    }
    for (std::size_t cx = 0; cx < cellsWide; ++cx) {
        means[cx] = 0.0f;
        masks[cx] = 0;
    }
    for (int slot = 0; slot < kCellPixels; ++slot) {
        const float* slotValues = slotLuma + static_cast<std::size_t>(slot) * cellsWide;
        for (std::size_t cx = 0; cx < cellsWide; ++cx) {
            means[cx] = means[cx] + slotValues[cx];
        }
    }
    for (std::size_t cx = 0; cx < cellsWide; ++cx) {
        means[cx] = means[cx] / 16.0f;
    }
    for (int slot = 0; slot < kCellPixels; ++slot) {
        const float* slotValues = slotLuma + static_cast<std::size_t>(slot) * cellsWide;
        for (std::size_t cx = 0; cx < cellsWide; ++cx) {
            masks[cx] = (masks[cx] << 1) | (slotValues[cx] > means[cx] ? 1u : 0u);
        }
    }
}

void ClassifyCellRowPortable(const std::uint8_t* rowStart, std::size_t pitch, std::size_t cellsWide,
                             const float* luma, float* slotLuma, float* means, std::uint32_t* masks) {
    ClassifyCellRowBody(rowStart, pitch, cellsWide, luma, slotLuma, means, masks);
}

#if defined(__x86_64__) && defined(__GNUC__)
// The same code with 256-bit vectors, chosen at run time on processors that have them. Only
// element-wise single-precision adds, divides and compares are vectorised, and contraction is
// off, so every lane computes what the portable code computes.
__attribute__((target("avx2"))) void ClassifyCellRowAvx2(const std::uint8_t* rowStart, std::size_t pitch,
                                                         std::size_t cellsWide, const float* luma,
                                                         float* slotLuma, float* means, std::uint32_t* masks) {
    ClassifyCellRowBody(rowStart, pitch, cellsWide, luma, slotLuma, means, masks);
}
#endif

using ClassifyCellRowFunction = void (*)(const std::uint8_t*, std::size_t, std::size_t, const float*, float*, float*,
                                         std::uint32_t*);

ClassifyCellRowFunction PickClassifyCellRow() {
#if defined(__x86_64__) && defined(__GNUC__)
    if (__builtin_cpu_supports("avx2")) {
        return ClassifyCellRowAvx2;
    }
#endif
    return ClassifyCellRowPortable;
}

}  // namespace

namespace {

// All 256 distances first, then their minimum, then the first index that has it: three plain
// loops that the compiler turns into vector code, with the lowest-index rule of a strict scan.
[[gnu::always_inline]] inline std::uint8_t FindNearestBody(const ColorTable& palette, int red, int green, int blue) {
    std::array<std::int32_t, kColorTableSize> distances;
    for (std::size_t index = 0; index < kColorTableSize; ++index) {
        const std::int32_t dr = red - palette[index].red;
        const std::int32_t dg = green - palette[index].green;
        const std::int32_t db = blue - palette[index].blue;
        distances[index] = dr * dr + dg * dg + db * db;
    }
    std::int32_t best = INT32_MAX;
    for (std::int32_t distance : distances) {
        best = distance < best ? distance : best;
    }
    std::size_t index = 0;
    while (distances[index] != best) {
        ++index;
    }
    return static_cast<std::uint8_t>(index);
}

std::uint8_t FindNearestPortable(const ColorTable& palette, int red, int green, int blue) {
    return FindNearestBody(palette, red, green, blue);
}

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx2"))) std::uint8_t FindNearestAvx2(const ColorTable& palette, int red, int green,
                                                             int blue) {
    return FindNearestBody(palette, red, green, blue);
}
#endif

}  // namespace

std::uint8_t FindNearestPaletteIndex(const ColorTable& palette, int red, int green, int blue) {
#if defined(__x86_64__) && defined(__GNUC__)
    if (__builtin_cpu_supports("avx2")) {
        return FindNearestAvx2(palette, red, green, blue);
    }
#endif
    return FindNearestPortable(palette, red, green, blue);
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
    const PackedTable packed = BuildPackedTable(palette);
    NearestIndexFinder nearest(palette);

    // The picture is 8 bits per pixel, so a pixel's byte is its palette index and a cell's
    // rows lie one pitch apart in the buffer.
    const std::size_t pitch = image.GetPitch();
    std::uint8_t* const bits = image.Bits();
    const auto cellsWide = static_cast<std::size_t>(grid.cellsWide);
    CellRowScratch scratch(grid.cellsWide);
    const ClassifyCellRowFunction classifyCellRow = PickClassifyCellRow();

    for (int cy = 0; cy < grid.cellsHigh; ++cy) {
        std::uint8_t* const cellRow = bits + static_cast<std::size_t>(cy) * kCellSide * pitch;
        classifyCellRow(cellRow, pitch, cellsWide, luma.data(), scratch.slotLuma.data(), scratch.means.data(),
                        scratch.masks.data());

        for (std::size_t cx = 0; cx < cellsWide; ++cx) {
            std::uint8_t* const cellOrigin = cellRow + cx * kCellSide;
            const std::uint32_t maskBits = scratch.masks[cx];

            // Class sums: all pixels, and the high ones; the low class is the difference.
            PackedSum total = 0;
            PackedSum highSum = 0;
            for (int i = 0; i < kCellSide; ++i) {
                for (int j = 0; j < kCellSide; ++j) {
                    const PackedSum color = packed[cellOrigin[static_cast<std::size_t>(j) * pitch + i]];
                    const PackedSum highBit = (maskBits >> (kMaskBits - 1 - (kCellSide * i + j))) & 1u;
                    total += color;
                    highSum += color & (0 - highBit);
                }
            }
            const ClassMean low = MeanOf(total - highSum);
            const ClassMean high = MeanOf(highSum);
            const std::uint8_t lowIndex = nearest.Find(low.red, low.green, low.blue);
            const std::uint8_t highIndex = nearest.Find(high.red, high.green, high.blue);

            const std::uint32_t lowWord = cellrows::Repeat(lowIndex);
            const std::uint32_t highWord = cellrows::Repeat(highIndex);
            for (int j = 0; j < kCellSide; ++j) {
                cellrows::WriteRow(cellOrigin + static_cast<std::size_t>(j) * pitch, maskBits, j, lowWord, highWord);
            }

            const std::size_t entry = grid.CellIndex(static_cast<int>(cx), cy) * kBytesPerCellEntry;
            store.m_masks[entry] = static_cast<std::uint8_t>(maskBits >> 8);
            store.m_masks[entry + 1] = static_cast<std::uint8_t>(maskBits & 0xFFu);
            store.m_colorPairs[entry] = lowIndex;
            store.m_colorPairs[entry + 1] = highIndex;
        }
    }
    return EncodeOutcome::Done;
}

}  // namespace qvx
