// The Color Cell encoder. On processors with AVX2 eight neighbouring cells are classified side
// by side, one cell per 32-bit lane: each slot's luminances and colours are gathered from
// per-palette tables, the luminance sums run slot by slot in single precision exactly as the
// one-cell loop adds them, and class sums, means, nearest entries, rewritten rows and store
// entries all come out of the same vectors. Other processors, and the cells left over at the
// right end of a row, take the one-cell path. The nearest palette entries come from a
// per-encode search structure that answers exactly as the full palette scan does.
#include <array>
#include <bit>
#include <cassert>
#include <cfloat>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <vector>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define QVX_ENCODER_X86 1
#endif

#include "codec/CellRows.h"
#include "codec/Codec.h"
#include "codec/EncodePaths.h"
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
    const auto field = [&](int shift) {
        return static_cast<int>(DivideClassSum(static_cast<std::uint32_t>((sum >> shift) & 0xFFFFu), count));
    };
    return ClassMean{field(0), field(kGreenShift), field(kBlueShift)};  // kReciprocals[0] is 0
}

// What every path reads: the palette's luminances, packed colours and the search structure.
struct EncodeContext {
    explicit EncodeContext(const ColorTable& palette)
        : luma(BuildLumaTable(palette)), packed(BuildPackedTable(palette)), nearest(palette) {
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

// Cells [firstCell, lastCell) of one cell row, one at a time: the sum of the luminances in slot
// order, the mask, the class sums (all pixels and the high class; the low class is the
// difference), the two nearest entries, the rewritten rows and the store entries.
void EncodeCellsOneByOne(EncodeContext& context, std::uint8_t* cellRow, std::size_t pitch, std::uint8_t* masks,
                         std::uint8_t* pairs, std::size_t firstCell, std::size_t lastCell) {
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
        masks[2 * cx] = static_cast<std::uint8_t>(maskBits >> 8);
        masks[2 * cx + 1] = static_cast<std::uint8_t>(maskBits & 0xFFu);
        pairs[2 * cx] = lowIndex;
        pairs[2 * cx + 1] = highIndex;
    }
}

#ifdef QVX_ENCODER_X86
constexpr std::size_t kVectorCells = 8;

// Per cell row, every cell's luminances and packed colours laid out slot by slot: slot s of
// cell cx at s * cellsWide + cx, so the vector pass reads eight cells' slot with one load.
struct SlotScratch {
    explicit SlotScratch(std::size_t cellsWide)
        : cellsWide(cellsWide), luma(cellsWide * kCellPixels), colors(cellsWide * kCellPixels) {}
    std::size_t cellsWide;
    std::vector<float> luma;
    std::vector<std::uint32_t> colors;
};

// Plain table reads, one per pixel. Vector gathers would do the same in fewer instructions but
// are slower on processors that split them into one load per element anyway, and the scalar
// loads overlap freely.
void SpreadSlots(const EncodeContext& context, const std::uint8_t* cellRow, std::size_t pitch, std::size_t cells,
                 SlotScratch& scratch) {
    const std::size_t stride = scratch.cellsWide;
    float* const luma = scratch.luma.data();
    std::uint32_t* const colors = scratch.colors.data();
    for (int j = 0; j < kCellSide; ++j) {
        const std::uint8_t* row = cellRow + static_cast<std::size_t>(j) * pitch;
        for (std::size_t cx = 0; cx < cells; ++cx) {
            for (int i = 0; i < kCellSide; ++i) {
                const std::uint8_t index = row[kCellSide * cx + static_cast<std::size_t>(i)];
                const std::size_t slot = static_cast<std::size_t>(kCellSide * i + j) * stride + cx;
                luma[slot] = context.luma[index];
                colors[slot] = context.colors[index];
            }
        }
    }
}

// The nearest entries of eight class means: a gathered fine-box word or memo word per lane
// answers most of them; the other lanes ask the finder.
__attribute__((target("avx2"))) __m256i NearestOfLanes(NearestIndexFinder& nearest, __m256i red, __m256i green,
                                                       __m256i blue) {
    constexpr int kShift = NearestIndexFinder::kFineShift;
    constexpr int kBits = NearestIndexFinder::kFineBits;
    const __m256i keys = _mm256_or_si256(
        _mm256_or_si256(_mm256_slli_epi32(_mm256_srli_epi32(red, kShift), 2 * kBits),
                        _mm256_slli_epi32(_mm256_srli_epi32(green, kShift), kBits)),
        _mm256_srli_epi32(blue, kShift));
    const __m256i words =
        _mm256_i32gather_epi32(reinterpret_cast<const int*>(nearest.FineTable()), keys, sizeof(std::uint32_t));
    const __m256i memoKeys = _mm256_or_si256(_mm256_or_si256(red, _mm256_slli_epi32(green, 8)), _mm256_slli_epi32(blue, 16));
    const __m256i memoSlots = _mm256_and_si256(
        _mm256_xor_si256(_mm256_xor_si256(red, _mm256_slli_epi32(green, 4)), _mm256_slli_epi32(blue, 8)),
        _mm256_set1_epi32(static_cast<int>(NearestIndexFinder::kMemoSlots - 1)));
    const __m256i memoWords =
        _mm256_i32gather_epi32(reinterpret_cast<const int*>(nearest.MemoTable()), memoSlots, sizeof(std::uint32_t));
    const __m256i remembered = _mm256_cmpeq_epi32(_mm256_srli_epi32(memoWords, 8), memoKeys);
    // kAnswerFlag is the sign bit.
    const __m256i answers = _mm256_or_si256(words, remembered);
    const int answered = _mm256_movemask_ps(_mm256_castsi256_ps(answers));
    const __m256i chosen = _mm256_castps_si256(_mm256_blendv_ps(
        _mm256_castsi256_ps(memoWords), _mm256_castsi256_ps(words), _mm256_castsi256_ps(words)));
    const __m256i indices = _mm256_and_si256(chosen, _mm256_set1_epi32(0xFF));
    if (answered == 0xFF) {
        return indices;
    }
    alignas(32) std::uint32_t laneIndex[kVectorCells];
    alignas(32) std::uint32_t laneRed[kVectorCells];
    alignas(32) std::uint32_t laneGreen[kVectorCells];
    alignas(32) std::uint32_t laneBlue[kVectorCells];
    _mm256_store_si256(reinterpret_cast<__m256i*>(laneIndex), indices);
    _mm256_store_si256(reinterpret_cast<__m256i*>(laneRed), red);
    _mm256_store_si256(reinterpret_cast<__m256i*>(laneGreen), green);
    _mm256_store_si256(reinterpret_cast<__m256i*>(laneBlue), blue);
    for (std::size_t lane = 0; lane < kVectorCells; ++lane) {
        if ((answered & (1 << lane)) == 0) {
            laneIndex[lane] = nearest.Find(static_cast<int>(laneRed[lane]), static_cast<int>(laneGreen[lane]),
                                           static_cast<int>(laneBlue[lane]));
        }
    }
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(laneIndex));
}

// sum / count per lane for the class sums in one field of each lane: the reciprocal multiply
// of DivideClassSum (the products stay below 2^32).
__attribute__((target("avx2"))) inline __m256i DivideLanes(__m256i sums, __m256i reciprocals) {
    return _mm256_srli_epi32(_mm256_mullo_epi32(sums, reciprocals), kReciprocalShift);
}

// Cells [0, cellsWide - cellsWide % 8) of one cell row, eight at a time, one cell per lane;
// returns where the one-cell path takes over. Lane c's 32-bit word of a rewritten pixel row j
// holds the cell's four pixels of that row, column i in byte i.
__attribute__((target("avx2"))) std::size_t EncodeCellRowAvx2(EncodeContext& context, SlotScratch& scratch,
                                                              std::uint8_t* cellRow, std::size_t pitch,
                                                              std::size_t cellsWide, std::uint8_t* masks,
                                                              std::uint8_t* pairs) {
    const __m256i byteMask = _mm256_set1_epi32(0xFF);
    const __m256i redBlueMask = _mm256_set1_epi32(0x00FF00FF);
    const __m256i fieldMask = _mm256_set1_epi32(0xFFFF);
    const int* const reciprocals = reinterpret_cast<const int*>(kReciprocals.data());
    // Rewriting rows: byte i of a row's word takes mask bit 15 - 4i - j. After the shuffle
    // bytes 0 and 1 of each lane hold mask bits 8..15 and bytes 2 and 3 bits 0..7, so the bit
    // sits at 7 - j in bytes 0 and 2 and at 3 - j in bytes 1 and 3.
    const __m256i maskByteOrder =
        _mm256_setr_epi8(1, 1, 0, 0, 5, 5, 4, 4, 9, 9, 8, 8, 13, 13, 12, 12, 1, 1, 0, 0, 5, 5, 4, 4, 9, 9, 8, 8, 13, 13,
                         12, 12);
    const __m256i repeatLowByte =
        _mm256_setr_epi8(0, 0, 0, 0, 4, 4, 4, 4, 8, 8, 8, 8, 12, 12, 12, 12, 0, 0, 0, 0, 4, 4, 4, 4, 8, 8, 8, 8, 12, 12,
                         12, 12);
    // Store entries: the mask's high byte first, then its low byte.
    const __m256i swapMaskBytes =
        _mm256_setr_epi8(1, 0, -1, -1, 5, 4, -1, -1, 9, 8, -1, -1, 13, 12, -1, -1, 1, 0, -1, -1, 5, 4, -1, -1, 9, 8,
                         -1, -1, 13, 12, -1, -1);

    const std::size_t vectorCells = cellsWide - cellsWide % kVectorCells;
    SpreadSlots(context, cellRow, pitch, vectorCells, scratch);
    const std::size_t stride = scratch.cellsWide;
    std::size_t cx = 0;
    for (; cx < vectorCells; cx += kVectorCells) {
        std::uint8_t* const origin = cellRow + cx * kCellSide;
        __m256 slotLuma[kCellPixels];
        __m256i slotColor[kCellPixels];
        __m256 sum = _mm256_setzero_ps();
        for (int slot = 0; slot < kCellPixels; ++slot) {
            const std::size_t at = static_cast<std::size_t>(slot) * stride + cx;
            slotLuma[slot] = _mm256_loadu_ps(scratch.luma.data() + at);
            slotColor[slot] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(scratch.colors.data() + at));
            sum = _mm256_add_ps(sum, slotLuma[slot]);
        }
        const __m256 mean = _mm256_div_ps(sum, _mm256_set1_ps(16.0f));

        __m256i maskBits = _mm256_setzero_si256();
        __m256i highCount = _mm256_setzero_si256();
        __m256i totalRedBlue = _mm256_setzero_si256();
        __m256i totalGreen = _mm256_setzero_si256();
        __m256i highRedBlue = _mm256_setzero_si256();
        __m256i highGreen = _mm256_setzero_si256();
        for (int slot = 0; slot < kCellPixels; ++slot) {
            // All ones where the pixel is brighter than the mean: subtracting it adds one.
            const __m256i high = _mm256_castps_si256(_mm256_cmp_ps(slotLuma[slot], mean, _CMP_GT_OQ));
            maskBits = _mm256_sub_epi32(_mm256_add_epi32(maskBits, maskBits), high);
            highCount = _mm256_sub_epi32(highCount, high);
            const __m256i redBlue = _mm256_and_si256(slotColor[slot], redBlueMask);
            const __m256i green = _mm256_and_si256(_mm256_srli_epi32(slotColor[slot], 8), byteMask);
            totalRedBlue = _mm256_add_epi32(totalRedBlue, redBlue);
            totalGreen = _mm256_add_epi32(totalGreen, green);
            highRedBlue = _mm256_add_epi32(highRedBlue, _mm256_and_si256(redBlue, high));
            highGreen = _mm256_add_epi32(highGreen, _mm256_and_si256(green, high));
        }
        const __m256i lowCount = _mm256_sub_epi32(_mm256_set1_epi32(kCellPixels), highCount);
        const __m256i lowRedBlue = _mm256_sub_epi32(totalRedBlue, highRedBlue);
        const __m256i lowGreen = _mm256_sub_epi32(totalGreen, highGreen);
        const __m256i highReciprocal = _mm256_i32gather_epi32(reciprocals, highCount, sizeof(std::uint32_t));
        const __m256i lowReciprocal = _mm256_i32gather_epi32(reciprocals, lowCount, sizeof(std::uint32_t));

        const __m256i lowIndex = NearestOfLanes(
            context.nearest, DivideLanes(_mm256_and_si256(lowRedBlue, fieldMask), lowReciprocal),
            DivideLanes(lowGreen, lowReciprocal), DivideLanes(_mm256_srli_epi32(lowRedBlue, 16), lowReciprocal));
        const __m256i highIndex = NearestOfLanes(
            context.nearest, DivideLanes(_mm256_and_si256(highRedBlue, fieldMask), highReciprocal),
            DivideLanes(highGreen, highReciprocal), DivideLanes(_mm256_srli_epi32(highRedBlue, 16), highReciprocal));

        const __m256i lowWord = _mm256_shuffle_epi8(lowIndex, repeatLowByte);
        const __m256i highWord = _mm256_shuffle_epi8(highIndex, repeatLowByte);
        const __m256i orderedMask = _mm256_shuffle_epi8(maskBits, maskByteOrder);
        for (int j = 0; j < kCellSide; ++j) {
            const auto even = static_cast<std::uint32_t>(1u << (7 - j));
            const auto odd = static_cast<std::uint32_t>(1u << (3 - j));
            const __m256i rowBit = _mm256_set1_epi32(static_cast<int>(even | (odd << 8) | (even << 16) | (odd << 24)));
            const __m256i isHigh = _mm256_cmpeq_epi8(_mm256_and_si256(orderedMask, rowBit), rowBit);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(origin + static_cast<std::size_t>(j) * pitch),
                                _mm256_blendv_epi8(lowWord, highWord, isHigh));
        }

        // 16-bit words per lane, packed: masks of lanes 0..7, then pairs of lanes 0..7.
        const __m256i maskWords = _mm256_shuffle_epi8(maskBits, swapMaskBytes);
        const __m256i pairWords = _mm256_or_si256(lowIndex, _mm256_slli_epi32(highIndex, 8));
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi32(maskWords, pairWords), 0xD8);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(masks + 2 * cx), _mm256_castsi256_si128(packed));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pairs + 2 * cx), _mm256_extracti128_si256(packed, 1));
    }
    return cx;
}

// GCC 12's AVX-512 shift and gather intrinsics start from a deliberately undefined vector,
// which its uninitialised-use check reports once they are inlined here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

// The same with sixteen cells per 512-bit vector, on processors with AVX-512 byte permutes.
// A 256-entry byte table fits in four vectors, so one table read for 64 pixels at once is two
// two-vector byte permutes (entries 0..127 and 128..255) and a blend on each index's top bit.
// The palette's luminance floats are read as four such byte planes and reassembled slot by
// slot into one float per cell lane; colour sums add four bytes per lane in one instruction.
constexpr std::size_t kWideCells = 16;
constexpr __mmask64 kTopHalfOfEachWord = 0xCCCCCCCCCCCCCCCCull;  // bytes 2 and 3 of every lane

// A 256-byte table as four vectors of 64 entries.
struct BytePlane {
    __m512i part[4];
};

__attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi"))) inline BytePlane LoadPlane(
    const std::array<std::uint8_t, kColorTableSize>& table) {
    BytePlane plane;
    for (int k = 0; k < 4; ++k) {
        plane.part[k] = _mm512_loadu_si512(table.data() + 64 * k);
    }
    return plane;
}

// table[index] for all 64 index bytes; upper holds each index's top bit.
__attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi"))) inline __m512i LookUp(const BytePlane& plane,
                                                                                      __m512i indices,
                                                                                      __mmask64 upper) {
    const __m512i low = _mm512_permutex2var_epi8(plane.part[0], indices, plane.part[1]);
    const __m512i high = _mm512_permutex2var_epi8(plane.part[2], indices, plane.part[3]);
    return _mm512_mask_blend_epi8(upper, low, high);
}

// The reciprocal multiply of DivideClassSum per lane (the products stay below 2^32).
__attribute__((target("avx512f"))) inline __m512i DivideWideLanes(__m512i sums, __m512i reciprocals) {
    return _mm512_srli_epi32(_mm512_mullo_epi32(sums, reciprocals), kReciprocalShift);
}

// The nearest entries of sixteen class means as far as the fine-box and memo tables answer
// them, as NearestOfLanes does for eight; the lanes in missing still need the finder. Inlined
// and free of branches, so that the table reads for both classes of a group overlap.
struct WideAnswers {
    __m512i indices;
    __mmask16 missing;
    __m512i fineWords;
    __m512i memoSlots;
    __m512i memoKeys;
};

__attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi"), always_inline)) inline WideAnswers ReadAnswerTables(
    const NearestIndexFinder& nearest, __m512i red, __m512i green, __m512i blue) {
    constexpr int kShift = NearestIndexFinder::kFineShift;
    constexpr int kBits = NearestIndexFinder::kFineBits;
    const __m512i keys = _mm512_or_si512(
        _mm512_or_si512(_mm512_slli_epi32(_mm512_srli_epi32(red, kShift), 2 * kBits),
                        _mm512_slli_epi32(_mm512_srli_epi32(green, kShift), kBits)),
        _mm512_srli_epi32(blue, kShift));
    const __m512i words = _mm512_i32gather_epi32(keys, nearest.FineTable(), sizeof(std::uint32_t));
    const __m512i memoKeys =
        _mm512_or_si512(_mm512_or_si512(red, _mm512_slli_epi32(green, 8)), _mm512_slli_epi32(blue, 16));
    const __m512i memoSlots = _mm512_and_si512(
        _mm512_xor_si512(_mm512_xor_si512(red, _mm512_slli_epi32(green, 4)), _mm512_slli_epi32(blue, 8)),
        _mm512_set1_epi32(static_cast<int>(NearestIndexFinder::kMemoSlots - 1)));
    // kAnswerFlag is the sign bit. Both tables are read for every lane: reading the memo only
    // where the fine word gives no answer would wait for the first read before starting the
    // second, which measured slower.
    const __mmask16 fineAnswers = _mm512_cmplt_epi32_mask(words, _mm512_setzero_si512());
    const __m512i memoWords = _mm512_i32gather_epi32(memoSlots, nearest.MemoTable(), sizeof(std::uint32_t));
    const __mmask16 remembered = _mm512_cmpeq_epi32_mask(_mm512_srli_epi32(memoWords, 8), memoKeys);
    const __m512i indices =
        _mm512_and_si512(_mm512_mask_blend_epi32(fineAnswers, memoWords, words), _mm512_set1_epi32(0xFF));
    return WideAnswers{indices, static_cast<__mmask16>(~(fineAnswers | remembered)), words, memoSlots, memoKeys};
}

// Answers the lanes the tables did not answer. Lanes whose fine box already has a list scan
// it side by side, one candidate per lane per step in index order with a strict comparison
// (the lowest index among the nearest, as the finder's own scan), and leave their answers in
// the memo; the rest ask the finder, which builds their boxes.
__attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi"))) __m512i ResolveMissing(NearestIndexFinder& nearest,
                                                                                       WideAnswers answers,
                                                                                       __m512i red, __m512i green,
                                                                                       __m512i blue) {
    const __m512i byteMask = _mm512_set1_epi32(0xFF);
    const __mmask16 listed = _mm512_mask_test_epi32_mask(answers.missing, answers.fineWords, answers.fineWords);
    __m512i indices = answers.indices;
    if (listed != 0) {
        const __m512i starts = _mm512_srli_epi32(answers.fineWords, 8);
        const __m512i lastSteps = _mm512_and_si512(answers.fineWords, byteMask);  // count - 1
        const void* const candidates = nearest.CandidateWords();
        __m512i bestDistance = _mm512_set1_epi32(INT32_MAX);
        __mmask16 active = listed;
        for (int step = 0; active != 0; ++step) {
            const __m512i stepVector = _mm512_set1_epi32(step);
            const __m512i words = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), active,
                                                              _mm512_add_epi32(starts, stepVector), candidates,
                                                              sizeof(std::uint32_t));
            const __m512i dr = _mm512_sub_epi32(red, _mm512_and_si512(words, byteMask));
            const __m512i dg = _mm512_sub_epi32(green, _mm512_and_si512(_mm512_srli_epi32(words, 8), byteMask));
            const __m512i db = _mm512_sub_epi32(blue, _mm512_and_si512(_mm512_srli_epi32(words, 16), byteMask));
            const __m512i distance = _mm512_add_epi32(
                _mm512_add_epi32(_mm512_mullo_epi32(dr, dr), _mm512_mullo_epi32(dg, dg)), _mm512_mullo_epi32(db, db));
            const __mmask16 closer = _mm512_mask_cmplt_epi32_mask(active, distance, bestDistance);
            bestDistance = _mm512_mask_mov_epi32(bestDistance, closer, distance);
            indices = _mm512_mask_srli_epi32(indices, closer, words, 24);
            active = _mm512_mask_cmpgt_epu32_mask(active, lastSteps, stepVector);
        }
        _mm512_mask_i32scatter_epi32(nearest.MemoTable(), listed, answers.memoSlots,
                                     _mm512_or_si512(_mm512_slli_epi32(answers.memoKeys, 8), indices),
                                     sizeof(std::uint32_t));
    }
    auto missing = static_cast<unsigned>(answers.missing & ~listed);
    if (missing == 0) {
        return indices;
    }
    alignas(64) std::uint32_t laneIndex[kWideCells];
    alignas(64) std::uint32_t laneRed[kWideCells];
    alignas(64) std::uint32_t laneGreen[kWideCells];
    alignas(64) std::uint32_t laneBlue[kWideCells];
    _mm512_store_si512(laneIndex, indices);
    _mm512_store_si512(laneRed, red);
    _mm512_store_si512(laneGreen, green);
    _mm512_store_si512(laneBlue, blue);
    while (missing != 0) {
        const int lane = std::countr_zero(missing);
        laneIndex[lane] = nearest.Find(static_cast<int>(laneRed[lane]), static_cast<int>(laneGreen[lane]),
                                       static_cast<int>(laneBlue[lane]));
        missing &= missing - 1;
    }
    return _mm512_load_si512(laneIndex);
}

// Cells [0, cellsWide - cellsWide % 16) of one cell row, sixteen at a time, one cell per 32-bit
// lane; returns where the one-cell path takes over. A cell's pixel row j is the lane's word in
// the 64 bytes of picture row j, column i in byte i.
__attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,avx512vnni"))) std::size_t EncodeCellRowAvx512(
    EncodeContext& context, std::uint8_t* cellRow, std::size_t pitch, std::size_t cellsWide, std::uint8_t* masks,
    std::uint8_t* pairs) {
    BytePlane lumaPlanes[4];
    for (int k = 0; k < 4; ++k) {
        lumaPlanes[k] = LoadPlane(context.lumaBytes[k]);
    }
    const BytePlane redPlane = LoadPlane(context.colorBytes[0]);
    const BytePlane greenPlane = LoadPlane(context.colorBytes[1]);
    const BytePlane bluePlane = LoadPlane(context.colorBytes[2]);
    // Column i's slot vector takes byte k of lane c from plane k's byte 4c + i: planes 0 and 1
    // (bytes 0, 1) and planes 2 and 3 (bytes 2, 3) are paired by one permute each.
    __m512i columnPick[kCellSide];
    for (int i = 0; i < kCellSide; ++i) {
        alignas(64) std::uint8_t pick[64];
        for (int p = 0; p < 64; ++p) {
            pick[p] = static_cast<std::uint8_t>((p & ~3) + i + ((p & 1) != 0 ? 64 : 0));
        }
        columnPick[i] = _mm512_load_si512(pick);
    }
    const __m512i ones = _mm512_set1_epi8(1);
    // kReciprocals[0..16] as a 32-entry permute table.
    alignas(64) std::uint32_t reciprocalWords[32] = {};
    for (std::size_t count = 0; count <= kCellPixels; ++count) {
        reciprocalWords[count] = kReciprocals[count];
    }
    const __m512i reciprocalsLow = _mm512_load_si512(reciprocalWords);
    const __m512i reciprocalsHigh = _mm512_load_si512(reciprocalWords + 16);
    // As in the AVX2 path: bytes 0, 1 of each lane take mask bits 8..15, bytes 2, 3 bits 0..7.
    const __m512i maskByteOrder = _mm512_broadcast_i32x4(_mm_setr_epi8(1, 1, 0, 0, 5, 5, 4, 4, 9, 9, 8, 8, 13, 13, 12, 12));
    const __m512i repeatLowByte = _mm512_broadcast_i32x4(_mm_setr_epi8(0, 0, 0, 0, 4, 4, 4, 4, 8, 8, 8, 8, 12, 12, 12, 12));
    const __m512i swapMaskBytes = _mm512_broadcast_i32x4(_mm_setr_epi8(1, 0, -1, -1, 5, 4, -1, -1, 9, 8, -1, -1, 13, 12, -1, -1));

    const std::size_t wideCells = cellsWide - cellsWide % kWideCells;
    std::size_t cx = 0;
    for (; cx < wideCells; cx += kWideCells) {
        std::uint8_t* const origin = cellRow + cx * kCellSide;
        __m512i rows[kCellSide];
        __mmask64 upper[kCellSide];
        __m512 slotLuma[kCellPixels];
        __m512i total[3] = {_mm512_setzero_si512(), _mm512_setzero_si512(), _mm512_setzero_si512()};
        __m512i colorBytes[kCellSide][3];
        for (int j = 0; j < kCellSide; ++j) {
            rows[j] = _mm512_loadu_si512(origin + static_cast<std::size_t>(j) * pitch);
            upper[j] = _mm512_movepi8_mask(rows[j]);
            __m512i lumaByte[4];
            for (int k = 0; k < 4; ++k) {
                lumaByte[k] = LookUp(lumaPlanes[k], rows[j], upper[j]);
            }
            for (int i = 0; i < kCellSide; ++i) {
                const __m512i low = _mm512_permutex2var_epi8(lumaByte[0], columnPick[i], lumaByte[1]);
                const __m512i high = _mm512_permutex2var_epi8(lumaByte[2], columnPick[i], lumaByte[3]);
                slotLuma[kCellSide * i + j] = _mm512_castsi512_ps(_mm512_mask_blend_epi8(kTopHalfOfEachWord, low, high));
            }
            colorBytes[j][0] = LookUp(redPlane, rows[j], upper[j]);
            colorBytes[j][1] = LookUp(greenPlane, rows[j], upper[j]);
            colorBytes[j][2] = LookUp(bluePlane, rows[j], upper[j]);
            for (int c = 0; c < 3; ++c) {
                total[c] = _mm512_dpbusd_epi32(total[c], colorBytes[j][c], ones);
            }
        }
        // The luminance sum in slot order, as the one-cell loop adds it.
        __m512 sum = _mm512_setzero_ps();
        for (int slot = 0; slot < kCellPixels; ++slot) {
            sum = _mm512_add_ps(sum, slotLuma[slot]);
        }
        const __m512 mean = _mm512_div_ps(sum, _mm512_set1_ps(16.0f));
        __m512i maskBits = _mm512_setzero_si512();
        for (int slot = 0; slot < kCellPixels; ++slot) {
            const __mmask16 high = _mm512_cmp_ps_mask(slotLuma[slot], mean, _CMP_GT_OQ);
            maskBits = _mm512_mask_or_epi32(maskBits, high, maskBits, _mm512_set1_epi32(1 << (kCellPixels - 1 - slot)));
        }

        // Per picture row, which of its 64 pixels are in the high class.
        const __m512i orderedMask = _mm512_shuffle_epi8(maskBits, maskByteOrder);
        __mmask64 isHigh[kCellSide];
        __m512i highSum[3] = {_mm512_setzero_si512(), _mm512_setzero_si512(), _mm512_setzero_si512()};
        __m512i highCount = _mm512_setzero_si512();
        for (int j = 0; j < kCellSide; ++j) {
            const auto even = static_cast<std::uint32_t>(1u << (7 - j));
            const auto odd = static_cast<std::uint32_t>(1u << (3 - j));
            const __m512i rowBit = _mm512_set1_epi32(static_cast<int>(even | (odd << 8) | (even << 16) | (odd << 24)));
            isHigh[j] = _mm512_test_epi8_mask(orderedMask, rowBit);
            for (int c = 0; c < 3; ++c) {
                highSum[c] = _mm512_dpbusd_epi32(highSum[c], _mm512_maskz_mov_epi8(isHigh[j], colorBytes[j][c]), ones);
            }
            highCount = _mm512_dpbusd_epi32(highCount, _mm512_maskz_mov_epi8(isHigh[j], ones), ones);
        }
        const __m512i lowCount = _mm512_sub_epi32(_mm512_set1_epi32(kCellPixels), highCount);
        const __m512i highReciprocal = _mm512_permutex2var_epi32(reciprocalsLow, highCount, reciprocalsHigh);
        const __m512i lowReciprocal = _mm512_permutex2var_epi32(reciprocalsLow, lowCount, reciprocalsHigh);
        const __m512i lowRed = DivideWideLanes(_mm512_sub_epi32(total[0], highSum[0]), lowReciprocal);
        const __m512i lowGreen = DivideWideLanes(_mm512_sub_epi32(total[1], highSum[1]), lowReciprocal);
        const __m512i lowBlue = DivideWideLanes(_mm512_sub_epi32(total[2], highSum[2]), lowReciprocal);
        const __m512i highRed = DivideWideLanes(highSum[0], highReciprocal);
        const __m512i highGreen = DivideWideLanes(highSum[1], highReciprocal);
        const __m512i highBlue = DivideWideLanes(highSum[2], highReciprocal);
        const WideAnswers lowAnswers = ReadAnswerTables(context.nearest, lowRed, lowGreen, lowBlue);
        const WideAnswers highAnswers = ReadAnswerTables(context.nearest, highRed, highGreen, highBlue);
        __m512i lowIndex = lowAnswers.indices;
        __m512i highIndex = highAnswers.indices;
        if ((lowAnswers.missing | highAnswers.missing) != 0) {
            lowIndex = ResolveMissing(context.nearest, lowAnswers, lowRed, lowGreen, lowBlue);
            highIndex = ResolveMissing(context.nearest, highAnswers, highRed, highGreen, highBlue);
        }

        const __m512i lowWord = _mm512_shuffle_epi8(lowIndex, repeatLowByte);
        const __m512i highWord = _mm512_shuffle_epi8(highIndex, repeatLowByte);
        for (int j = 0; j < kCellSide; ++j) {
            _mm512_storeu_si512(origin + static_cast<std::size_t>(j) * pitch,
                                _mm512_mask_blend_epi8(isHigh[j], lowWord, highWord));
        }
        // 16-bit words per lane: the mask's high byte first, then the low and high indices.
        const __m512i maskWords = _mm512_shuffle_epi8(maskBits, swapMaskBytes);
        const __m512i pairWords = _mm512_or_si512(lowIndex, _mm512_slli_epi32(highIndex, 8));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(masks + 2 * cx), _mm512_cvtepi32_epi16(maskWords));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(pairs + 2 * cx), _mm512_cvtepi32_epi16(pairWords));
    }
    return cx;
}
#pragma GCC diagnostic pop
#endif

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


bool IsEncodePathAvailable(EncodePath path) {
    switch (path) {
    case EncodePath::Portable:
        return true;
    case EncodePath::Avx2:
#ifdef QVX_ENCODER_X86
        return __builtin_cpu_supports("avx2");
#else
        return false;
#endif
    case EncodePath::Avx512:
#ifdef QVX_ENCODER_X86
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
               __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi") &&
               __builtin_cpu_supports("avx512vnni");
#else
        return false;
#endif
    }
    return false;
}

EncodeOutcome EncodeCellsOnPath(EncodePath path, IndexedImage& image, CellStore& store) {
    assert(IsEncodePathAvailable(path));
    const EncodeOutcome verdict = CheckEncodable(image);
    if (verdict != EncodeOutcome::Done) {
        return verdict;
    }

    const CellGrid grid = CellGrid::ForImage(image);
    store.EnsureCapacity(grid.CellCount());
    assert(store.Capacity() >= grid.CellCount());

    image.GetColorTable(0, kColorTableSize, store.m_palette.data());
    EncodeContext context(store.m_palette);

    // The picture is 8 bits per pixel, so a pixel's byte is its palette index and a cell's
    // rows lie one pitch apart in the buffer.
    const std::size_t pitch = image.GetPitch();
    std::uint8_t* const bits = image.Bits();
    const auto cellsWide = static_cast<std::size_t>(grid.cellsWide);
#ifdef QVX_ENCODER_X86
    SlotScratch scratch(path == EncodePath::Avx2 ? cellsWide : 0);
#endif
    for (int cy = 0; cy < grid.cellsHigh; ++cy) {
        std::uint8_t* const cellRow = bits + static_cast<std::size_t>(cy) * kCellSide * pitch;
        const std::size_t entry = grid.CellIndex(0, cy) * kBytesPerCellEntry;
        std::uint8_t* const masks = store.m_masks.data() + entry;
        std::uint8_t* const pairs = store.m_colorPairs.data() + entry;
        std::size_t done = 0;
#ifdef QVX_ENCODER_X86
        if (path == EncodePath::Avx512) {
            done = EncodeCellRowAvx512(context, cellRow, pitch, cellsWide, masks, pairs);
        } else if (path == EncodePath::Avx2) {
            done = EncodeCellRowAvx2(context, scratch, cellRow, pitch, cellsWide, masks, pairs);
        }
#endif
        EncodeCellsOneByOne(context, cellRow, pitch, masks, pairs, done, cellsWide);
    }
    return EncodeOutcome::Done;
}

EncodeOutcome EncodeCells(IndexedImage& image, CellStore& store) {
    const EncodePath fastest = IsEncodePathAvailable(EncodePath::Avx512) ? EncodePath::Avx512
                               : IsEncodePathAvailable(EncodePath::Avx2) ? EncodePath::Avx2
                                                                        : EncodePath::Portable;
    return EncodeCellsOnPath(fastest, image, store);
}

}  // namespace qvx
