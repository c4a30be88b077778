#include "codec/NearestIndexFinder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <climits>
#include <cstddef>
#include <cstring>
#include <new>

namespace qvx {
namespace {

// Gaps from a component value to the nearest and the farthest value of [low, high], written as
// maxima so that they compile without branches.
constexpr int NearGap(int value, int low, int high) {
    return std::max({low - value, value - high, 0});
}
constexpr int FarGap(int value, int low, int high) {
    return std::max(value - low, high - value);
}

// The entries of source[0, count) that can be nearest somewhere in the box
// [low, low + side - 1] on every axis, in their order, into out; returns how many.
template <typename Entry>
std::uint32_t FilterPortable(const Entry* source, std::uint32_t count, int lowRed, int lowGreen, int lowBlue, int side,
                             Entry* out) {
    const int highRed = lowRed + side - 1;
    const int highGreen = lowGreen + side - 1;
    const int highBlue = lowBlue + side - 1;
    std::int32_t bound = INT32_MAX;
    for (std::uint32_t k = 0; k < count; ++k) {
        const int fr = FarGap(source[k].red, lowRed, highRed);
        const int fg = FarGap(source[k].green, lowGreen, highGreen);
        const int fb = FarGap(source[k].blue, lowBlue, highBlue);
        bound = std::min(bound, fr * fr + fg * fg + fb * fb);
    }
    std::uint32_t kept = 0;
    for (std::uint32_t k = 0; k < count; ++k) {
        const int nr = NearGap(source[k].red, lowRed, highRed);
        const int ng = NearGap(source[k].green, lowGreen, highGreen);
        const int nb = NearGap(source[k].blue, lowBlue, highBlue);
        out[kept] = source[k];
        kept += nr * nr + ng * ng + nb * nb <= bound ? 1 : 0;
    }
    return kept;
}

#ifdef QVX_X86_PATHS
// The same with eight entries per vector. The last vector's missing lanes are neither loaded
// (masked loads) nor counted. An entry is four bytes: red, green, blue, index.
template <typename Entry>
QVX_TARGET_AVX2 std::uint32_t FilterAvx2(const Entry* source, std::uint32_t count, int lowRed, int lowGreen,
                                         int lowBlue, int side, Entry* out) {
    static_assert(sizeof(Entry) == sizeof(std::uint32_t));
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i byteMask = _mm256_set1_epi32(0xFF);
    const __m256i low[3] = {_mm256_set1_epi32(lowRed), _mm256_set1_epi32(lowGreen), _mm256_set1_epi32(lowBlue)};
    const __m256i high[3] = {_mm256_set1_epi32(lowRed + side - 1), _mm256_set1_epi32(lowGreen + side - 1),
                             _mm256_set1_epi32(lowBlue + side - 1)};
    __m256i bound = _mm256_set1_epi32(INT32_MAX);
    for (std::uint32_t k = 0; k < count; k += 8) {
        const __m256i mask =
            _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(std::min<std::uint32_t>(count - k, 8))), lanes);
        const __m256i words = _mm256_maskload_epi32(reinterpret_cast<const int*>(source + k), mask);
        __m256i far = _mm256_setzero_si256();
        for (int c = 0; c < 3; ++c) {
            const __m256i value = _mm256_and_si256(_mm256_srli_epi32(words, 8 * c), byteMask);
            const __m256i gap = _mm256_max_epi32(_mm256_sub_epi32(value, low[c]), _mm256_sub_epi32(high[c], value));
            far = _mm256_add_epi32(far, _mm256_mullo_epi32(gap, gap));
        }
        bound = _mm256_min_epi32(bound, _mm256_blendv_epi8(_mm256_set1_epi32(INT32_MAX), far, mask));
    }
    bound = _mm256_min_epi32(bound, _mm256_permute2x128_si256(bound, bound, 1));
    bound = _mm256_min_epi32(bound, _mm256_shuffle_epi32(bound, 0x4E));
    bound = _mm256_min_epi32(bound, _mm256_shuffle_epi32(bound, 0xB1));

    std::uint32_t kept = 0;
    for (std::uint32_t k = 0; k < count; k += 8) {
        const __m256i mask =
            _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(std::min<std::uint32_t>(count - k, 8))), lanes);
        const __m256i words = _mm256_maskload_epi32(reinterpret_cast<const int*>(source + k), mask);
        __m256i near = _mm256_setzero_si256();
        for (int c = 0; c < 3; ++c) {
            const __m256i value = _mm256_and_si256(_mm256_srli_epi32(words, 8 * c), byteMask);
            const __m256i gap =
                _mm256_max_epi32(_mm256_max_epi32(_mm256_sub_epi32(low[c], value), _mm256_sub_epi32(value, high[c])),
                                 _mm256_setzero_si256());
            near = _mm256_add_epi32(near, _mm256_mullo_epi32(gap, gap));
        }
        const __m256i keep = _mm256_andnot_si256(_mm256_cmpgt_epi32(near, bound), mask);
        auto bits = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(keep)));
        while (bits != 0) {
            out[kept++] = source[k + static_cast<std::uint32_t>(std::countr_zero(bits))];
            bits &= bits - 1;
        }
    }
    return kept;
}

// GCC 12's AVX-512 intrinsics start from a deliberately undefined vector, which its
// uninitialised-use check reports once they are inlined here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// The same with sixteen entries per 512-bit vector; kept entries are packed together in the
// register and written with a masked store, which touches nothing past the kept ones.
template <typename Entry>
QVX_TARGET_AVX512 std::uint32_t FilterAvx512(const Entry* source, std::uint32_t count, int lowRed, int lowGreen,
                                             int lowBlue, int side, Entry* out) {
    static_assert(sizeof(Entry) == sizeof(std::uint32_t));
    const __m512i byteMask = _mm512_set1_epi32(0xFF);
    const __m512i low[3] = {_mm512_set1_epi32(lowRed), _mm512_set1_epi32(lowGreen), _mm512_set1_epi32(lowBlue)};
    const __m512i high[3] = {_mm512_set1_epi32(lowRed + side - 1), _mm512_set1_epi32(lowGreen + side - 1),
                             _mm512_set1_epi32(lowBlue + side - 1)};
    const auto laneMask = [count](std::uint32_t k) {
        const std::uint32_t lanes = std::min<std::uint32_t>(count - k, 16);
        return static_cast<__mmask16>((std::uint32_t{1} << lanes) - 1);
    };
    __m512i bound = _mm512_set1_epi32(INT32_MAX);
    for (std::uint32_t k = 0; k < count; k += 16) {
        const __mmask16 mask = laneMask(k);
        const __m512i words = _mm512_maskz_loadu_epi32(mask, source + k);
        __m512i far = _mm512_setzero_si512();
        for (int c = 0; c < 3; ++c) {
            const __m512i value = _mm512_and_si512(_mm512_srli_epi32(words, 8 * c), byteMask);
            const __m512i gap = _mm512_max_epi32(_mm512_sub_epi32(value, low[c]), _mm512_sub_epi32(high[c], value));
            far = _mm512_add_epi32(far, _mm512_mullo_epi32(gap, gap));
        }
        bound = _mm512_mask_min_epi32(bound, mask, bound, far);
    }
    const __m512i boundAll = _mm512_set1_epi32(_mm512_reduce_min_epi32(bound));

    std::uint32_t kept = 0;
    for (std::uint32_t k = 0; k < count; k += 16) {
        const __mmask16 mask = laneMask(k);
        const __m512i words = _mm512_maskz_loadu_epi32(mask, source + k);
        __m512i near = _mm512_setzero_si512();
        for (int c = 0; c < 3; ++c) {
            const __m512i value = _mm512_and_si512(_mm512_srli_epi32(words, 8 * c), byteMask);
            const __m512i gap =
                _mm512_max_epi32(_mm512_max_epi32(_mm512_sub_epi32(low[c], value), _mm512_sub_epi32(value, high[c])),
                                 _mm512_setzero_si512());
            near = _mm512_add_epi32(near, _mm512_mullo_epi32(gap, gap));
        }
        const __mmask16 keep = _mm512_mask_cmple_epi32_mask(mask, near, boundAll);
        const int keptHere = std::popcount(static_cast<unsigned>(keep));
        _mm512_mask_storeu_epi32(out + kept, static_cast<__mmask16>((1u << keptHere) - 1),
                                 _mm512_maskz_compress_epi32(keep, words));
        kept += static_cast<std::uint32_t>(keptHere);
    }
    return kept;
}
#pragma GCC diagnostic pop
#endif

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

#ifdef QVX_X86_PATHS
QVX_TARGET_AVX2 std::uint8_t FindNearestAvx2(const ColorTable& palette, int red, int green, int blue) {
    return FindNearestBody(palette, red, green, blue);
}
#endif

}  // namespace

std::uint8_t FindNearestPaletteIndex(const ColorTable& palette, int red, int green, int blue) {
#ifdef QVX_X86_PATHS
    if (FastestCodePath() != CodePath::Portable) {
        return FindNearestAvx2(palette, red, green, blue);
    }
#endif
    return FindNearestPortable(palette, red, green, blue);
}

NearestIndexFinder::NearestIndexFinder(const ColorTable& palette) : NearestIndexFinder(palette, FastestCodePath()) {}

NearestIndexFinder::NearestIndexFinder(const ColorTable& palette, CodePath filterPath)
    : m_filterPath(filterPath),
      m_outer(std::size_t{1} << (3 * kOuterBits)),
      m_coarse(std::size_t{1} << (3 * kCoarseBits)),
      m_middle(std::size_t{1} << (3 * kMiddleBits)),
      m_fine(static_cast<std::uint32_t*>(std::calloc(kFineBoxes, sizeof(std::uint32_t)))),
      m_memo(static_cast<std::uint32_t*>(std::calloc(kMemoSlots, sizeof(std::uint32_t)))) {
    assert(IsCodePathAvailable(filterPath));
    if (!m_fine || !m_memo) {
        throw std::bad_alloc();
    }
    // 1. No memo word answers a colour before that colour has been searched once.
    SeedMemo();
    // 2. The candidates every box list starts from: one entry per colour.
    PoolDistinctColours(palette);
}

void NearestIndexFinder::SeedMemo() {
    // A zero word claims colour 0 for slot 0, the only slot colour 0 maps to, so that slot
    // starts with the key of white, which maps elsewhere.
    static_assert(((255 ^ (255 << 4) ^ (255 << 8)) & (kMemoSlots - 1)) != 0);
    m_memo[0] = 0xFFFFFF00u;
}

void NearestIndexFinder::PoolDistinctColours(const ColorTable& palette) {
    // The first entry of each distinct colour, in index order: sort (colour, index) keys, keep
    // the first of each run of equal colours, then walk the entries in index order.
    std::array<std::uint32_t, kColorTableSize> keys{};
    for (std::size_t index = 0; index < kColorTableSize; ++index) {
        keys[index] = (PackColor(palette[index]) << 8) | static_cast<std::uint32_t>(index);
    }
    std::sort(keys.begin(), keys.end());
    std::array<bool, kColorTableSize> firstOfColour{};
    for (std::size_t k = 0; k < kColorTableSize; ++k) {
        firstOfColour[keys[k] & 0xFFu] = k == 0 || (keys[k] >> 8) != (keys[k - 1] >> 8);
    }
    m_pool.reserve(kColorTableSize * 16);
    for (std::size_t index = 0; index < kColorTableSize; ++index) {
        if (firstOfColour[index]) {
            const RgbQuad& entry = palette[index];
            m_pool.push_back(Candidate{entry.red, entry.green, entry.blue, static_cast<std::uint8_t>(index)});
        }
    }
    m_distinctCount = static_cast<std::uint32_t>(m_pool.size());
}

NearestIndexFinder::BoxList NearestIndexFinder::Filter(std::uint32_t sourceStart, std::uint32_t sourceCount, int lowRed,
                                                       int lowGreen, int lowBlue, int side) {
    static_assert(sizeof(Candidate) == sizeof(std::uint32_t));
    assert(sourceCount <= kColorTableSize);
    // Room for every source entry at the end of the pool first, so that the pool does not move
    // while the filter reads the source and writes the kept entries straight behind it.
    const auto start = static_cast<std::uint32_t>(m_pool.size());
    m_pool.resize(m_pool.size() + sourceCount);
    const Candidate* source = m_pool.data() + sourceStart;
    Candidate* kept = m_pool.data() + start;
    std::uint32_t count = 0;
    switch (m_filterPath) {
#ifdef QVX_X86_PATHS
    case CodePath::Avx512:
        count = FilterAvx512(source, sourceCount, lowRed, lowGreen, lowBlue, side, kept);
        break;
    case CodePath::Avx2:
        count = FilterAvx2(source, sourceCount, lowRed, lowGreen, lowBlue, side, kept);
        break;
#endif
    default:
        count = FilterPortable(source, sourceCount, lowRed, lowGreen, lowBlue, side, kept);
        break;
    }
    assert(count >= 1);  // the entry that sets the bound always passes
    m_pool.resize(start + count);
    return BoxList{start, count};
}

NearestIndexFinder::BoxList NearestIndexFinder::FilterBox(BoxList source, int shift, int red, int green, int blue) {
    const int side = 1 << shift;
    return Filter(source.start, source.count, red & -side, green & -side, blue & -side, side);
}

template <typename Enclosing>
NearestIndexFinder::BoxList NearestIndexFinder::BuildBox(std::vector<BoxList>& boxes, int shift, int red, int green,
                                                         int blue, Enclosing enclosing) {
    const int bits = 8 - shift;
    const int box = ((red >> shift) << (2 * bits)) | ((green >> shift) << bits) | (blue >> shift);
    BoxList& list = boxes[static_cast<std::size_t>(box)];
    if (list.count == 0) {
        list = FilterBox(enclosing(), shift, red, green, blue);
    }
    return list;
}

std::uint8_t NearestIndexFinder::Scan(BoxList list, int red, int green, int blue) const {
    // Selects rather than branches: the winner among a few candidates is unpredictable.
    std::int32_t bestDistance = INT32_MAX;
    std::uint32_t bestIndex = 0;
    const Candidate* candidate = m_pool.data() + list.start;
    for (const Candidate* end = candidate + list.count; candidate != end; ++candidate) {
        const std::int32_t dr = red - candidate->red;
        const std::int32_t dg = green - candidate->green;
        const std::int32_t db = blue - candidate->blue;
        const std::int32_t distance = dr * dr + dg * dg + db * db;
        const bool closer = distance < bestDistance;
        bestDistance = closer ? distance : bestDistance;
        bestIndex = closer ? candidate->index : bestIndex;
    }
    return static_cast<std::uint8_t>(bestIndex);
}

std::uint8_t NearestIndexFinder::FindInBox(int red, int green, int blue, std::uint32_t word) {
    std::uint32_t& memo = m_memo[MemoSlot(red, green, blue)];
    const std::uint32_t key = MemoKey(red, green, blue);
    if ((memo >> 8) == key) {
        return static_cast<std::uint8_t>(memo);
    }
    const std::uint8_t index =
        word != 0 ? Scan(BoxList{word >> 8, (word & 0xFFu) + 1}, red, green, blue) : FindInNewBox(red, green, blue);
    memo = (key << 8) | index;
    return index;
}

std::uint8_t NearestIndexFinder::FindInNewBox(int red, int green, int blue) {
    // Each size is built from the list of the size above. Coarse lists come from outer boxes:
    // a palette spread over the whole cube touches far fewer outer boxes than coarse ones, so
    // fewer filters read every entry.
    const auto outer = [&] {
        return BuildBox(m_outer, kOuterShift, red, green, blue, [this] { return BoxList{0, m_distinctCount}; });
    };
    const BoxList coarse = BuildBox(m_coarse, kCoarseShift, red, green, blue, outer);
    if (m_pool.size() + 2 * std::size_t{coarse.count} > kMaxStoredStart) {
        return Scan(coarse, red, green, blue);
    }
    const BoxList middle = BuildBox(m_middle, kMiddleShift, red, green, blue, [coarse] { return coarse; });
    const BoxList list = middle.count == 1 ? middle : FilterBox(middle, kFineShift, red, green, blue);
    std::uint32_t& fine = m_fine[FineKey(red, green, blue)];
    if (list.count == 1) {
        const std::uint8_t index = m_pool[list.start].index;
        if (middle.count != 1) {
            m_pool.pop_back();  // an answer needs no list
        }
        fine = kAnswerFlag | index;
        return index;
    }
    fine = (list.start << 8) | (list.count - 1);
    return Scan(list, red, green, blue);
}

}  // namespace qvx
