// Relocation of palette entries on groups of pixels (fit/Relocation.h): the cost it measures,
// moves that pay, the entries it must leave alone, and the same result on any thread count.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "fit/Relocation.h"

namespace qvx::fit {
namespace {

using Colour = Rgb<std::int32_t>;

// A group of `weight` pixels whose mean is exactly the colour.
WeightedColour GroupAt(const Colour& colour, std::int32_t weight) {
    // The sums are the colour times the weight, so dividing by the weight gives the colour back
    // with no rounding: (200, 40, 40) with weight 8 is stored as sums 1600, 320, 320.
    return WeightedColour{Colour{colour.red * weight, colour.green * weight, colour.blue * weight}, weight};
}

// Every group to its nearest usable entry, the lower index on a tie.
std::vector<std::uint8_t> NearestEntries(const std::vector<WeightedColour>& groups, const LevelPalette& palette,
                                         const EntryMobility& mobility) {
    std::vector<std::uint8_t> entryOf(groups.size());
    for (std::size_t g = 0; g < groups.size(); ++g) {
        // Minus one means no entry has been looked at yet. A cost can be below zero, so starting
        // from a best of 0 alone would not do. At least one entry must be usable, or there is no
        // entry to return.
        int bestEntry = -1;
        std::int64_t best = 0;
        for (int e = 0; e < kPaletteSize; ++e) {
            if (mobility.usable[static_cast<std::size_t>(e)]) {
                const std::int64_t cost = GroupCost(groups[g], palette.Entry(e));
                // The strict comparison keeps the earlier entry on equal costs. An empty group
                // costs 0 against every entry and so goes to the first usable one.
                if (bestEntry < 0 || cost < best) {
                    bestEntry = e;
                    best = cost;
                }
            }
        }
        entryOf[g] = static_cast<std::uint8_t>(bestEntry);
    }
    return entryOf;
}

// Entries past `used` are unusable and sit far outside the colour cube, as the encoder keeps
// them while it fits.
EntryMobility FirstEntriesUsable(int used) {
    // Only the first entries are switched on here; the rest keep the flags a new EntryMobility
    // has, and the fixtures count on those being false.
    EntryMobility mobility;
    for (int e = 0; e < used; ++e) {
        mobility.usable[static_cast<std::size_t>(e)] = true;
        mobility.movable[static_cast<std::size_t>(e)] = true;
    }
    return mobility;
}

// The distance makes any use of such an entry show. From white, 4000 is 3745 away on each channel,
// a squared distance of 42,075,075, while two colours inside the cube are at most 195,075 apart.
void PlaceFarAway(LevelPalette& palette, int from) {
    for (int e = from; e < kPaletteSize; ++e) {
        palette.SetEntry(e, Colour{4000, 4000, 4000});
    }
}

// Summed over the pixels p of a group, |p - c|² is the sum of |p|² plus weight·|c|² - 2c·sum. The
// cost is the part after the first sum, so it needs only the group's sum and weight. In the last
// case sixteen pixels lie on their own colour: the error is 0 and the cost is -16 · 52,500 =
// -840,000.
TEST(Relocation, GroupCostIsTheSquaredErrorLessTheSquaresOfThePixels) {
    struct Case {
        std::vector<Colour> pixels;
        Colour colour;
    };
    const Case cases[] = {
        {{{0, 0, 0}}, {255, 255, 255}},
        {{{10, 20, 30}, {12, 18, 33}, {9, 25, 31}}, {11, 21, 31}},
        {{{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}}, {0, 0, 0}},
        {std::vector<Colour>(16, Colour{200, 100, 50}), {200, 100, 50}},
    };
    for (const Case& c : cases) {
        WeightedColour group;
        std::int64_t squares = 0;
        std::int64_t error = 0;
        for (const Colour& p : c.pixels) {
            group.sum += p;
            group.weight += 1;
            // The distance from black is the pixel's own sum of squares. It does not depend on the
            // entry's colour, so leaving it out of the cost never changes which entry is nearest.
            squares += SquaredDistance(p, Colour{});
            error += SquaredDistance(p, c.colour);
        }
        EXPECT_EQ(GroupCost(group, c.colour) + squares, error);
    }
}

// Two entries share one tight cluster while a third paints two clusters far apart; the
// remaining entries are unusable.
struct CrowdedAndSplit {
    std::vector<WeightedColour> groups;
    LevelPalette palette;
    // Only entries 0 to 2 take part, and all three are in use, so a far cluster can get an entry
    // of its own only if a crowded one gives its place up.
    EntryMobility mobility = FirstEntriesUsable(3);
    std::vector<std::uint8_t> entryOf;

    // The two far colours differ by 60 in green alone. Entry 2 starts halfway at green 70, so each
    // of the 20 far groups costs 8 · 30² = 7,200 of squared error, 144,000 together.
    static constexpr Colour kLeft{200, 40, 40};
    static constexpr Colour kRight{200, 100, 40};

    CrowdedAndSplit() {
        // Nine groups with red 56 to 64 and mean 60. Entries at 58 and 62 leave them a squared
        // error of 128, and a single entry at 60 leaves 480. Giving one entry up therefore loses
        // 352, far less than the 144,000 a split of the far clusters wins.
        for (int k = 0; k <= 8; ++k) {
            groups.push_back(GroupAt({56 + k, 60, 60}, 8));
        }
        for (int k = 0; k < 10; ++k) {
            groups.push_back(GroupAt(kLeft, 8));
            groups.push_back(GroupAt(kRight, 8));
        }
        palette.SetEntry(0, {58, 60, 60});
        palette.SetEntry(1, {62, 60, 60});
        palette.SetEntry(2, {200, 70, 40});
        PlaceFarAway(palette, 3);
        // This has to come last, as it reads the finished groups and palette. Red 60 is equally
        // far from entries 0 and 1 and goes to entry 0.
        entryOf = NearestEntries(groups, palette, mobility);
    }
};

TEST(Relocation, MovesACrowdedEntryToSplitTheOneThatPaintsTwoClusters) {
    CrowdedAndSplit fixture;
    const std::int64_t before = AssignedCost(fixture.groups, fixture.entryOf, fixture.palette);
    ChunkRunner runner(1, {}, nullptr);
    int moved = 0;
    // The pass may make up to four moves and skips no cut. One move is all that pays: afterwards
    // both far clusters have no error left, and freeing another entry would cost more than it
    // could win.
    ASSERT_TRUE(RelocateEntries(fixture.groups, fixture.mobility, RelocationPass{4, 0}, runner, fixture.palette,
                                fixture.entryOf, moved));
    EXPECT_EQ(moved, 1);
    EXPECT_LT(AssignedCost(fixture.groups, fixture.entryOf, fixture.palette), before);
    // One of the crowded pair went and the other took its groups, at their mean; the two far
    // clusters now have an entry each, exactly on them.
    const Colour first = fixture.palette.Entry(0);
    const Colour second = fixture.palette.Entry(1);
    // Either of the crowded pair may be the one that goes. Red tells them apart, since both far
    // clusters have red 200 and the crowded groups stay between 56 and 64.
    const bool firstFar = first.red == 200;
    EXPECT_EQ(firstFar ? second : first, (Colour{60, 60, 60}));
    const std::vector<Colour> far = {firstFar ? first : second, fixture.palette.Entry(2)};
    // Which far cluster keeps entry 2 and which gets the moved entry is left open, so both orders
    // pass.
    EXPECT_TRUE((far == std::vector<Colour>{CrowdedAndSplit::kLeft, CrowdedAndSplit::kRight}) ||
                (far == std::vector<Colour>{CrowdedAndSplit::kRight, CrowdedAndSplit::kLeft}));
    // The entries written back must match a fresh search against the moved palette, ties included.
    // An assignment left over from before the move would fail here.
    EXPECT_EQ(fixture.entryOf, NearestEntries(fixture.groups, fixture.palette, fixture.mobility));
    for (int e = 3; e < kPaletteSize; ++e) {
        ASSERT_EQ(fixture.palette.Entry(e), (Colour{4000, 4000, 4000}));
    }
}

TEST(Relocation, SkippedCutsAreLeftForALaterPass) {
    // With the most saving cut left out, the entry painting both far clusters stays as it was
    // and a cut of the crowded pair's groups is made instead.
    CrowdedAndSplit fixture;
    const std::vector<std::uint8_t> entriesBefore = fixture.entryOf;
    ChunkRunner runner(1, {}, nullptr);
    int moved = 0;
    // The same four moves are allowed, but the second number passes over one cut, the split of
    // entry 2.
    ASSERT_TRUE(RelocateEntries(fixture.groups, fixture.mobility, RelocationPass{4, 1}, runner, fixture.palette,
                                fixture.entryOf, moved));
    EXPECT_EQ(moved, 1);
    EXPECT_EQ(fixture.palette.Entry(2), (Colour{200, 70, 40}));
    for (std::size_t g = 0; g < fixture.groups.size(); ++g) {
        // Comparing the two truths lets groups change freely between entries 0 and 1, while no
        // group may join or leave entry 2.
        ASSERT_EQ(fixture.entryOf[g] == 2, entriesBefore[g] == 2) << g;
    }
    // Which of the two crowded entries changes colour is not fixed, only that they are not both
    // where they began.
    EXPECT_FALSE(fixture.palette.Entry(0) == (Colour{58, 60, 60}) && fixture.palette.Entry(1) == (Colour{62, 60, 60}));
}

TEST(Relocation, EntriesThatMayNotMoveStayWhereTheyAre) {
    ChunkRunner runner(1, {}, nullptr);
    int moved = 0;
    {
        // No entry may move: not even a jump changes anything.
        CrowdedAndSplit fixture;
        // The entries stay usable and go on painting their groups; only their colours are fixed.
        // This also rules out moving an entry to the mean of its own groups.
        fixture.mobility.movable.fill(false);
        const LevelPalette before = fixture.palette;
        const std::vector<std::uint8_t> entriesBefore = fixture.entryOf;
        ASSERT_TRUE(RelocateEntries(fixture.groups, fixture.mobility, RelocationPass{4, 0}, runner, fixture.palette,
                                    fixture.entryOf, moved));
        EXPECT_EQ(moved, 0);
        // The palette keeps each channel in its own array, so these three comparisons cover every
        // entry, the unusable ones too.
        EXPECT_EQ(fixture.palette.red, before.red);
        EXPECT_EQ(fixture.palette.green, before.green);
        EXPECT_EQ(fixture.palette.blue, before.blue);
        EXPECT_EQ(fixture.entryOf, entriesBefore);
    }
    {
        // A given entry paints both far clusters and a spare movable one paints nothing: the
        // spare takes one cluster and the given entry keeps its colour.
        CrowdedAndSplit fixture;
        fixture.mobility.movable[0] = false;
        fixture.mobility.movable[1] = false;
        fixture.mobility.movable[2] = false;
        fixture.mobility.usable[3] = true;
        fixture.mobility.movable[3] = true;
        // The groups were assigned before entry 3 became usable. Pure blue is much farther from
        // every group than the entry it already has, so that assignment still holds and the spare
        // starts with nothing to paint.
        fixture.palette.SetEntry(3, {0, 0, 255});
        const LevelPalette before = fixture.palette;
        ASSERT_TRUE(RelocateEntries(fixture.groups, fixture.mobility, RelocationPass{4, 0}, runner, fixture.palette,
                                    fixture.entryOf, moved));
        EXPECT_EQ(moved, 1);
        for (const int e : {0, 1, 2}) {
            EXPECT_EQ(fixture.palette.Entry(e), before.Entry(e)) << e;
        }
        const Colour spare = fixture.palette.Entry(3);
        EXPECT_TRUE(spare == CrowdedAndSplit::kLeft || spare == CrowdedAndSplit::kRight);
        // The cluster the spare did not take stays with entry 2, at a squared distance of 900
        // against 3,600 to the spare, so a nearest search agrees with the move.
        EXPECT_EQ(fixture.entryOf, NearestEntries(fixture.groups, fixture.palette, fixture.mobility));
    }
}

// Random clusters of groups with a palette of some of their colours; some entries given
// (usable, fixed) and some unusable.
struct RandomFixture {
    std::vector<WeightedColour> groups;
    LevelPalette palette;
    EntryMobility mobility;
    std::vector<std::uint8_t> entryOf;

    RandomFixture(std::uint32_t seed, int clusters, int groupCount) {
        std::mt19937 rng(seed);
        // Both ends are included: level(-20, 20) takes the remainder by 41, 0 to 40, and shifts it
        // to -20 to 20.
        const auto level = [&rng](int from, int to) {
            return from + static_cast<int>(rng() % static_cast<std::uint32_t>(to - from + 1));
        };
        std::vector<Colour> centres(static_cast<std::size_t>(clusters));
        for (Colour& centre : centres) {
            // Centres keep 20 away from both ends of the range, as much as the widest spread
            // below, so no cluster is squashed against a face of the colour cube.
            centre = {level(20, 235), level(20, 235), level(20, 235)};
        }
        for (int g = 0; g < groupCount; ++g) {
            const Colour& centre = centres[static_cast<std::size_t>(level(0, clusters - 1))];
            const int spread = level(1, 20);
            groups.push_back(GroupAt({std::clamp(centre.red + level(-spread, spread), 0, 255),
                                      std::clamp(centre.green + level(-spread, spread), 0, 255),
                                      std::clamp(centre.blue + level(-spread, spread), 0, 255)},
                                     level(1, 16)));
        }
        groups.push_back(WeightedColour{});  // an empty group takes no part
        for (int e = 0; e < kPaletteSize; ++e) {
            const auto k = static_cast<std::size_t>(e);
            // Entries 3, 10, 17 and so on are unusable. Of the usable ones, those with remainder 1
            // by 5, such as 1, 6 and 11, are fixed. An entry is never movable without being
            // usable.
            mobility.usable[k] = e % 7 != 3;
            mobility.movable[k] = mobility.usable[k] && e % 5 != 1;
            // The index stops short of the empty group at the end. All the others weigh at least
            // 1, so the divisions below are defined, and they are exact because GroupAt multiplied
            // by the same weight.
            const WeightedColour& group = groups[rng() % static_cast<std::uint32_t>(groupCount)];
            palette.SetEntry(e, mobility.usable[k]
                                    ? Colour{group.sum.red / group.weight, group.sum.green / group.weight,
                                             group.sum.blue / group.weight}
                                    : Colour{4000, 4000, 4000});
        }
        entryOf = NearestEntries(groups, palette, mobility);
    }
};

TEST(Relocation, MovesOnlyWhatItMayNoMoreThanAskedAndTheSameOnAnyThreadCountAndPath) {
    struct Case {
        std::uint32_t seed;
        int clusters;
        int groups;
        int most;
        std::size_t skip;
    };
    const Case cases[] = {
        {1, 5, 3000, 16, 0}, {2, 40, 9000, 64, 0}, {3, 300, 20000, 8, 0},
        {4, 40, 9000, 6, 0}, {5, 40, 9000, 6, 10}, {6, 2, 500, 40, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("seed " + std::to_string(c.seed));
        // The fixture is const and each run works on its own copies, since a pass writes both the
        // palette and the entries and every run must start from the same state.
        const RandomFixture fixture(c.seed, c.clusters, c.groups);
        LevelPalette portable = fixture.palette;
        std::vector<std::uint8_t> portableEntries = fixture.entryOf;
        int moved = 0;
        ChunkRunner one(1, {}, nullptr);
        ASSERT_TRUE(RelocateEntries(fixture.groups, fixture.mobility, RelocationPass{c.most, c.skip}, one, portable,
                                    portableEntries, moved));
        // Without at least one move, the comparisons below would only show that two passes did
        // nothing alike.
        EXPECT_GT(moved, 0);
        EXPECT_LE(moved, c.most);
        for (int e = 0; e < kPaletteSize; ++e) {
            if (!fixture.mobility.movable[static_cast<std::size_t>(e)]) {
                ASSERT_EQ(portable.Entry(e), fixture.palette.Entry(e)) << e;
            }
        }
        // The bound leaves out the last group, the empty one, as no rule is set here for the entry
        // it holds.
        for (std::size_t g = 0; g + 1 < fixture.groups.size(); ++g) {
            ASSERT_TRUE(fixture.mobility.usable[portableEntries[g]]) << g;
        }

        for (const CodePath path : kCodePaths) {
            // Which code paths can run depends on the machine, so the others are passed over
            // without failing.
            if (!IsCodePathAvailable(path)) {
                continue;
            }
            SCOPED_TRACE(CodePathName(path));
            LevelPalette palette = fixture.palette;
            std::vector<std::uint8_t> entryOf = fixture.entryOf;
            int movedAgain = 0;
            ChunkRunner three(3, {}, nullptr);
            // Threads and code path change together against the single-threaded run, and the
            // result must be equal to the last entry, not merely close in cost.
            ASSERT_TRUE(RelocateEntries(fixture.groups, fixture.mobility, RelocationPass{c.most, c.skip, path}, three,
                                        palette, entryOf, movedAgain));
            EXPECT_EQ(movedAgain, moved);
            EXPECT_EQ(palette.red, portable.red);
            EXPECT_EQ(palette.green, portable.green);
            EXPECT_EQ(palette.blue, portable.blue);
            EXPECT_EQ(entryOf, portableEntries);
        }
    }
}

TEST(Relocation, ACancelledPassChangesNothing) {
    const RandomFixture fixture(7, 20, 5000);
    LevelPalette palette = fixture.palette;
    std::vector<std::uint8_t> entryOf = fixture.entryOf;
    // The flag is set before the pass begins, so the runner sees the cancel from the start and the
    // pass has to report failure.
    const std::atomic<bool> cancel{true};
    ChunkRunner runner(2, {}, &cancel);
    // Starting from -1 shows that the pass itself writes the count, even when it is cancelled.
    int moved = -1;
    EXPECT_FALSE(
        RelocateEntries(fixture.groups, fixture.mobility, RelocationPass{8, 0}, runner, palette, entryOf, moved));
    EXPECT_EQ(moved, 0);
    EXPECT_EQ(palette.red, fixture.palette.red);
    EXPECT_EQ(entryOf, fixture.entryOf);
}

}  // namespace
}  // namespace qvx::fit
