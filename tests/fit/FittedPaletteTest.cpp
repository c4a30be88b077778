#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "CodecTestSupport.h"
#include "codec/Codec.h"
#include "codec/CpuDispatch.h"
#include "codec/NearestIndexFinder.h"
#include "fit/CellPairs.h"
#include "fit/FittedPalette.h"
#include "fit/Perceptual.h"
#include "image/PictureCompare.h"
#include "image/Ssim.h"
#include "tests/support/SamePicture.h"

namespace qvx {
namespace {

using test::PaletteKind;
using test::PixelKind;
using test::RandomPictureRecipe;
using test::Rgb;
using test::SamePicture;
using test::SameStore;

std::uint64_t SquaredError(const IndexedImage& a, const IndexedImage& b) {
    const std::optional<PictureDifference> difference = ComparePictures(a, b);
    EXPECT_TRUE(difference.has_value());
    if (!difference) {
        return 0;
    }
    const auto& sums = difference->squaredErrorSums;
    return sums[0] + sums[1] + sums[2];
}

// Writes a colour into a picture of any depth the tests use: an index for palettised
// pictures (the colour must be in the table), the channels otherwise.
void PutColour(IndexedImage& image, int x, int y, std::uint8_t index, RgbQuad colour) {
    std::uint8_t* pixel = image.GetPixelAddress(x, y);
    switch (image.GetBPP()) {
    case 4: {
        const int shift = (x % 2 == 0) ? 4 : 0;
        *pixel = static_cast<std::uint8_t>((*pixel & ~(0xF << shift)) | ((index & 0xF) << shift));
        break;
    }
    case 8:
        *pixel = index;
        break;
    case 16: {
        // 5-5-5: every 5-bit value expands back to the same 8-bit colour the test wrote.
        const std::uint16_t word =
            static_cast<std::uint16_t>(((colour.red >> 3) << 10) | ((colour.green >> 3) << 5) | (colour.blue >> 3));
        pixel[0] = static_cast<std::uint8_t>(word & 0xFF);
        pixel[1] = static_cast<std::uint8_t>(word >> 8);
        break;
    }
    default:
        pixel[0] = colour.blue;
        pixel[1] = colour.green;
        pixel[2] = colour.red;
        break;
    }
}

struct TwoColourRecipe {
    int width;
    int height;
    int depth;
    int colours;     // palette size drawn from
    bool equalLuma;  // pairs whose colours the luminance split cannot tell apart
    std::uint32_t seed;
};

// A picture in which every cell holds at most two colours out of at most 256.
IndexedImage TwoColourPicture(const TwoColourRecipe& recipe) {
    std::mt19937 rng(recipe.seed);
    ColorTable palette{};
    for (int k = 0; k < recipe.colours; ++k) {
        // For 16-bit pictures only colours a 5-bit channel holds exactly.
        const auto channel = [&] {
            const int value = static_cast<int>(rng() % 256);
            return recipe.depth == 16 ? (value >> 3) * 255 / 31 : value;
        };
        palette[static_cast<std::size_t>(k)] = Rgb(channel(), channel(), channel());
    }
    if (recipe.equalLuma) {
        // Pure red 11 and pure blue 30 have the same luminance in single precision (3.3).
        palette[0] = Rgb(11, 0, 0);
        palette[1] = Rgb(0, 0, 30);
    }
    IndexedImage image;
    EXPECT_TRUE(image.Create(recipe.width, recipe.height, recipe.depth));
    image.SetColorTable(0, 256, palette.data());
    for (int cy = 0; cy < recipe.height / 4; ++cy) {
        for (int cx = 0; cx < recipe.width / 4; ++cx) {
            int first = static_cast<int>(rng() % static_cast<std::uint32_t>(recipe.colours));
            int second = static_cast<int>(rng() % static_cast<std::uint32_t>(recipe.colours));
            if (recipe.equalLuma && rng() % 2 == 0) {
                first = 0;
                second = 1;
            }
            const std::uint32_t mask = rng() & 0xFFFF;
            for (int s = 0; s < 16; ++s) {
                const int index = ((mask >> s) & 1) != 0 ? second : first;
                PutColour(image, 4 * cx + s / 4, 4 * cy + s % 4, static_cast<std::uint8_t>(index),
                          palette[static_cast<std::size_t>(index)]);
            }
        }
    }
    return image;
}

TEST(FittedPalette, PicturesOfTwoColoursPerCellComeBackExactly) {
    const TwoColourRecipe recipes[] = {
        {4, 4, 24, 2, false, 1},    {64, 48, 8, 256, false, 2},  {64, 48, 8, 16, true, 3}, {128, 96, 24, 256, false, 4},
        {40, 40, 32, 200, true, 5}, {96, 64, 16, 120, false, 6}, {64, 64, 4, 16, true, 7}, {256, 128, 8, 3, false, 8},
    };
    for (const TwoColourRecipe& recipe : recipes) {
        SCOPED_TRACE(std::to_string(recipe.width) + "x" + std::to_string(recipe.height) + "x" +
                     std::to_string(recipe.depth) + " seed " + std::to_string(recipe.seed));
        const IndexedImage source = TwoColourPicture(recipe);
        IndexedImage image = source;
        CellStore store;
        const FitOutcome outcome = EncodeCellsWithFittedPalette(image, store);
        ASSERT_TRUE(outcome.Succeeded());
        EXPECT_EQ(outcome.squaredError, 0u);
        EXPECT_EQ(image.GetBPP(), 8);
        const std::optional<PictureDifference> difference = ComparePictures(source, image);
        ASSERT_TRUE(difference.has_value());
        EXPECT_EQ(difference->differingPixels, 0);
    }
}

// The results every fitted encode must give: the error figure is the picture's, the store
// paints exactly the rewritten picture, and neither the code path nor the thread count changes
// a byte.
void CheckFittedEncode(const IndexedImage& source, int effort = kDefaultFitEffort, bool perceptual = false) {
    CellStore oneThreadStore = test::PatternedStore(kMaxCells, 9);
    IndexedImage oneThread = source;
    FitOptions options;
    options.threadCount = 1;
    options.codePath = CodePath::Portable;
    options.effort = effort;
    options.perceptual = perceptual;
    const FitOutcome outcome = EncodeCellsWithFittedPalette(oneThread, oneThreadStore, options);
    ASSERT_TRUE(outcome.Succeeded());
    // A level that runs no rounds on all cells of a picture it samples codes them in one pass.
    if (FitEffortOf(effort).finalRounds == 0 && CellGrid::ForImage(source).CellCount() >= FitEffort::kSampledFrom) {
        EXPECT_EQ(outcome.rounds, 0);
    } else {
        EXPECT_GE(outcome.rounds, 1);
    }
    EXPECT_EQ(outcome.squaredError, SquaredError(source, oneThread));
    EXPECT_EQ(oneThread.GetWidth(), source.GetWidth());
    EXPECT_EQ(oneThread.GetHeight(), source.GetHeight());
    EXPECT_EQ(oneThread.GetBPP(), 8);
    for (const RgbQuad& entry : oneThreadStore.m_palette) {
        EXPECT_EQ(entry.reserved, 0);
    }

    IndexedImage decoded;
    ASSERT_TRUE(decoded.Create(source.GetWidth(), source.GetHeight(), 8));
    DecodeCells(decoded, oneThreadStore);
    EXPECT_TRUE(SamePicture(decoded, oneThread));

    // Entries past the picture's cells keep what they held.
    const CellStore untouched = test::PatternedStore(kMaxCells, 9);
    const std::size_t cells = CellGrid::ForImage(source).CellCount();
    for (std::size_t k = 2 * cells; k < 2 * kMaxCells; k += 997) {
        ASSERT_EQ(oneThreadStore.m_masks[k], untouched.m_masks[k]);
        ASSERT_EQ(oneThreadStore.m_colorPairs[k], untouched.m_colorPairs[k]);
    }

    for (const CodePath path : kCodePaths) {
        // A path without vector code of its own runs a narrower one's, which is tested as that.
        if (!IsCodePathAvailable(path) || fit::FitCodePath(path) != path) {
            continue;
        }
        for (const int threads : {1, 2, 3}) {
            if (path == CodePath::Portable && threads == 1) {
                continue;  // the encode above
            }
            SCOPED_TRACE(std::string(CodePathName(path)) + ", " + std::to_string(threads) + " threads");
            CellStore store = test::PatternedStore(kMaxCells, 9);
            IndexedImage image = source;
            options.codePath = path;
            options.threadCount = threads;
            const FitOutcome again = EncodeCellsWithFittedPalette(image, store, options);
            ASSERT_TRUE(again.Succeeded());
            EXPECT_EQ(again.squaredError, outcome.squaredError);
            EXPECT_EQ(again.rounds, outcome.rounds);
            EXPECT_TRUE(SameStore(store, oneThreadStore));
            EXPECT_TRUE(SamePicture(image, oneThread));
        }
    }
}

TEST(FittedPalette, NeverWorseThanTheStandardEncoderOnAnEightBitPicture) {
    const RandomPictureRecipe recipes[] = {
        {4, 4, PaletteKind::Random, PixelKind::Noise, 21},
        {16, 16, PaletteKind::EqualLuma, PixelKind::Noise, 22},
        {64, 48, PaletteKind::Random, PixelKind::Blocks, 23},
        {64, 48, PaletteKind::SixteenColors, PixelKind::Ramp, 24},
        {100, 60, PaletteKind::GreyPairs, PixelKind::Ramp, 25},
        {100, 60, PaletteKind::EqualLuma, PixelKind::Ramp, 26},
        {212, 124, PaletteKind::Random, PixelKind::Noise, 27},
        {212, 124, PaletteKind::SixteenColors, PixelKind::Blocks, 28},
        {256, 160, PaletteKind::Random, PixelKind::Ramp, 29},
    };
    for (const RandomPictureRecipe& recipe : recipes) {
        SCOPED_TRACE(test::Describe(recipe));
        const IndexedImage source = test::RandomPicture(recipe);
        IndexedImage standard = source;
        CellStore standardStore;
        ASSERT_EQ(EncodeCells(standard, standardStore), EncodeOutcome::Done);

        IndexedImage fitted = source;
        CellStore fittedStore;
        ASSERT_TRUE(EncodeCellsWithFittedPalette(fitted, fittedStore).Succeeded());
        EXPECT_LE(SquaredError(source, fitted), SquaredError(source, standard));
        CheckFittedEncode(source);
    }
}

// A true-colour picture with smooth gradients, hard-edged discs and noise, so that the group
// means take far more than 256 colours.
IndexedImage TrueColourPicture(int width, int height, int depth, std::uint32_t seed) {
    std::mt19937 rng(seed);
    IndexedImage image;
    EXPECT_TRUE(image.Create(width, height, depth));
    const int discX = static_cast<int>(rng() % static_cast<std::uint32_t>(width));
    const int discY = static_cast<int>(rng() % static_cast<std::uint32_t>(height));
    const int radius = width / 3 + 1;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            int red = x * 255 / width;
            int green = y * 255 / height;
            int blue = (x + y) * 127 / (width + height) + 64;
            if ((x - discX) * (x - discX) + (y - discY) * (y - discY) < radius * radius) {
                std::swap(red, blue);
                green = 255 - green;
            }
            const auto noisy = [&rng](int value) {
                return std::clamp(value + static_cast<int>(rng() % 13) - 6, 0, 255);
            };
            const RgbQuad colour = Rgb(noisy(red), noisy(green), noisy(blue));
            PutColour(image, x, y, 0, colour);
        }
    }
    return image;
}

TEST(FittedPalette, TrueColourPicturesEncodeConsistently) {
    struct Case {
        int width, height, depth;
        std::uint32_t seed;
    };
    const Case cases[] = {{4, 8, 24, 31}, {160, 120, 24, 32}, {200, 100, 32, 33}, {96, 96, 16, 34}, {320, 240, 24, 35}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + "x" + std::to_string(c.depth));
        const IndexedImage source = TrueColourPicture(c.width, c.height, c.depth, c.seed);
        CheckFittedEncode(source);
    }
}

TEST(FittedPalette, EveryEffortIsDeterministicAndExact) {
    const IndexedImage trueColour = TrueColourPicture(160, 120, 24, 36);
    const IndexedImage palettised = test::RandomPicture({100, 60, PaletteKind::Random, PixelKind::Ramp, 37});
    std::uint64_t lowestEffortError = 0;
    for (int effort = kMinFitEffort; effort <= kMaxFitEffort; ++effort) {
        SCOPED_TRACE("effort " + std::to_string(effort));
        CheckFittedEncode(trueColour, effort);
        CheckFittedEncode(palettised, effort);
        IndexedImage image = trueColour;
        CellStore store;
        FitOptions options;
        options.effort = effort;
        const FitOutcome outcome = EncodeCellsWithFittedPalette(image, store, options);
        ASSERT_TRUE(outcome.Succeeded());
        if (effort == kMinFitEffort) {
            lowestEffortError = outcome.squaredError;
        } else if (effort == kMaxFitEffort) {
            // The ladder runs the right way: the top searches harder than the bottom.
            EXPECT_LT(outcome.squaredError, lowestEffortError);
        }
    }
    // Leaving the effort out is asking for the default.
    IndexedImage unset = trueColour;
    CellStore unsetStore;
    ASSERT_TRUE(EncodeCellsWithFittedPalette(unset, unsetStore).Succeeded());
    IndexedImage given = trueColour;
    CellStore givenStore;
    FitOptions options;
    options.effort = kDefaultFitEffort;
    ASSERT_TRUE(EncodeCellsWithFittedPalette(given, givenStore, options).Succeeded());
    EXPECT_TRUE(SameStore(givenStore, unsetStore));
}

TEST(FittedPalette, RelocationTriesNeverEndAboveTheSameFitWithoutThem) {
    // The high efforts' tries at relocating entries are kept only when the rounds after them
    // end with less error: against the same settings without tries the error can only fall,
    // and on these pictures (gradients, noise) it does.
    struct Case {
        const char* name;
        IndexedImage picture;
        int colours;
        bool lowered;
    };
    const Case cases[] = {
        {"true colour", TrueColourPicture(160, 120, 24, 36), 256, true},
        {"true colour, 24 entries", TrueColourPicture(96, 96, 24, 43), 24, false},
        {"palettised", test::RandomPicture({100, 60, PaletteKind::Random, PixelKind::Ramp, 37}), 256, true},
        {"noise", test::RandomPicture({64, 64, PaletteKind::Random, PixelKind::Noise, 44}), 256, true},
    };
    for (const Case& c : cases) {
        for (const int effort : {7, kMaxFitEffort}) {
            SCOPED_TRACE(std::string(c.name) + ", effort " + std::to_string(effort));
            FitOptions options;
            options.effort = effort;
            options.rules.colours = c.colours;
            IndexedImage tried = c.picture;
            CellStore triedStore;
            const FitOutcome withTries = EncodeCellsWithFittedPalette(tried, triedStore, options);
            ASSERT_TRUE(withTries.Succeeded());

            FitEffort settings = FitEffortOf(effort);
            ASSERT_GT(settings.relocations, 0);
            options.effortSettings = settings;
            IndexedImage same = c.picture;
            CellStore sameStore;
            ASSERT_TRUE(EncodeCellsWithFittedPalette(same, sameStore, options).Succeeded());
            EXPECT_TRUE(SameStore(sameStore, triedStore));

            settings.relocations = 0;
            options.effortSettings = settings;
            IndexedImage untried = c.picture;
            CellStore untriedStore;
            const FitOutcome withoutTries = EncodeCellsWithFittedPalette(untried, untriedStore, options);
            ASSERT_TRUE(withoutTries.Succeeded());
            EXPECT_LE(withTries.squaredError, withoutTries.squaredError);
            EXPECT_GE(withTries.rounds, withoutTries.rounds);
            if (c.lowered) {
                EXPECT_LT(withTries.squaredError, withoutTries.squaredError);
            }
        }
    }
}

TEST(FittedPalette, LargePicturesFitASampleThenEveryCell) {
    // From FitEffort::kSampledFrom cells on, the default fits the palette to a sample of the
    // cells, reads them all again and runs its last rounds on every cell; the top effort fits
    // every cell all along.
    const IndexedImage source = TrueColourPicture(512, 512, 24, 81);
    ASSERT_EQ(CellGrid::ForImage(source).CellCount(), FitEffort::kSampledFrom);
    ASSERT_GT(FitEffortOf(kDefaultFitEffort).sampleStride, 1);
    ASSERT_EQ(FitEffortOf(kMaxFitEffort).sampleStride, 1);
    CheckFittedEncode(source);
    CheckFittedEncode(source, kDefaultFitEffort, true);
    // The lowest level splits by lightness and codes every cell in one pass after the sample.
    ASSERT_TRUE(FitEffortOf(kMinFitEffort).splitByLightness);
    CheckFittedEncode(source, kMinFitEffort);
    CheckFittedEncode(source, kMinFitEffort, true);

    const auto errorAt = [&source](int effort, bool perceptual, std::vector<double>* reports) {
        IndexedImage image = source;
        CellStore store;
        FitOptions options;
        options.effort = effort;
        options.perceptual = perceptual;
        if (reports != nullptr) {
            options.progress = [reports](double fraction) {
                reports->push_back(fraction);
                return true;
            };
        }
        const FitOutcome outcome = EncodeCellsWithFittedPalette(image, store, options);
        EXPECT_TRUE(outcome.Succeeded());
        return outcome.squaredError;
    };
    // The sample costs little: within a few per cent of the error of a fit to every cell.
    const std::uint64_t sampled = errorAt(kDefaultFitEffort, false, nullptr);
    const std::uint64_t everyCell = errorAt(kMaxFitEffort, false, nullptr);
    EXPECT_LE(everyCell, sampled);
    EXPECT_LT(static_cast<double>(sampled), 1.03 * static_cast<double>(everyCell));
    // The lowest level gives up some of it, not most.
    const std::uint64_t lowest = errorAt(kMinFitEffort, false, nullptr);
    EXPECT_LT(sampled, lowest);
    EXPECT_LT(static_cast<double>(lowest), 1.5 * static_cast<double>(sampled));
    // Reading the cells again (twice in Oklab) keeps the progress rising.
    std::vector<double> reports;
    errorAt(kDefaultFitEffort, true, &reports);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), 1.0);
    for (std::size_t k = 1; k < reports.size(); ++k) {
        EXPECT_GE(reports[k], reports[k - 1]) << "report " << k;
    }
}

TEST(FittedPalette, EffortsOffTheLadderAreRefused) {
    const IndexedImage source = TrueColourPicture(16, 16, 24, 38);
    for (const int effort : {kMinFitEffort - 1, kMaxFitEffort + 1, -5, 1000}) {
        SCOPED_TRACE("effort " + std::to_string(effort));
        IndexedImage image = source;
        CellStore store = test::PatternedStore(kMaxCells, 3);
        const CellStore storeBefore = store;
        FitOptions options;
        options.effort = effort;
        const FitOutcome outcome = EncodeCellsWithFittedPalette(image, store, options);
        EXPECT_EQ(outcome.outcome, EncodeOutcome::NoPicture);
        EXPECT_EQ(outcome.rulesProblem, "the effort must be 1 to 9, not " + std::to_string(effort));
        EXPECT_TRUE(SameStore(store, storeBefore));
        EXPECT_TRUE(SamePicture(image, source));
    }
}

TEST(FittedPalette, FittedPaletteBeatsAFixedColourCube) {
    // The same true-colour picture reduced to a 6 x 6 x 6 cube and encoded by the standard
    // encoder, both measured against the true colours.
    const IndexedImage source = TrueColourPicture(320, 240, 24, 41);
    ColorTable cube{};
    for (int k = 0; k < 216; ++k) {
        cube[static_cast<std::size_t>(k)] = Rgb(k / 36 * 51, k / 6 % 6 * 51, k % 6 * 51);
    }
    IndexedImage quantised;
    ASSERT_TRUE(quantised.Create(source.GetWidth(), source.GetHeight(), 8));
    quantised.SetColorTable(0, 256, cube.data());
    for (int y = 0; y < source.GetHeight(); ++y) {
        for (int x = 0; x < source.GetWidth(); ++x) {
            const std::uint32_t colour = source.GetPixel(x, y);
            *quantised.GetPixelAddress(x, y) =
                FindNearestPaletteIndex(cube, static_cast<int>(colour & 0xFF), static_cast<int>((colour >> 8) & 0xFF),
                                        static_cast<int>((colour >> 16) & 0xFF));
        }
    }
    CellStore store;
    ASSERT_EQ(EncodeCells(quantised, store), EncodeOutcome::Done);
    IndexedImage fitted = source;
    ASSERT_TRUE(EncodeCellsWithFittedPalette(fitted, store).Succeeded());
    EXPECT_LT(SquaredError(source, fitted), SquaredError(source, quantised) / 2);
}

TEST(FittedPalette, RefusalsLeavePictureAndStoreAlone) {
    struct Case {
        int width, height, depth;
        EncodeOutcome expected;
    };
    const Case cases[] = {
        {13, 13, 24, EncodeOutcome::WidthNotMultipleOf4},
        {13, 16, 1, EncodeOutcome::WidthNotMultipleOf4},
        {16, 13, 8, EncodeOutcome::HeightNotMultipleOf4},
        {16, 2, 32, EncodeOutcome::HeightNotMultipleOf4},
        {0, 0, 0, EncodeOutcome::NoPicture},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + "x" + std::to_string(c.depth));
        IndexedImage image;
        if (c.depth != 0) {
            image = TrueColourPicture(c.width, c.height, c.depth == 1 ? 24 : c.depth, 51);
            if (c.depth == 1) {
                ASSERT_TRUE(image.Create(c.width, c.height, 1));
            }
        }
        const IndexedImage before = image;
        CellStore store = test::PatternedStore(kMaxCells, 3);
        const CellStore storeBefore = store;
        const FitOutcome outcome = EncodeCellsWithFittedPalette(image, store);
        EXPECT_EQ(outcome.outcome, c.expected);
        EXPECT_FALSE(outcome.cancelled);
        EXPECT_FALSE(outcome.Succeeded());
        EXPECT_TRUE(SameStore(store, storeBefore));
        if (c.depth != 0) {
            EXPECT_TRUE(SamePicture(image, before));
        } else {
            EXPECT_TRUE(image.IsNull());
        }
    }
    EXPECT_STREQ(EncodeOutcomeText(EncodeOutcome::WidthNotMultipleOf4), "Sorry, image width must be factor of 4");
}

TEST(FittedPalette, ProgressRisesToOne) {
    const IndexedImage source = TrueColourPicture(160, 120, 24, 61);
    std::vector<double> reports;
    FitOptions options;
    options.threadCount = 2;
    options.progress = [&reports](double fraction) {
        reports.push_back(fraction);
        return true;
    };
    IndexedImage image = source;
    CellStore store;
    ASSERT_TRUE(EncodeCellsWithFittedPalette(image, store, options).Succeeded());
    ASSERT_GE(reports.size(), 10u);
    EXPECT_EQ(reports.front(), 0.0);
    EXPECT_EQ(reports.back(), 1.0);
    for (std::size_t k = 1; k < reports.size(); ++k) {
        EXPECT_GE(reports[k], reports[k - 1]) << "report " << k;
    }
}

void ExpectCancelLeavesAlone(const IndexedImage& source, int threads, bool byFlag, std::size_t stopAt) {
    SCOPED_TRACE(std::string(byFlag ? "flag" : "callback") + " at report " + std::to_string(stopAt) + ", " +
                 std::to_string(threads) + " threads");
    std::atomic<bool> cancel{false};
    std::size_t seen = 0;
    FitOptions options;
    options.threadCount = threads;
    options.cancel = &cancel;
    options.progress = [&](double) {
        if (++seen < stopAt) {
            return true;
        }
        cancel = byFlag;
        return byFlag;
    };
    IndexedImage image = source;
    CellStore store = test::PatternedStore(kMaxCells, 5);
    const CellStore storeBefore = store;
    const FitOutcome outcome = EncodeCellsWithFittedPalette(image, store, options);
    EXPECT_TRUE(outcome.cancelled);
    EXPECT_FALSE(outcome.Succeeded());
    EXPECT_TRUE(SamePicture(image, source));
    EXPECT_TRUE(SameStore(store, storeBefore));
}

TEST(FittedPalette, CancelLeavesPictureAndStoreAlone) {
    const IndexedImage source = TrueColourPicture(160, 120, 24, 71);
    // Count the reports of a full run on one thread (with more threads their number depends on
    // which thread finishes which chunk), then stop at points spread over it, by the progress
    // callback's answer and by the flag, from the first report to the last.
    std::size_t total = 0;
    {
        FitOptions options;
        options.threadCount = 1;
        options.progress = [&total](double) {
            ++total;
            return true;
        };
        IndexedImage image = source;
        CellStore store;
        ASSERT_TRUE(EncodeCellsWithFittedPalette(image, store, options).Succeeded());
    }
    ASSERT_GE(total, 10u);
    for (const bool byFlag : {false, true}) {
        for (const std::size_t stopAt : {std::size_t{1}, total / 4, total / 2, total - 1, total}) {
            ExpectCancelLeavesAlone(source, 1, byFlag, stopAt);
        }
        ExpectCancelLeavesAlone(source, 2, byFlag, 3);
    }
    // A flag already set stops the encode before any work.
    std::atomic<bool> cancel{true};
    FitOptions options;
    options.cancel = &cancel;
    IndexedImage image = source;
    CellStore store;
    EXPECT_TRUE(EncodeCellsWithFittedPalette(image, store, options).cancelled);
    EXPECT_TRUE(SamePicture(image, source));
}


// --- Fitting in Oklab ------------------------------------------------------------------------

TEST(PerceptualFit, OklabMatchesItsPublishedValuesAndComesBackUnseen) {
    // Oklab's published coordinates of sRGB white, red, green and blue.
    struct Known {
        fit::Rgb<std::int32_t> srgb;
        fit::Rgb<double> lab;
    };
    const Known known[] = {{{255, 255, 255}, {1.0, 0.0, 0.0}},
                           {{255, 0, 0}, {0.62796, 0.22486, 0.12585}},
                           {{0, 255, 0}, {0.86644, -0.23389, 0.17950}},
                           {{0, 0, 255}, {0.45201, -0.03246, -0.31153}}};
    for (const Known& k : known) {
        SCOPED_TRACE(std::to_string(k.srgb.red) + " " + std::to_string(k.srgb.green) + " " +
                     std::to_string(k.srgb.blue));
        const fit::Rgb<double> lab = fit::OklabOf(k.srgb);
        EXPECT_NEAR(lab.red, k.lab.red, 1e-4);
        EXPECT_NEAR(lab.green, k.lab.green, 1e-4);
        EXPECT_NEAR(lab.blue, k.lab.blue, 1e-4);
    }
    EXPECT_EQ(fit::OklabLevelsOf({0, 0, 0}), (fit::Rgb<std::int32_t>{0, 128, 128}));
    EXPECT_EQ(fit::OklabLevelsOf({255, 255, 255}), (fit::Rgb<std::int32_t>{255, 128, 128}));
    // Through the levels and back, a colour may move by many sRGB levels where the eye barely
    // tells them apart (the blue of a bright yellow), but never by a visible step in Oklab:
    // a quarter of the usual just-noticeable difference of 0.02.
    double worst = 0.0;
    for (int r = 0; r < 256; r += 5) {
        for (int g = 0; g < 256; g += 5) {
            for (int b = 0; b < 256; b += 5) {
                const fit::Rgb<std::int32_t> colour{r, g, b};
                const fit::Rgb<std::int32_t> back = fit::SrgbOfOklabLevels(fit::OklabLevelsOf(colour));
                worst = std::max(worst, fit::SquaredDistance(fit::OklabOf(colour), fit::OklabOf(back)));
            }
        }
    }
    EXPECT_LT(std::sqrt(worst), 0.005);
    for (int v = 0; v < 256; ++v) {
        const fit::Rgb<std::int32_t> grey = fit::SrgbOfOklabLevels(fit::OklabLevelsOf({v, v, v}));
        EXPECT_LE(std::abs(grey.red - v) + std::abs(grey.green - v) + std::abs(grey.blue - v), 3) << v;
    }
}

TEST(PerceptualFit, IsDeterministicExactAndDecodesToThePicture) {
    const IndexedImage trueColour = TrueColourPicture(160, 120, 24, 36);
    const IndexedImage palettised = test::RandomPicture({100, 60, PaletteKind::Random, PixelKind::Ramp, 37});
    const IndexedImage fewBits = TrueColourPicture(96, 96, 16, 34);
    for (const int effort : {kMinFitEffort, kDefaultFitEffort, kMaxFitEffort}) {
        SCOPED_TRACE("effort " + std::to_string(effort));
        CheckFittedEncode(trueColour, effort, true);
        CheckFittedEncode(palettised, effort, true);
    }
    CheckFittedEncode(fewBits, kDefaultFitEffort, true);
    // The option is taken: the perceptual fit is not the default one.
    IndexedImage plain = trueColour;
    IndexedImage perceptual = trueColour;
    CellStore plainStore;
    CellStore perceptualStore;
    FitOptions options;
    ASSERT_TRUE(EncodeCellsWithFittedPalette(plain, plainStore, options).Succeeded());
    options.perceptual = true;
    ASSERT_TRUE(EncodeCellsWithFittedPalette(perceptual, perceptualStore, options).Succeeded());
    EXPECT_FALSE(SameStore(plainStore, perceptualStore));
}

// A digest of a store's palette and the cells of a picture, FNV-1a over their bytes.
std::uint64_t StoreDigest(const CellStore& store, std::size_t cells) {
    std::uint64_t digest = 14695981039346656037ull;
    const auto add = [&digest](std::uint32_t byte) {
        digest = (digest ^ byte) * 1099511628211ull;
    };
    for (const RgbQuad& entry : store.m_palette) {
        add(entry.red);
        add(entry.green);
        add(entry.blue);
        add(entry.reserved);
    }
    for (std::size_t c = 0; c < cells; ++c) {
        add(store.Mask(c) >> 8);
        add(store.Mask(c) & 0xFF);
        add(store.LowIndex(c));
        add(store.HighIndex(c));
    }
    return digest;
}

TEST(PerceptualFit, OffLeavesTheDefaultBytesAsTheyWere) {
    // The default fit of two pictures, pinned by the digests of the encoder (the same as
    // qvx-cli encode --fit-palette); they were last changed on purpose when the default level
    // moved to fewer passes. A deliberate change to the default fit updates them.
    struct Case {
        IndexedImage picture;
        std::uint64_t digest;
    };
    const Case cases[] = {
        {TrueColourPicture(160, 120, 24, 36), 72947009377664810ull},
        {test::RandomPicture({100, 60, PaletteKind::Random, PixelKind::Ramp, 37}), 4020657285193451660ull},
    };
    for (const Case& c : cases) {
        IndexedImage image = c.picture;
        CellStore store;
        FitOptions options;
        options.perceptual = false;
        ASSERT_TRUE(EncodeCellsWithFittedPalette(image, store, options).Succeeded());
        EXPECT_EQ(StoreDigest(store, CellGrid::ForImage(image).CellCount()), c.digest);
    }
}

// The mean Oklab distance between a 24-bit picture and its 8-bit encode.
double MeanOklabError(const IndexedImage& source, const IndexedImage& encoded) {
    double sum = 0.0;
    for (int y = 0; y < source.GetHeight(); ++y) {
        for (int x = 0; x < source.GetWidth(); ++x) {
            const std::uint8_t* a = source.GetPixelAddress(x, y);
            const RgbQuad& b = encoded.ColorTableRef()[*encoded.GetPixelAddress(x, y)];
            sum += std::sqrt(
                fit::SquaredDistance(fit::OklabOf({a[2], a[1], a[0]}), fit::OklabOf({b.red, b.green, b.blue})));
        }
    }
    return sum / (static_cast<double>(source.GetWidth()) * static_cast<double>(source.GetHeight()));
}

TEST(PerceptualFit, LooksCloserByLumaSsimAndOklabWhilePsnrMayDrop) {
    // Gradients, a disc of swapped colours and noise, with the full palette and with 64 entries,
    // where the choice of entries matters more.
    const IndexedImage source = TrueColourPicture(160, 120, 24, 40);
    for (const int colours : {256, 64}) {
        SCOPED_TRACE(std::to_string(colours) + " colours");
        IndexedImage plain = source;
        IndexedImage perceptual = source;
        CellStore store;
        FitOptions options;
        options.rules.colours = colours;
        ASSERT_TRUE(EncodeCellsWithFittedPalette(plain, store, options).Succeeded());
        options.perceptual = true;
        ASSERT_TRUE(EncodeCellsWithFittedPalette(perceptual, store, options).Succeeded());
        EXPECT_GT(LumaSsim(source, perceptual), LumaSsim(source, plain) + 0.005);
        EXPECT_LT(MeanOklabError(source, perceptual), MeanOklabError(source, plain));
    }
}

TEST(PerceptualFit, RefusesDithering) {
    const IndexedImage source = TrueColourPicture(32, 32, 24, 41);
    IndexedImage image = source;
    CellStore store = test::PatternedStore(kMaxCells, 3);
    const CellStore storeBefore = store;
    FitOptions options;
    options.perceptual = true;
    options.dither.enabled = true;
    const FitOutcome outcome = EncodeCellsWithFittedPalette(image, store, options);
    EXPECT_EQ(outcome.outcome, EncodeOutcome::NoPicture);
    EXPECT_EQ(outcome.rulesProblem, "dithering does not go with perceptual fitting");
    EXPECT_TRUE(SameStore(store, storeBefore));
    EXPECT_TRUE(SamePicture(image, source));
}

}  // namespace
}  // namespace qvx
