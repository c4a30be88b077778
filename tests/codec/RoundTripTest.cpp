/*
 * Encodes generated pictures and checks the result from two sides: against the literal encoder,
 * byte for byte, and against the decoder, which must restore the picture the encoder left behind.
 * Both tests run over the same table of recipes, and each recipe gets its own pictures and stores,
 * so none affects the next.
 */
#include <gtest/gtest.h>

#include "CodecTestSupport.h"
#include "LiteralEncoder.h"
#include "codec/Codec.h"
#include "tests/support/SamePicture.h"

namespace qvx {
namespace {

using test::PaletteKind;
using test::PixelKind;
using test::RandomPictureRecipe;
using test::SamePicture;
using test::SameStore;

// Both sides of every picture are multiples of 4, as the encoder has to answer Done for each
// entry. The last one has 481 * 270 = 129870 cells.
const RandomPictureRecipe kPictures[] = {
    {4, 4, PaletteKind::Random, PixelKind::Noise, 1},
    {8, 4, PaletteKind::SixteenColors, PixelKind::Noise, 2},
    {4, 8, PaletteKind::GreyPairs, PixelKind::Noise, 3},
    {16, 16, PaletteKind::EqualLuma, PixelKind::Noise, 4},
    {16, 16, PaletteKind::EqualLuma, PixelKind::Blocks, 5},
    {64, 48, PaletteKind::Random, PixelKind::Blocks, 6},
    {64, 48, PaletteKind::SixteenColors, PixelKind::Ramp, 7},
    {100, 60, PaletteKind::GreyPairs, PixelKind::Ramp, 8},
    {100, 60, PaletteKind::EqualLuma, PixelKind::Ramp, 9},
    {256, 4, PaletteKind::Random, PixelKind::Ramp, 10},
    {4, 256, PaletteKind::GreyPairs, PixelKind::Blocks, 11},
    {212, 124, PaletteKind::Random, PixelKind::Noise, 12},
    {212, 124, PaletteKind::SixteenColors, PixelKind::Blocks, 13},
    {1920, 1080, PaletteKind::Random, PixelKind::Noise, 14},
    {1924, 1080, PaletteKind::EqualLuma, PixelKind::Blocks, 15},  // more cells than the store starts with
};

TEST(CodecRoundTrip, EncoderMatchesTheLiteralReference) {
    for (const RandomPictureRecipe& recipe : kPictures) {
        SCOPED_TRACE(test::Describe(recipe));
        const IndexedImage source = test::RandomPicture(recipe);
        // Both encoders get copies of one prefilled store, so a byte that only one of them writes
        // can show up as a difference.
        const CellStore startStore = test::PatternedStore(kMaxCells, static_cast<std::uint8_t>(recipe.seed));

        IndexedImage image = source;
        CellStore store = startStore;
        ASSERT_EQ(EncodeCells(image, store), EncodeOutcome::Done);

        IndexedImage literalImage = source;
        CellStore literalStore = startStore;
        ASSERT_EQ(literal::LiteralEncodeCells(literalImage, literalStore), EncodeOutcome::Done);

        EXPECT_TRUE(SameStore(store, literalStore));
        EXPECT_TRUE(SamePicture(image, literalImage));

        // Encoding again works on the rewritten pixels; the reference, given the rewritten
        // picture, must agree.
        ASSERT_EQ(EncodeCells(image, store), EncodeOutcome::Done);
        ASSERT_EQ(literal::LiteralEncodeCells(literalImage, literalStore), EncodeOutcome::Done);
        EXPECT_TRUE(SameStore(store, literalStore));
        EXPECT_TRUE(SamePicture(image, literalImage));
    }
}

TEST(CodecRoundTrip, DecodingReproducesTheEncodedPicture) {
    for (const RandomPictureRecipe& recipe : kPictures) {
        SCOPED_TRACE(test::Describe(recipe));
        IndexedImage image = test::RandomPicture(recipe);
        const ColorTable sourcePalette = image.ColorTableRef();
        CellStore store;
        ASSERT_EQ(EncodeCells(image, store), EncodeOutcome::Done);
        // Encoding may change pixels but not colours: the palette must come out as it went in.
        EXPECT_EQ(image.ColorTableRef(), sourcePalette);

        IndexedImage decoded;
        // The target shares only its size with the encoded picture, so its pixels have to come
        // from the store.
        ASSERT_TRUE(decoded.Create(recipe.width, recipe.height, 8));
        DecodeCells(decoded, store);

        EXPECT_TRUE(SamePicture(decoded, image));
    }
}

}  // namespace
}  // namespace qvx
