// Finds the palette entries nearest to a colour quickly, for the fitted-palette encoder.
//
// Colour space is cut into 16 x 16 x 16 boxes of 16 levels a side. For each box that a
// query may fall in, the grid keeps the entries that can be among the `neighbours` nearest
// to some colour in the box: an entry is left out only when even its nearest point of the box
// is farther than the farthest point of the box from `neighbours` other entries. The lists are
// in index order and queries keep the earlier entry on equal distances, so the answers are
// exactly those of a scan over all entries in index order.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "codec/CpuDispatch.h"
#include "fit/Colours.h"
#include "fit/FitChunks.h"

namespace qvx::fit {

// The most neighbours a grid is built for and a query asks for.
inline constexpr int kMaxNeighbours = 16;

// For every entry, the others nearest to it in order of their distance from it. A search for the
// entries nearest to a colour starts at an entry close to it and walks out along that entry's
// list; it stops once the next entry is so far from the start that, by the triangle
// inequality, it cannot be nearer to the colour than the ones already found. The answer is
// exact (up to the order of entries at equal distances, which is fixed by the walk) and costs
// little when the start is close.
class EntryNeighbours {
public:
    // The searches run on the vector code FitCodePath(path) picks; every path gives the same
    // answers.
    explicit EntryNeighbours(CodePath path = CodePath::Portable);

    void Build(const FloatPalette& palette);
    // The same on the runner's threads, reporting progress from `from` to `to`. Returns false
    // when cancelled.
    bool Build(const FloatPalette& palette, ChunkRunner& runner, double from, double to);

    // Up to `count` (at most kMaxNeighbours) entries nearest to the colour, nearest first,
    // searched from `start`; their squared distances go to `distances` when it is given.
    // Returns how many were written.
    int NearestFew(const FloatPalette& palette, int start, const Rgb<float>& colour, int count, std::uint8_t* entries,
                   float* distances = nullptr) const;

    // How far from the start a walk goes, from the colour's distance to the start and to the
    // farthest entry kept (not squared): the sum, with a margin for single-precision rounding.
    static float WalkLimit(float startReach, float farthestReach) {
        return (startReach + farthestReach) * 1.0001f + 1e-3f;
    }

private:
    // Only the nearest others are listed; a search that gets past them looks at all entries.
    static constexpr std::size_t kListed = 48;

    // NearestFew past its first step, on the object's path.
    int Walk(const FloatPalette& palette, int start, const Rgb<float>& colour, int count, std::uint8_t* entries,
             float* distances) const;

    // The lists of entries [firstEntry, endEntry).
    void BuildLists(const FloatPalette& palette, int firstEntry, int endEntry);

    int NearestFewPortable(const FloatPalette& palette, int start, const Rgb<float>& colour, int count,
                           std::uint8_t* entries, float* distances) const;
#ifdef QVX_X86_PATHS
    int NearestFewAvx2(const FloatPalette& palette, int start, const Rgb<float>& colour, int count,
                       std::uint8_t* entries, float* distances) const;
#endif

    CodePath m_path = CodePath::Portable;
    std::vector<std::uint8_t> m_order = std::vector<std::uint8_t>(kPaletteSize * kListed);
    std::vector<float> m_reach = std::vector<float>(kPaletteSize * kListed);
    // Per entry, a bit for it and each entry on its list: what a walk from it has looked at
    // when its list ends.
    static constexpr std::size_t kWalkedWords = kPaletteSize / 64;
    std::vector<std::uint64_t> m_walked = std::vector<std::uint64_t>(kPaletteSize * kWalkedWords);
    // For the vector paths, each entry's listed entries' colours: kListed reds, then greens,
    // then blues.
    std::vector<float> m_listedColours;
};

inline int EntryNeighbours::NearestFew(const FloatPalette& palette, int start, const Rgb<float>& colour, int count,
                                       std::uint8_t* entries, float* distances) const {
    if (count <= 1) {
        // Most searches for one entry end at the walk's first step: the colour is nearer the
        // start than the start's nearest other entry can be.
        const float startDistance = SquaredDistance(palette, start, colour);
        const float startReach = std::sqrt(startDistance);
        if (m_reach[static_cast<std::size_t>(start) * kListed] > WalkLimit(startReach, startReach)) {
            entries[0] = static_cast<std::uint8_t>(start);
            if (distances != nullptr) {
                distances[0] = startDistance;
            }
            return 1;
        }
    }
    return Walk(palette, start, colour, count, entries, distances);
}

class EntryGrid {
public:
    static constexpr int kSide = 16;
    static constexpr int kBoxes = kSide * kSide * kSide;

    // The queries run on the vector code FitCodePath(path) picks; every path gives the same
    // answers.
    explicit EntryGrid(CodePath path = CodePath::Portable);

    // The box of a colour whose channels lie in [0, 256).
    static int BoxOf(const Rgb<float>& colour) {
        return (Level(colour.red) * kSide + Level(colour.green)) * kSide + Level(colour.blue);
    }

    // Builds the lists of the boxes flagged non-zero in `occupied` (kBoxes flags) for all 256
    // entries of the palette; other boxes get no list and must not be queried. Returns false
    // when cancelled.
    bool Build(const FloatPalette& palette, int neighbours, const std::vector<std::uint8_t>& occupied,
               ChunkRunner& runner, double from, double to);

    // The entry nearest to the colour; ties go to the lowest index. palette is the one the grid
    // was built for.
    int Nearest(const FloatPalette& palette, const Rgb<float>& colour) const;

    // The entry nearest to the colour when the grid can tell it alone: the colour lies in
    // [0, 256) on every channel, its box has a list, and no other entry is as near. Otherwise
    // -1, and the caller searches another way; an answer is then the same whatever order a
    // search looks at the entries in.
    int SoleNearest(const FloatPalette& palette, const Rgb<float>& colour) const;

private:
    static int Level(float value) {
        const int level = static_cast<int>(value) / (256 / kSide);
        return level < 0 ? 0 : (level >= kSide ? kSide - 1 : level);
    }

    static std::size_t PaddedCount(std::size_t count) { return (count + 7) / 8 * 8; }

    // The nearest entry of a built box's list to the colour, ties to the lowest index, and
    // whether no other listed entry is as near; on the grid's code path.
    struct BoxAnswer {
        int entry = 0;
        bool sole = false;
    };
    BoxAnswer ScanBox(const FloatPalette& palette, int box, const Rgb<float>& colour) const;
#ifdef QVX_X86_PATHS
    BoxAnswer ScanBoxAvx2(int box, const Rgb<float>& colour) const;
#endif

    CodePath m_path = CodePath::Portable;
    std::vector<std::uint8_t> m_lists = std::vector<std::uint8_t>(static_cast<std::size_t>(kBoxes) * kPaletteSize);
    std::vector<std::uint16_t> m_counts = std::vector<std::uint16_t>(kBoxes);
    // For the vector paths, where each box's listed colours start in m_listColours, and those.
    std::vector<std::uint32_t> m_colourStart;
    std::vector<float> m_listColours;
};

}  // namespace qvx::fit
