// A nearest-palette-entry search for many queries against one palette, with the same answers
// as FindNearestPaletteIndex: the smallest squared distance, ties to the lowest index.
//
// The RGB cube is cut into boxes at four sizes: 8 x 8 x 8 outer boxes of side 32, each split
// into 2 x 2 x 2 coarse boxes of side 16, each split into 2 x 2 x 2 middle boxes of side 8,
// each split into 2 x 2 x 2 fine boxes of side 4. Each box keeps, once a query first lands in it, the list of
// entries that can be nearest to some point of the box: entry e stays when its smallest
// squared distance to the box is at most the smallest, over all entries k, of k's largest
// squared distance to the box. Any entry tied for nearest at a point of the box passes that
// test, so scanning a box's list in index order with a strict comparison gives the lowest
// index among the nearest, as a scan of the whole palette does. A fine box's list is a subset
// of its enclosing box's list (the bound only shrinks and the distances only grow), so each
// size is built from the list of the size above, which keeps building cheap. Entries repeating an earlier entry's colour never win a
// strict comparison and are dropped up front.
//
// Most fine boxes lie inside one entry's region; their table word holds that entry's index
// directly, so the common query is one table read. Queries in boxes with several candidates
// are remembered in a direct-mapped table of colour and answer (the memo), since pictures ask
// for the same colours again and again. Both tables can be read for many queries at once
// (FineTable and FineKey, MemoTable, MemoSlot and MemoKey): a fine word with kAnswerFlag set
// is the answer, and so is a memo word whose upper 24 bits equal the query's key; any other
// query goes to Find.
//
// The object holds its own tables; it is meant to live for one encode.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "image/IndexedImage.h"

namespace qvx {

// How boxes' lists are filtered: plain C++, or eight or sixteen entries per vector. All give
// the same lists.
enum class FilterPath { Portable, Avx2, Avx512 };

// Whether this processor can run the filter path.
bool IsFilterPathAvailable(FilterPath path);

class NearestIndexFinder {
public:
    // Filters with the fastest path the processor offers.
    explicit NearestIndexFinder(const ColorTable& palette);
    // Filters with the given path, which must be available (for tests of each path).
    NearestIndexFinder(const ColorTable& palette, FilterPath filterPath);

    // Components are 0..255.
    std::uint8_t Find(int red, int green, int blue) {
        const std::uint32_t word = m_fine[FineKey(red, green, blue)];
        if (IsAnswer(word)) {
            return static_cast<std::uint8_t>(word);
        }
        return FindInBox(red, green, blue, word);
    }

    static constexpr int kFineShift = 2;  // fine boxes of side 4
    static constexpr int kFineBits = 8 - kFineShift;
    static constexpr std::uint32_t kAnswerFlag = std::uint32_t{1} << 31;

    static std::uint32_t FineKey(int red, int green, int blue) {
        return (static_cast<std::uint32_t>(red >> kFineShift) << (2 * kFineBits)) |
               (static_cast<std::uint32_t>(green >> kFineShift) << kFineBits) |
               static_cast<std::uint32_t>(blue >> kFineShift);
    }
    static bool IsAnswer(std::uint32_t word) { return (word & kAnswerFlag) != 0; }
    // One word per fine box, indexed by FineKey.
    const std::uint32_t* FineTable() const { return m_fine.get(); }

    static constexpr std::size_t kMemoSlots = std::size_t{1} << 16;
    static std::uint32_t MemoKey(int red, int green, int blue) {
        return static_cast<std::uint32_t>(red) | (static_cast<std::uint32_t>(green) << 8) |
               (static_cast<std::uint32_t>(blue) << 16);
    }
    // Neighbouring colours land in different slots.
    static std::uint32_t MemoSlot(int red, int green, int blue) {
        return (static_cast<std::uint32_t>(red) ^ (static_cast<std::uint32_t>(green) << 4) ^
                (static_cast<std::uint32_t>(blue) << 8)) &
               (kMemoSlots - 1);
    }
    // MemoKey << 8 | answer per slot. Callers that search a box's list themselves may store
    // their answers here in the same form.
    const std::uint32_t* MemoTable() const { return m_memo.get(); }
    std::uint32_t* MemoTable() { return m_memo.get(); }

    // The candidate lists that fine words which are neither zero nor answers name, one 32-bit
    // word per candidate: red, green, blue and the entry's index in bytes 0 to 3. A list holds
    // (word & 0xFF) + 1 candidates from word >> 8 on, in index order. Moves when boxes are built.
    const void* CandidateWords() const { return m_pool.data(); }

private:
    struct Candidate {
        // Left uninitialised: the pool grows by a whole source list before a filter fills it,
        // and zeroing that room first costs more than the filter's stores.
        Candidate() {}
        Candidate(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t i) : red(r), green(g), blue(b), index(i) {}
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

    std::uint8_t FindInBox(int red, int green, int blue, std::uint32_t word);
    std::uint8_t FindInList(int red, int green, int blue, std::uint32_t word);
    BoxList BuildOuter(int red, int green, int blue);
    BoxList BuildCoarse(int red, int green, int blue);
    BoxList BuildMiddle(int red, int green, int blue, BoxList coarse);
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
    FilterPath m_filterPath = FilterPath::Portable;
    std::vector<BoxList> m_outer;
    std::vector<BoxList> m_coarse;
    std::vector<BoxList> m_middle;
    // Zero-filled by calloc: a large zeroed block comes straight from fresh pages, so only the
    // pages that queries touch cost anything.
    std::unique_ptr<std::uint32_t[], FreeDeleter> m_fine;
    std::unique_ptr<std::uint32_t[], FreeDeleter> m_memo;
};

}  // namespace qvx
