// What the encoder's paths share: the palette tables every path reads, the class sums and
// their exact division, and the row functions of the vector paths (EncoderAvx2.cpp,
// EncoderAvx512.cpp), which Encoder.cpp calls for the cells they reach.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "codec/CellStore.h"
#include "codec/CpuDispatch.h"
#include "codec/NearestIndexFinder.h"
#include "image/IndexedImage.h"

namespace qvx::encode {

using LumaTable = std::array<float, kColorTableSize>;

// Per-entry luminance in single precision; Encoder.cpp says how it is rounded.
LumaTable BuildLumaTable(const ColorTable& palette);

// A class's red, green and blue sums and its pixel count packed 16 bits apart in one word: 16
// pixels of at most 255 sum to at most 4,080, so the fields never carry into each other and
// one addition adds all three components and counts the pixel.
using PackedSum = std::uint64_t;
constexpr int kGreenShift = 16;
constexpr int kBlueShift = 32;
constexpr int kCountShift = 48;
constexpr std::uint32_t kMaxClassSum = kCellPixels * 255;

using PackedTable = std::array<PackedSum, kColorTableSize>;

inline PackedTable BuildPackedTable(const ColorTable& palette) {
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
inline ClassMean MeanOf(PackedSum sum) {
    const auto count = static_cast<std::uint32_t>(sum >> kCountShift);
    const auto field = [&](int shift) {
        return static_cast<int>(DivideClassSum(static_cast<std::uint32_t>((sum >> shift) & 0xFFFFu), count));
    };
    return ClassMean{field(0), field(kGreenShift), field(kBlueShift)};  // kReciprocals[0] is 0
}

// What every path reads: the palette's luminances, packed colours and the search structure.
struct EncodeContext {
    EncodeContext(const ColorTable& palette, CodePath path)
        : luma(BuildLumaTable(palette)), packed(BuildPackedTable(palette)), nearest(palette, path) {
        for (std::size_t index = 0; index < kColorTableSize; ++index) {
            colors[index] = PackColor(palette[index]);
            std::uint32_t lumaBits = std::bit_cast<std::uint32_t>(luma[index]);
            for (auto& plane : lumaBytes) {
                plane[index] = static_cast<std::uint8_t>(lumaBits);
                lumaBits >>= 8;
            }
            colorBytes[0][index] = palette[index].red;
            colorBytes[1][index] = palette[index].green;
            colorBytes[2][index] = palette[index].blue;
        }
    }
    LumaTable luma;
    PackedTable packed;
    std::array<std::uint32_t, kColorTableSize> colors{};  // 0x00BBGGRR
    // The luminance floats byte by byte (lowest byte first) and red, green, blue: byte tables
    // for the AVX-512 path's permutes.
    std::array<std::array<std::uint8_t, kColorTableSize>, 4> lumaBytes{};
    std::array<std::array<std::uint8_t, kColorTableSize>, 3> colorBytes{};
    NearestIndexFinder nearest;
};

#ifdef QVX_X86_PATHS
// Per cell row, every cell's luminances and packed colours laid out slot by slot: slot s of
// cell cx at s * cellsWide + cx, so the vector pass reads eight cells' slot with one load.
struct SlotScratch {
    explicit SlotScratch(std::size_t cellsWide)
        : cellsWide(cellsWide), luma(cellsWide * kCellPixels), colors(cellsWide * kCellPixels) {}
    std::size_t cellsWide;
    std::vector<float> luma;
    std::vector<std::uint32_t> colors;
};

// Cells [0, cellsWide - cellsWide % 8) of one cell row, eight at a time; returns where the
// one-cell path takes over.
std::size_t EncodeCellRowAvx2(EncodeContext& context, SlotScratch& scratch, std::uint8_t* cellRow, std::size_t pitch,
                              std::size_t cellsWide, CellRun cells);

// Cells [0, cellsWide - cellsWide % 16) of one cell row, sixteen at a time; returns where the
// one-cell path takes over.
std::size_t EncodeCellRowAvx512(EncodeContext& context, std::uint8_t* cellRow, std::size_t pitch, std::size_t cellsWide,
                                CellRun cells);
#endif

}  // namespace qvx::encode
