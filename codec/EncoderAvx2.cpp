// The encoder's AVX2 path: eight neighbouring cells classified side by side, one cell per
// 32-bit lane. Each slot's luminances and colours are read from the palette tables into a
// slot-by-slot scratch, the luminance sums run slot by slot in single precision exactly as the
// one-cell loop adds them, and class sums, means, nearest entries, rewritten rows and store
// entries all come out of the same vectors.
#include "codec/EncodeContext.h"

#ifdef QVX_X86_PATHS

namespace qvx::encode {
namespace {

constexpr std::size_t kVectorCells = 8;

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

// sum / count per lane for the class sums in one field of each lane: the reciprocal multiply
// of DivideClassSum (the products stay below 2^32).
QVX_TARGET_AVX2 inline __m256i DivideLanes(__m256i sums, __m256i reciprocals) {
    return _mm256_srli_epi32(_mm256_mullo_epi32(sums, reciprocals), kReciprocalShift);
}

}  // namespace

// Cells [0, cellsWide - cellsWide % 8) of one cell row, eight at a time, one cell per lane;
// returns where the one-cell path takes over. Lane c's 32-bit word of a rewritten pixel row j
// holds the cell's four pixels of that row, column i in byte i.
QVX_TARGET_AVX2 std::size_t EncodeCellRowAvx2(EncodeContext& context, SlotScratch& scratch, std::uint8_t* cellRow,
                                              std::size_t pitch, std::size_t cellsWide, CellRun cells) {
    const __m256i byteMask = _mm256_set1_epi32(0xFF);
    const __m256i redBlueMask = _mm256_set1_epi32(0x00FF00FF);
    const __m256i fieldMask = _mm256_set1_epi32(0xFFFF);
    const int* const reciprocals = reinterpret_cast<const int*>(kReciprocals.data());
    // Rewriting rows: byte i of a row's word takes mask bit 15 - 4i - j. After the shuffle
    // bytes 0 and 1 of each lane hold mask bits 8..15 and bytes 2 and 3 bits 0..7, so the bit
    // sits at 7 - j in bytes 0 and 2 and at 3 - j in bytes 1 and 3.
    const __m256i maskByteOrder = _mm256_setr_epi8(1, 1, 0, 0, 5, 5, 4, 4, 9, 9, 8, 8, 13, 13, 12, 12, 1, 1, 0, 0, 5, 5,
                                                   4, 4, 9, 9, 8, 8, 13, 13, 12, 12);
    const __m256i repeatLowByte = _mm256_setr_epi8(0, 0, 0, 0, 4, 4, 4, 4, 8, 8, 8, 8, 12, 12, 12, 12, 0, 0, 0, 0, 4, 4,
                                                   4, 4, 8, 8, 8, 8, 12, 12, 12, 12);
    // Store entries: mask byte 0 (slots 0..7, bits 8..15 of the word) first, then mask byte 1.
    const __m256i swapMaskBytes = _mm256_setr_epi8(1, 0, -1, -1, 5, 4, -1, -1, 9, 8, -1, -1, 13, 12, -1, -1, 1, 0, -1,
                                                   -1, 5, 4, -1, -1, 9, 8, -1, -1, 13, 12, -1, -1);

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

        const __m256i lowIndex = context.nearest.FindLanes8(
            DivideLanes(_mm256_and_si256(lowRedBlue, fieldMask), lowReciprocal), DivideLanes(lowGreen, lowReciprocal),
            DivideLanes(_mm256_srli_epi32(lowRedBlue, 16), lowReciprocal));
        const __m256i highIndex = context.nearest.FindLanes8(
            DivideLanes(_mm256_and_si256(highRedBlue, fieldMask), highReciprocal),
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

        // 16-bit words per lane, packed: masks of lanes 0..7, then their low and high indices.
        const __m256i maskWords = _mm256_shuffle_epi8(maskBits, swapMaskBytes);
        const __m256i pairWords = _mm256_or_si256(lowIndex, _mm256_slli_epi32(highIndex, 8));
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi32(maskWords, pairWords), 0xD8);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(cells.MaskBytes(cx)), _mm256_castsi256_si128(packed));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(cells.PairBytes(cx)), _mm256_extracti128_si256(packed, 1));
    }
    return cx;
}

}  // namespace qvx::encode

#endif
