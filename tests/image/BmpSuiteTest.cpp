// Loads the BMP test pictures: good files with their depth and colours, questionable and bad
// files with the outcome we chose for each.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "BmpTestSupport.h"
#include "image/ImageFiles.h"
#include "image/IndexedImage.h"
#include "tests/support/Files.h"

namespace qvx {
namespace {

using test::BmpSuitePath;
using test::IndexAt;

struct Expected {
    const char* file;
    LoadStatus status;
    int width;
    int height;
    int depth;
};

void CheckOutcome(const Expected& e) {
    SCOPED_TRACE(e.file);
    IndexedImage image;
    const LoadStatus status = image.Load(BmpSuitePath(e.file));
    EXPECT_EQ(status, e.status) << LoadStatusText(status);
    EXPECT_EQ(image.GetWidth(), e.width);
    EXPECT_EQ(image.GetHeight(), e.height);
    EXPECT_EQ(image.GetBPP(), e.depth);
    EXPECT_EQ(image.IsNull(), e.status != LoadStatus::Ok);
}

TEST(BmpSuite, GoodFilesLoadWithTheDepthOfTheirHeader) {
    const Expected cases[] = {
        {"g/pal1.bmp", LoadStatus::Ok, 127, 64, 1},        {"g/pal1bg.bmp", LoadStatus::Ok, 127, 64, 1},
        {"g/pal1wb.bmp", LoadStatus::Ok, 127, 64, 1},      {"g/pal4.bmp", LoadStatus::Ok, 127, 64, 4},
        {"g/pal4gs.bmp", LoadStatus::Ok, 127, 64, 4},      {"g/pal4rle.bmp", LoadStatus::Ok, 127, 64, 4},
        {"g/pal8-0.bmp", LoadStatus::Ok, 127, 64, 8},      {"g/pal8.bmp", LoadStatus::Ok, 127, 64, 8},
        {"g/pal8gs.bmp", LoadStatus::Ok, 127, 64, 8},      {"g/pal8nonsquare.bmp", LoadStatus::Ok, 127, 32, 8},
        {"g/pal8os2.bmp", LoadStatus::Ok, 127, 64, 8},     {"g/pal8rle.bmp", LoadStatus::Ok, 127, 64, 8},
        {"g/pal8topdown.bmp", LoadStatus::Ok, 127, 64, 8}, {"g/pal8v4.bmp", LoadStatus::Ok, 127, 64, 8},
        {"g/pal8v5.bmp", LoadStatus::Ok, 127, 64, 8},      {"g/pal8w124.bmp", LoadStatus::Ok, 124, 61, 8},
        {"g/pal8w125.bmp", LoadStatus::Ok, 125, 62, 8},    {"g/pal8w126.bmp", LoadStatus::Ok, 126, 63, 8},
        {"g/rgb16-565.bmp", LoadStatus::Ok, 127, 64, 16},  {"g/rgb16-565pal.bmp", LoadStatus::Ok, 127, 64, 16},
        {"g/rgb16.bmp", LoadStatus::Ok, 127, 64, 16},      {"g/rgb16bfdef.bmp", LoadStatus::Ok, 127, 64, 16},
        {"g/rgb24.bmp", LoadStatus::Ok, 127, 64, 24},      {"g/rgb24pal.bmp", LoadStatus::Ok, 127, 64, 24},
        {"g/rgb32.bmp", LoadStatus::Ok, 127, 64, 32},      {"g/rgb32bf.bmp", LoadStatus::Ok, 127, 64, 32},
        {"g/rgb32bfdef.bmp", LoadStatus::Ok, 127, 64, 32},
    };
    for (const Expected& e : cases) {
        CheckOutcome(e);
    }
}

// Every questionable file either loads with the depth it declares or is refused for a
// feature we do not decode (Huffman, JPEG, PNG and RLE24 data, 64-bit pixels).
TEST(BmpSuite, QuestionableFilesLoadOrAreRefusedCleanly) {
    constexpr LoadStatus kOk = LoadStatus::Ok;
    const Expected cases[] = {
        {"q/pal1huffmsb.bmp", LoadStatus::UnsupportedCompression, 0, 0, 0},
        {"q/pal1p1.bmp", kOk, 127, 64, 1},
        {"q/pal2.bmp", kOk, 127, 64, 2},
        {"q/pal2color.bmp", kOk, 127, 64, 2},
        {"q/pal4rlecut.bmp", kOk, 127, 64, 4},
        {"q/pal4rletrns.bmp", kOk, 127, 64, 4},
        {"q/pal8offs.bmp", kOk, 127, 64, 8},
        {"q/pal8os2-hs.bmp", kOk, 127, 64, 8},
        {"q/pal8os2-sz.bmp", kOk, 127, 64, 8},
        {"q/pal8os2sp.bmp", kOk, 127, 64, 8},
        {"q/pal8os2v2-16.bmp", kOk, 127, 64, 8},
        {"q/pal8os2v2-40sz.bmp", kOk, 127, 64, 8},
        {"q/pal8os2v2-sz.bmp", kOk, 127, 64, 8},
        {"q/pal8os2v2.bmp", kOk, 127, 64, 8},
        {"q/pal8oversizepal.bmp", kOk, 127, 64, 8},
        {"q/pal8rlecut.bmp", kOk, 127, 64, 8},
        {"q/pal8rletrns.bmp", kOk, 127, 64, 8},
        {"q/rgb16-231.bmp", kOk, 127, 64, 16},
        {"q/rgb16-3103.bmp", kOk, 127, 64, 16},
        {"q/rgb16faketrns.bmp", kOk, 127, 64, 16},
        {"q/rgb24jpeg.bmp", LoadStatus::UnsupportedCompression, 0, 0, 0},
        {"q/rgb24largepal.bmp", kOk, 127, 64, 24},
        {"q/rgb24lprof.bmp", kOk, 127, 64, 24},
        {"q/rgb24png.bmp", LoadStatus::UnsupportedCompression, 0, 0, 0},
        {"q/rgb24prof.bmp", kOk, 127, 64, 24},
        {"q/rgb24prof2.bmp", kOk, 127, 64, 24},
        {"q/rgb24rle24.bmp", LoadStatus::UnsupportedCompression, 0, 0, 0},
        {"q/rgb32-111110.bmp", kOk, 127, 64, 32},
        {"q/rgb32-7187.bmp", kOk, 127, 64, 32},
        {"q/rgb32-xbgr.bmp", kOk, 127, 64, 32},
        {"q/rgb32fakealpha.bmp", kOk, 127, 64, 32},
        {"q/rgb32h52.bmp", kOk, 127, 64, 32},
        {"q/rgba16-1924.bmp", kOk, 127, 64, 16},
        {"q/rgba16-4444.bmp", kOk, 127, 64, 16},
        {"q/rgba16-5551.bmp", kOk, 127, 64, 16},
        {"q/rgba32-1.bmp", kOk, 127, 64, 32},
        {"q/rgba32-1010102.bmp", kOk, 127, 64, 32},
        {"q/rgba32-2.bmp", kOk, 127, 64, 32},
        {"q/rgba32-61754.bmp", kOk, 127, 64, 32},
        {"q/rgba32-81284.bmp", kOk, 127, 64, 32},
        {"q/rgba32abf.bmp", kOk, 127, 64, 32},
        {"q/rgba32h56.bmp", kOk, 127, 64, 32},
        {"q/rgba64.bmp", LoadStatus::UnsupportedDepth, 0, 0, 0},
    };
    for (const Expected& e : cases) {
        CheckOutcome(e);
    }
}

// Header damage is refused; damage inside the pixel data loads what can be decoded. The
// wrong file-size, image-size and density fields are ignored because nothing needs them.
TEST(BmpSuite, BadFilesLoadWhatIsDecodableOrAreRefused) {
    constexpr LoadStatus kOk = LoadStatus::Ok;
    const Expected cases[] = {
        {"b/badbitcount.bmp", LoadStatus::UnsupportedDepth, 0, 0, 0},
        {"b/badbitssize.bmp", kOk, 127, 64, 1},
        {"b/baddens1.bmp", kOk, 127, 64, 1},
        {"b/baddens2.bmp", kOk, 127, 64, 1},
        {"b/badfilesize.bmp", kOk, 127, 64, 1},
        {"b/badheadersize.bmp", LoadStatus::UnsupportedHeader, 0, 0, 0},
        {"b/badpalettesize.bmp", LoadStatus::BadPalette, 0, 0, 0},
        {"b/badplanes.bmp", LoadStatus::BadPlanes, 0, 0, 0},
        {"b/badrle.bmp", kOk, 127, 64, 8},
        {"b/badrle4.bmp", kOk, 127, 64, 4},
        {"b/badrle4bis.bmp", kOk, 127, 64, 4},
        {"b/badrle4ter.bmp", kOk, 127, 64, 4},
        {"b/badrlebis.bmp", kOk, 127, 64, 8},
        {"b/badrleter.bmp", kOk, 127, 64, 8},
        {"b/badwidth.bmp", LoadStatus::BadDimensions, 0, 0, 0},
        {"b/pal8badindex.bmp", kOk, 127, 64, 8},
        {"b/reallybig.bmp", LoadStatus::TooLarge, 0, 0, 0},
        {"b/rgb16-880.bmp", kOk, 127, 64, 16},
        {"b/rletopdown.bmp", kOk, 127, 64, 8},
        {"b/shortfile.bmp", kOk, 127, 64, 1},
    };
    for (const Expected& e : cases) {
        CheckOutcome(e);
    }
}

TEST(BmpSuite, EightBitVariantsMatchTheReferenceIndexForIndexAndColourForColour) {
    IndexedImage reference;
    ASSERT_EQ(reference.Load(BmpSuitePath("g/pal8.bmp")), LoadStatus::Ok);
    const char* variants[] = {
        "g/pal8-0.bmp",       "g/pal8os2.bmp",    "g/pal8rle.bmp",         "g/pal8topdown.bmp",  "g/pal8v4.bmp",
        "g/pal8v5.bmp",       "g/pal8w124.bmp",   "g/pal8w125.bmp",        "g/pal8w126.bmp",     "q/pal8offs.bmp",
        "q/pal8os2-hs.bmp",   "q/pal8os2-sz.bmp", "q/pal8os2sp.bmp",       "q/pal8os2v2-16.bmp", "q/pal8os2v2-40sz.bmp",
        "q/pal8os2v2-sz.bmp", "q/pal8os2v2.bmp",  "q/pal8oversizepal.bmp", "b/rletopdown.bmp",
    };
    for (const char* file : variants) {
        SCOPED_TRACE(file);
        IndexedImage image;
        ASSERT_EQ(image.Load(BmpSuitePath(file)), LoadStatus::Ok);
        ASSERT_EQ(image.GetBPP(), 8);
        // The narrower variants are the reference cut at its right and bottom edges.
        for (int y = 0; y < image.GetHeight(); ++y) {
            for (int x = 0; x < image.GetWidth(); ++x) {
                ASSERT_EQ(image.GetPixel(x, y), reference.GetPixel(x, y)) << "at " << x << ", " << y;
                ASSERT_EQ(*image.GetPixelAddress(x, y), *reference.GetPixelAddress(x, y)) << "at " << x << ", " << y;
            }
        }
    }
}

TEST(BmpSuite, ColourTableHoldsTheFilePaletteThenZeros) {
    struct Case {
        const char* file;
        std::size_t defined;
    };
    // pal8.bmp defines 252 entries; the OS/2 1.x file has 3-byte entries; the oversized
    // palette claims 300 entries, of which only 256 can be indexed.
    const Case cases[] = {{"g/pal8.bmp", 252}, {"g/pal8os2.bmp", 256}, {"q/pal8oversizepal.bmp", 256},
                          {"g/pal4.bmp", 12},  {"g/pal1.bmp", 2},      {"q/pal1p1.bmp", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        IndexedImage image;
        ASSERT_EQ(image.Load(BmpSuitePath(c.file)), LoadStatus::Ok);
        const std::vector<std::uint8_t> bytes = test::ReadBytes(BmpSuitePath(c.file));
        const std::uint32_t headerSize = bytes[14] | (bytes[15] << 8);
        const std::size_t entrySize = headerSize == 12 ? 3 : 4;
        ColorTable table{};
        table.fill(RgbQuad{9, 9, 9, 9});
        image.GetColorTable(0, 256, table.data());
        for (std::size_t i = 0; i < kColorTableSize; ++i) {
            const std::uint8_t* entry = bytes.data() + 14 + headerSize + i * entrySize;
            const RgbQuad expected = i < c.defined ? RgbQuad{entry[0], entry[1], entry[2], 0} : RgbQuad{};
            ASSERT_EQ(table[i], expected) << "entry " << i;
        }
    }
    // The 8-bit file with a zero colour count has the full 256 entries.
    IndexedImage full;
    ASSERT_EQ(full.Load(BmpSuitePath("g/pal8-0.bmp")), LoadStatus::Ok);
    IndexedImage counted;
    ASSERT_EQ(counted.Load(BmpSuitePath("g/pal8.bmp")), LoadStatus::Ok);
    for (std::size_t i = 0; i < 252; ++i) {
        EXPECT_EQ(full.ColorTableRef()[i], counted.ColorTableRef()[i]);
    }
}

TEST(BmpSuite, SubByteDepthsKeepTheirIndices) {
    IndexedImage pal1;
    IndexedImage whiteOnBlack;
    IndexedImage blueGreen;
    ASSERT_EQ(pal1.Load(BmpSuitePath("g/pal1.bmp")), LoadStatus::Ok);
    ASSERT_EQ(whiteOnBlack.Load(BmpSuitePath("g/pal1wb.bmp")), LoadStatus::Ok);
    ASSERT_EQ(blueGreen.Load(BmpSuitePath("g/pal1bg.bmp")), LoadStatus::Ok);
    IndexedImage pal4;
    IndexedImage pal4Rle;
    ASSERT_EQ(pal4.Load(BmpSuitePath("g/pal4.bmp")), LoadStatus::Ok);
    ASSERT_EQ(pal4Rle.Load(BmpSuitePath("g/pal4rle.bmp")), LoadStatus::Ok);
    IndexedImage pal2;
    IndexedImage pal2Color;
    ASSERT_EQ(pal2.Load(BmpSuitePath("q/pal2.bmp")), LoadStatus::Ok);
    ASSERT_EQ(pal2Color.Load(BmpSuitePath("q/pal2color.bmp")), LoadStatus::Ok);

    bool sawBothOneBitIndices[2] = {false, false};
    bool sawFourBitIndex[16] = {};
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 127; ++x) {
            const unsigned index = IndexAt(pal1, x, y);
            sawBothOneBitIndices[index] = true;
            // pal1wb swaps the two palette entries and inverts every index: same colours.
            ASSERT_EQ(IndexAt(whiteOnBlack, x, y), 1 - index);
            ASSERT_EQ(whiteOnBlack.GetPixel(x, y), pal1.GetPixel(x, y));
            // pal1bg keeps the indices and changes the palette.
            ASSERT_EQ(IndexAt(blueGreen, x, y), index);
            // RLE4 and uncompressed 4-bit hold the same indices.
            const unsigned index4 = IndexAt(pal4, x, y);
            ASSERT_LT(index4, 12u);
            sawFourBitIndex[index4] = true;
            ASSERT_EQ(IndexAt(pal4Rle, x, y), index4);
            ASSERT_EQ(IndexAt(pal2Color, x, y), IndexAt(pal2, x, y));
        }
    }
    EXPECT_TRUE(sawBothOneBitIndices[0] && sawBothOneBitIndices[1]);
    EXPECT_TRUE(sawFourBitIndex[0] && sawFourBitIndex[11]);

    // The grey 4-bit picture keeps grey entries: red, green and blue equal in every pixel.
    IndexedImage grey;
    ASSERT_EQ(grey.Load(BmpSuitePath("g/pal4gs.bmp")), LoadStatus::Ok);
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 127; ++x) {
            const std::uint32_t c = grey.GetPixel(x, y);
            ASSERT_EQ(c & 0xFF, (c >> 8) & 0xFF);
            ASSERT_EQ(c & 0xFF, (c >> 16) & 0xFF);
        }
    }
}

// Direct-colour pictures show the colours of rgb24.bmp: exactly where a channel has 8 bits,
// within half a quantisation step where it has fewer, and within 1 where it has more (the
// test pictures are rendered from a finer original, not scaled up from the 24-bit one).
TEST(BmpSuite, DirectColourVariantsMatchTheTwentyFourBitColours) {
    IndexedImage reference;
    ASSERT_EQ(reference.Load(BmpSuitePath("g/rgb24.bmp")), LoadStatus::Ok);
    struct Case {
        const char* file;
        int tolerance[3];
    };  // red, green, blue
    const Case cases[] = {
        {"g/rgb16.bmp", {4, 4, 4}},        {"g/rgb16bfdef.bmp", {4, 4, 4}},     {"g/rgb16-565.bmp", {4, 2, 4}},
        {"g/rgb16-565pal.bmp", {4, 2, 4}}, {"g/rgb24pal.bmp", {0, 0, 0}},       {"g/rgb32.bmp", {0, 0, 0}},
        {"g/rgb32bf.bmp", {0, 0, 0}},      {"g/rgb32bfdef.bmp", {0, 0, 0}},     {"q/rgb16faketrns.bmp", {4, 4, 4}},
        {"q/rgba16-5551.bmp", {4, 4, 4}},  {"q/rgb24largepal.bmp", {0, 0, 0}},  {"q/rgb24lprof.bmp", {0, 0, 0}},
        {"q/rgb24prof.bmp", {0, 0, 0}},    {"q/rgb32-111110.bmp", {1, 1, 1}},   {"q/rgb32-7187.bmp", {1, 1, 1}},
        {"q/rgb32-xbgr.bmp", {0, 0, 0}},   {"q/rgb32fakealpha.bmp", {0, 0, 0}}, {"q/rgb32h52.bmp", {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        IndexedImage image;
        ASSERT_EQ(image.Load(BmpSuitePath(c.file)), LoadStatus::Ok);
        int worst[3] = {0, 0, 0};
        for (int y = 0; y < 64; ++y) {
            for (int x = 0; x < 127; ++x) {
                const std::uint32_t got = image.GetPixel(x, y);
                const std::uint32_t want = reference.GetPixel(x, y);
                for (int channel = 0; channel < 3; ++channel) {
                    const int difference = std::abs(static_cast<int>((got >> (8 * channel)) & 0xFF) -
                                                    static_cast<int>((want >> (8 * channel)) & 0xFF));
                    worst[channel] = std::max(worst[channel], difference);
                }
            }
        }
        for (int channel = 0; channel < 3; ++channel) {
            EXPECT_LE(worst[channel], c.tolerance[channel]) << "channel " << channel;
        }
        if (image.GetBPP() == 32) {
            // Stored as blue, green, red and a zero byte, whatever the file's masks.
            for (int y = 0; y < 64; ++y) {
                for (int x = 0; x < 127; ++x) {
                    ASSERT_EQ(image.GetPixelAddress(x, y)[3], 0);
                }
            }
        }
    }
}

TEST(BmpSuite, SixteenBitPicturesKeepRawPixelsAndTheirMasks) {
    struct Case {
        const char* file;
        BitFields masks;
    };
    const Case cases[] = {
        {"g/rgb16.bmp", {0x7C00, 0x03E0, 0x001F}},
        {"g/rgb16-565.bmp", {0xF800, 0x07E0, 0x001F}},
        {"q/rgba16-4444.bmp", {0x0F00, 0x00F0, 0x000F}},
        {"q/rgb16-231.bmp", {0x0030, 0x000E, 0x0001}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        IndexedImage image;
        ASSERT_EQ(image.Load(BmpSuitePath(c.file)), LoadStatus::Ok);
        EXPECT_EQ(image.GetBitFields(), c.masks);
        const std::vector<std::uint8_t> bytes = test::ReadBytes(BmpSuitePath(c.file));
        const std::uint32_t offset = bytes[10] | (bytes[11] << 8) | (bytes[12] << 16) | (bytes[13] << 24);
        // Bottom-up file rows of 256 bytes (127 pixels padded).
        for (int y = 0; y < 64; ++y) {
            const std::uint8_t* fileRow = bytes.data() + offset + static_cast<std::size_t>(63 - y) * 256;
            ASSERT_EQ(std::memcmp(image.GetPixelAddress(0, y), fileRow, 254), 0) << "row " << y;
        }
    }
}

TEST(BmpSuite, DamagedPixelDataKeepsWhatWasDecoded) {
    IndexedImage reference;
    ASSERT_EQ(reference.Load(BmpSuitePath("g/pal1.bmp")), LoadStatus::Ok);
    // shortfile.bmp is pal1.bmp cut inside its pixel data (rows of 16 bytes, bottom row
    // first): the whole rows and the bytes of the cut row it still holds match, the rest is 0.
    IndexedImage cut;
    ASSERT_EQ(cut.Load(BmpSuitePath("b/shortfile.bmp")), LoadStatus::Ok);
    const std::size_t bytesLeft = test::ReadBytes(BmpSuitePath("b/shortfile.bmp")).size() - 62;
    const int wholeRows = static_cast<int>(bytesLeft / 16);
    const int pixelsOfCutRow = static_cast<int>(bytesLeft % 16) * 8;
    ASSERT_GT(wholeRows, 0);
    ASSERT_GT(pixelsOfCutRow, 0);
    for (int y = 0; y < 64; ++y) {
        const int fileRow = 63 - y;
        for (int x = 0; x < 127; ++x) {
            const bool kept = fileRow < wholeRows || (fileRow == wholeRows && x < pixelsOfCutRow);
            ASSERT_EQ(IndexAt(cut, x, y), kept ? IndexAt(reference, x, y) : 0u) << x << ", " << y;
        }
    }

    // An index beyond the 101 defined palette entries stays as it is and shows entry colour 0.
    IndexedImage badIndex;
    ASSERT_EQ(badIndex.Load(BmpSuitePath("b/pal8badindex.bmp")), LoadStatus::Ok);
    bool sawUndefinedIndex = false;
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 127; ++x) {
            if (*badIndex.GetPixelAddress(x, y) >= 101) {
                sawUndefinedIndex = true;
                ASSERT_EQ(badIndex.GetPixel(x, y), 0u);
            }
        }
    }
    EXPECT_TRUE(sawUndefinedIndex);

    // pal8rlecut skips pixels with moves and line ends and stops early with an end code: every
    // pixel it reaches shows the colour of pal8rle, every skipped one stays index 0 (its
    // palette is ordered differently, so colours are compared, not indices).
    IndexedImage rle;
    IndexedImage rleCut;
    ASSERT_EQ(rle.Load(BmpSuitePath("g/pal8rle.bmp")), LoadStatus::Ok);
    ASSERT_EQ(rleCut.Load(BmpSuitePath("q/pal8rlecut.bmp")), LoadStatus::Ok);
    int reached = 0;
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 127; ++x) {
            if (rleCut.GetPixel(x, y) == rle.GetPixel(x, y)) {
                ++reached;
            } else {
                ASSERT_EQ(*rleCut.GetPixelAddress(x, y), 0) << x << ", " << y;
            }
        }
    }
    EXPECT_GT(reached, 127 * 64 / 2);
    for (int x = 0; x < 127; ++x) {
        EXPECT_EQ(*rleCut.GetPixelAddress(x, 0), 0) << "top row lies after the end code, at " << x;
    }
}

}  // namespace
}  // namespace qvx
