// A cell's colours and the per-cell arithmetic of the fitted-palette encoder: squared distances
// of its 16 pixels to colours, the two groups of a mask, a cell's split into two groups and
// the search for the pair of candidate entries with the least squared error.
//
// The templates and functions here are the definition. The work that runs for every cell (the
// split, the candidates' distances, the best pair, the mask and the group sums) also has
// vector versions, one set per code path (CellKernelsOf); each gives exactly the results of
// the plain one, ties included.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "codec/CellStore.h"
#include "codec/CpuDispatch.h"
#include "fit/Colours.h"

namespace qvx::fit {

// A cell's 16 colours, one array per channel, in slot order.
struct CellColours {
    std::array<std::uint8_t, kCellPixels> red;
    std::array<std::uint8_t, kCellPixels> green;
    std::array<std::uint8_t, kCellPixels> blue;

    Rgb<std::int32_t> Pixel(std::size_t slot) const { return {red[slot], green[slot], blue[slot]}; }
    void SetPixel(std::size_t slot, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        red[slot] = r;
        green[slot] = g;
        blue[slot] = b;
    }
};

// Every slot opaque: the cells of a picture without a key.
inline constexpr std::uint16_t kAllOpaque = 0xFFFF;

// Whether the slot's pixel is in the high group of the mask (slot s is bit 15 - s).
constexpr bool IsHigh(std::uint32_t mask, int slot) {
    return ((mask >> (kMaskBits - 1 - slot)) & 1u) != 0;
}

// Squared distances of the cell's 16 pixels to a colour, in the colour's type. The colour is
// a copy, so that the stores to distances cannot change it and the loop runs in vectors.
template <typename T>
void DistancesTo(const CellColours& cell, const Rgb<T> colour, T* distances) {
    for (std::size_t s = 0; s < kCellPixels; ++s) {
        distances[s] = SquaredDistance(cell.Pixel(s).template As<T>(), colour);
    }
}

// The mask that gives every pixel the nearer of two colours, from its distances to each: the
// bit is set where the high one is strictly nearer, so a tie goes to the low one.
template <typename Distance>
std::uint16_t MaskFromNearer(const Distance* toLow, const Distance* toHigh) {
    std::uint32_t mask = 0;
    for (int s = 0; s < kCellPixels; ++s) {
        if (toHigh[s] < toLow[s]) {
            mask |= 1u << (kMaskBits - 1 - s);
        }
    }
    return static_cast<std::uint16_t>(mask);
}

// Channel sums and counts of the low (index 0) and high (index 1) groups of a mask, over the
// opaque slots (bits as in the mask): the high group's, and the opaque pixels' less those.
std::array<WeightedColour, 2> GroupSums(const CellColours& cell, std::uint32_t mask,
                                        std::uint32_t opaque = kAllOpaque);

// Two-means clustering of the cell's colours. It starts from two distant pixels: A, the
// first pixel farthest from the cell's mean, and B, the first pixel farthest from A; the
// pixels nearer B than A form the high group. Then, until nothing changes (at most a few
// passes), every pixel joins the group whose mean is nearer, the low group on a tie. Returns
// the mask of the high group (0 for a cell of one colour).
std::uint16_t SplitCell(const CellColours& cell);
inline constexpr int kMostSplitPasses = 8;

// A quicker split: the pixels lighter than the cell's mean lightness form the high group.
// Lightness is 299 R + 587 G + 114 B, or with oklab the first channel (Oklab's L).
std::uint16_t SplitCellByLightness(const CellColours& cell, bool oklab);

// One candidate's squared distances to the cell's pixels, in slot order.
using CellDistances = std::array<std::int32_t, kCellPixels>;

// The most candidates a cell picks its pair from.
inline constexpr int kMostCandidates = 34;

// A pair of candidates, by their numbers, with its squared error.
struct PairChoice {
    int a = 0;
    int b = 0;
    std::int32_t error = 0;

    friend bool operator==(const PairChoice&, const PairChoice&) = default;
};

// The squared error of a cell painted with the nearer of two candidates at every pixel.
std::int32_t PairError(const CellDistances& a, const CellDistances& b);

// The pair of candidates with the least error, from their distances to the cell's pixels, over
// the pairs (a, b) with a <= b in the order a, then b. The current pair is candidates 0 and 1
// (0 alone when both are one entry); another pair must do strictly better, and among equal
// ones the first in that order wins.
PairChoice BestPair(const CellDistances* distances, int count, bool currentIsTwo);

// The distances of the palette's entries `entries` to the cell's pixels, as DistancesTo gives
// them. The entries' channels lie in [0, 4095].
void CandidateDistances(const CellColours& cell, const ChannelPalette<std::int32_t>& palette,
                        const std::uint8_t* entries, int count, CellDistances* out);

// The per-cell work of steps 1 and 4 on one code path; count is at most kMostCandidates.
struct CellKernels {
    void (*candidateDistances)(const CellColours& cell, const ChannelPalette<std::int32_t>& palette,
                               const std::uint8_t* entries, int count, CellDistances* out);
    PairChoice (*bestPair)(const CellDistances* distances, int count, bool currentIsTwo);
    std::uint16_t (*maskFromNearer)(const CellDistances& toLow, const CellDistances& toHigh);
    std::array<WeightedColour, 2> (*groupSums)(const CellColours& cell, std::uint32_t mask, std::uint32_t opaque);
    std::uint16_t (*splitCell)(const CellColours& cell);
};

// The kernels of the widest vector path this build and processor have that is not wider than
// `path` (the portable ones when there is none). A path with no kernels of its own here takes
// the next narrower path's.
const CellKernels& CellKernelsOf(CodePath path);

// The path whose kernels CellKernelsOf(path) gives, for the other vector code of the fit.
CodePath FitCodePath(CodePath path);

#ifdef QVX_X86_PATHS
void CandidateDistancesAvx2(const CellColours& cell, const ChannelPalette<std::int32_t>& palette,
                            const std::uint8_t* entries, int count, CellDistances* out);
PairChoice BestPairAvx2(const CellDistances* distances, int count, bool currentIsTwo);
std::uint16_t MaskFromNearerAvx2(const CellDistances& toLow, const CellDistances& toHigh);
std::array<WeightedColour, 2> GroupSumsAvx2(const CellColours& cell, std::uint32_t mask, std::uint32_t opaque);
std::uint16_t SplitCellAvx2(const CellColours& cell);
#endif

}  // namespace qvx::fit
