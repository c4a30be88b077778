// The fitted encoder's vector code against its plain code: each kernel of a cell's pair search
// and the nearest-entry walk on random data full of ties, and whole encodes under rules the
// property tests of FittedPaletteTest.cpp do not reach. Every available path must give the
// portable path's results exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "CodecTestSupport.h"
#include "codec/CpuDispatch.h"
#include "fit/CellPairs.h"
#include "fit/EntryGrid.h"
#include "fit/FittedPalette.h"
#include "tests/support/SamePicture.h"

namespace qvx {
namespace {

using fit::CellColours;
using fit::CellDistances;
using fit::PairChoice;
using fit::CellKernels;

// Gives the paths in the order of kCodePaths. The tests below keep vectors built from one call and
// look names up through another, by the same index, so the order must be the same on each call.
std::vector<CodePath> AvailablePaths() {
    std::vector<CodePath> paths;
    for (const CodePath path : kCodePaths) {
        if (IsCodePathAvailable(path)) {
            paths.push_back(path);
        }
    }
    return paths;
}

// A cell whose pixels take few distinct colours, so that distances tie often.
CellColours RandomCell(std::mt19937& rng, int colourCount) {
    // colourCount must be at least 1, as the pixel draw below takes a remainder by the number of
    // colours.
    std::vector<std::array<std::uint8_t, 3>> colours(static_cast<std::size_t>(colourCount));
    for (auto& colour : colours) {
        for (std::uint8_t& channel : colour) {
            channel = static_cast<std::uint8_t>(rng());
        }
    }
    CellColours cell{};
    for (std::size_t s = 0; s < kCellPixels; ++s) {
        // Colours are drawn with replacement, so a cell can show fewer colours than asked for:
        // with five to choose from, some may take no pixel.
        const auto& colour = colours[rng() % colours.size()];
        cell.SetPixel(s, colour[0], colour[1], colour[2]);
    }
    return cell;
}

// A palette for the candidates: cell pixels, repeats of earlier entries, random colours and
// colours as far off as unused entries sit.
fit::ChannelPalette<std::int32_t> CandidatePalette(std::mt19937& rng, const CellColours& cell) {
    fit::ChannelPalette<std::int32_t> palette;
    for (int e = 0; e < fit::kPaletteSize; ++e) {
        // Draws 0, 1 and 2 have a case each; 3 and 4 both fall to the default, so about two
        // entries in five are random colours.
        switch (rng() % 5) {
        case 0:
            palette.SetEntry(e, cell.Pixel(rng() % kCellPixels));
            break;
        case 1:
            // The remainder by e + 1 keeps the divisor above zero at entry 0. A draw equal to e
            // writes the entry's own value back.
            palette.SetEntry(e, palette.Entry(static_cast<int>(rng() % static_cast<unsigned>(e + 1))));
            break;
        case 2:
            // Far outside 0 to 255, yet small enough for whole-number sums: from black the squared
            // distance is 3 * 4000 * 4000 = 48,000,000, and sixteen pixels of it make 768,000,000,
            // which a signed 32-bit number holds.
            palette.SetEntry(e, {4000, 4000, 4000});
            break;
        default:
            palette.SetEntry(e, {static_cast<std::int32_t>(rng() % 256), static_cast<std::int32_t>(rng() % 256),
                                 static_cast<std::int32_t>(rng() % 256)});
            break;
        }
    }
    return palette;
}

// Failure messages show both choices through this, so a reader can tell a wrong error sum from a
// tie that was broken differently.
std::string Describe(const PairChoice& choice) {
    return "(" + std::to_string(choice.a) + ", " + std::to_string(choice.b) + ") error " + std::to_string(choice.error);
}

// Runs the kernels in the order a pair search would feed them, but hands the later ones the
// portable path's distances. A failed assertion therefore points at the kernel it names, not at
// one before it.
TEST(FitCodePaths, CellKernelsMatchThePortableOnes) {
    const CellKernels& portable = fit::CellKernelsOf(CodePath::Portable);
    for (const CodePath path : AvailablePaths()) {
        SCOPED_TRACE(CodePathName(path));
        const CellKernels& kernels = fit::CellKernelsOf(path);
        // Seeded anew for each path. No draw depends on a kernel's result, so trial 17 is the same
        // cell, palette and candidates on each path and a failure can be compared between them.
        std::mt19937 rng(2601);
        for (int trial = 0; trial < 3000; ++trial) {
            // Three trials in four draw from one to five colours, which makes distances tie; the
            // fourth allows as many colours as the cell has pixels, for spread-out values. With
            // one colour the split has nothing to separate.
            const CellColours cell = RandomCell(rng, trial % 4 == 0 ? kCellPixels : 1 + static_cast<int>(rng() % 5));
            ASSERT_EQ(kernels.splitCell(cell), portable.splitCell(cell)) << "trial " << trial;
            // Counts from 1 up to the limit include ones that do not fill a whole group of vector
            // lanes, where leftover handling could go wrong.
            const int count = 1 + static_cast<int>(rng() % fit::kMostCandidates);
            const fit::ChannelPalette<std::int32_t> palette = CandidatePalette(rng, cell);
            std::array<std::uint8_t, fit::kMostCandidates> entries{};
            for (std::uint8_t& entry : entries) {
                // The same entry may be drawn twice. Such candidates are equally far at each
                // pixel, so whole pairs tie and bestPair has to follow its scan order.
                entry = static_cast<std::uint8_t>(rng());
            }
            std::array<CellDistances, fit::kMostCandidates> expected{};
            std::array<CellDistances, fit::kMostCandidates> distances{};
            portable.candidateDistances(cell, palette, entries.data(), count, expected.data());
            kernels.candidateDistances(cell, palette, entries.data(), count, distances.data());
            // Only the first count results are compared; what a kernel leaves in the places past
            // them is not part of its promise here.
            for (int k = 0; k < count; ++k) {
                ASSERT_EQ(distances[static_cast<std::size_t>(k)], expected[static_cast<std::size_t>(k)])
                    << "trial " << trial << " candidate " << k;
            }

            // True in about three trials of four. It says that the current pair is candidates 0
            // and 1 rather than 0 twice, which decides who wins a tie; it is also drawn when there
            // is only one candidate.
            const bool currentIsTwo = rng() % 4 != 0;
            const PairChoice wanted = portable.bestPair(expected.data(), count, currentIsTwo);
            const PairChoice best = kernels.bestPair(expected.data(), count, currentIsTwo);
            ASSERT_EQ(best, wanted) << "trial " << trial << ": " << Describe(best) << " for " << Describe(wanted);

            // Both draws can pick the same candidate. Each pixel then ties, and the mask must come
            // out as 0.
            const CellDistances& low = expected[static_cast<std::size_t>(rng() % static_cast<unsigned>(count))];
            const CellDistances& high = expected[static_cast<std::size_t>(rng() % static_cast<unsigned>(count))];
            ASSERT_EQ(kernels.maskFromNearer(low, high), portable.maskFromNearer(low, high)) << "trial " << trial;

            const std::uint32_t mask = rng() & 0xFFFF;
            // About a third of the trials leave some pixels out of the sums. With random masks a
            // group may get few pixels or none, so its weight has to agree as well as its sum.
            const std::uint32_t opaque = rng() % 3 == 0 ? rng() & 0xFFFF : fit::kAllOpaque;
            const auto wantedGroups = portable.groupSums(cell, mask, opaque);
            const auto groups = kernels.groupSums(cell, mask, opaque);
            for (std::size_t g = 0; g < 2; ++g) {
                ASSERT_EQ(groups[g].sum, wantedGroups[g].sum) << "trial " << trial << " group " << g;
                ASSERT_EQ(groups[g].weight, wantedGroups[g].weight) << "trial " << trial << " group " << g;
            }
        }
    }
}

// Slots 0 to 7 get the first distance and 8 to 15 the second, so a pair's error can be worked out
// by hand: the nearer candidate's distance in each half, times eight.
CellDistances Halves(std::int32_t first, std::int32_t second) {
    CellDistances distances{};
    std::fill(distances.begin(), distances.begin() + 8, first);
    std::fill(distances.begin() + 8, distances.end(), second);
    return distances;
}

// The expected choices are worked out by hand instead of being taken from the portable path, so
// that path's own tie rules are tested too.
TEST(FitCodePaths, BestPairKeepsItsTieRulesOnEveryPath) {
    // Candidates 2 and 3 are the best pair; 8 and 9 repeat them, so (2, 9), (3, 8) and (8, 9)
    // tie with it later in the scan, some in a later group of eight pairs.
    std::array<CellDistances, 10> repeated{};
    // Filler that cannot win: two of these give 16 * 70 = 1120, and one beside candidate 2 gives 8
    // * 1 + 8 * 50 = 408, against 16 for candidates 2 and 3.
    repeated.fill(Halves(70, 70));
    // Candidates 0 and 1 form the current pair. At 16 * 90 = 1440 it is worse than the best, so
    // the preference for the current pair must not hold on to it.
    repeated[0] = Halves(100, 100);
    repeated[1] = Halves(90, 90);
    repeated[2] = Halves(1, 50);
    repeated[3] = Halves(50, 1);
    repeated[8] = repeated[2];
    repeated[9] = repeated[3];
    // The current pair's two candidates are the same colour: (0, 0) comes first in the scan
    // and ties with the current pair (0, 1), which stays.
    std::array<CellDistances, 3> currentTies{};
    currentTies[0] = Halves(5, 9);
    currentTies[1] = currentTies[0];
    // Nearer nowhere than candidate 0, so pairing the two still gives 8 * 5 + 8 * 9 = 112. That
    // adds another tie which must not displace the current pair.
    currentTies[2] = Halves(6, 9);
    struct Case {
        const CellDistances* distances;
        int count;
        bool currentIsTwo;
        PairChoice expected;
    };
    // The first two cases differ only in the current pair and must agree, as a strictly better
    // pair exists. The next two have the same distances, and the flag alone moves the answer from
    // (0, 1) to (0, 0). The last sets the flag with a single candidate: there is no candidate 1,
    // so the answer must be (0, 0).
    const Case cases[] = {
        {repeated.data(), 10, true, {2, 3, 16}},
        {repeated.data(), 10, false, {2, 3, 16}},
        {currentTies.data(), 3, true, {0, 1, 8 * 5 + 8 * 9}},
        {currentTies.data(), 3, false, {0, 0, 8 * 5 + 8 * 9}},
        {currentTies.data(), 1, true, {0, 0, 8 * 5 + 8 * 9}},
    };
    for (const CodePath path : AvailablePaths()) {
        SCOPED_TRACE(CodePathName(path));
        for (const Case& c : cases) {
            const PairChoice best = fit::CellKernelsOf(path).bestPair(c.distances, c.count, c.currentIsTwo);
            EXPECT_EQ(best, c.expected) << Describe(best) << " for " << Describe(c.expected) << ", " << c.count
                                        << " candidates";
        }
    }
}

TEST(FitCodePaths, MaskSlotZeroIsTheTopBitAndTiesStayLow) {
    CellDistances low{};
    CellDistances high{};
    high.fill(3);
    low.fill(3);
    low[0] = 5;   // slot 0 nearer the high colour: bit 15
    low[14] = 4;  // slot 14: bit 1
    high[7] = 2;
    low[7] = 2;  // a tie stays low
    for (const CodePath path : AvailablePaths()) {
        SCOPED_TRACE(CodePathName(path));
        // Slot s is bit 15 - s, set only where the high colour is strictly nearer. Slots 0 and 14
        // give 0x8000 + 0x0002; the others tie at 3, or at 2 in slot 7, and stay clear.
        EXPECT_EQ(fit::CellKernelsOf(path).maskFromNearer(low, high), 0x8002);
    }
}

TEST(FitCodePaths, SplitByLightnessTakesThePixelsAboveTheMean) {
    // Each case: the cell's pixels as (slot, colour) over a ground colour, and the mask.
    struct Case {
        const char* what;
        // Chooses how lightness is measured: from the first channel alone when set, otherwise from
        // the three channels weighted 299, 587 and 114.
        bool oklab;
        fit::Rgb<std::uint8_t> ground;
        std::vector<std::pair<std::size_t, fit::Rgb<std::uint8_t>>> pixels;
        std::uint16_t mask;
    };
    // In the green case a green pixel weighs 100 * 587 = 58,700 and the ground 100 * 413 = 41,300,
    // so the mean is 50,000 and slots 0 to 7 lie above it: 0xFF00. Equal weights would turn that
    // round. In the case at the mean, 32 + 0 + 14 * 16 = 256 over 16 pixels gives exactly 16, so
    // the ground stays low. In the Oklab case the mean is 100, and slot 14 stays low at 99 despite
    // its other channels.
    const Case cases[] = {
        {"one colour: nothing above the mean", false, {90, 40, 200}, {}, 0x0000},
        {"a lighter slot 0 is the top bit", false, {10, 10, 10}, {{0, {200, 200, 200}}}, 0x8000},
        {"green weighs most: 587 against 299 + 114",
         false,
         {100, 0, 100},
         {{0, {0, 100, 0}},
          {1, {0, 100, 0}},
          {2, {0, 100, 0}},
          {3, {0, 100, 0}},
          {4, {0, 100, 0}},
          {5, {0, 100, 0}},
          {6, {0, 100, 0}},
          {7, {0, 100, 0}}},
         0xFF00},
        {"pixels at the mean stay low", false, {16, 16, 16}, {{0, {32, 32, 32}}, {1, {0, 0, 0}}}, 0x8000},
        {"Oklab levels: only L counts", true, {100, 0, 0}, {{15, {101, 0, 0}}, {14, {99, 255, 255}}}, 0x0001},
    };
    for (const Case& c : cases) {
        CellColours cell{};
        for (std::size_t s = 0; s < kCellPixels; ++s) {
            cell.SetPixel(s, c.ground.red, c.ground.green, c.ground.blue);
        }
        for (const auto& [slot, colour] : c.pixels) {
            cell.SetPixel(slot, colour.red, colour.green, colour.blue);
        }
        EXPECT_EQ(fit::SplitCellByLightness(cell, c.oklab), c.mask) << c.what;
    }
}

// A palette as the rounds see one: whole levels, repeats, and far-off unused entries.
fit::FloatPalette RandomPalette(std::mt19937& rng, int distinct) {
    fit::FloatPalette palette;
    for (int e = 0; e < fit::kPaletteSize; ++e) {
        // One entry in ten is far off and about one in ten repeats an earlier one. Entry 0 has
        // none before it, so kind 1 falls through to a random colour there, which also avoids a
        // remainder by zero.
        const int kind = static_cast<int>(rng() % 10);
        if (kind == 0) {
            palette.SetEntry(e, {4000.0f, 4000.0f, 4000.0f});
        } else if (kind == 1 && e > 0) {
            palette.SetEntry(e, palette.Entry(static_cast<int>(rng() % static_cast<unsigned>(e))));
        } else {
            // Multiplies before dividing, in whole numbers: with distinct = 4 the levels are 0,
            // 63, 127 and 191. The step below 255 is the highest reached, and each level is exact
            // as a float.
            const auto level = [&] { return static_cast<float>(rng() % static_cast<unsigned>(distinct) * 255 / distinct); };
            // A braced list is evaluated from left to right, so the draws go to red, green and
            // blue in a fixed order and a seed gives the same palette with any compiler.
            palette.SetEntry(e, {level(), level(), level()});
        }
    }
    return palette;
}

// Two checks in one: the portable walk is held against a full scan, then the other paths against
// the portable walk, including the order in which they return tied entries.
TEST(FitCodePaths, NearestFewIsExactOnEveryPath) {
    std::mt19937 rng(2602);
    for (int trial = 0; trial < 12; ++trial) {
        // Few distinct levels make many entries equally far; many make long walks.
        const fit::FloatPalette palette = RandomPalette(rng, trial % 2 == 0 ? 4 : 256);
        fit::EntryNeighbours portable(CodePath::Portable);
        portable.Build(palette);
        std::vector<fit::EntryNeighbours> others;
        for (const CodePath path : AvailablePaths()) {
            others.emplace_back(path);
            others.back().Build(palette);
        }
        for (int query = 0; query < 400; ++query) {
            // The walk may begin at any entry, even one far from the colour. The start may change
            // how long it takes, but not the distances it finds.
            const int start = static_cast<int>(rng() % fit::kPaletteSize);
            // Group means: fractions of a level, near the start or anywhere.
            fit::Rgb<float> colour;
            if (query % 2 == 0) {
                // The cap brings an entry at 4000 back to 255 before 0 to 12 is added in steps of
                // an eighth, so colours can lie slightly above the normal range, up to 267.
                colour = palette.Entry(start).Map(
                    [&rng](float channel) { return std::min(channel, 255.0f) + static_cast<float>(rng() % 97) / 8.0f; });
            } else {
                colour = {static_cast<float>(rng() % 2560) / 10.0f, static_cast<float>(rng() % 2560) / 10.0f,
                          static_cast<float>(rng() % 2560) / 10.0f};
            }
            const int count = 1 + static_cast<int>(rng() % fit::kMaxNeighbours);
            // Zeroed, as are the arrays of the other paths, because the comparisons below cover
            // whole arrays: places past count must match too, so a path that writes beyond its
            // count is noticed.
            std::array<std::uint8_t, fit::kMaxNeighbours> wantedEntries{};
            std::array<float, fit::kMaxNeighbours> wantedDistances{};
            const int wanted =
                portable.NearestFew(palette, start, colour, count, wantedEntries.data(), wantedDistances.data());
            // The plain walk is exact: its distances are the `count` least of all.
            std::vector<float> all;
            for (int e = 0; e < fit::kPaletteSize; ++e) {
                all.push_back(fit::SquaredDistance(palette, e, colour));
            }
            // Sorting loses the entry numbers, so this part checks distances only. Tied entries
            // may stand in either order without changing the sorted list. The floats are compared
            // without tolerance.
            std::sort(all.begin(), all.end());
            ASSERT_EQ(wanted, count);
            for (int k = 0; k < count; ++k) {
                ASSERT_EQ(wantedDistances[static_cast<std::size_t>(k)], all[static_cast<std::size_t>(k)])
                    << "trial " << trial << " query " << query << " place " << k;
            }
            for (std::size_t p = 0; p < others.size(); ++p) {
                SCOPED_TRACE(CodePathName(AvailablePaths()[p]));
                std::array<std::uint8_t, fit::kMaxNeighbours> entries{};
                std::array<float, fit::kMaxNeighbours> distances{};
                ASSERT_EQ(others[p].NearestFew(palette, start, colour, count, entries.data(), distances.data()), wanted);
                // Widened to int so that a failure prints the entries as numbers rather than as
                // characters.
                ASSERT_EQ(std::vector<int>(entries.begin(), entries.end()),
                          std::vector<int>(wantedEntries.begin(), wantedEntries.end()))
                    << "trial " << trial << " query " << query;
                ASSERT_EQ(distances, wantedDistances) << "trial " << trial << " query " << query;
            }
        }
    }
}

TEST(FitCodePaths, GridQueriesAnswerAsAScanInIndexOrderOnEveryPath) {
    std::mt19937 rng(2603);
    // Built anew for each palette, so that the lists hold what earlier palettes left past their
    // ends.
    std::vector<fit::EntryGrid> grids;
    for (const CodePath path : AvailablePaths()) {
        grids.emplace_back(path);
    }
    for (int trial = 0; trial < 6; ++trial) {
        const fit::FloatPalette palette = RandomPalette(rng, trial % 2 == 0 ? 5 : 256);
        std::vector<std::uint8_t> occupied(fit::EntryGrid::kBoxes, 1);
        fit::ChunkRunner runner(1, {}, nullptr);
        for (fit::EntryGrid& grid : grids) {
            // Must come before the queries of each trial, since the lists belong to one palette.
            // With all boxes marked as occupied, no query below lands in a box without a list.
            ASSERT_TRUE(grid.Build(palette, 1, occupied, runner, 0.0, 1.0));
        }
        for (int query = 0; query < 3000; ++query) {
            // Whole levels, which tie often on a palette of few levels, or fractions.
            const auto channel = [&rng, query] {
                // Both kinds stay from 0 to below 256, the range the boxes cover. A colour outside
                // it would go unanswered by SoleNearest and break the expectation below.
                return query % 2 == 0 ? static_cast<float>(rng() % 256) : static_cast<float>(rng() % 2560) / 10.0f;
            };
            const fit::Rgb<float> colour{channel(), channel(), channel()};
            int wanted = 0;
            for (int e = 1; e < fit::kPaletteSize; ++e) {
                // Strictly less, so the lowest index wins among equally near entries. Nearest has
                // to follow the same rule.
                if (fit::SquaredDistance(palette, e, colour) < fit::SquaredDistance(palette, wanted, colour)) {
                    wanted = e;
                }
            }
            // Counts the entries at the least distance, the winner included, so it is at least 1.
            // Two equal entries make it 2, and SoleNearest must then answer -1.
            int asNear = 0;
            for (int e = 0; e < fit::kPaletteSize; ++e) {
                asNear +=
                    fit::SquaredDistance(palette, e, colour) == fit::SquaredDistance(palette, wanted, colour) ? 1 : 0;
            }
            for (std::size_t p = 0; p < grids.size(); ++p) {
                ASSERT_EQ(grids[p].Nearest(palette, colour), wanted)
                    << CodePathName(AvailablePaths()[p]) << ", trial " << trial << " query " << query;
                // Only an entry nearer than all others is answered alone.
                ASSERT_EQ(grids[p].SoleNearest(palette, colour), asNear == 1 ? wanted : -1)
                    << CodePathName(AvailablePaths()[p]) << ", trial " << trial << " query " << query;
            }
        }
    }
}

TEST(FitCodePaths, GridLeavesToOthersWhatItCannotAnswerAlone) {
    std::mt19937 rng(2604);
    // The two answered cases below also need a single nearest entry in this palette, because a tie
    // gives -1 as well. Another seed could place a repeated entry there and fail them.
    const fit::FloatPalette palette = RandomPalette(rng, 256);
    // Only the boxes of the lower half of red have lists.
    std::vector<std::uint8_t> occupied(fit::EntryGrid::kBoxes);
    // Red is the leading part of a box's number, so the first half of the boxes covers red from 0
    // up to but not including 128. The cases at 127.9 and 128.0 stand on either side of that
    // border.
    for (int box = 0; box < fit::EntryGrid::kBoxes / 2; ++box) {
        occupied[static_cast<std::size_t>(box)] = 1;
    }
    fit::ChunkRunner runner(1, {}, nullptr);
    for (const CodePath path : AvailablePaths()) {
        SCOPED_TRACE(CodePathName(path));
        fit::EntryGrid grid(path);
        ASSERT_TRUE(grid.Build(palette, 1, occupied, runner, 0.0, 1.0));
        const struct {
            fit::Rgb<float> colour;
            bool answered;
        } cases[] = {
            {{100.0f, 40.0f, 200.0f}, true},    // a box with a list
            {{127.9f, 255.9f, 0.0f}, true},     // the last box with one
            {{128.0f, 40.0f, 200.0f}, false},   // a box without
            {{-0.5f, 40.0f, 200.0f}, false},    // below the range: no box holds it
            {{100.0f, 256.0f, 200.0f}, false},  // above it
        };
        for (const auto& c : cases) {
            const int answer = grid.SoleNearest(palette, c.colour);
            EXPECT_EQ(answer >= 0, c.answered) << c.colour.red << " " << c.colour.green << " " << c.colour.blue;
            if (answer >= 0) {
                EXPECT_EQ(answer, grid.Nearest(palette, c.colour));
            }
        }
    }
}

// A 32-bit sprite sheet: noisy opaque ground, whole cells and holes of transparent pixels,
// and a soft-edged disc.
IndexedImage KeyedSprites(int side, std::uint32_t seed) {
    std::mt19937 rng(seed);
    IndexedImage image;
    // EXPECT rather than ASSERT, since gtest's ASSERT macros return without a value and cannot be
    // used in a function that returns one.
    EXPECT_TRUE(image.Create(side, side, 32));
    image.SetHasAlpha(true);
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            std::uint8_t* pixel = image.GetPixelAddress(x, y);
            // The cast keeps the low eight bits, so on the 512-pixel sheets the ramp starts again
            // every 64 columns and makes hard edges.
            pixel[0] = static_cast<std::uint8_t>(x * 4 + static_cast<int>(rng() % 9));
            pixel[1] = static_cast<std::uint8_t>(y * 3 + static_cast<int>(rng() % 9));
            pixel[2] = static_cast<std::uint8_t>((x ^ y) * 2);
            const int dx = x - side / 2, dy = y - side / 2;
            const int d2 = dx * dx + dy * dy;
            // Full alpha within a quarter of the side from the centre, then 255 - d2 / 4. At side
            // 64 it drops to 191 at d2 = 256 and reaches 0 at 1020. At side 512 the disc ends at
            // d2 = 16384, where the formula is already below zero, so max holds it at 0 and the
            // edge is hard.
            std::uint8_t alpha = d2 < side * side / 16 ? 255 : static_cast<std::uint8_t>(std::max(0, 255 - d2 / 4));
            // The corner square has a side of 12, 16 or 128 pixels at the sizes used, a multiple
            // of 4, so it clears whole cells. The second condition clears every eleventh pixel
            // along a row and so leaves cells that are partly transparent.
            if ((x < side / 4 && y < side / 4) || (x * 7 + y * 3) % 11 == 0) {
                alpha = 0;
            }
            pixel[3] = alpha;
        }
    }
    return image;
}

// A true-colour picture of smooth regions with noise and hard edges, like a photograph's.
IndexedImage PhotoLike(int width, int height, std::uint32_t seed) {
    std::mt19937 rng(seed);
    IndexedImage image;
    EXPECT_TRUE(image.Create(width, height, 24));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t* pixel = image.GetPixelAddress(x, y);
            // Tiles of 24 by 16 pixels, one in three along each row and column. Their height is a
            // multiple of the cell's four pixels and so is their width, so the hard edges run
            // between cells, not through them.
            const bool edge = (x / 24 + y / 16) % 3 == 0;
            pixel[0] = static_cast<std::uint8_t>((edge ? 200 - y : 40 + x / 2) + static_cast<int>(rng() % 7));
            pixel[1] = static_cast<std::uint8_t>((x + y) / 3 + static_cast<int>(rng() % 5));
            pixel[2] = static_cast<std::uint8_t>(edge ? 30 + x % 50 : 180 - (x * y) % 90);
        }
    }
    return image;
}

TEST(FitCodePaths, EncodesUnderRulesAndDitheringAreTheSameOnEveryPath) {
    struct Case {
        std::string name;
        IndexedImage source;
        FitOptions options;
    };
    std::vector<Case> cases;
    FitOptions keyed;
    keyed.rules.keyIndex = 7;
    cases.push_back({"keyed sprites", KeyedSprites(64, 1), keyed});
    FitOptions fewer = keyed;
    fewer.rules.colours = 12;
    fewer.rules.keyIndex = 0;
    fewer.effort = kMaxFitEffort;
    cases.push_back({"keyed, 12 colours, effort 9", KeyedSprites(48, 2), fewer});
    FitOptions given;
    given.rules.givenCount = 40;
    given.rules.keepEntries = 20;
    for (int e = 0; e < 40; ++e) {
        // Red rises by 6 with each entry, so the 40 colours are distinct; red ends at 234 and
        // green at 60, both within a byte.
        given.rules.given[static_cast<std::size_t>(e)] = test::Rgb(e * 6, 255 - e * 5, (e * 37) % 256);
    }
    cases.push_back({"20 entries kept of a given palette", PhotoLike(96, 64, 3), given});
    FitOptions dithered;
    dithered.dither.enabled = true;
    cases.push_back({"dithered", PhotoLike(96, 64, 4), dithered});
    FitOptions perceptualLow;
    // A case of its own, because the encoder refuses perceptual fitting together with dithering.
    perceptualLow.perceptual = true;
    perceptualLow.effort = kMinFitEffort;
    cases.push_back({"perceptual, effort 1", PhotoLike(128, 96, 5), perceptualLow});
    // Large enough to be fitted to a sample, then paired and coded cell by cell.
    FitOptions keyedLow = keyed;
    keyedLow.effort = kMinFitEffort;
    // 512 by 512 pixels are 128 * 128 = 16,384 cells, the count from which sampling starts. A
    // smaller side would no longer reach that route.
    cases.push_back({"keyed sprites sampled, effort 1", KeyedSprites(512, 6), keyedLow});
    cases.push_back({"keyed sprites sampled, default effort", KeyedSprites(512, 7), keyed});

    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.options.codePath = CodePath::Portable;
        c.options.threadCount = 1;
        // The encoder rewrites the picture it is given, so each run starts from a fresh copy of
        // the source.
        IndexedImage expected = c.source;
        CellStore expectedStore;
        const FitOutcome outcome = EncodeCellsWithFittedPalette(expected, expectedStore, c.options);
        ASSERT_TRUE(outcome.Succeeded()) << outcome.rulesProblem;
        for (const CodePath path : AvailablePaths()) {
            // One thread on the portable path repeats the reference run, which also shows that a
            // second run gives the same result.
            for (const int threads : {1, 2}) {
                SCOPED_TRACE(std::string(CodePathName(path)) + ", " + std::to_string(threads) + " threads");
                c.options.codePath = path;
                c.options.threadCount = threads;
                IndexedImage image = c.source;
                CellStore store;
                const FitOutcome again = EncodeCellsWithFittedPalette(image, store, c.options);
                ASSERT_TRUE(again.Succeeded());
                EXPECT_EQ(again.squaredError, outcome.squaredError);
                // Compared besides the bytes, because two runs could end at the same picture after
                // different numbers of rounds.
                EXPECT_EQ(again.rounds, outcome.rounds);
                EXPECT_TRUE(test::SameStore(store, expectedStore));
                EXPECT_TRUE(test::SamePicture(image, expected));
            }
        }
    }
}

}  // namespace
}  // namespace qvx
