// The fitted encoder's rules: a transparent key, flatten and ignore, fewer colours, a given
// palette with kept entries, and one palette for a set of pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "codec/Codec.h"
#include "fit/FittedPalette.h"
#include "image/ImageFiles.h"
#include "image/TransparentKey.h"

namespace qvx {
namespace {

// Channels are in reading order here; Picture32 puts them into the order the image stores.
struct Rgba {
    std::uint8_t red, green, blue, alpha;
};

// The function is called once for each pixel, row by row from the top and left to right. Photo
// draws a random number in each call, so another order would give another picture from the same
// seed.
IndexedImage Picture32(int width, int height, bool hasAlpha, const std::function<Rgba(int, int)>& pixel) {
    IndexedImage image;
    // The fatal ASSERT macros of GoogleTest work only in functions that return nothing, so helpers
    // that return a value use EXPECT.
    EXPECT_TRUE(image.Create(width, height, 32));
    image.SetHasAlpha(hasAlpha);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const Rgba p = pixel(x, y);
            std::uint8_t* q = image.GetPixelAddress(x, y);
            // A 32-bit pixel is stored as blue, green, red, alpha. Without alpha the fourth byte
            // is 0, not 255, so code that read it regardless would take the whole picture for
            // transparent.
            q[0] = p.blue;
            q[1] = p.green;
            q[2] = p.red;
            q[3] = hasAlpha ? p.alpha : 0;
        }
    }
    return image;
}

// A sheet of sprites, 64 x 64, every kind of cell the key meets: fully transparent cells
// (the top-left quarter), hard edges (a disc), soft edges (alpha ramps around a second disc),
// and cells of transparent pixels plus two colours (a checker of two colours with holes),
// on a noisy opaque ground.
IndexedImage SpriteSheet(std::uint32_t seed) {
    std::mt19937 rng(seed);
    // All 4,096 colours are drawn first, so a pixel's noise depends on the seed and its position
    // and not on which quarter it falls in.
    std::vector<Rgba> noise(64 * 64);
    for (Rgba& p : noise) {
        p = Rgba{static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng()),
                 255};
    }
    return Picture32(64, 64, true, [&](int x, int y) {
        Rgba p = noise[static_cast<std::size_t>(y * 64 + x)];
        if (x < 32 && y < 32) {
            // Only the alpha is cleared. The random colours remain underneath, so an encoder that
            // let hidden colours into the fit would be caught.
            p.alpha = 0;  // whole cells of nothing
        } else if (x >= 32 && y < 32) {
            // The disc is centred on (48, 16) with radius 10, and its edge cuts through cells,
            // which then mix noise with transparent pixels.
            const int dx = x - 48, dy = y - 16;
            p.alpha = dx * dx + dy * dy < 100 ? 255 : 0;  // hard edge
        } else if (x < 32) {
            const int dx = x - 16, dy = y - 48;
            const int d2 = dx * dx + dy * dy;
            // Alpha is full inside radius 8 and falls with the squared distance, reaching 0 at
            // 200. At 130 it is 255 - 123 = 132, still opaque by the threshold of 128; at 136 it
            // is 255 - 135 = 120 and is keyed.
            p.alpha = static_cast<std::uint8_t>(d2 < 64 ? 255 : d2 > 200 ? 0 : 255 - (d2 - 64) * 255 / 136);  // soft
        } else {
            // Two colours and holes in every cell.
            p = (x + y) % 2 == 0 ? Rgba{200, 30, 40, 255} : Rgba{20, 60, 220, 255};
            // The remainder is 0 just where x - y is a multiple of 5. Across a cell of 4 x 4 that
            // difference takes seven consecutive values, so every cell gets at least one hole.
            if ((x * 7 + y * 3) % 5 == 0) {
                p.alpha = 0;
            }
        }
        return p;
    });
}

// This holds for 32-bit pictures only. In an encoded 8-bit picture the address leads to palette
// indices, so the tests ask the source and not the result.
std::uint8_t AlphaOf(const IndexedImage& image, int x, int y) {
    return image.GetPixelAddress(x, y)[3];
}

struct KeyCase {
    // The key counts among the colours, so it must be below `colours`, and one entry fewer is left
    // for the opaque pixels.
    int keyIndex;
    int colours;
    std::uint32_t seed;
};

class SpriteKey : public testing::TestWithParam<KeyCase> {};

TEST_P(SpriteKey, TransparentPixelsAndOnlyThoseTakeTheKey) {
    const KeyCase c = GetParam();
    const IndexedImage source = SpriteSheet(c.seed);
    // The encoder replaces the picture with an 8-bit one, so the source is kept apart to read the
    // alpha from afterwards.
    IndexedImage image = source;
    CellStore store;
    FitOptions options;
    options.rules.keyIndex = c.keyIndex;
    options.rules.colours = c.colours;
    options.rules.keyColour = RgbQuad{0x56, 0x34, 0x12, 0};
    const FitOutcome outcome = EncodeCellsWithFittedPalette(image, store, options);
    ASSERT_TRUE(outcome.Succeeded());
    EXPECT_EQ(outcome.keyIndex, c.keyIndex);
    ASSERT_EQ(image.GetBPP(), 8);

    std::uint64_t keyed = 0, soft = 0;
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            const std::uint8_t alpha = AlphaOf(source, x, y);
            const unsigned index = image.GetPixelIndex(x, y);
            keyed += alpha < 128 ? 1 : 0;
            // The two counts overlap: a pixel with alpha 100 is both keyed and soft, one with
            // alpha 200 only soft.
            soft += alpha > 0 && alpha < 255 ? 1 : 0;
            // Comparing the two truths checks both directions at once: each pixel below 128 has
            // the key, and no pixel from 128 up has it.
            ASSERT_EQ(index == static_cast<unsigned>(c.keyIndex), alpha < 128)
                << "pixel " << x << "," << y << " alpha " << int{alpha} << " index " << index;
            ASSERT_LT(index, static_cast<unsigned>(c.colours));
        }
    }
    EXPECT_EQ(outcome.keyedPixels, keyed);
    EXPECT_EQ(outcome.softPixels, soft);
    // The sheet must really hold partial alpha, or the count above would only compare zero with
    // zero.
    EXPECT_GT(soft, 0u);
    const RgbQuad key = store.m_palette[static_cast<std::size_t>(c.keyIndex)];
    EXPECT_EQ(key, (RgbQuad{0x56, 0x34, 0x12, 0}));
    // With 256 colours this loop has nothing to do; with 2 it covers entries 2 to 255.
    for (int e = c.colours; e < 256; ++e) {
        EXPECT_EQ(store.m_palette[static_cast<std::size_t>(e)], RgbQuad{}) << "entry " << e;
    }

    // A PNG with the key transparent shows the source's alpha thresholded at 128.
    const PaletteAlpha alpha = KeyAlpha(outcome.keyIndex);
    IndexedImage back;
    LoadInfo info;
    ASSERT_EQ(DecodePicture(EncodePngWithEntryAlpha(image, &alpha), back, &info), LoadStatus::Ok);
    // This must stop the test on failure, as the loop below reads the value.
    ASSERT_TRUE(info.paletteAlpha.has_value());
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            const std::uint8_t shown = (*info.paletteAlpha)[back.GetPixelIndex(x, y)];
            ASSERT_EQ(shown, AlphaOf(source, x, y) < 128 ? 0 : 255) << x << "," << y;
        }
    }
}

// The key is tried as the first entry, inside the palette and as the last of 16. In the last case
// two colours with the key at 1 leave entry 0 alone to paint every opaque pixel.
INSTANTIATE_TEST_SUITE_P(Cases, SpriteKey,
                         testing::Values(KeyCase{0, 256, 1}, KeyCase{37, 256, 2}, KeyCase{15, 16, 3},
                                         KeyCase{1, 2, 4}));

// The encode of a picture and the outcome's squared error.
struct Encoded {
    // After the encode this is the 8-bit picture. It starts as a copy of the source, so the
    // caller's picture is never changed.
    IndexedImage image;
    CellStore store;
    FitOutcome outcome;
};

// This is for encodes that should succeed: a refusal fails the test and prints the reason. Tests
// that expect a refusal call the encoder directly.
Encoded Encode(const IndexedImage& picture, const PaletteRules& rules = {}, const PaletteAlpha* alpha = nullptr,
               int threads = 0, bool perceptual = false, int effort = kDefaultFitEffort) {
    Encoded result{picture, {}, {}};
    FitOptions options;
    options.rules = rules;
    options.threadCount = threads;
    options.perceptual = perceptual;
    options.effort = effort;
    result.outcome = EncodeCellsWithFittedPalette(result.image, result.store, options, alpha);
    EXPECT_TRUE(result.outcome.Succeeded()) << result.outcome.rulesProblem;
    return result;
}

// Two encodes are the same when their palettes, cell counts and stored cells agree. That is
// stricter than looking alike: cells that paint equal pixels with their two indices exchanged
// count as different. The first difference found is the one reported.
testing::AssertionResult SameEncode(const Encoded& a, const Encoded& b) {
    if (a.store.m_palette != b.store.m_palette) {
        return testing::AssertionFailure() << "the palettes differ";
    }
    // The counts are compared before the loop, so both stores are read only at cells that both
    // pictures have.
    const std::size_t cells = CellGrid::ForImage(a.image).CellCount();
    if (cells != CellGrid::ForImage(b.image).CellCount()) {
        return testing::AssertionFailure() << "the grids differ";
    }
    for (std::size_t c = 0; c < cells; ++c) {
        if (a.store.Mask(c) != b.store.Mask(c) || a.store.LowIndex(c) != b.store.LowIndex(c) ||
            a.store.HighIndex(c) != b.store.HighIndex(c)) {
            return testing::AssertionFailure() << "cell " << c << " differs";
        }
    }
    return testing::AssertionSuccess();
}

TEST(SpriteTransparency, FlattenIsTheCompositedPictureAndIgnoreTheColoursAsStored) {
    const IndexedImage sheet = SpriteSheet(7);
    const RgbQuad behind{10, 200, 90, 0};
    // The picture is blended here, independently of the encoder, and encoded without alpha.
    // Flattening must then give the same palette and cells, not just a similar error.
    const IndexedImage composited = Picture32(64, 64, false, [&](int x, int y) {
        const std::uint8_t* p = sheet.GetPixelAddress(x, y);
        const int a = p[3];
        const auto over = [a](int colour, int back) {
            // Adding 127 before dividing by 255 rounds to the nearest level. Colour 200 over 10 at
            // alpha 128 is (25,600 + 1,270 + 127) / 255 = 105. Alpha 255 gives the colour and
            // alpha 0 the background, both exactly.
            return static_cast<std::uint8_t>((colour * a + back * (255 - a) + 127) / 255);
        };
        return Rgba{over(p[2], behind.red), over(p[1], behind.green), over(p[0], behind.blue), 255};
    });
    PaletteRules flatten;
    flatten.transparency = TransparencyMode::Flatten;
    flatten.flattenColour = behind;
    const Encoded flattened = Encode(sheet, flatten);
    // Minus one means the encode has no key: after flattening nothing is transparent, so no entry
    // is set aside.
    EXPECT_EQ(flattened.outcome.keyIndex, -1);
    EXPECT_TRUE(SameEncode(flattened, Encode(composited)));

    IndexedImage opaque = sheet;
    // Only the mark is removed and the alpha bytes stay in the pixels, so this also needs an
    // encode that leaves them alone when a picture has no alpha.
    opaque.SetHasAlpha(false);
    PaletteRules ignore;
    ignore.transparency = TransparencyMode::Ignore;
    const Encoded ignored = Encode(sheet, ignore);
    EXPECT_EQ(ignored.outcome.keyIndex, -1);
    EXPECT_TRUE(SameEncode(ignored, Encode(opaque)));
}

TEST(SpriteTransparency, PaletteAlphaKeysAPalettisedPictureAndOpaquePicturesAreUntouched) {
    // An 8-bit picture whose entry 5 its file made transparent.
    IndexedImage image;
    ASSERT_TRUE(image.Create(16, 16, 8));
    ColorTable table{};
    std::mt19937 rng(3);
    for (RgbQuad& entry : table) {
        entry = RgbQuad{static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng()),
                        static_cast<std::uint8_t>(rng()), 0};
    }
    image.SetColorTable(0, 256, table.data());
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            *image.GetPixelAddress(x, y) = static_cast<std::uint8_t>((x * 3 + y * 5) % 11);
        }
    }
    PaletteAlpha alpha;
    alpha.fill(255);
    // The pixel formula takes values from 0 to 10, and 5 is among them, for example at x = 0, y =
    // 1. Both transparent and opaque pixels are therefore present.
    alpha[5] = 0;
    const Encoded keyed = Encode(image, {}, &alpha);
    EXPECT_EQ(keyed.outcome.keyIndex, 0);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            // The source index 5 becomes the key's index 0. Source pixels that were 0 are opaque
            // and must come back as something else, so indices carried over unchanged would fail.
            ASSERT_EQ(keyed.image.GetPixelIndex(x, y) == 0, *image.GetPixelAddress(x, y) == 5);
        }
    }
    // Without transparent pixels the rules change nothing: alpha all opaque, or none given.
    alpha[5] = 255;
    const Encoded opaque = Encode(image, {}, &alpha);
    EXPECT_EQ(opaque.outcome.keyIndex, -1);
    EXPECT_TRUE(SameEncode(opaque, Encode(image)));
}

TEST(SpriteTransparency, APictureWithNothingOpaqueIsAllKey) {
    // Colours vary from pixel to pixel while the alpha is 0 everywhere. An error of 0 is possible
    // only if hidden colours are not counted.
    const IndexedImage empty = Picture32(8, 8, true, [](int x, int y) {
        return Rgba{static_cast<std::uint8_t>(x * 30), static_cast<std::uint8_t>(y * 30), 7, 0};
    });
    PaletteRules rules;
    rules.keyIndex = 9;
    const Encoded encoded = Encode(empty, rules);
    EXPECT_EQ(encoded.outcome.squaredError, 0u);
    // An 8 x 8 picture has four cells. Both indices of each are the key, so every pixel is keyed
    // whatever the mask says.
    for (std::size_t c = 0; c < 4; ++c) {
        EXPECT_EQ(encoded.store.LowIndex(c), 9);
        EXPECT_EQ(encoded.store.HighIndex(c), 9);
    }
    // The rules name no key colour, so this is the default one, and it is written even though no
    // colour was fitted.
    EXPECT_EQ(encoded.store.m_palette[9], (RgbQuad{255, 0, 255, 0}));
}

// A true-colour picture of smooth gradients and noise, with more than 256 colours.
IndexedImage Photo(int width, int height, std::uint32_t seed) {
    std::mt19937 rng(seed);
    return Picture32(width, height, false, [&](int x, int y) {
        // One draw serves all three channels, so the noise is linked between them. Near the right
        // edge it can pass 255 and wrap: at x = 63 of 64, red is 251 + 23 = 274, stored as 18.
        // That puts some sharp jumps into the gradients.
        const int n = static_cast<int>(rng() % 24);
        return Rgba{static_cast<std::uint8_t>((x * 255 / width + n) % 256),
                    static_cast<std::uint8_t>((y * 255 / height + 2 * n) % 256),
                    static_cast<std::uint8_t>(((x + y) * 4 + n) % 256), 255};
    });
}

TEST(FewerColours, OnlyTheFirstEntriesAreUsedAndTheRestAreBlack) {
    const IndexedImage photo = Photo(64, 48, 5);
    for (const int colours : {2, 16, 100}) {
        PaletteRules rules;
        rules.colours = colours;
        const Encoded encoded = Encode(photo, rules);
        for (std::size_t c = 0; c < CellGrid::ForImage(encoded.image).CellCount(); ++c) {
            // Both indices are checked in the store, since a cell holds two even if its mask uses
            // one; looking at the pixels alone would miss the other.
            ASSERT_LT(encoded.store.LowIndex(c), colours);
            ASSERT_LT(encoded.store.HighIndex(c), colours);
        }
        for (int e = colours; e < 256; ++e) {
            ASSERT_EQ(encoded.store.m_palette[static_cast<std::size_t>(e)], RgbQuad{}) << colours << " " << e;
        }
    }
    // Fewer entries cannot fit better.
    PaletteRules sixteen;
    sixteen.colours = 16;
    EXPECT_GT(Encode(photo, sixteen).outcome.squaredError, Encode(photo).outcome.squaredError);
}

// The same seed gives the same table, which lets separate tests share a palette. The fourth byte
// of each entry is 0, as it is in the palettes these entries are compared with.
ColorTable RandomTable(std::uint32_t seed) {
    ColorTable table{};
    std::mt19937 rng(seed);
    for (RgbQuad& entry : table) {
        entry = RgbQuad{static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng()),
                        static_cast<std::uint8_t>(rng()), 0};
    }
    return table;
}

TEST(GivenPalette, CellsOfGivenColoursComeBackExactly) {
    // Every cell two colours of a 40-entry palette: against that palette the result is exact.
    const ColorTable table = RandomTable(11);
    std::mt19937 rng(12);
    // There is one pair for each of the 16 x 16 cells of a 64 x 64 picture. A pair may name the
    // same entry twice, which makes a cell of one colour, and that has to come back exactly too.
    std::vector<std::pair<int, int>> pairs(16 * 16);
    for (auto& pair : pairs) {
        pair = {static_cast<int>(rng() % 40), static_cast<int>(rng() % 40)};
    }
    std::vector<std::uint16_t> masks(16 * 16);
    for (auto& mask : masks) {
        mask = static_cast<std::uint16_t>(rng());
    }
    const IndexedImage picture = Picture32(64, 64, false, [&](int x, int y) {
        // Cells are numbered along the rows: pixel (5, 9) is in column 1 of row 2, cell 33. Its
        // slot below is 1 · 4 + 1 = 5, the mask bit that picks its colour.
        const std::size_t cell = static_cast<std::size_t>(y / 4 * 16 + x / 4);
        const int slot = (x % 4) * 4 + y % 4;
        const int entry = ((masks[cell] >> slot) & 1) != 0 ? pairs[cell].second : pairs[cell].first;
        const RgbQuad& colour = table[static_cast<std::size_t>(entry)];
        return Rgba{colour.red, colour.green, colour.blue, 255};
    });
    PaletteRules rules;
    // No number of kept entries is set, so the whole given palette is fixed and the encoder may
    // only choose indices.
    rules.givenCount = 40;
    rules.given = table;
    const Encoded encoded = Encode(picture, rules);
    EXPECT_EQ(encoded.outcome.squaredError, 0u);
    for (int e = 0; e < 256; ++e) {
        // The entries beyond the 40 given ones stay black and are not filled with fitted colours.
        ASSERT_EQ(encoded.store.m_palette[static_cast<std::size_t>(e)],
                  e < 40 ? table[static_cast<std::size_t>(e)] : RgbQuad{});
    }
}

TEST(GivenPalette, KeptEntriesStayAndTheOthersAreFitted) {
    // At the default effort and at the top one, whose tries at relocating entries must move
    // only fitted ones.
    const IndexedImage photo = Photo(64, 64, 21);
    PaletteRules all;
    all.givenCount = 256;
    all.given = RandomTable(22);
    for (const int effort : {kDefaultFitEffort, kMaxFitEffort}) {
        SCOPED_TRACE("effort " + std::to_string(effort));
        // This encode with every entry fixed is the reference. Its palette must come back
        // untouched, and its error is what freeing some entries has to beat.
        const Encoded fixed = Encode(photo, all, nullptr, 0, false, effort);
        EXPECT_EQ(fixed.store.m_palette, all.given);
        // Keeping 0 is not the same as leaving the number unset: it frees all 256 entries, while
        // unset keeps them all.
        for (const int keep : {0, 16, 200}) {
            PaletteRules rules = all;
            rules.keepEntries = keep;
            const Encoded kept = Encode(photo, rules, nullptr, 0, false, effort);
            for (int e = 0; e < keep; ++e) {
                ASSERT_EQ(kept.store.m_palette[static_cast<std::size_t>(e)], all.given[static_cast<std::size_t>(e)]);
            }
            // Strictly less, because the freed entries can follow the photo while the given ones
            // are random colours unrelated to it.
            EXPECT_LT(kept.outcome.squaredError, fixed.outcome.squaredError) << keep;
        }
        // Kept entries with fewer colours and a key: the key takes its entry in the fitted
        // part, and only the keyed pixels take it.
        PaletteRules mixed = all;
        // Entries 0 to 7 are given and 20 is the key, which leaves 23 of the 32 to be fitted.
        // Relocation must respect the kept entries and the key at once.
        mixed.keepEntries = 8;
        mixed.colours = 32;
        mixed.keyIndex = 20;
        const IndexedImage sheet = SpriteSheet(23);
        const Encoded sprite = Encode(sheet, mixed, nullptr, 0, false, effort);
        EXPECT_EQ(sprite.outcome.keyIndex, 20);
        for (int e = 0; e < 8; ++e) {
            EXPECT_EQ(sprite.store.m_palette[static_cast<std::size_t>(e)], all.given[static_cast<std::size_t>(e)]);
        }
        for (int y = 0; y < sheet.GetHeight(); ++y) {
            for (int x = 0; x < sheet.GetWidth(); ++x) {
                const unsigned index = sprite.image.GetPixelIndex(x, y);
                ASSERT_EQ(index == 20u, AlphaOf(sheet, x, y) < 128) << x << "," << y;
                ASSERT_LT(index, 32u);
            }
        }
    }
}

TEST(PaletteRulesCheck, RefusesWhatCannotBeFollowed) {
    struct Case {
        PaletteRules rules;
        // A part of the message that shows the refusal is for the expected reason and not for some
        // other rule.
        const char* words;
    };
    PaletteRules colours;
    colours.colours = 1;
    PaletteRules key;
    key.colours = 16;
    // With 16 colours the indices end at 15, so 16 is the first key that is too large.
    key.keyIndex = 16;
    PaletteRules keepWithoutPalette;
    keepWithoutPalette.keepEntries = 3;
    PaletteRules keepTooMany;
    keepTooMany.givenCount = 4;
    // One more than the four given, the smallest number that must be refused.
    keepTooMany.keepEntries = 5;
    const Case cases[] = {{colours, "--colours"},
                          {key, "key index 16"},
                          {keepWithoutPalette, "needs a given palette"},
                          {keepTooMany, "more than the 4"}};
    for (const Case& c : cases) {
        const auto problem = CheckPaletteRules(c.rules);
        // The message is read on the next line, so a missing one has to end the test here.
        ASSERT_TRUE(problem.has_value()) << c.words;
        EXPECT_NE(problem->find(c.words), std::string::npos) << *problem;
        // The picture's size and depth can be encoded, so the rules are the only ground for
        // refusing it.
        IndexedImage image = Photo(8, 8, 1);
        const IndexedImage before = image;
        CellStore store;
        FitOptions options;
        options.rules = c.rules;
        const FitOutcome outcome = EncodeCellsWithFittedPalette(image, store, options);
        EXPECT_FALSE(outcome.Succeeded());
        // The check and the encoder must give the same text, so a caller may ask beforehand and
        // show the same reason. The picture keeps its depth, which shows that the refusal comes
        // before any conversion.
        EXPECT_EQ(outcome.rulesProblem, *problem);
        EXPECT_EQ(image.GetBPP(), before.GetBPP());
    }
    // The key needs a usable entry besides itself when there are opaque pixels.
    PaletteRules onlyKey;
    // The one usable entry is also the key, which leaves none for the sheet's opaque pixels.
    // Unlike the cases above, this depends on the picture as well as on the rules.
    onlyKey.givenCount = 1;
    onlyKey.keyIndex = 0;
    IndexedImage sheet = SpriteSheet(1);
    CellStore store;
    FitOptions options;
    options.rules = onlyKey;
    const FitOutcome outcome = EncodeCellsWithFittedPalette(sheet, store, options);
    EXPECT_FALSE(outcome.Succeeded());
    EXPECT_FALSE(outcome.rulesProblem.empty());
    EXPECT_EQ(sheet.GetBPP(), 32);
}

// --- One palette for a set ---------------------------------------------------------------

std::vector<Encoded> EncodeSet(const std::vector<IndexedImage>& pictures, const PaletteRules& rules = {},
                               int threads = 0, bool perceptual = false, int effort = kDefaultFitEffort) {
    std::vector<Encoded> results;
    for (const IndexedImage& picture : pictures) {
        results.push_back(Encoded{picture, {}, {}});
    }
    // Pointers into the results are taken only once that vector is complete. Taking them while it
    // still grew could leave them pointing at memory freed by a reallocation.
    std::vector<FitPicture> set;
    for (Encoded& result : results) {
        set.push_back(FitPicture{&result.image, &result.store, nullptr});
    }
    FitOptions options;
    options.rules = rules;
    options.threadCount = threads;
    options.perceptual = perceptual;
    options.effort = effort;
    const FitOutcome outcome = EncodeSetWithFittedPalette(set, options);
    EXPECT_TRUE(outcome.Succeeded());
    // The set has one outcome and each result gets a copy of it, so its error and counts belong to
    // all the pictures together.
    for (Encoded& result : results) {
        result.outcome = outcome;
    }
    return results;
}

TEST(SharedPalette, AnyOrderGivesTheSameBytesAndEveryPictureDecodesWithThePalette) {
    // Sprites, a photo-like picture, and two pictures that are the same; at the default effort
    // and at the top one, which relocates entries.
    const std::vector<IndexedImage> pictures = {SpriteSheet(31), Photo(48, 32, 32), SpriteSheet(33), Photo(48, 32, 32),
                                                Photo(16, 64, 34)};
    for (const int effort : {kDefaultFitEffort, kMaxFitEffort}) {
        SCOPED_TRACE("effort " + std::to_string(effort));
        const std::vector<Encoded> first = EncodeSet(pictures, {}, 0, false, effort);
        for (const Encoded& result : first) {
            EXPECT_EQ(result.store.m_palette, first[0].store.m_palette);
            // The picture is what the store decodes to.
            IndexedImage decoded;
            ASSERT_TRUE(decoded.Create(result.image.GetWidth(), result.image.GetHeight(), 8));
            // The decoder works on a copy, so the first encode stays as it was for the comparisons
            // with the other orders.
            CellStore store = result.store;
            DecodeCells(decoded, store);
            EXPECT_EQ(std::vector<std::uint8_t>(decoded.Bits(), decoded.Bits() + decoded.BitsSize()),
                      std::vector<std::uint8_t>(result.image.Bits(), result.image.Bits() + result.image.BitsSize()));
        }
        // The key of the sprites is shared by all, and keyed pixels are counted over the set.
        EXPECT_EQ(first[0].outcome.keyIndex, 0);

        const std::vector<std::size_t> orders[] = {{4, 3, 2, 1, 0}, {2, 0, 4, 1, 3}, {1, 3, 0, 2, 4}};
        for (const auto& order : orders) {
            std::vector<IndexedImage> shuffled;
            for (const std::size_t k : order) {
                shuffled.push_back(pictures[k]);
            }
            // Three threads are used here against the default above, so order and thread count are
            // tested in one run.
            const std::vector<Encoded> again = EncodeSet(shuffled, {}, 3, false, effort);
            for (std::size_t k = 0; k < order.size(); ++k) {
                // Result k belongs to picture order[k]. With the order 2, 0, 4, 1, 3 the first
                // result is picture 2 and is compared with first[2].
                EXPECT_TRUE(SameEncode(again[k], first[order[k]])) << "picture " << order[k];
            }
        }
    }
}

TEST(SharedPalette, ASetOfOneIsTheSingleEncode) {
    PaletteRules sixteen;
    sixteen.colours = 16;
    const IndexedImage cases[] = {SpriteSheet(41), Photo(40, 24, 42)};
    for (const IndexedImage& picture : cases) {
        // The set and the single encode must agree both with the default rules and with a palette
        // cut to 16 entries.
        for (const PaletteRules& rules : {PaletteRules{}, sixteen}) {
            const std::vector<Encoded> set = EncodeSet({picture}, rules);
            EXPECT_TRUE(SameEncode(set[0], Encode(picture, rules)));
        }
    }
}

TEST(SharedPalette, ARefusedPictureIsNamedAndNothingChanges) {
    std::vector<Encoded> results = {Encoded{Photo(8, 8, 1), {}, {}}, Encoded{Photo(8, 8, 2), {}, {}}};
    // Six is not a multiple of 4, so this picture cannot be cut into cells. It stands last, after
    // two good ones, so an encoder that converted pictures while still checking would already have
    // changed those.
    IndexedImage odd;
    ASSERT_TRUE(odd.Create(6, 8, 24));
    results.push_back(Encoded{odd, {}, {}});
    std::vector<FitPicture> set;
    for (Encoded& result : results) {
        set.push_back(FitPicture{&result.image, &result.store, nullptr});
    }
    const FitOutcome outcome = EncodeSetWithFittedPalette(set);
    EXPECT_EQ(outcome.outcome, EncodeOutcome::WidthNotMultipleOf4);
    // Pictures are counted from 0, so 2 is the third one.
    EXPECT_EQ(outcome.refusedPicture, 2u);
    EXPECT_EQ(results[0].image.GetBPP(), 32);
    // The capacity equals that of a new store, so nothing was set up for the good pictures before
    // the refusal.
    EXPECT_EQ(results[0].store.Capacity(), CellStore().Capacity());
}


// --- The rules with a fit in Oklab -----------------------------------------------------------

TEST(PerceptualFit, FollowsTheRulesAndSharesOnePalette) {
    // Kept entries, fewer colours and a key: the given entries stay exactly as given (not
    // through Oklab and back), the keyed pixels take the key, and the error is the picture's.
    PaletteRules mixed;
    mixed.givenCount = 256;
    mixed.given = RandomTable(22);
    mixed.keepEntries = 8;
    mixed.colours = 32;
    mixed.keyIndex = 20;
    const IndexedImage sheet = SpriteSheet(23);
    const Encoded sprite = Encode(sheet, mixed, nullptr, 2, true);
    EXPECT_EQ(sprite.outcome.keyIndex, 20);
    for (int e = 0; e < 8; ++e) {
        EXPECT_EQ(sprite.store.m_palette[static_cast<std::size_t>(e)], mixed.given[static_cast<std::size_t>(e)]);
    }
    // The error is worked out again from the stored bytes, in plain red, green and blue, although
    // the fit was made in Oklab. Keyed pixels are left out, and soft ones from alpha 128 up count
    // in full with their stored colour.
    std::uint64_t squaredError = 0;
    for (int y = 0; y < sheet.GetHeight(); ++y) {
        for (int x = 0; x < sheet.GetWidth(); ++x) {
            const std::uint8_t entry = *sprite.image.GetPixelAddress(x, y);
            ASSERT_EQ(entry == 20, AlphaOf(sheet, x, y) < 128) << x << "," << y;
            if (entry != 20) {
                const std::uint8_t* source = sheet.GetPixelAddress(x, y);
                const RgbQuad& painted = sprite.store.m_palette[entry];
                const int db = source[0] - painted.blue, dg = source[1] - painted.green, dr = source[2] - painted.red;
                squaredError += static_cast<std::uint64_t>(dr * dr + dg * dg + db * db);
            }
        }
    }
    EXPECT_EQ(sprite.outcome.squaredError, squaredError);
    // The two fits must differ somewhere, or a perceptual setting that had no effect would pass
    // all the checks above.
    EXPECT_FALSE(SameEncode(sprite, Encode(sheet, mixed, nullptr, 2, false)));

    // A set: one palette, whatever the order and the thread count.
    const std::vector<IndexedImage> pictures = {SpriteSheet(31), Photo(48, 32, 32), Photo(16, 64, 34)};
    const std::vector<Encoded> first = EncodeSet(pictures, {}, 1, true);
    const std::vector<Encoded> reversed = EncodeSet({pictures[2], pictures[1], pictures[0]}, {}, 3, true);
    for (std::size_t k = 0; k < pictures.size(); ++k) {
        EXPECT_EQ(first[k].store.m_palette, first[0].store.m_palette);
        // In the reversed set, picture k stands at 2 - k, so picture 0 is compared with the last
        // result.
        EXPECT_TRUE(SameEncode(first[k], reversed[pictures.size() - 1 - k])) << "picture " << k;
    }
}

}  // namespace
}  // namespace qvx
