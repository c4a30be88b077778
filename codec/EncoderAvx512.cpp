// The encoder's AVX-512 path: sixteen cells per 512-bit vector, on processors with AVX-512 byte
// permutes. A 256-entry byte table fits in four vectors, so one table read for 64 pixels at
// once is two two-vector byte permutes (entries 0..127 and 128..255) and a blend on each
// index's top bit. The palette's luminance floats are read as four such byte planes and
// reassembled slot by slot into one float per cell lane, whose sum runs slot by slot as the
// one-cell loop adds it; colour sums add four bytes per lane in one instruction.
#include "codec/EncodeContext.h"

#ifdef QVX_X86_PATHS

namespace qvx::encode {
namespace {

// GCC 12's AVX-512 shift and gather intrinsics start from a deliberately undefined vector,
// which its uninitialised-use check reports once they are inlined here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

constexpr std::size_t kWideCells = 16;
constexpr __mmask64 kTopHalfOfEachWord = 0xCCCCCCCCCCCCCCCCull;  // bytes 2 and 3 of every lane

// A 256-byte table as four vectors of 64 entries.
struct BytePlane {
    __m512i part[4];
};

QVX_TARGET_AVX512 inline BytePlane LoadPlane(const std::array<std::uint8_t, kColorTableSize>& table) {
    BytePlane plane;
    for (int k = 0; k < 4; ++k) {
        plane.part[k] = _mm512_loadu_si512(table.data() + 64 * k);
    }
    return plane;
}

// table[index] for all 64 index bytes; upper holds each index's top bit.
QVX_TARGET_AVX512 inline __m512i LookUp(const BytePlane& plane, __m512i indices, __mmask64 upper) {
    const __m512i low = _mm512_permutex2var_epi8(plane.part[0], indices, plane.part[1]);
    const __m512i high = _mm512_permutex2var_epi8(plane.part[2], indices, plane.part[3]);
    return _mm512_mask_blend_epi8(upper, low, high);
}

// The reciprocal multiply of DivideClassSum per lane (the products stay below 2^32).
QVX_TARGET_AVX512 inline __m512i DivideWideLanes(__m512i sums, __m512i reciprocals) {
    return _mm512_srli_epi32(_mm512_mullo_epi32(sums, reciprocals), kReciprocalShift);
}

}  // namespace

// Cells [0, cellsWide - cellsWide % 16) of one cell row, sixteen at a time, one cell per 32-bit
// lane; returns where the one-cell path takes over. A cell's pixel row j is the lane's word in
// the 64 bytes of picture row j, column i in byte i.
QVX_TARGET_AVX512 std::size_t EncodeCellRowAvx512(EncodeContext& context, std::uint8_t* cellRow, std::size_t pitch,
                                                  std::size_t cellsWide, CellRun cells) {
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
    const __m512i maskByteOrder =
        _mm512_broadcast_i32x4(_mm_setr_epi8(1, 1, 0, 0, 5, 5, 4, 4, 9, 9, 8, 8, 13, 13, 12, 12));
    const __m512i repeatLowByte =
        _mm512_broadcast_i32x4(_mm_setr_epi8(0, 0, 0, 0, 4, 4, 4, 4, 8, 8, 8, 8, 12, 12, 12, 12));
    const __m512i swapMaskBytes =
        _mm512_broadcast_i32x4(_mm_setr_epi8(1, 0, -1, -1, 5, 4, -1, -1, 9, 8, -1, -1, 13, 12, -1, -1));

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
                slotLuma[kCellSide * i + j] =
                    _mm512_castsi512_ps(_mm512_mask_blend_epi8(kTopHalfOfEachWord, low, high));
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
        const NearestIndexFinder::Lanes16 lowAnswers = context.nearest.ReadLanes16(lowRed, lowGreen, lowBlue);
        const NearestIndexFinder::Lanes16 highAnswers = context.nearest.ReadLanes16(highRed, highGreen, highBlue);
        __m512i lowIndex = lowAnswers.indices;
        __m512i highIndex = highAnswers.indices;
        if ((lowAnswers.missing | highAnswers.missing) != 0) {
            lowIndex = context.nearest.FinishLanes16(lowAnswers, lowRed, lowGreen, lowBlue);
            highIndex = context.nearest.FinishLanes16(highAnswers, highRed, highGreen, highBlue);
        }

        const __m512i lowWord = _mm512_shuffle_epi8(lowIndex, repeatLowByte);
        const __m512i highWord = _mm512_shuffle_epi8(highIndex, repeatLowByte);
        for (int j = 0; j < kCellSide; ++j) {
            _mm512_storeu_si512(origin + static_cast<std::size_t>(j) * pitch,
                                _mm512_mask_blend_epi8(isHigh[j], lowWord, highWord));
        }
        // 16-bit words per lane: mask byte 0 (slots 0..7) first, then mask byte 1; the low
        // index first, then the high index.
        const __m512i maskWords = _mm512_shuffle_epi8(maskBits, swapMaskBytes);
        const __m512i pairWords = _mm512_or_si512(lowIndex, _mm512_slli_epi32(highIndex, 8));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(cells.MaskBytes(cx)), _mm512_cvtepi32_epi16(maskWords));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(cells.PairBytes(cx)), _mm512_cvtepi32_epi16(pairWords));
    }
    return cx;
}
#pragma GCC diagnostic pop

}  // namespace qvx::encode

#endif
