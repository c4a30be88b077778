// A nearest-palette-entry search for many queries against one palette, with the same answers
// as FindNearestPaletteIndex: the smallest squared distance, ties to the lowest index.
//
// The RGB cube is cut into boxes at four sizes: 8 x 8 x 8 outer boxes of side 32, each split
// into 2 x 2 x 2 coarse boxes of side 16, each split into 2 x 2 x 2 middle boxes of side 8,
// each split into 2 x 2 x 2 fine boxes of side 4. Each box keeps, once a query first lands in
// it, the list of entries that can be nearest to some point of the box: entry e stays when its
// smallest squared distance to the box is at most the smallest, over all entries k, of k's
// largest squared distance to the box. Any entry tied for nearest at a point of the box passes
// that test, so scanning a box's list in index order with a strict comparison gives the lowest
// index among the nearest, as a scan of the whole palette does. A fine box's list is a subset
// of its enclosing box's list (the bound only shrinks and the distances only grow), so each
// size is built from the list of the size above, which keeps building cheap. Entries repeating
// an earlier entry's colour never win a strict comparison and are dropped up front.
//
// Most fine boxes lie inside one entry's region; their table word holds that entry's index
// directly, so the common query is one table read. Queries in boxes with several candidates
// are remembered in a direct-mapped table of colour and answer (the memo), since pictures ask
// for the same colours again and again. A fine word with kAnswerFlag set is the answer, and so
// is a memo word whose upper 24 bits equal the query's key; any other query builds its boxes.
// The vector encoders ask eight or sixteen queries at once (FindLanes8, ReadLanes16 and
// FinishLanes16 at the end of this file), which read the same tables with the same keys.
//
// The object holds its own tables; it is meant to live for one encode.
#pragma once

#include <bit>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "codec/CpuDispatch.h"
#include "image/IndexedImage.h"

namespace qvx {

// The palette index whose colour is nearest to (red, green, blue) in squared distance; ties
// go to the lowest index. A scan of the whole palette, for single queries.
std::uint8_t FindNearestPaletteIndex(const ColorTable& palette, int red, int green, int blue);

class NearestIndexFinder {
public:
    // Filters boxes' lists with the fastest path the processor offers.
    explicit NearestIndexFinder(const ColorTable& palette);
    // Filters with the given path, which must be available. All paths give the same lists.
    NearestIndexFinder(const ColorTable& palette, CodePath filterPath);

    // Components are 0..255.
    std::uint8_t Find(int red, int green, int blue) {
        const std::uint32_t word = m_fine[FineKey(red, green, blue)];
        if (IsAnswer(word)) {
            return static_cast<std::uint8_t>(word);
        }
        return FindInBox(red, green, blue, word);
    }

#ifdef QVX_X86_PATHS
    // Eight queries, one per 32-bit lane, components 0..255: the same answers as Find.
    QVX_TARGET_AVX2 __m256i FindLanes8(__m256i red, __m256i green, __m256i blue);

    // Sixteen queries in two steps, so that a caller can start the table reads of several
    // groups before it needs their answers. ReadLanes16 reads the fine and memo tables for
    // every lane without branches; the lanes in missing are still unanswered, and
    // FinishLanes16, given the same components, answers them.
    struct Lanes16 {
        __m512i indices;
        __mmask16 missing;
        __m512i fineWords;
        __m512i memoSlots;
        __m512i memoKeys;
    };
    QVX_TARGET_AVX512 Lanes16 ReadLanes16(__m512i red, __m512i green, __m512i blue) const;
    QVX_TARGET_AVX512 __m512i FinishLanes16(const Lanes16& lanes, __m512i red, __m512i green, __m512i blue);
#endif

private:
    // The lane look-ups' queries and answers, lane by lane.
    template <int kLanes>
    struct LaneQueries {
        alignas(64) std::uint32_t index[kLanes];
        alignas(64) std::uint32_t red[kLanes];
        alignas(64) std::uint32_t green[kLanes];
        alignas(64) std::uint32_t blue[kLanes];
    };
    // Answers the lanes whose bits are set in lanesToFind with Find.
    template <int kLanes>
    void FindEach(LaneQueries<kLanes>& queries, unsigned lanesToFind) {
        for (; lanesToFind != 0; lanesToFind &= lanesToFind - 1) {
            const int lane = std::countr_zero(lanesToFind);
            queries.index[lane] = Find(static_cast<int>(queries.red[lane]), static_cast<int>(queries.green[lane]),
                                       static_cast<int>(queries.blue[lane]));
        }
    }

    // The layout of both tables: change the box size or the memo hash here and in the lane
    // look-ups below, which compute the same keys eight or sixteen at a time.
    static constexpr int kFineShift = 2;  // fine boxes of side 4
    static constexpr int kFineBits = 8 - kFineShift;
    static constexpr std::uint32_t kAnswerFlag = std::uint32_t{1} << 31;  // the sign bit
    static constexpr std::size_t kMemoSlots = std::size_t{1} << 16;
    static constexpr int kMemoGreenShift = 4;
    static constexpr int kMemoBlueShift = 8;

    // One word per fine box: kAnswerFlag | index, a candidate list (see kMaxStoredStart), or
    // zero while the box is not built.
    static std::uint32_t FineKey(int red, int green, int blue) {
        return (static_cast<std::uint32_t>(red >> kFineShift) << (2 * kFineBits)) |
               (static_cast<std::uint32_t>(green >> kFineShift) << kFineBits) |
               static_cast<std::uint32_t>(blue >> kFineShift);
    }
    static bool IsAnswer(std::uint32_t word) {
        return (word & kAnswerFlag) != 0;
    }
    // Memo words are MemoKey << 8 | answer.
    static std::uint32_t MemoKey(int red, int green, int blue) {
        return static_cast<std::uint32_t>(red) | (static_cast<std::uint32_t>(green) << 8) |
               (static_cast<std::uint32_t>(blue) << 16);
    }
    // Neighbouring colours land in different slots.
    static std::uint32_t MemoSlot(int red, int green, int blue) {
        return (static_cast<std::uint32_t>(red) ^ (static_cast<std::uint32_t>(green) << kMemoGreenShift) ^
                (static_cast<std::uint32_t>(blue) << kMemoBlueShift)) &
               (kMemoSlots - 1);
    }

    struct Candidate {
        // Left uninitialised: the pool grows by a whole source list before a filter fills it,
        // and zeroing that room first costs more than the filter's stores.
        Candidate() {}
        Candidate(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t i)
            : red(r), green(g), blue(b), index(i) {}
        std::uint8_t red;
        std::uint8_t green;
        std::uint8_t blue;
        std::uint8_t index;
    };
    // A run of m_pool; count 0 means not built yet (a built list is never empty).
    struct BoxList {
        std::uint32_t start = 0;
        std::uint32_t count = 0;
    };

    static constexpr int kOuterShift = 5;  // outer boxes of side 32
    static constexpr int kOuterBits = 8 - kOuterShift;
    static constexpr int kCoarseShift = 4;  // coarse boxes of side 16
    static constexpr int kCoarseBits = 8 - kCoarseShift;
    static constexpr int kMiddleShift = 3;  // middle boxes of side 8
    static constexpr int kMiddleBits = 8 - kMiddleShift;
    static constexpr std::size_t kFineBoxes = std::size_t{1} << (3 * kFineBits);
    // A fine word that is not an answer holds its list as start << 8 | (count - 1); lists are
    // stored only while their start fits in the 23 bits left. Past that (a pool of 8 million
    // candidates, which no real palette comes near) fine boxes are searched through their
    // coarse list and not stored, which is slower but gives the same answers.
    static constexpr std::uint32_t kMaxStoredStart = (std::uint32_t{1} << 23) - 1;

    // The constructor's steps: the memo's slot 0, whose zero word would otherwise answer
    // black, and the start of the pool, the first entry of each distinct colour in index order
    // (an entry repeating an earlier colour never wins a strict comparison).
    void SeedMemo();
    void PoolDistinctColours(const ColorTable& palette);

    // A query whose fine word is not an answer: the memo, else the fine box's list, which is
    // built first when the word is zero.
    std::uint8_t FindInBox(int red, int green, int blue, std::uint32_t word);
    std::uint8_t FindInNewBox(int red, int green, int blue);
    // The list of the box of side 1 << shift around the colour, kept in boxes (one per box of
    // that size, indexed like FineKey): built on first use by filtering the list that
    // enclosing returns.
    template <typename Enclosing>
    BoxList BuildBox(std::vector<BoxList>& boxes, int shift, int red, int green, int blue, Enclosing enclosing);
    // The entries of source that can be nearest in the box of side 1 << shift around the colour.
    BoxList FilterBox(BoxList source, int shift, int red, int green, int blue);
    // Appends to m_pool the entries of source[0, count) that can be nearest in the box
    // [low, low + side - 1] on every axis.
    BoxList Filter(std::uint32_t sourceStart, std::uint32_t sourceCount, int lowRed, int lowGreen, int lowBlue,
                   int side);
    // The lowest-index nearest entry among list's candidates.
    std::uint8_t Scan(BoxList list, int red, int green, int blue) const;

    struct FreeDeleter {
        void operator()(std::uint32_t* words) const { std::free(words); }
    };

    std::vector<Candidate> m_pool;  // the distinct colours first, then every built box's list
    std::uint32_t m_distinctCount = 0;
    CodePath m_filterPath = CodePath::Portable;
    std::vector<BoxList> m_outer;
    std::vector<BoxList> m_coarse;
    std::vector<BoxList> m_middle;
    // Zero-filled by calloc: a large zeroed block comes straight from fresh pages, so only the
    // pages that queries touch cost anything.
    std::unique_ptr<std::uint32_t[], FreeDeleter> m_fine;
    std::unique_ptr<std::uint32_t[], FreeDeleter> m_memo;
};

#ifdef QVX_X86_PATHS
// The lane look-ups are defined here, where the callers' vector loops can inline them.

// A gathered fine word or memo word per lane answers most queries; the other lanes go to Find.
QVX_TARGET_AVX2 inline __m256i NearestIndexFinder::FindLanes8(__m256i red, __m256i green, __m256i blue) {
    constexpr int kLanes = 8;
    const __m256i keys =
        _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi32(_mm256_srli_epi32(red, kFineShift), 2 * kFineBits),
                                        _mm256_slli_epi32(_mm256_srli_epi32(green, kFineShift), kFineBits)),
                        _mm256_srli_epi32(blue, kFineShift));
    const __m256i words =
        _mm256_i32gather_epi32(reinterpret_cast<const int*>(m_fine.get()), keys, sizeof(std::uint32_t));
    const __m256i memoKeys =
        _mm256_or_si256(_mm256_or_si256(red, _mm256_slli_epi32(green, 8)), _mm256_slli_epi32(blue, 16));
    const __m256i memoSlots =
        _mm256_and_si256(_mm256_xor_si256(_mm256_xor_si256(red, _mm256_slli_epi32(green, kMemoGreenShift)),
                                          _mm256_slli_epi32(blue, kMemoBlueShift)),
                         _mm256_set1_epi32(static_cast<int>(kMemoSlots - 1)));
    const __m256i memoWords =
        _mm256_i32gather_epi32(reinterpret_cast<const int*>(m_memo.get()), memoSlots, sizeof(std::uint32_t));
    const __m256i remembered = _mm256_cmpeq_epi32(_mm256_srli_epi32(memoWords, 8), memoKeys);
    // kAnswerFlag is the sign bit.
    const __m256i answers = _mm256_or_si256(words, remembered);
    const int answered = _mm256_movemask_ps(_mm256_castsi256_ps(answers));
    const __m256i chosen = _mm256_castps_si256(
        _mm256_blendv_ps(_mm256_castsi256_ps(memoWords), _mm256_castsi256_ps(words), _mm256_castsi256_ps(words)));
    const __m256i indices = _mm256_and_si256(chosen, _mm256_set1_epi32(0xFF));
    if (answered == 0xFF) {
        return indices;
    }
    LaneQueries<kLanes> queries;
    _mm256_store_si256(reinterpret_cast<__m256i*>(queries.index), indices);
    _mm256_store_si256(reinterpret_cast<__m256i*>(queries.red), red);
    _mm256_store_si256(reinterpret_cast<__m256i*>(queries.green), green);
    _mm256_store_si256(reinterpret_cast<__m256i*>(queries.blue), blue);
    FindEach(queries, ~static_cast<unsigned>(answered) & 0xFFu);
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(queries.index));
}

// GCC 12's AVX-512 shift and gather intrinsics start from a deliberately undefined vector,
// which its uninitialised-use check reports once they are inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// Inlined and free of branches, so that the table reads for several groups overlap. Both
// tables are read for every lane: reading the memo only where the fine word gives no answer
// would wait for the first read before starting the second, which measured slower.
[[gnu::always_inline]] QVX_TARGET_AVX512 inline NearestIndexFinder::Lanes16 NearestIndexFinder::ReadLanes16(
    __m512i red, __m512i green, __m512i blue) const {
    const __m512i keys =
        _mm512_or_si512(_mm512_or_si512(_mm512_slli_epi32(_mm512_srli_epi32(red, kFineShift), 2 * kFineBits),
                                        _mm512_slli_epi32(_mm512_srli_epi32(green, kFineShift), kFineBits)),
                        _mm512_srli_epi32(blue, kFineShift));
    const __m512i words = _mm512_i32gather_epi32(keys, m_fine.get(), sizeof(std::uint32_t));
    const __m512i memoKeys =
        _mm512_or_si512(_mm512_or_si512(red, _mm512_slli_epi32(green, 8)), _mm512_slli_epi32(blue, 16));
    const __m512i memoSlots =
        _mm512_and_si512(_mm512_xor_si512(_mm512_xor_si512(red, _mm512_slli_epi32(green, kMemoGreenShift)),
                                          _mm512_slli_epi32(blue, kMemoBlueShift)),
                         _mm512_set1_epi32(static_cast<int>(kMemoSlots - 1)));
    const __mmask16 fineAnswers = _mm512_cmplt_epi32_mask(words, _mm512_setzero_si512());
    const __m512i memoWords = _mm512_i32gather_epi32(memoSlots, m_memo.get(), sizeof(std::uint32_t));
    const __mmask16 remembered = _mm512_cmpeq_epi32_mask(_mm512_srli_epi32(memoWords, 8), memoKeys);
    const __m512i indices =
        _mm512_and_si512(_mm512_mask_blend_epi32(fineAnswers, memoWords, words), _mm512_set1_epi32(0xFF));
    return Lanes16{indices, static_cast<__mmask16>(~(fineAnswers | remembered)), words, memoSlots, memoKeys};
}

// Lanes whose fine box already has a list scan it side by side, one candidate per lane per
// step in index order with a strict comparison (the lowest index among the nearest, as Scan),
// and leave their answers in the memo; the rest go to Find, which builds their boxes.
QVX_TARGET_AVX512 inline __m512i NearestIndexFinder::FinishLanes16(const Lanes16& lanes, __m512i red, __m512i green,
                                                                   __m512i blue) {
    constexpr int kLanes = 16;
    static_assert(sizeof(Candidate) == sizeof(std::uint32_t));
    const __m512i byteMask = _mm512_set1_epi32(0xFF);
    const __mmask16 listed = _mm512_mask_test_epi32_mask(lanes.missing, lanes.fineWords, lanes.fineWords);
    __m512i indices = lanes.indices;
    if (listed != 0) {
        // A listed fine word is start << 8 | (count - 1); a candidate is red, green, blue and
        // index in bytes 0 to 3.
        const __m512i starts = _mm512_srli_epi32(lanes.fineWords, 8);
        const __m512i lastSteps = _mm512_and_si512(lanes.fineWords, byteMask);
        const void* const candidates = m_pool.data();
        __m512i bestDistance = _mm512_set1_epi32(INT32_MAX);
        __mmask16 active = listed;
        for (int step = 0; active != 0; ++step) {
            const __m512i stepVector = _mm512_set1_epi32(step);
            const __m512i words =
                _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), active, _mm512_add_epi32(starts, stepVector),
                                            candidates, sizeof(std::uint32_t));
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
        _mm512_mask_i32scatter_epi32(m_memo.get(), listed, lanes.memoSlots,
                                     _mm512_or_si512(_mm512_slli_epi32(lanes.memoKeys, 8), indices),
                                     sizeof(std::uint32_t));
    }
    auto missing = static_cast<unsigned>(lanes.missing & ~listed);
    if (missing == 0) {
        return indices;
    }
    LaneQueries<kLanes> queries;
    _mm512_store_si512(queries.index, indices);
    _mm512_store_si512(queries.red, red);
    _mm512_store_si512(queries.green, green);
    _mm512_store_si512(queries.blue, blue);
    FindEach(queries, missing);
    return _mm512_load_si512(queries.index);
}
#pragma GCC diagnostic pop
#endif

}  // namespace qvx
