// Error diffusion in the fitted encoder: the same bytes for every thread count, an amount of 0
// that is no dithering at all, and the gain it is there for, smoother shades once the eye has
// averaged neighbouring pixels, on a generated gradient; and error that no entry can make up
// kept from spilling over an edge.
#include <array>
#include <cstdint>
#include <vector>
#include <string>

#include <gtest/gtest.h>

#include "codec/CellStore.h"
#include "codec/Codec.h"
#include "fit/Dither.h"
#include "fit/FittedPalette.h"
#include "image/IndexedImage.h"
#include "tests/support/BlurredPsnr.h"
#include "tests/support/SamePicture.h"

namespace qvx {
namespace {

// Red across, green down, blue along the diagonal: many more colours than a palette holds, so
// a palette of 256 leaves bands that dithering can break up.
IndexedImage Gradient(int width, int height) {
    IndexedImage image;
    EXPECT_TRUE(image.Create(width, height, 24));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t* pixel = image.GetPixelAddress(x, y);
            pixel[2] = static_cast<std::uint8_t>(x * 255 / (width - 1));
            pixel[1] = static_cast<std::uint8_t>(y * 255 / (height - 1));
            pixel[0] = static_cast<std::uint8_t>((x + y) * 255 / (width + height - 2));
        }
    }
    return image;
}

// The sum over all pixels of the squared differences of red, green and blue.
std::uint64_t SquaredColourError(const IndexedImage& a, const IndexedImage& b) {
    std::uint64_t sum = 0;
    for (int y = 0; y < a.GetHeight(); ++y) {
        for (int x = 0; x < a.GetWidth(); ++x) {
            const std::uint32_t p = a.GetPixel(x, y);
            const std::uint32_t q = b.GetPixel(x, y);
            for (int shift = 0; shift < 24; shift += 8) {
                const std::int64_t d = static_cast<std::int64_t>((p >> shift) & 0xFF) - static_cast<std::int64_t>((q >> shift) & 0xFF);
                sum += static_cast<std::uint64_t>(d * d);
            }
        }
    }
    return sum;
}

struct Encoded {
    IndexedImage picture;
    CellStore store;
    FitOutcome outcome;
};

Encoded Encode(const IndexedImage& source, bool dither, double amount, int threads) {
    Encoded encoded{source, CellStore{}, {}};
    FitOptions options;
    options.threadCount = threads;
    options.dither.enabled = dither;
    options.dither.amount = amount;
    encoded.outcome = EncodeCellsWithFittedPalette(encoded.picture, encoded.store, options);
    EXPECT_TRUE(encoded.outcome.Succeeded());
    return encoded;
}

bool SameStoreBytes(const CellStore& a, const CellStore& b, std::size_t cells) {
    if (a.m_palette != b.m_palette) {
        return false;
    }
    for (std::size_t c = 0; c < cells; ++c) {
        if (a.Mask(c) != b.Mask(c) || a.LowIndex(c) != b.LowIndex(c) || a.HighIndex(c) != b.HighIndex(c)) {
            return false;
        }
    }
    return true;
}

TEST(Dither, SameBytesForEveryThreadCountAndTheStoreDecodesToThePicture) {
    const IndexedImage source = Gradient(96, 64);
    const std::size_t cells = CellGrid::ForImage(source).CellCount();
    for (const double amount : {1.0, 0.35}) {
        SCOPED_TRACE("amount " + std::to_string(amount));
        const Encoded one = Encode(source, true, amount, 1);
        IndexedImage decoded;
        ASSERT_TRUE(decoded.Create(source.GetWidth(), source.GetHeight(), 8));
        CellStore store = one.store;
        DecodeCells(decoded, store);
        EXPECT_TRUE(test::SamePicture(decoded, one.picture));
        EXPECT_EQ(one.outcome.squaredError, SquaredColourError(source, one.picture))
            << "the error reported is that of the dithered picture";
        for (const int threads : {2, 3, 8}) {
            SCOPED_TRACE(std::to_string(threads) + " threads");
            const Encoded again = Encode(source, true, amount, threads);
            EXPECT_TRUE(SameStoreBytes(again.store, one.store, cells));
            EXPECT_TRUE(test::SamePicture(again.picture, one.picture));
            EXPECT_EQ(again.outcome.squaredError, one.outcome.squaredError);
        }
    }
}

TEST(Dither, AmountZeroIsNoDitheringByteForByteAndAnyOtherAmountChangesThePicture) {
    const IndexedImage source = Gradient(64, 48);
    const std::size_t cells = CellGrid::ForImage(source).CellCount();
    const Encoded plain = Encode(source, false, 1.0, 2);
    const Encoded zero = Encode(source, true, 0.0, 2);
    EXPECT_TRUE(SameStoreBytes(zero.store, plain.store, cells));
    EXPECT_TRUE(test::SamePicture(zero.picture, plain.picture));
    EXPECT_EQ(zero.outcome.squaredError, plain.outcome.squaredError);

    // Switched off, the amount does nothing either.
    const Encoded off = Encode(source, false, 0.5, 2);
    EXPECT_TRUE(SameStoreBytes(off.store, plain.store, cells));

    for (const double amount : {0.25, 1.0}) {
        const Encoded dithered = Encode(source, true, amount, 2);
        EXPECT_EQ(dithered.store.m_palette, plain.store.m_palette) << "the pass keeps the fitted palette";
        EXPECT_FALSE(test::SamePicture(dithered.picture, plain.picture)) << "amount " << amount;
    }
}

TEST(Dither, RaisesTheBlurredPsnrOfAGradientByOverOneAndAHalfDecibels) {
    const IndexedImage source = Gradient(256, 256);
    const Encoded plain = Encode(source, false, 1.0, 0);
    const Encoded dithered = Encode(source, true, 1.0, 0);
    const double without = test::BlurredPsnr(source, plain.picture);
    const double with = test::BlurredPsnr(source, dithered.picture);
    EXPECT_GE(with - without, 1.5) << "blurred PSNR " << without << " dB without, " << with << " dB with --dither";
}

// Above a straight edge, a red brighter than any entry: every pixel there falls short by the
// same amount, and that error flows down. Below it, a grey the palette holds exactly, and a
// reddish entry that unbounded error would draw in for a band of rows.
TEST(Dither, ErrorNoEntryCanMakeUpDoesNotSpillOverAnEdge) {
    constexpr int kWidth = 32;
    constexpr int kHeight = 32;
    constexpr int kEdge = 16;
    fit::ColourPlanes picture;
    picture.width = kWidth;
    picture.height = kHeight;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const bool above = y < kEdge;
            picture.red.push_back(above ? 255 : 100);
            picture.green.push_back(above ? 0 : 100);
            picture.blue.push_back(above ? 0 : 100);
        }
    }
    constexpr int kRed = 1;
    constexpr int kGrey = 2;
    constexpr int kReddish = 3;
    fit::ChannelPalette<std::int32_t> palette;  // every other entry black
    palette.SetEntry(kRed, {200, 0, 0});
    palette.SetEntry(kGrey, {100, 100, 100});
    palette.SetEntry(kReddish, {160, 100, 100});

    constexpr int kCellsWide = kWidth / 4;
    constexpr std::size_t kCells = kCellsWide * (kHeight / 4);
    std::vector<std::uint16_t> masks(kCells, 0);
    std::vector<std::uint8_t> low(kCells);
    std::vector<std::uint8_t> high(kCells);
    for (std::size_t c = 0; c < kCells; ++c) {
        const bool above = static_cast<int>(c / kCellsWide) * 4 < kEdge;
        low[c] = above ? kRed : kGrey;
        high[c] = above ? kRed : kReddish;
    }
    fit::ChunkRunner runner(1, {}, nullptr);
    ASSERT_TRUE(fit::DitherCells(picture, palette, 1.0, 4, fit::CellCoding{masks, low, high}, runner, 0.0, 1.0));

    for (std::size_t c = kCells / 2; c < kCells; ++c) {
        for (int slot = 0; slot < 16; ++slot) {
            const bool takesHigh = ((masks[c] >> (15 - slot)) & 1u) != 0;
            EXPECT_EQ(takesHigh ? high[c] : low[c], kGrey)
                << "cell " << c << ", pixel " << slot / 4 << ", " << slot % 4 << " of it";
        }
    }
}

}  // namespace
}  // namespace qvx
