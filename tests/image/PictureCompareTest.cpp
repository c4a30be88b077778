/*
 * Builds small pictures from per-pixel colour functions, compares them and checks the error
 * figures against values worked out by hand. The helpers store a 0x00BBGGRR colour as blue, green
 * and red bytes, so a colour read by GetPixel can be fed straight back in. The expected figures
 * come from the squared errors, which give the PSNR, and the absolute errors, which give the mean
 * and the largest. The tests start with three channels, add alpha as a fourth, then limit the
 * comparison by an alpha threshold, and end with unequal sizes and the text form of a PSNR.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <tuple>

#include "image/PictureCompare.h"

namespace qvx {
namespace {

// A 24-bit picture whose pixel (x, y) has the colour colorAt(x, y) as 0x00BBGGRR.
IndexedImage TrueColorPicture(int width, int height, const std::function<std::uint32_t(int, int)>& colorAt) {
    IndexedImage image;
    // EXPECT and not ASSERT, because the plain return inside ASSERT does not compile in a function
    // that returns a value.
    EXPECT_TRUE(image.Create(width, height, 24));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::uint32_t color = colorAt(x, y);
            std::uint8_t* pixel = image.GetPixelAddress(x, y);
            // Blue sits in bits 16 to 23 of the colour but comes first in memory; the casts cut
            // off the higher bits.
            pixel[0] = static_cast<std::uint8_t>(color >> 16);
            pixel[1] = static_cast<std::uint8_t>(color >> 8);
            pixel[2] = static_cast<std::uint8_t>(color);
        }
    }
    return image;
}

// Colour ramps: red grows with x, green with y, blue with their sum. In an 8 x 8 picture the
// largest red and green are 7 * 16 = 112 and the largest blue is 14 * 8 = 112, so a case can add 4
// or 10 to a channel without a carry into the next. From x = 16 on, red would spill into green.
std::uint32_t Gradient(int x, int y) {
    return static_cast<std::uint32_t>((x * 16) | ((y * 16) << 8) | (((x + y) * 8) << 16));
}

TEST(PictureCompare, KnownPairsGiveExactFigures) {
    const double inf = INFINITY;
    // Each case changes the Gradient picture in a known way. For red off by 10 everywhere the
    // squared errors sum to 64 * 100 = 6400. Over 192 samples that is an MSE of 33.33 and 32.90
    // dB; over red's own 64 samples it is an MSE of 100 and 28.13 dB. Green and blue have no
    // error, so their PSNR is infinite.
    struct Case {
        const char* name;
        std::function<std::uint32_t(int, int)> second;
        std::int64_t differing;
        double psnr, psnrRed, psnrGreen, psnrBlue, meanAbs;
        int largest;
    };
    // 8x8 = 64 pixels, 192 samples. PSNR = 10 log10(255^2 / MSE).
    const Case cases[] = {
        {"equal", Gradient, 0, inf, inf, inf, inf, 0.0, 0},
        {"one pixel one step in green",
         [](int x, int y) { return Gradient(x, y) + ((x == 3 && y == 5) ? 0x000100u : 0u); }, 1,
         10 * std::log10(65025.0 * 192), inf, 10 * std::log10(65025.0 * 64), inf, 1.0 / 192, 1},
        {"every channel of every pixel off by 4", [](int x, int y) { return Gradient(x, y) + 0x040404u; }, 64,
         10 * std::log10(65025.0 / 16), 10 * std::log10(65025.0 / 16), 10 * std::log10(65025.0 / 16),
         10 * std::log10(65025.0 / 16), 4.0, 4},
        {"red off by 10 everywhere", [](int x, int y) { return Gradient(x, y) + 10u; }, 64,
         10 * std::log10(65025.0 * 3 / 100), 10 * std::log10(65025.0 / 100), inf, inf, 10.0 / 3, 10},
    };
    const IndexedImage first = TrueColorPicture(8, 8, Gradient);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const IndexedImage second = TrueColorPicture(8, 8, c.second);
        const auto difference = ComparePictures(first, second);
        ASSERT_TRUE(difference.has_value());
        EXPECT_EQ(difference->pixelCount, 64);
        EXPECT_EQ(difference->differingPixels, c.differing);
        // Two equal infinities pass EXPECT_DOUBLE_EQ, so channels without error need no branch of
        // their own.
        EXPECT_DOUBLE_EQ(difference->Psnr(), c.psnr);
        EXPECT_DOUBLE_EQ(difference->ChannelPsnr(0), c.psnrRed);
        EXPECT_DOUBLE_EQ(difference->ChannelPsnr(1), c.psnrGreen);
        EXPECT_DOUBLE_EQ(difference->ChannelPsnr(2), c.psnrBlue);
        EXPECT_DOUBLE_EQ(difference->meanAbsoluteError, c.meanAbs);
        EXPECT_EQ(difference->largestAbsoluteError, c.largest);
        EXPECT_FALSE(difference->alphaCompared);
        // The comparison is symmetric.
        const auto reversed = ComparePictures(second, first);
        ASSERT_TRUE(reversed.has_value());
        // Squaring drops the sign of each difference, so exchanging the pictures must leave the
        // sums exactly the same.
        EXPECT_EQ(reversed->squaredErrorSums, difference->squaredErrorSums);
    }
}

// A 32-bit picture with the colours of colorAt and the alpha of alphaAt; withAlpha false makes
// the fourth byte unused, as in a 32-bit BMP.
IndexedImage FourBytePicture(int width, int height, const std::function<std::uint32_t(int, int)>& colorAt,
                             const std::function<std::uint8_t(int, int)>& alphaAt, bool withAlpha = true) {
    IndexedImage image;
    EXPECT_TRUE(image.Create(width, height, 32));
    image.SetHasAlpha(withAlpha);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::uint32_t color = colorAt(x, y);
            std::uint8_t* pixel = image.GetPixelAddress(x, y);
            pixel[0] = static_cast<std::uint8_t>(color >> 16);
            pixel[1] = static_cast<std::uint8_t>(color >> 8);
            pixel[2] = static_cast<std::uint8_t>(color);
            // Written even when withAlpha is false, so a test can put values here that the
            // comparison has to ignore.
            pixel[3] = alphaAt(x, y);
        }
    }
    return image;
}

// Gives the alpha that a picture without alpha is taken to have when the other picture has one;
// the cases expect no error between the two.
std::uint8_t Opaque(int, int) {
    return 255;
}

TEST(PictureCompare, AlphaIsAFourthChannelWhenEitherPictureHasIt) {
    const double inf = INFINITY;
    // Against an opaque 255 this is an error of 127 per pixel, so the alpha sum is 64 * 127 * 127
    // = 1032256.
    const auto half = [](int, int) -> std::uint8_t { return 128; };
    const auto oneHole = [](int x, int y) -> std::uint8_t { return x == 2 && y == 6 ? 0 : 255; };
    struct Case {
        const char* name;
        IndexedImage first;
        IndexedImage second;
        bool alphaCompared;
        std::int64_t differing;
        // Squared error sums in the order red, green, blue, alpha. Red off by 10 and alpha off by
        // 255 - 235 = 20 in one pixel give 100 and 400, so the overall MSE is 500 / 256 and the
        // mean absolute error 30 / 256.
        std::array<std::uint64_t, 4> sums;
        double psnr, psnrAlpha, meanAbs;
        int largest;
    };
    // 8x8 = 64 pixels; with alpha 256 samples. PSNR = 10 log10(255^2 / MSE).
    const Case cases[] = {
        {"RGBA against itself",
         FourBytePicture(8, 8, Gradient, half),
         FourBytePicture(8, 8, Gradient, half),
         true,
         0,
         {0, 0, 0, 0},
         inf,
         inf,
         0.0,
         0},
        {"opaque RGBA against the same colours without alpha",
         FourBytePicture(8, 8, Gradient, Opaque),
         TrueColorPicture(8, 8, Gradient),
         true,
         0,
         {0, 0, 0, 0},
         inf,
         inf,
         0.0,
         0},
        {"half-transparent RGBA against its colours without alpha",
         FourBytePicture(8, 8, Gradient, half),
         TrueColorPicture(8, 8, Gradient),
         true,
         64,
         {0, 0, 0, 64 * 127 * 127},
         10 * std::log10(65025.0 * 4 / (127 * 127)),
         10 * std::log10(65025.0 / (127 * 127)),
         127.0 / 4,
         127},
        {"one transparent pixel",
         TrueColorPicture(8, 8, Gradient),
         FourBytePicture(8, 8, Gradient, oneHole),
         true,
         1,
         {0, 0, 0, 255 * 255},
         10 * std::log10(256.0),
         10 * std::log10(64.0),
         255.0 / 256,
         255},
        {"red and alpha off in one pixel",
         FourBytePicture(8, 8, Gradient, Opaque),
         FourBytePicture(
             8, 8, [](int x, int y) { return Gradient(x, y) + (x == 1 && y == 1 ? 10u : 0u); },
             [](int x, int y) -> std::uint8_t { return x == 1 && y == 1 ? 235 : 255; }),
         true,
         1,
         {100, 0, 0, 400},
         10 * std::log10(65025.0 * 256 / 500),
         10 * std::log10(65025.0 * 64 / 400),
         30.0 / 256,
         20},
        // A fourth byte that is not alpha is not compared, whatever it holds.
        {"32 bits without alpha against 24 bits",
         FourBytePicture(8, 8, Gradient, half, false),
         TrueColorPicture(8, 8, Gradient),
         false,
         0,
         {0, 0, 0, 0},
         inf,
         inf,
         0.0,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both orders run, because alpha must be compared whichever side holds it.
        for (const bool reversed : {false, true}) {
            const auto difference = reversed ? ComparePictures(c.second, c.first) : ComparePictures(c.first, c.second);
            ASSERT_TRUE(difference.has_value());
            EXPECT_EQ(difference->alphaCompared, c.alphaCompared);
            EXPECT_EQ(difference->ChannelCount(), c.alphaCompared ? 4 : 3);
            EXPECT_EQ(difference->differingPixels, c.differing);
            EXPECT_EQ(difference->squaredErrorSums, c.sums);
            EXPECT_DOUBLE_EQ(difference->Psnr(), c.psnr);
            // Channel 3 is expected to give infinity also when alpha was not compared, as in the
            // last case.
            EXPECT_DOUBLE_EQ(difference->ChannelPsnr(3), c.psnrAlpha);
            EXPECT_DOUBLE_EQ(difference->meanAbsoluteError, c.meanAbs);
            EXPECT_EQ(difference->largestAbsoluteError, c.largest);
        }
    }
}

TEST(PictureCompare, DepthsDoNotMatterOnlyColours) {
    // The same colours held as an 8-bit palettised picture and as a 24-bit one compare equal.
    IndexedImage indexed;
    ASSERT_TRUE(indexed.Create(4, 4, 8));
    // RgbQuad holds blue, green, red, so the first entry reads back as 0x000A141E.
    RgbQuad table[4] = {{10, 20, 30, 0}, {40, 50, 60, 0}, {70, 80, 90, 0}, {1, 2, 3, 0}};
    indexed.SetColorTable(0, 4, table);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            *indexed.GetPixelAddress(x, y) = static_cast<std::uint8_t>((x + y) % 4);
        }
    }
    // The second picture is built from what GetPixel returns for the first, so only the storage
    // differs: one index byte per pixel against three colour bytes.
    const IndexedImage direct = TrueColorPicture(4, 4, [&](int x, int y) { return indexed.GetPixel(x, y); });
    const auto difference = ComparePictures(indexed, direct);
    ASSERT_TRUE(difference.has_value());
    EXPECT_EQ(difference->differingPixels, 0);
    EXPECT_EQ(FormatPsnr(difference->Psnr()), "inf");
}

// Only the pixels whose alpha is 128 or more count, read from a 32-bit picture's own alpha or
// from a palettised picture's entries; the others add nothing, whatever their colours.
TEST(PictureCompare, KeptPixelsAloneCount) {
    // Source: 4 x 4, column x with alpha 0, 127, 128, 255; every pixel black. Encoded: red 10
    // everywhere, and red 200 in the two clear columns.
    IndexedImage ownAlpha;
    ASSERT_TRUE(ownAlpha.Create(4, 4, 32));
    ownAlpha.SetHasAlpha(true);
    IndexedImage indexed;
    ASSERT_TRUE(indexed.Create(4, 4, 8));
    const RgbQuad black{0, 0, 0, 0};
    for (int k = 0; k < 4; ++k) {
        indexed.SetColorTable(k, 1, &black);
    }
    PaletteAlpha entryAlpha{};
    // Entries 4 to 255 are used by no pixel and stay opaque.
    entryAlpha.fill(255);
    const std::array<std::uint8_t, 4> alphas = {0, 127, 128, 255};
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            // Create left the colour bytes zero, so the picture is black already and only its
            // alpha needs writing.
            ownAlpha.GetPixelAddress(x, y)[3] = alphas[static_cast<std::size_t>(x)];
            *indexed.GetPixelAddress(x, y) = static_cast<std::uint8_t>(x);
        }
    }
    for (int k = 0; k < 4; ++k) {
        // Entry k gets the alpha of column k, because that column holds index k. Both sources thus
        // describe the same mask.
        entryAlpha[static_cast<std::size_t>(k)] = alphas[static_cast<std::size_t>(k)];
    }
    const IndexedImage encoded = TrueColorPicture(4, 4, [](int x, int) { return x < 2 ? 200u : 10u; });
    // Columns 2 and 3 are kept: 8 pixels with red off by 10 and nothing else, so 800 over 24
    // samples is an MSE of 100 / 3. A clear column that slipped in would add 200 * 200 = 40000 for
    // each of its pixels.
    const double expected = 10.0 * std::log10(255.0 * 255.0 * 3 / 100.0);
    using Source = std::tuple<const char*, const IndexedImage*, const PaletteAlpha*>;
    // The alpha pointer is null for the picture that carries its own alpha, and points at the
    // entries' alpha for the palettised one.
    for (const auto& [name, source, alpha] : {Source{"own alpha", &ownAlpha, nullptr},
                                             Source{"palette alpha", &indexed, &entryAlpha}}) {
        SCOPED_TRACE(name);
        // The columns with 127 and 128 lie on either side of the limit, so this also fixes that an
        // alpha equal to the threshold is kept.
        const auto difference = CompareKeptPixels(*source, alpha, encoded, 128);
        ASSERT_TRUE(difference.has_value());
        EXPECT_FALSE(difference->alphaCompared);
        EXPECT_EQ(difference->pixelCount, 8);
        EXPECT_EQ(difference->differingPixels, 8);
        EXPECT_EQ(difference->squaredErrorSums[0], 8u * 100u);
        EXPECT_EQ(difference->squaredErrorSums[1] + difference->squaredErrorSums[2], 0u);
        EXPECT_DOUBLE_EQ(difference->Psnr(), expected);
        EXPECT_DOUBLE_EQ(difference->meanAbsoluteError, 10.0 / 3.0);
        EXPECT_EQ(difference->largestAbsoluteError, 10);
        // Nothing kept: nothing differs.
        const auto none = CompareKeptPixels(*source, alpha, encoded, 256);
        ASSERT_TRUE(none.has_value());
        EXPECT_EQ(none->pixelCount, 0);
        EXPECT_EQ(FormatPsnr(none->Psnr()), "inf");
    }
    // Without alpha every pixel counts, as ComparePictures counts them.
    indexed.SetColorTable(0, 1, &black);
    // With a null alpha and a picture without its own, the first two columns count too: red's sum
    // becomes 8 * 40000 + 8 * 100 = 320800.
    const auto whole = CompareKeptPixels(indexed, nullptr, encoded, 128);
    ASSERT_TRUE(whole.has_value());
    EXPECT_EQ(whole->pixelCount, 16);
    EXPECT_EQ(whole->squaredErrorSums, ComparePictures(indexed, encoded)->squaredErrorSums);
    EXPECT_FALSE(CompareKeptPixels(indexed, nullptr, TrueColorPicture(8, 4, Gradient), 128).has_value());
}

TEST(PictureCompare, DifferentSizesOrEmptyPicturesGiveNothing) {
    const IndexedImage small = TrueColorPicture(4, 4, Gradient);
    const IndexedImage wide = TrueColorPicture(8, 4, Gradient);
    const IndexedImage tall = TrueColorPicture(4, 8, Gradient);
    const IndexedImage empty;
    // The first two pairs differ in one dimension each, so width and height both have to be
    // checked. Two empty pictures agree in size and still give no result.
    EXPECT_FALSE(ComparePictures(small, wide).has_value());
    EXPECT_FALSE(ComparePictures(small, tall).has_value());
    EXPECT_FALSE(ComparePictures(small, empty).has_value());
    EXPECT_FALSE(ComparePictures(empty, empty).has_value());
}

TEST(PictureCompare, FormatPsnrUsesTwoDecimals) {
    EXPECT_EQ(FormatPsnr(38.274), "38.27");
    EXPECT_EQ(FormatPsnr(INFINITY), "inf");
}

}  // namespace
}  // namespace qvx
