// Moving palette entries out of a local optimum, for the fitted-palette encoder's highest
// efforts.
//
// The rounds of pair choice and entry update settle where no entry gains by moving to the mean
// of its own pixels. Elsewhere the palette may still do better: one entry may serve groups that
// their next nearest entry would paint almost as well, while another paints two distinct
// clusters of colours. A relocation pass finds both kinds and moves the first kind to split the
// second.
//
// It works on groups of pixels (a cell's low or high group under its mask), each painted with
// one entry. With the groups held, a group's error under a colour c is its own spread plus
// weight * |mean - c|^2; a pass compares only what depends on c, exactly, in integers:
// weight * |c|^2 - 2 c . sum (GroupCost).
//
// For every entry the pass knows its cost (the groups' cost under it) and what the cost would
// be if it were gone and each of its groups took the nearest other entry; the difference is the
// entry's utility. For every entry with two or more distinct groups it also cuts the groups in
// two by two-means along their principal axis, which gives how much a second entry beside it
// would save. Then, pairing the most saving cuts with the least useful entries in turn, it
// takes an entry away from its groups (each goes to the cheapest of a few entries near it or
// to the two new colours) and places it in the cut. Entries a move changed take part in no
// further move of the pass, and at its end those that may move go to the mean of their groups.
//
// The moves are made whatever they cost with the groups held: on a settled palette the best
// cuts save about what the least useful entries cost, and whether a move pays shows only once
// the cells' masks and pairs have followed it. The caller runs a few rounds after a pass and
// keeps it only when the error fell.
//
// Deterministic: the sums are integers, the moves are made in a fixed order and every tie
// goes to the lower entry index or to the entry the group had.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "codec/CpuDispatch.h"
#include "fit/Colours.h"
#include "fit/FitChunks.h"

namespace qvx::fit {

using LevelPalette = ChannelPalette<std::int32_t>;

// The part of a group's squared error under a colour that depends on the colour:
// weight * |colour|^2 - 2 colour . sum. Adding the sum of its pixels' squared levels, which
// no colour changes, gives its error.
std::int64_t GroupCost(const WeightedColour& group, const Rgb<std::int32_t>& colour);

// The total GroupCost of the groups (weight 0 ones take no part) under their entries.
std::int64_t AssignedCost(const std::vector<WeightedColour>& groups, const std::vector<std::uint8_t>& entryOf,
                          const LevelPalette& palette);

// What a pass may do with each entry: usable ones may paint groups, movable ones may also be
// moved (a movable entry must be usable). Entries that are not usable must hold no group.
struct EntryMobility {
    std::array<bool, kPaletteSize> usable{};
    std::array<bool, kPaletteSize> movable{};
};

// What one relocation pass is asked to do.
struct RelocationPass {
    // The most moves.
    int most = 4;
    // The most saving cuts to leave out, so that a caller whose last pass did not pay can try
    // others.
    std::size_t skip = 0;
    // The code the nearest-entry searches run on; every path gives the same moves.
    CodePath path = CodePath::Portable;
    // The fraction of the work done that the pass reports.
    double progress = 0.0;
};

// One relocation pass over the groups and their entries (entryOf, one per group); palette and
// entryOf are updated for the moves, and `moved` says how many there were. Only movable
// entries move and groups go only to usable entries; unusable entries must lie far from every
// group, so that no nearest-entry search prefers them. Returns false when cancelled, with
// nothing changed.
bool RelocateEntries(const std::vector<WeightedColour>& groups, const EntryMobility& mobility,
                     const RelocationPass& pass, ChunkRunner& runner, LevelPalette& palette,
                     std::vector<std::uint8_t>& entryOf, int& moved);

}  // namespace qvx::fit
