// The AVX2 versions of a cell's pair search. A candidate's 16 distances fill two vectors of
// eight 32-bit lanes in slot order; all sums are of integers, so their order does not matter,
// and every choice keeps the portable tie rules.
#include "fit/CellPairs.h"

#ifdef QVX_X86_PATHS

#include <bit>
#include <cassert>

namespace qvx::fit {
namespace {

// Two channels' 8-bit values of slots [8h, 8h + 8) as 16-bit pairs (first, second).
QVX_TARGET_AVX2 inline __m256i PairsOf(__m128i first, __m128i second, int half) {
    const __m128i bytes = half == 0 ? _mm_unpacklo_epi8(first, second) : _mm_unpackhi_epi8(first, second);
    return _mm256_cvtepu8_epi16(bytes);
}

QVX_TARGET_AVX2 inline __m128i LoadChannel(const std::array<std::uint8_t, kCellPixels>& channel) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(channel.data()));
}

// The 16 mask bits as 16 bytes, 0xFF where the bit is set; slot s is bit 15 - s.
QVX_TARGET_AVX2 inline __m128i ExpandMask(std::uint32_t mask) {
    const __m128i word = _mm_set1_epi16(static_cast<short>(mask));
    // Slots 0 to 7 read the word's high byte, slots 8 to 15 its low one, from the top bit down.
    const __m128i spread = _mm_shuffle_epi8(word, _mm_setr_epi8(1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0));
    const __m128i bits = _mm_setr_epi8(static_cast<char>(0x80), 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01,
                                       static_cast<char>(0x80), 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01);
    return _mm_cmpeq_epi8(_mm_and_si128(spread, bits), bits);
}

// The sum of 16 bytes.
QVX_TARGET_AVX2 inline std::int32_t ByteSum(__m128i bytes) {
    const __m128i halves = _mm_sad_epu8(bytes, _mm_setzero_si128());
    return _mm_cvtsi128_si32(halves) + _mm_extract_epi32(halves, 2);
}

// A channel's sums over the slots flagged in two byte masks.
QVX_TARGET_AVX2 inline void ChannelSums(const std::array<std::uint8_t, kCellPixels>& channel, __m128i wholeBytes,
                                        __m128i highBytes, std::int32_t& whole, std::int32_t& high) {
    const __m128i values = LoadChannel(channel);
    whole = ByteSum(_mm_and_si128(values, wholeBytes));
    high = ByteSum(_mm_and_si128(values, highBytes));
}

// Lane i of the result is the sum of the eight lanes of v[i].
QVX_TARGET_AVX2 inline __m256i LaneSums(const __m256i* v) {
    const __m256i a = _mm256_hadd_epi32(v[0], v[1]);
    const __m256i b = _mm256_hadd_epi32(v[2], v[3]);
    const __m256i c = _mm256_hadd_epi32(v[4], v[5]);
    const __m256i d = _mm256_hadd_epi32(v[6], v[7]);
    // Each 128-bit half of ab holds the half-sums of v[0..3], of cd those of v[4..7].
    const __m256i ab = _mm256_hadd_epi32(a, b);
    const __m256i cd = _mm256_hadd_epi32(c, d);
    return _mm256_add_epi32(_mm256_permute2x128_si256(ab, cd, 0x20), _mm256_permute2x128_si256(ab, cd, 0x31));
}

// Eight lanes of a pair's error: the nearer candidate's distance, two slots per lane.
QVX_TARGET_AVX2 inline __m256i PairLanes(const CellDistances& a, const CellDistances& b) {
    const auto* va = reinterpret_cast<const __m256i*>(a.data());
    const auto* vb = reinterpret_cast<const __m256i*>(b.data());
    return _mm256_add_epi32(_mm256_min_epi32(_mm256_loadu_si256(va), _mm256_loadu_si256(vb)),
                            _mm256_min_epi32(_mm256_loadu_si256(va + 1), _mm256_loadu_si256(vb + 1)));
}

// Up to eight pairs waiting to be compared with the best one.
struct PairGroup {
    __m256i lanes[8];
    std::array<std::uint8_t, 8> a{};
    std::array<std::uint8_t, 8> b{};
    int filled = 0;

    QVX_TARGET_AVX2 void Add(__m256i pairLanes, int first, int second) {
        const auto k = static_cast<std::size_t>(filled++);
        lanes[k] = pairLanes;
        a[k] = static_cast<std::uint8_t>(first);
        b[k] = static_cast<std::uint8_t>(second);
    }

    // Replaces best by the first of the group's least errors when that is smaller, and empties
    // the group.
    QVX_TARGET_AVX2 void Settle(PairChoice& best) {
        const unsigned valid = (1u << filled) - 1;
        for (int k = filled; k < 8; ++k) {
            lanes[k] = _mm256_setzero_si256();
        }
        filled = 0;
        const __m256i errors = LaneSums(lanes);
        const __m256i below = _mm256_cmpgt_epi32(_mm256_set1_epi32(best.error), errors);
        const unsigned better = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(below))) & valid;
        if (better == 0) {
            return;
        }
        std::array<std::int32_t, 8> values{};
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(values.data()), errors);
        int first = std::countr_zero(better);
        for (unsigned rest = better & (better - 1); rest != 0; rest &= rest - 1) {
            const int lane = std::countr_zero(rest);
            if (values[static_cast<std::size_t>(lane)] < values[static_cast<std::size_t>(first)]) {
                first = lane;
            }
        }
        const auto f = static_cast<std::size_t>(first);
        best = PairChoice{a[f], b[f], values[f]};
    }
};

// Bits 0..7 in reverse order.
constexpr std::array<std::uint8_t, 256> kReversedBytes = [] {
    std::array<std::uint8_t, 256> table{};
    for (unsigned byte = 0; byte < 256; ++byte) {
        unsigned reversed = 0;
        for (unsigned bit = 0; bit < 8; ++bit) {
            reversed |= ((byte >> bit) & 1u) << (7 - bit);
        }
        table[byte] = static_cast<std::uint8_t>(reversed);
    }
    return table;
}();

// The mask from bits s (slot s) in the usual order, slot s at bit 15 - s.
inline std::uint16_t SlotBitsToMask(unsigned bits) {
    return static_cast<std::uint16_t>((kReversedBytes[bits & 0xFF] << 8) | kReversedBytes[(bits >> 8) & 0xFF]);
}

// MaskFromNearer for 16 single-precision distances to each colour.
QVX_TARGET_AVX2 inline std::uint16_t FloatMaskFromNearer(const __m256* toLow, const __m256* toHigh) {
    const unsigned nearer =
        static_cast<unsigned>(_mm256_movemask_ps(_mm256_cmp_ps(toHigh[0], toLow[0], _CMP_LT_OQ))) |
        (static_cast<unsigned>(_mm256_movemask_ps(_mm256_cmp_ps(toHigh[1], toLow[1], _CMP_LT_OQ))) << 8);
    return SlotBitsToMask(nearer);
}

// A cell's channels as single-precision lanes, slots 0 to 7 in the first vector.
struct FloatCell {
    __m256 red[2];
    __m256 green[2];
    __m256 blue[2];
};

QVX_TARGET_AVX2 inline void ToFloats(__m128i bytes, __m256* out) {
    out[0] = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(bytes));
    out[1] = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_srli_si128(bytes, 8)));
}

// The pixels' squared distances to a colour, as DistancesTo measures them in single precision.
QVX_TARGET_AVX2 inline void FloatDistances(const FloatCell& cell, const Rgb<float>& colour, __m256* out) {
    const __m256 red = _mm256_set1_ps(colour.red);
    const __m256 green = _mm256_set1_ps(colour.green);
    const __m256 blue = _mm256_set1_ps(colour.blue);
    for (int half = 0; half < 2; ++half) {
        const __m256 dr = _mm256_sub_ps(cell.red[half], red);
        const __m256 dg = _mm256_sub_ps(cell.green[half], green);
        const __m256 db = _mm256_sub_ps(cell.blue[half], blue);
        out[half] = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(dr, dr), _mm256_mul_ps(dg, dg)), _mm256_mul_ps(db, db));
    }
}

// The first slot of the largest of 16 distances.
QVX_TARGET_AVX2 inline int FarthestSlotOf(const __m256* distances) {
    __m256 largest = _mm256_max_ps(distances[0], distances[1]);
    largest = _mm256_max_ps(largest, _mm256_permute2f128_ps(largest, largest, 1));
    largest = _mm256_max_ps(largest, _mm256_shuffle_ps(largest, largest, _MM_SHUFFLE(1, 0, 3, 2)));
    largest = _mm256_max_ps(largest, _mm256_shuffle_ps(largest, largest, _MM_SHUFFLE(2, 3, 0, 1)));
    const unsigned equal =
        static_cast<unsigned>(_mm256_movemask_ps(_mm256_cmp_ps(distances[0], largest, _CMP_EQ_OQ))) |
        (static_cast<unsigned>(_mm256_movemask_ps(_mm256_cmp_ps(distances[1], largest, _CMP_EQ_OQ))) << 8);
    return std::countr_zero(equal);
}

}  // namespace

QVX_TARGET_AVX2 void CandidateDistancesAvx2(const CellColours& cell, const ChannelPalette<std::int32_t>& palette,
                                            const std::uint8_t* entries, int count, CellDistances* out) {
    // Red and green as 16-bit pairs, blue paired with 0: one multiply-add per pair then gives
    // dr * dr + dg * dg and db * db as 32-bit lanes. Differences stay within 16 bits for
    // colours up to 4095.
    const __m128i red = LoadChannel(cell.red);
    const __m128i green = LoadChannel(cell.green);
    const __m128i blue = LoadChannel(cell.blue);
    const __m128i zero = _mm_setzero_si128();
    const __m256i redGreen[2] = {PairsOf(red, green, 0), PairsOf(red, green, 1)};
    const __m256i blueZero[2] = {PairsOf(blue, zero, 0), PairsOf(blue, zero, 1)};
    for (int k = 0; k < count; ++k) {
        const Rgb<std::int32_t> colour = palette.Entry(entries[k]);
        assert(colour.red >= 0 && colour.red < 4096 && colour.green >= 0 && colour.green < 4096 && colour.blue >= 0 &&
               colour.blue < 4096);
        const __m256i entryRedGreen = _mm256_set1_epi32(colour.red | (colour.green << 16));
        const __m256i entryBlue = _mm256_set1_epi32(colour.blue);
        for (int half = 0; half < 2; ++half) {
            const __m256i dRedGreen = _mm256_sub_epi16(redGreen[half], entryRedGreen);
            const __m256i dBlue = _mm256_sub_epi16(blueZero[half], entryBlue);
            const __m256i distance =
                _mm256_add_epi32(_mm256_madd_epi16(dRedGreen, dRedGreen), _mm256_madd_epi16(dBlue, dBlue));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out[k].data() + 8 * half), distance);
        }
    }
}

QVX_TARGET_AVX2 PairChoice BestPairAvx2(const CellDistances* distances, int count, bool currentIsTwo) {
    PairChoice best{0, count > 1 && currentIsTwo ? 1 : 0, 0};
    {
        const __m256i lanes = PairLanes(distances[best.a], distances[best.b]);
        const __m128i four = _mm_add_epi32(_mm256_castsi256_si128(lanes), _mm256_extracti128_si256(lanes, 1));
        const __m128i two = _mm_add_epi32(four, _mm_unpackhi_epi64(four, four));
        best.error = _mm_cvtsi128_si32(two) + _mm_extract_epi32(two, 1);
    }
    // The pairs in scan order, eight at a time: their errors side by side, then the first of
    // the least ones, taken only when it beats the best so far.
    PairGroup group;
    for (int a = 0; a < count; ++a) {
        for (int b = a; b < count; ++b) {
            group.Add(PairLanes(distances[a], distances[b]), a, b);
            if (group.filled == 8) {
                group.Settle(best);
            }
        }
    }
    if (group.filled > 0) {
        group.Settle(best);
    }
    return best;
}

QVX_TARGET_AVX2 std::uint16_t MaskFromNearerAvx2(const CellDistances& toLow, const CellDistances& toHigh) {
    unsigned nearer = 0;  // bit s: slot s is strictly nearer the high colour
    for (int half = 0; half < 2; ++half) {
        const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(toLow.data() + 8 * half));
        const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(toHigh.data() + 8 * half));
        nearer |= static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(low, high))))
                  << (8 * half);
    }
    return SlotBitsToMask(nearer);
}

QVX_TARGET_AVX2 std::array<WeightedColour, 2> GroupSumsAvx2(const CellColours& cell, std::uint32_t mask,
                                                           std::uint32_t opaque) {
    const __m128i opaqueBytes = ExpandMask(opaque);
    const __m128i highBytes = ExpandMask(mask & opaque);
    Rgb<std::int32_t> whole;
    WeightedColour highGroup;
    ChannelSums(cell.red, opaqueBytes, highBytes, whole.red, highGroup.sum.red);
    ChannelSums(cell.green, opaqueBytes, highBytes, whole.green, highGroup.sum.green);
    ChannelSums(cell.blue, opaqueBytes, highBytes, whole.blue, highGroup.sum.blue);
    const int count = std::popcount(opaque & 0xFFFFu);
    highGroup.weight = std::popcount(mask & opaque & 0xFFFFu);
    return {WeightedColour{whole - highGroup.sum, count - highGroup.weight}, highGroup};
}

// SplitCell's steps with the 16 slots' distances in two vectors.
QVX_TARGET_AVX2 std::uint16_t SplitCellAvx2(const CellColours& cell) {
    FloatCell pixels{};
    ToFloats(LoadChannel(cell.red), pixels.red);
    ToFloats(LoadChannel(cell.green), pixels.green);
    ToFloats(LoadChannel(cell.blue), pixels.blue);
    __m256 toLow[2];
    __m256 toHigh[2];
    const Rgb<float> mean = GroupSumsAvx2(cell, 0, kAllOpaque)[0].Mean();
    FloatDistances(pixels, mean, toLow);
    const Rgb<std::int32_t> a = cell.Pixel(static_cast<std::size_t>(FarthestSlotOf(toLow)));
    FloatDistances(pixels, a.As<float>(), toLow);
    const Rgb<std::int32_t> b = cell.Pixel(static_cast<std::size_t>(FarthestSlotOf(toLow)));
    if (a == b) {
        return 0;
    }
    FloatDistances(pixels, b.As<float>(), toHigh);
    std::uint16_t mask = 0;
    for (int pass = 0;; ++pass) {
        const std::uint16_t next = FloatMaskFromNearer(toLow, toHigh);
        if (next == mask || pass == kMostSplitPasses) {
            break;
        }
        const std::array<WeightedColour, 2> groups = GroupSumsAvx2(cell, next, kAllOpaque);
        if (groups[0].weight == 0 || groups[1].weight == 0) {
            break;
        }
        mask = next;
        FloatDistances(pixels, groups[0].Mean(), toLow);
        FloatDistances(pixels, groups[1].Mean(), toHigh);
    }
    return mask;
}

}  // namespace qvx::fit

#endif  // QVX_X86_PATHS
