// The picture formats besides BMP: GIF, JPEG and TIFF files made with the libraries' own
// writers, PNG files made with ours, damaged and truncated copies, the reasons and warnings a
// load reports, and saving as PNG. (PngSuite, compared with Qt's reader, is PngSuiteTest.)
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "BmpTestSupport.h"
#include "cellfile/CellFile.h"
#include "codec/Codec.h"
#include "image/ImageFiles.h"
#include "image/IndexedImage.h"
#include "tests/support/Files.h"
#include "tests/support/PictureWriters.h"
#include "tests/support/SamePicture.h"

namespace qvx {
namespace {

namespace fs = std::filesystem;
using test::BmpSuitePath;
using test::Bytes;
using test::GifImage;
using test::ReadBytes;
using test::SamePicture;
using test::ScratchFolder;
using test::TiffKind;
using test::WriteBytes;

// Arithmetic wraps at 256 in the casts: with seed 1, entry 7 starts with 7 * 37 + 1 = 260, stored
// as 4. Since 37 is odd, the first channel takes 256 different values before it repeats, so no two
// entries of a table of up to 256 are equal and a swapped entry shows. Different seeds give tables
// that can be told apart, which the tests need when a file holds two.
std::vector<RgbQuad> Colors(int count, int seed) {
    std::vector<RgbQuad> colors;
    for (int i = 0; i < count; ++i) {
        colors.push_back(RgbQuad{static_cast<std::uint8_t>(i * 37 + seed), static_cast<std::uint8_t>(255 - i * 11),
                                 static_cast<std::uint8_t>(i * 5 + seed * 3), 0});
    }
    return colors;
}

// Indices that differ from row to row and column to column, below count.
Bytes Indices(int width, int height, int count) {
    Bytes indices(static_cast<std::size_t>(width * height));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            indices[static_cast<std::size_t>(y * width + x)] =
                static_cast<std::uint8_t>((x * 3 + y * 7 + x * y) % count);
        }
    }
    return indices;
}

// Indices packed at a depth of 1, 2, 4 or 8 bits, most significant first, rows padded to bytes.
Bytes Pack(const Bytes& indices, int width, int height, int depth) {
    // Rounded up to whole bytes: 37 pixels of 1 bit take 5 bytes with 3 bits to spare, 13 pixels
    // of 2 bits take 4 bytes with 6 to spare.
    const std::size_t rowBytes = (static_cast<std::size_t>(width * depth) + 7) / 8;
    // The zero fill is needed twice over: pixels are merged in with |=, and the spare bits at the
    // end of a row must be 0 for comparisons with loaded pictures.
    Bytes packed(rowBytes * static_cast<std::size_t>(height), 0);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const unsigned index = indices[static_cast<std::size_t>(y * width + x)];
            const std::size_t bit = static_cast<std::size_t>(x * depth);
            // The shift puts the first pixel in the high bits. At depth 2, x = 3 starts at bit 6
            // and is shifted by 8 - 2 - 6 = 0; x = 0 is shifted by 6. An index must be below 1 <<
            // depth, or it would spill into the pixel to its left.
            packed[static_cast<std::size_t>(y) * rowBytes + bit / 8] |=
                static_cast<std::uint8_t>(index << (8 - depth - static_cast<int>(bit % 8)));
        }
    }
    return packed;
}

// A wrong status is recorded with its text but does not stop the test, because this uses EXPECT;
// the checks after the call still run and report on whatever image holds. Pass the expected status
// for files that should be refused.
Bytes Decode(const Bytes& file, IndexedImage& image, LoadStatus expected = LoadStatus::Ok) {
    const LoadStatus status = DecodePicture(file, image);
    EXPECT_EQ(status, expected) << LoadStatusText(status);
    return file;
}

// The table a palettised picture must hold: the given entries, then zeros.
ColorTable TableOf(const std::vector<RgbQuad>& colors, std::size_t limit = kColorTableSize) {
    // Value-initialised, so the entries past the given colours are zero. Tests compare whole
    // tables, which means that stray colours after the last real entry fail too. With a limit of
    // 16, a list of 256 colours gives 16 entries and 240 zeros.
    ColorTable table{};
    for (std::size_t i = 0; i < colors.size() && i < limit; ++i) {
        table[i] = colors[i];
    }
    return table;
}

testing::AssertionResult IndicesAre(const IndexedImage& image, int width, int height,
                                    const std::function<unsigned(int, int)>& expected) {
    // The size comes first, so that the loop below asks for no pixel outside the image and a wrong
    // size is reported as such rather than as a wrong index.
    if (image.GetWidth() != width || image.GetHeight() != height) {
        return testing::AssertionFailure() << "size " << image.GetWidth() << "x" << image.GetHeight();
    }
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // The first difference ends the search, so a failure names the topmost differing row
            // and the leftmost pixel in it.
            if (image.GetPixelIndex(x, y) != expected(x, y)) {
                return testing::AssertionFailure() << "index at (" << x << ", " << y << ") is "
                                                   << image.GetPixelIndex(x, y) << ", expected " << expected(x, y);
            }
        }
    }
    return testing::AssertionSuccess();
}

// Every colour channel within tolerance of the expected 0x00BBGGRR colour.
testing::AssertionResult ColoursNear(const IndexedImage& image, int tolerance,
                                     const std::function<std::uint32_t(int, int)>& expected) {
    for (int y = 0; y < image.GetHeight(); ++y) {
        for (int x = 0; x < image.GetWidth(); ++x) {
            const std::uint32_t got = image.GetPixel(x, y);
            const std::uint32_t want = expected(x, y);
            // Channels are compared one at a time, because a difference of the packed values would
            // count a step in blue as 65536 steps in red. A tolerance of 0 asks for exact colours.
            for (int shift : {0, 8, 16}) {
                const int a = static_cast<int>((got >> shift) & 0xFF);
                const int b = static_cast<int>((want >> shift) & 0xFF);
                if (std::abs(a - b) > tolerance) {
                    // The coordinates are written before std::hex, which stays in force for the
                    // rest of the message; moving it forward would print them in hexadecimal.
                    return testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is 0x" << std::hex << got
                                                       << ", expected about 0x" << want;
                }
            }
        }
    }
    return testing::AssertionSuccess();
}

// Red goes in the lowest byte, the order GetPixel uses: Packed(1, 2, 3) is 0x030201. The arguments
// must lie in 0 to 255, since nothing is masked and a larger one would run into the next channel.
std::uint32_t Packed(int red, int green, int blue) {
    return static_cast<std::uint32_t>(red) | (static_cast<std::uint32_t>(green) << 8) |
           (static_cast<std::uint32_t>(blue) << 16);
}

// ---- GIF ----

TEST(GifFiles, FirstImageOnTheScreenWithItsOwnTable) {
    // The global table is smaller than the local one and has another seed. Indices from 16 to 31
    // exist only in the local table, and a loader that took the wrong table would fail the table
    // check.
    const std::vector<RgbQuad> global = Colors(16, 1);
    const std::vector<RgbQuad> local = Colors(32, 9);

    // A frame covering the screen with a local table: the local table and the indices as written.
    {
        SCOPED_TRACE("local table");
        const Bytes indices = Indices(9, 6, 32);
        // The fields are left, top, width, height, interlaced, local table and indices. An empty
        // table makes the frame rely on the global one, as the other frames here do.
        const GifImage frame{0, 0, 9, 6, false, local, indices};
        // A second image, which must not be read.
        const GifImage later{0, 0, 9, 6, false, {}, Bytes(54, 1)};
        IndexedImage image;
        Decode(test::WriteGif(9, 6, global, 0, {frame, later}), image);
        EXPECT_EQ(image.GetBPP(), 8);
        EXPECT_EQ(image.ColorTableRef(), TableOf(local));
        EXPECT_TRUE(
            IndicesAre(image, 9, 6, [&](int x, int y) { return indices[static_cast<std::size_t>(y * 9 + x)]; }));
    }
    // Interlaced rows arrive in four passes and must land in their own rows.
    {
        SCOPED_TRACE("interlaced");
        // With 19 rows the passes have unequal lengths: rows 0, 8, 16, then 4, 12, then 2, 6, 10,
        // 14, 18, then the nine odd rows. A height that is no multiple of 8 thus tests where each
        // pass ends.
        const Bytes indices = Indices(5, 19, 16);
        const GifImage frame{0, 0, 5, 19, true, {}, indices};
        IndexedImage image;
        Decode(test::WriteGif(5, 19, global, 0, {frame}), image);
        EXPECT_EQ(image.ColorTableRef(), TableOf(global));
        EXPECT_TRUE(
            IndicesAre(image, 5, 19, [&](int x, int y) { return indices[static_cast<std::size_t>(y * 5 + x)]; }));
    }
    // A frame smaller than the screen: the rest of the screen takes the background index.
    {
        SCOPED_TRACE("small frame");
        const Bytes indices = Indices(4, 3, 16);
        const GifImage frame{3, 2, 4, 3, false, {}, indices};
        IndexedImage image;
        Decode(test::WriteGif(10, 8, global, 5, {frame}), image);
        EXPECT_TRUE(IndicesAre(image, 10, 8, [&](int x, int y) -> unsigned {
            // The frame at (3, 2) of size 4x3 covers x from 3 to 6 and y from 2 to 4. Indices are
            // stored by the frame's width, not the screen's: screen pixel (4, 3) is frame pixel
            // (1, 1), index number 1 * 4 + 1 = 5.
            const bool inside = x >= 3 && x < 7 && y >= 2 && y < 5;
            return inside ? indices[static_cast<std::size_t>((y - 2) * 4 + (x - 3))] : 5u;
        }));
    }
    // A frame reaching past the screen is cut at the screen's edge.
    {
        SCOPED_TRACE("frame past the edge");
        const Bytes indices = Indices(6, 6, 16);
        const GifImage frame{2, 1, 6, 6, false, {}, indices};
        IndexedImage image;
        Decode(test::WriteGif(5, 4, global, 9, {frame}), image);
        EXPECT_TRUE(IndicesAre(image, 5, 4, [&](int x, int y) -> unsigned {
            // Of the 6x6 frame, 3 columns and 3 rows fit on the 5x4 screen. The cut must not
            // change the row step: screen pixel (3, 2) is still number 1 * 6 + 1 = 7 of the frame.
            // Column 0, column 1 and row 0 lie outside the frame and take the background index 9.
            return x >= 2 && y >= 1 ? indices[static_cast<std::size_t>((y - 1) * 6 + (x - 2))] : 9u;
        }));
    }
}

TEST(GifFiles, FilesWithoutAPictureOrTableAreRefused) {
    IndexedImage image;
    // A screen and a global table alone are a well-formed GIF, but there is no frame to show,
    // which has a status of its own.
    Decode(test::WriteGif(4, 4, Colors(4, 0), 0, {}), image, LoadStatus::NoPicture);
    // giflib will not write an image without a table, so the global one is taken out by hand:
    // its flag in the screen descriptor and its two entries.
    const GifImage frame{0, 0, 4, 4, false, {}, Indices(4, 4, 2)};
    Bytes noTable = test::WriteGif(4, 4, Colors(2, 0), 0, {frame});
    // Byte 10 holds the flags, after the 6-byte signature and two 16-bit sizes. Bit 7 says that a
    // global table follows, and the low three bits give its size as 2 to the power n + 1. 0x80
    // therefore means exactly 2 entries, which the fixed range erased below depends on.
    ASSERT_EQ(noTable[10] & 0x87, 0x80);
    noTable[10] &= 0x7F;
    // The two entries are 6 bytes, from 13 to 18. They must go together with the flag: left in
    // place, they would be read as the start of the next block, and the file would fail for
    // another reason than the one tested.
    noTable.erase(noTable.begin() + 13, noTable.begin() + 19);
    Decode(noTable, image, LoadStatus::BadPalette);
    EXPECT_TRUE(image.IsNull());
}

// ---- JPEG ----

TEST(JpegFiles, GreyColourAndCmykPictures) {
    constexpr int kWidth = 32;
    constexpr int kHeight = 16;
    // Flat 8x8 blocks, so that the lossy coding gives the colours back almost exactly.
    auto blockLevel = [](int x, int y, int channel) { return ((x / 8) * 60 + (y / 8) * 90 + channel * 70) % 256; };
    {
        SCOPED_TRACE("grey");
        Bytes samples(kWidth * kHeight);
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                samples[static_cast<std::size_t>(y * kWidth + x)] = static_cast<std::uint8_t>(blockLevel(x, y, 0));
            }
        }
        IndexedImage image;
        Decode(test::WriteJpeg(kWidth, kHeight, 1, samples, 100), image);
        // Fatal, because the table entries and the pixel check that follow make sense for an 8-bit
        // picture.
        ASSERT_EQ(image.GetBPP(), 8);
        // A grey picture's index is its level, so the table has to be the plain ramp for the
        // colours to come out right.
        for (unsigned i = 0; i < 256; ++i) {
            const auto level = static_cast<std::uint8_t>(i);
            ASSERT_EQ(image.ColorTableRef()[i], (RgbQuad{level, level, level, 0})) << "grey ramp entry " << i;
        }
        // Levels wrap at 256, so neighbouring blocks can be far apart: block (3, 1) has 180 + 90 =
        // 270, which becomes 14. The small tolerance covers rounding in the coding, not a block in
        // the wrong place.
        EXPECT_TRUE(ColoursNear(image, 2, [&](int x, int y) {
            const int v = blockLevel(x, y, 0);
            return Packed(v, v, v);
        }));
    }
    {
        SCOPED_TRACE("colour");
        Bytes samples(kWidth * kHeight * 3);
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                for (int c = 0; c < 3; ++c) {
                    samples[static_cast<std::size_t>((y * kWidth + x) * 3 + c)] =
                        static_cast<std::uint8_t>(blockLevel(x, y, c));
                }
            }
        }
        IndexedImage image;
        Decode(test::WriteJpeg(kWidth, kHeight, 3, samples, 100), image);
        ASSERT_EQ(image.GetBPP(), 24);
        EXPECT_TRUE(ColoursNear(image, 3, [&](int x, int y) {
            return Packed(blockLevel(x, y, 0), blockLevel(x, y, 1), blockLevel(x, y, 2));
        }));
    }
    {
        // CMYK is converted to RGB: the file's inverted inks (255 = none) scaled by black.
        SCOPED_TRACE("CMYK");
        Bytes samples(kWidth * kHeight * 4);
        // Black is 255, 215, 175 and 135 for the four columns of blocks, so the scaling is tested
        // from no black to nearly half. At (8, 0) the first ink is 60 and black 215, giving a red
        // of 60 * 215 / 255 = 50.
        auto ink = [&](int x, int y, int c) { return c == 3 ? 255 - (x / 8) * 40 : blockLevel(x, y, c); };
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                for (int c = 0; c < 4; ++c) {
                    samples[static_cast<std::size_t>((y * kWidth + x) * 4 + c)] =
                        static_cast<std::uint8_t>(ink(x, y, c));
                }
            }
        }
        IndexedImage image;
        Decode(test::WriteJpeg(kWidth, kHeight, 4, samples, 100), image);
        ASSERT_EQ(image.GetBPP(), 24);
        EXPECT_TRUE(ColoursNear(image, 3, [&](int x, int y) {
            const int k = ink(x, y, 3);
            return Packed(ink(x, y, 0) * k / 255, ink(x, y, 1) * k / 255, ink(x, y, 2) * k / 255);
        }));
    }
}

TEST(JpegFiles, ATruncatedFileLoadsWithAWarningAndBrokenHeadersAreRefused) {
    Bytes samples(64 * 64 * 3);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // Samples that change from pixel to pixel keep the compressed data long, so that half of
        // the file reaches well past the headers and stops inside the picture.
        samples[i] = static_cast<std::uint8_t>(i * 7 + i / 64);
    }
    const Bytes file = test::WriteJpeg(64, 64, 3, samples, 90);
    // The decoder fills what the file no longer holds, as it does for a BMP cut short.
    IndexedImage image;
    // The load succeeds, so the status alone cannot tell that rows were lost; the caller learns it
    // from the warnings.
    LoadInfo info;
    const Bytes cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(file.size() / 2));
    ASSERT_EQ(DecodePicture(cut, image, &info), LoadStatus::Ok);
    EXPECT_EQ(info.format, ImageFormat::Jpeg);
    // Fatal, as the next checks index the first warning.
    ASSERT_EQ(info.warnings.size(), 1u);
    // The number of the first lost row depends on how well the rows compressed, so the text is
    // checked around it. The last row is certain: 64 rows end at 63.
    EXPECT_NE(info.warnings[0].find("the file ends early; rows "), std::string::npos) << info.warnings[0];
    EXPECT_NE(info.warnings[0].find(" to 63 are not in it"), std::string::npos) << info.warnings[0];

    // 20 bytes are enough to recognise a JPEG but end before the frame header with the picture's
    // size. There is nothing to allocate or fill, so this is a refusal and not a warning, and the
    // picture decoded before must be gone from image.
    const Bytes headerOnly(file.begin(), file.begin() + 20);
    EXPECT_EQ(DecodePicture(headerOnly, image), LoadStatus::TruncatedHeader);
    EXPECT_TRUE(image.IsNull());
}

// ---- TIFF ----

TEST(TiffFiles, PalettisedGreyAndColourPages) {
    const std::vector<RgbQuad> colors = Colors(256, 3);
    struct Case {
        const char* name;
        TiffKind kind;
        int bits;
        int compression;
        int rowsPerStrip;
        int tileSize;
    };
    // The compression numbers are TIFF's own: 1 is none, 5 LZW, 8 Deflate and 32773 PackBits. A
    // tile size of 0 means that the page is stored in strips.
    const Case palettised[] = {
        {"palette 1 bit", TiffKind::Palette, 1, 1, 0, 0},
        {"palette 4 bits, PackBits, strips of 3 rows", TiffKind::Palette, 4, 32773, 3, 0},
        {"palette 8 bits, LZW", TiffKind::Palette, 8, 5, 0, 0},
        {"palette 8 bits, tiles", TiffKind::Palette, 8, 8, 0, 16},
        {"palette 4 bits, tiles", TiffKind::Palette, 4, 1, 0, 16},
        {"grey 8 bits, Deflate", TiffKind::Grey, 8, 8, 5, 0},
        {"grey 2 bits", TiffKind::Grey, 2, 1, 0, 0},
    };
    // The size is odd on purpose for strips, tiles and packed rows alike. 37x21 needs 3x2 tiles of
    // 16, with the right and bottom ones partly outside the page; strips of 5 rows leave 1 row for
    // the last; and 1-bit rows end inside a byte.
    constexpr int kWidth = 37;
    constexpr int kHeight = 21;
    for (const Case& c : palettised) {
        SCOPED_TRACE(c.name);
        // The range is tied to the depth, 2 indices for 1 bit and 256 for 8, so that Pack can hold
        // them and the highest indices can occur.
        const Bytes indices = Indices(kWidth, kHeight, 1 << c.bits);
        const Bytes file = test::WriteTiff(c.kind, kWidth, kHeight, c.bits, Pack(indices, kWidth, kHeight, c.bits),
                                           colors, c.compression, c.rowsPerStrip, c.tileSize);
        ASSERT_FALSE(file.empty());
        IndexedImage image;
        Decode(file, image);
        // The picture keeps the file's depth; a loader that widened 1, 2 or 4 bits to 8 would fail
        // here even with the right indices.
        EXPECT_EQ(image.GetBPP(), c.bits);
        EXPECT_TRUE(IndicesAre(image, kWidth, kHeight,
                               [&](int x, int y) { return indices[static_cast<std::size_t>(y * kWidth + x)]; }));
        if (c.kind == TiffKind::Palette) {
            // 16-bit map entries v * 257 come back as v.
            EXPECT_EQ(image.ColorTableRef(), TableOf(colors, std::size_t{1} << c.bits));
        } else {
            // Grey levels are spread over the full range: 2 bits have top = 3 and the levels 0,
            // 85, 170 and 255. Just the entries that the depth can index are checked.
            const unsigned top = (1u << c.bits) - 1;
            for (unsigned i = 0; i <= top; ++i) {
                const auto level = static_cast<std::uint8_t>(i * 255 / top);
                EXPECT_EQ(image.ColorTableRef()[i], (RgbQuad{level, level, level, 0}));
            }
        }
    }

    // RGB and RGBA pages go through libtiff's RGBA reader; their colours are kept exactly.
    Bytes rgba(kWidth * kHeight * 4);
    for (std::size_t i = 0; i < rgba.size(); ++i) {
        // Every fourth byte is alpha, kept at 255 so that a reader which multiplies colours by
        // alpha leaves them unchanged. The exact comparison below rests on that.
        rgba[i] = static_cast<std::uint8_t>(i % 4 == 3 ? 255 : i * 13 + i / 9);
    }
    Bytes rgb;
    for (std::size_t i = 0; i < rgba.size(); ++i) {
        if (i % 4 != 3) {
            rgb.push_back(rgba[i]);
        }
    }
    // The same function serves the RGB and RGBA pages, since rgb was made from rgba by dropping
    // the alpha bytes. It reads the 4-byte pixels in both cases.
    auto expected = [&](int x, int y) {
        const std::size_t at = static_cast<std::size_t>(y * kWidth + x) * 4;
        return Packed(rgba[at], rgba[at + 1], rgba[at + 2]);
    };
    for (int compression : {1, 5}) {
        SCOPED_TRACE(testing::Message() << "RGB, compression " << compression);
        IndexedImage image;
        // Strips of 4 rows divide 21 rows into five full strips and one of a single row.
        Decode(test::WriteTiff(TiffKind::Rgb, kWidth, kHeight, 8, rgb, {}, compression, 4), image);
        EXPECT_EQ(image.GetBPP(), 24);
        EXPECT_FALSE(image.HasAlpha());
        EXPECT_TRUE(ColoursNear(image, 0, expected));
    }
    {
        SCOPED_TRACE("RGBA, opaque");
        IndexedImage image;
        Decode(test::WriteTiff(TiffKind::Rgba, kWidth, kHeight, 8, rgba, {}, 1), image);
        EXPECT_EQ(image.GetBPP(), 32);
        EXPECT_TRUE(image.HasAlpha());
        EXPECT_TRUE(ColoursNear(image, 0, expected));
        // Alpha is the fourth byte of a 32-bit pixel. It is read directly because ColoursNear
        // compares the three colour channels and would not notice a lost alpha.
        EXPECT_EQ(image.GetPixelAddress(5, 7)[3], 255);
    }
}

TEST(TiffFiles, ColourMapEntriesAsEachWriterStoresThem) {
    // 16 colours over the whole range, both ends included, and the map a writer stores for
    // them.
    const auto map = [](const std::function<std::uint16_t(std::uint8_t)>& stored) {
        test::TiffColorMap m;
        // Steps of 17 take 16 values from 0 to 255. Green is rotated by five places and blue runs
        // backwards, so a mix-up of channels changes the table: entry 12 is red 204, green 17,
        // blue 51.
        for (int i = 0; i < 16; ++i) {
            m.red.push_back(stored(static_cast<std::uint8_t>(i * 17)));
            m.green.push_back(stored(static_cast<std::uint8_t>((i + 5) % 16 * 17)));
            m.blue.push_back(stored(static_cast<std::uint8_t>(255 - i * 17)));
        }
        return m;
    };
    // The plain 8-bit values serve both as the expected result of the first three cases and as the
    // stored map of the third. The high byte of v * 257 and of v << 8 is v in both, so one rule
    // reads the two: 17 is stored as 0x1111 or 0x1100.
    const test::TiffColorMap levels = map([](std::uint8_t v) { return std::uint16_t{v}; });
    struct Case {
        const char* name;
        test::TiffColorMap stored;
        test::TiffColorMap expected;  // 8-bit values
    };
    // In the last case the high byte is cut off, not rounded: 0x80FF gives 128 and 0xFEFF gives
    // 254. 0x00FF gives 0 there, although the same number in an 8-bit map is full intensity, so
    // the choice of rule has to be made for the map and not entry by entry.
    const Case cases[] = {
        {"v * 257, the whole 16-bit range", map([](std::uint8_t v) { return static_cast<std::uint16_t>(v * 257); }),
         levels},
        {"v << 8, as some writers store it", map([](std::uint8_t v) { return static_cast<std::uint16_t>(v << 8); }),
         levels},
        {"8-bit values: no entry above 255", levels, levels},
        // One entry above 255 makes the map 16-bit: every entry is read by its high byte.
        {"16-bit map with small entries",
         {{0xFFFF, 0x00FF, 0x7FFF, 0x8000, 0x80FF, 0x0100, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9},
          {0x7F80, 0x8080, 0x01FF, 0xFEFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
          {0x00FE, 0xFF00, 0x4000, 0x3FFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
         {{255, 0, 127, 128, 128, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
          {127, 128, 1, 254, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
          {0, 255, 64, 63, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}},
    };
    constexpr int kWidth = 9;
    constexpr int kHeight = 5;
    const Bytes indices = Indices(kWidth, kHeight, 16);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes file = test::WritePaletteTiff(kWidth, kHeight, 4, Pack(indices, kWidth, kHeight, 4), c.stored);
        ASSERT_FALSE(file.empty());
        IndexedImage image;
        Decode(file, image);
        ASSERT_EQ(image.GetBPP(), 4);
        EXPECT_TRUE(IndicesAre(image, kWidth, kHeight,
                               [&](int x, int y) { return indices[static_cast<std::size_t>(y * kWidth + x)]; }));
        ColorTable expected{};
        for (std::size_t i = 0; i < 16; ++i) {
            // RgbQuad starts with blue, while the map lists red first, so the channels are put in
            // by name here.
            expected[i] =
                RgbQuad{static_cast<std::uint8_t>(c.expected.blue[i]), static_cast<std::uint8_t>(c.expected.green[i]),
                        static_cast<std::uint8_t>(c.expected.red[i]), 0};
        }
        EXPECT_EQ(image.ColorTableRef(), expected);
    }
}

// ---- Truncated and damaged files of every format ----

TEST(PictureFiles, TruncatedCopiesAreRefusedAsDamaged) {
    const std::vector<RgbQuad> colors = Colors(256, 5);
    IndexedImage picture;
    ASSERT_TRUE(picture.Create(64, 48, 8));
    picture.SetColorTable(0, 256, TableOf(colors).data());
    const Bytes indices = Indices(64, 48, 256);
    // One copy for the whole picture relies on rows of 64 bytes following each other without
    // padding. Another width may need the row-by-row copy used in the saving tests.
    std::memcpy(picture.Bits(), indices.data(), indices.size());
    Bytes rgb(64 * 48 * 3);
    for (std::size_t i = 0; i < rgb.size(); ++i) {
        rgb[i] = static_cast<std::uint8_t>(i * 31 + i / 11);
    }
    struct Case {
        const char* name;
        Bytes file;
    };
    // JPEG and BMP are left out because their cut copies may still load, with warnings; they have
    // tests of their own.
    const Case cases[] = {
        {"PNG", EncodePng(picture)},
        {"GIF", test::WriteGif(64, 48, colors, 0, {GifImage{0, 0, 64, 48, false, {}, indices}})},
        {"interlaced GIF", test::WriteGif(64, 48, colors, 0, {GifImage{0, 0, 64, 48, true, {}, indices}})},
        {"palette TIFF", test::WriteTiff(TiffKind::Palette, 64, 48, 8, indices, colors, 5, 8)},
        {"RGB TIFF", test::WriteTiff(TiffKind::Rgb, 64, 48, 8, rgb, {}, 1, 8)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // With more than 100 bytes, the shortest copy keeps at least 10. That covers the
        // signatures of these formats, so the file is still recognised and fails as damaged
        // instead of as an unknown format.
        ASSERT_GT(c.file.size(), 100u);
        IndexedImage whole;
        // The whole file has to load first, or a refusal of its copies would prove nothing about
        // the cut.
        ASSERT_EQ(DecodePicture(c.file, whole), LoadStatus::Ok);
        for (double part : {0.1, 0.5, 0.9}) {
            SCOPED_TRACE(testing::Message() << "cut to " << part);
            const Bytes cut(c.file.begin(), c.file.begin() + static_cast<std::ptrdiff_t>(c.file.size() * part));
            // Starting from a loaded picture makes the IsNull check count: a decoder that failed
            // without clearing its target would leave the old picture there.
            IndexedImage image = whole;
            const LoadStatus status = DecodePicture(cut, image);
            EXPECT_NE(status, LoadStatus::Ok);
            // rfind with position 0 matches at the start of the text alone, so this asks for the
            // prefix and leaves the detail after it open.
            EXPECT_EQ(std::string(LoadFailureReason(status)).rfind("damaged: ", 0), 0u) << LoadFailureReason(status);
            EXPECT_TRUE(image.IsNull());
        }
    }
}

TEST(PictureFiles, FailureReasonsTellTheUserWhatIsWrong) {
    ScratchFolder folder;
    WriteBytes(folder / "text.png", Bytes{'h', 'e', 'l', 'l', 'o'});
    fs::create_directory(folder / "folder.png");
    Bytes png = EncodePng([] {
        IndexedImage image;
        image.Create(4, 4, 8);
        return image;
    }());
    Bytes badChecksum = png;
    // IHDR's data ends after 8 bytes of signature, 4 of length, 4 of type and 13 of fields, and
    // the checksum covers bytes 29 to 32. Flipping a bit there leaves the fields themselves valid,
    // so nothing but the checksum can be the reason for the refusal.
    badChecksum[29] ^= 0x01;  // the last byte of IHDR's checksum
    WriteBytes(folder / "bad-checksum.png", badChecksum);
    // The content is a good PNG, so that once reading is forbidden the permission is the one thing
    // that can fail.
    WriteBytes(folder / "locked.png", png);
    ::chmod((folder / "locked.png").c_str(), 0);

    struct Case {
        const char* name;
        fs::path path;
        const char* reason;
    };
    // A vector rather than an array, since one case is added below depending on the user.
    std::vector<Case> cases = {
        {"missing file", folder / "missing.png", "no such file"},
        {"missing folder", folder / "missing" / "x.png", "no such file"},
        {"folder", folder / "folder.png", "is a folder"},
        {"unknown content", folder / "text.png", "not a picture format this program reads"},
        {"bad checksum", folder / "bad-checksum.png", "damaged: checksum mismatch"},
        {"BMP variant we do not read", BmpSuitePath("q/rgb24jpeg.bmp"), "not a picture format this program reads"},
        {"damaged BMP", BmpSuitePath("b/badplanes.bmp"), "damaged: plane count is not 1"},
    };
    // Root reads any file, so only a normal user can see a refusal.
    if (::geteuid() != 0) {
        cases.push_back({"no permission", folder / "locked.png", "permission denied"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IndexedImage image;
        // A picture is put in before the load so that the IsNull check below shows a failed load
        // clearing it.
        ASSERT_TRUE(image.Create(4, 4, 8));
        const LoadStatus status = image.Load(c.path.string());
        EXPECT_NE(status, LoadStatus::Ok);
        EXPECT_STREQ(LoadFailureReason(status), c.reason);
        EXPECT_TRUE(image.IsNull());
    }
    EXPECT_STREQ(LoadFailureReason(LoadStatus::Ok), "");
}

TEST(PictureFiles, FormatNamesAndTheFormatALoadFound) {
    EXPECT_STREQ(ImageFormatName(ImageFormat::Bmp), "BMP");
    EXPECT_STREQ(ImageFormatName(ImageFormat::Png), "PNG");
    EXPECT_STREQ(ImageFormatName(ImageFormat::Gif), "GIF");
    EXPECT_STREQ(ImageFormatName(ImageFormat::Jpeg), "JPEG");
    EXPECT_STREQ(ImageFormatName(ImageFormat::Tiff), "TIFF");

    IndexedImage picture;
    ASSERT_TRUE(picture.Create(16, 8, 8));
    // Indices below 4 suit the writers used below: they fit the GIF's table of 4 colours and are
    // valid grey samples for JPEG and TIFF. Rows of 16 bytes allow the single copy.
    const Bytes indices = Indices(16, 8, 4);
    std::memcpy(picture.Bits(), indices.data(), indices.size());
    struct Case {
        Bytes file;
        ImageFormat format;
    };
    const Case cases[] = {
        {EncodeBmp(picture), ImageFormat::Bmp},
        {EncodePng(picture), ImageFormat::Png},
        {test::WriteGif(16, 8, Colors(4, 0), 0, {GifImage{0, 0, 16, 8, false, {}, indices}}), ImageFormat::Gif},
        {test::WriteJpeg(16, 8, 1, indices, 80), ImageFormat::Jpeg},
        {test::WriteTiff(TiffKind::Grey, 16, 8, 8, indices, {}, 1), ImageFormat::Tiff},
    };
    ScratchFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(ImageFormatName(c.format));
        // The content decides, never the name.
        const fs::path path = folder / "picture.bmp";
        WriteBytes(path, c.file);
        IndexedImage image;
        LoadInfo info;
        // The format is set to a wrong one first, so the check passes only if Load fills it in.
        // BMP needs another wrong value than the rest.
        info.format = c.format == ImageFormat::Bmp ? ImageFormat::Tiff : ImageFormat::Bmp;
        ASSERT_EQ(image.Load(path.string(), &info), LoadStatus::Ok);
        EXPECT_EQ(info.format, c.format);
        EXPECT_TRUE(info.warnings.empty());
        EXPECT_EQ(image.GetWidth(), 16);
        EXPECT_EQ(image.GetHeight(), 8);
    }
}

// ---- BMP rows missing from a file that still loads ----

TEST(PictureFiles, ATruncatedBmpLoadsWithAWarningNamingTheMissingRows) {
    struct Case {
        const char* name;
        int width;
        int height;
        bool topDown;
        std::size_t keptBytes;  // of pixel data
        std::vector<std::string> warnings;
    };
    // Rows are padded to 4 bytes: a 10-pixel 8-bit row takes 12 bytes. The long pictures are
    // over 4 KiB, so Load reads their rows itself rather than through DecodeBmp.
    const Case cases[] = {
        {"bottom-up, half the rows", 10, 8, false, 4 * 12, {"rows 0 to 3 are missing; they are left at index 0"}},
        {"top-down, half the rows", 10, 8, true, 4 * 12, {"rows 4 to 7 are missing; they are left at index 0"}},
        {"one row missing", 10, 8, false, 7 * 12, {"row 0 is missing; it is left at index 0"}},
        {"a row cut short",
         10,
         8,
         true,
         2 * 12 + 6,
         {"row 2 is cut short after 6 pixels; the rest of it is left at index 0",
          "rows 3 to 7 are missing; they are left at index 0"}},
        {"only the padding missing", 10, 8, false, 7 * 12 + 10, {}},
        {"1080 rows, half kept",
         1920,
         1080,
         false,
         540 * 1920,
         {"rows 0 to 539 are missing; they are left at index 0"}},
        {"1080 rows top-down, row 540 cut short",
         1920,
         1080,
         true,
         540 * 1920 + 100,
         {"row 540 is cut short after 100 pixels; the rest of it is left at index 0",
          "rows 541 to 1079 are missing; they are left at index 0"}},
    };
    ScratchFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IndexedImage picture;
        ASSERT_TRUE(picture.Create(c.width, c.height, 8));
        Bytes file = EncodeBmp(picture);
        if (c.topDown) {
            // A negative height marks a BMP as top-down. The field is at byte 22, after the
            // 14-byte file header and 8 bytes of the information header. Changing it here turns
            // the same file into the other row order, with no second writer needed.
            const std::int32_t height = -c.height;
            std::memcpy(file.data() + 22, &height, 4);
        }
        // The file header, the information header and 256 table entries of 4 bytes: the pixels
        // start at byte 1078.
        const std::size_t pixelOffset = 14 + 40 + 1024;
        file.resize(pixelOffset + c.keptBytes);
        LoadInfo decoded;
        IndexedImage image;
        // The same bytes go through DecodeBmp and then through Load, with separate LoadInfo
        // objects, because both must describe the loss in the same words whichever way the rows
        // are read.
        ASSERT_EQ(DecodeBmp(file, image, &decoded), LoadStatus::Ok);
        EXPECT_EQ(decoded.warnings, c.warnings);
        const fs::path path = folder / "cut.bmp";
        WriteBytes(path, file);
        LoadInfo loaded;
        ASSERT_EQ(image.Load(path.string(), &loaded), LoadStatus::Ok);
        EXPECT_EQ(loaded.warnings, c.warnings);
    }

    // A 24-bit picture says what its missing rows became; so does an RLE stream that stops.
    IndexedImage colour;
    ASSERT_TRUE(colour.Create(4, 6, 24));
    Bytes file = EncodeBmp(colour);
    // A 24-bit file has no colour table, so the pixels start at byte 54. A row is 4 * 3 = 12
    // bytes, and the two rows kept are the bottom ones, 4 and 5.
    file.resize(14 + 40 + 2 * 12);
    LoadInfo info;
    ASSERT_EQ(DecodePicture(file, colour, &info), LoadStatus::Ok);
    EXPECT_EQ(info.warnings, std::vector<std::string>{"rows 0 to 3 are missing; they are left at colour 0 (black)"});
    const Bytes rle = ReadBytes(BmpSuitePath("g/pal8rle.bmp"));
    LoadInfo rleInfo;
    IndexedImage rleImage;
    ASSERT_EQ(
        DecodeBmp(Bytes(rle.begin(), rle.begin() + static_cast<std::ptrdiff_t>(rle.size() - 500)), rleImage, &rleInfo),
        LoadStatus::Ok);
    // Fatal, because back() needs at least one warning. Only the last one is checked: a row that
    // stops halfway may have been reported before it.
    ASSERT_FALSE(rleInfo.warnings.empty());
    EXPECT_NE(rleInfo.warnings.back().find("are missing; they are left at index 0"), std::string::npos);
    // Skipping the rest of a picture with the end-of-picture escape is not a loss.
    for (const char* file : {"g/pal8rle.bmp", "q/pal8rlecut.bmp"}) {
        // The first of these files is the one cut above. Loading without a warning when complete
        // shows that the warning came from the missing bytes.
        LoadInfo complete;
        ASSERT_EQ(rleImage.Load(BmpSuitePath(file), &complete), LoadStatus::Ok);
        EXPECT_TRUE(complete.warnings.empty()) << file;
    }
}

// ---- Writing PNG ----

TEST(PngFiles, PicturesOfEveryDepthComeBackFromTheirPng) {
    for (int depth : {1, 2, 4, 8, 16, 24, 32}) {
        SCOPED_TRACE(testing::Message() << depth << " bits");
        IndexedImage picture;
        // 13 pixels leave spare bits at the end of a row for the depths 1, 2 and 4, where mistakes
        // in packing would show.
        ASSERT_TRUE(picture.Create(13, 7, depth));
        if (depth <= 8) {
            // As loaded pictures are: the entries the depth can index, and clean bits past
            // the right edge.
            const std::size_t entries = std::size_t{1} << depth;
            picture.SetColorTable(0, 256, TableOf(Colors(256, depth), entries).data());
            const Bytes packed = Pack(Indices(13, 7, static_cast<int>(entries)), 13, 7, depth);
            const std::size_t rowBytes = packed.size() / 7;
            // Copied row by row, because the picture's rows may be longer than the packed ones: 13
            // pixels of 1 bit fill just 2 bytes.
            for (int y = 0; y < 7; ++y) {
                std::memcpy(picture.GetPixelAddress(0, y), packed.data() + static_cast<std::size_t>(y) * rowBytes,
                            rowBytes);
            }
        } else {
            // This fills any padding as well. That does no harm, since the result is compared
            // pixel by pixel through GetPixel.
            for (std::size_t i = 0; i < picture.BitsSize(); ++i) {
                picture.Bits()[i] = static_cast<std::uint8_t>(i * 29 + i / 3);
            }
        }
        const Bytes png = EncodePng(picture);
        // The signature and the whole IHDR chunk take 8 + 25 = 33 bytes. The depth is at byte 24
        // and the colour type at 25, after the 8-byte signature, length, type, width and height.
        ASSERT_GT(png.size(), 33u);
        const int colourType = png[25];
        const int bitDepth = png[24];
        IndexedImage back;
        ASSERT_EQ(DecodePicture(png, back), LoadStatus::Ok);
        if (depth <= 8) {
            // A palette PNG of the picture's own depth with every entry it can index.
            EXPECT_EQ(colourType, 3);
            EXPECT_EQ(bitDepth, depth);
            ColorTable expected{};
            // Limited to what the depth can index, 2 entries for 1 bit and 16 for 4, with zeros
            // after them.
            for (std::size_t i = 0; i < (std::size_t{1} << depth); ++i) {
                expected[i] = picture.ColorTableRef()[i];
            }
            EXPECT_EQ(back.ColorTableRef(), expected);
            EXPECT_TRUE(SamePicture(back, picture));
        } else {
            // Colour type 2 is RGB without alpha. It applies to the 32-bit picture too, because
            // its fourth byte counts as alpha only after SetHasAlpha. The picture therefore comes
            // back with 24 bits and is compared by colour, not byte by byte.
            EXPECT_EQ(colourType, 2);
            EXPECT_EQ(back.GetBPP(), 24);
            EXPECT_TRUE(ColoursNear(back, 0, [&](int x, int y) { return picture.GetPixel(x, y); }));
        }
    }

    // With alpha, the colours and the alpha both come back.
    IndexedImage withAlpha;
    ASSERT_TRUE(withAlpha.Create(5, 3, 32));
    for (std::size_t i = 0; i < withAlpha.BitsSize(); ++i) {
        withAlpha.Bits()[i] = static_cast<std::uint8_t>(i * 41);
    }
    // This call is what turns the fourth byte into alpha and the colour type into 6, RGB with
    // alpha.
    withAlpha.SetHasAlpha(true);
    const Bytes png = EncodePng(withAlpha);
    EXPECT_EQ(png[25], 6);
    IndexedImage back;
    ASSERT_EQ(DecodePicture(png, back), LoadStatus::Ok);
    EXPECT_TRUE(back.HasAlpha());
    ASSERT_EQ(back.BitsSize(), withAlpha.BitsSize());
    // Rows of 5 * 4 = 20 bytes have no padding, so the buffers can be compared whole. The colours
    // must survive unchanged at low alpha too, which a conversion that multiplies by alpha would
    // not manage.
    EXPECT_EQ(std::memcmp(back.Bits(), withAlpha.Bits(), back.BitsSize()), 0);
}

TEST(PngFiles, SaveWritesPngAndRefusesFormatsItCannotWrite) {
    ScratchFolder folder;
    IndexedImage picture;
    ASSERT_TRUE(picture.Create(40, 30, 8));
    picture.SetColorTable(0, 256, TableOf(Colors(256, 7)).data());
    const Bytes indices = Indices(40, 30, 256);
    for (int y = 0; y < 30; ++y) {
        std::memcpy(picture.GetPixelAddress(0, y), indices.data() + y * 40, 40);
    }
    const fs::path path = folder / "saved.png";
    ASSERT_EQ(picture.Save(path.string(), ImageFormat::Png), SaveStatus::Ok);
    IndexedImage loaded;
    LoadInfo info;
    ASSERT_EQ(loaded.Load(path.string(), &info), LoadStatus::Ok);
    EXPECT_EQ(info.format, ImageFormat::Png);
    EXPECT_TRUE(SamePicture(loaded, picture));

    // The attempts below aim at this existing good file or at a folder that does not exist.
    // Comparing its bytes at the end shows that a refused save neither empties nor rewrites it.
    const Bytes before = ReadBytes(path);
    for (ImageFormat format : {ImageFormat::Gif, ImageFormat::Jpeg, ImageFormat::Tiff}) {
        // The format argument decides, not the name: the path ends in .png in these calls and is
        // refused all the same.
        EXPECT_EQ(picture.Save(path.string(), format), SaveStatus::FormatNotWritable);
    }
    EXPECT_EQ(IndexedImage().Save(path.string(), ImageFormat::Png), SaveStatus::EmptyImage);
    // A missing folder is reported as a bad path when saving, built from the file cause, whereas a
    // load from such a path says that there is no such file.
    EXPECT_EQ(picture.Save((folder / "missing" / "x.png").string(), ImageFormat::Png),
              SaveStatus(FileErrorCause::BadPath));
    EXPECT_EQ(ReadBytes(path), before);
}

// A save's failure is told in qvx-cli's words for it; the file causes are the ones the data
// file reports, so a memory shortage is no longer told as a file that could not be written.
TEST(PngFiles, SaveFailuresAreToldByTheirCause) {
    struct Case {
        SaveStatus status;
        const char* text;
    };
    const Case cases[] = {
        {SaveStatus::Ok, "saved"},
        {SaveStatus::EmptyImage, "there is no picture to save"},
        {SaveStatus::FormatNotWritable, "this program cannot write that format"},
        {SaveStatus(FileErrorCause::BadPath), "the name or a folder on the way is not valid"},
        {SaveStatus(FileErrorCause::AccessDenied), "permission denied"},
        {SaveStatus(FileErrorCause::IsFolder), "the name is a folder"},
        {SaveStatus(FileErrorCause::DiskFull), "the disk is full"},
        {SaveStatus(FileErrorCause::OutOfMemory), "not enough memory to write it"},
        {SaveStatus(FileErrorCause::IoError), "the file could not be written"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_STREQ(SaveStatusText(c.status), c.text);
    }
    // SaveStatus takes in both its own values and the file causes, so the two sets must not
    // collide. A cause of None is plain success and has to equal Ok, so that a file operation's
    // result can be turned into a status without a special case.
    EXPECT_NE(SaveStatus(FileErrorCause::None), SaveStatus::EmptyImage);
    EXPECT_EQ(SaveStatus(FileErrorCause::None), SaveStatus::Ok);
}

// ---- The same cells from the same indices, whatever the file format ----

TEST(PictureFiles, PalettisedPngAndGifEncodeToTheSameDataAsTheBmp) {
    ScratchFolder folder;
    constexpr int kWidth = 48;
    constexpr int kHeight = 32;
    const std::vector<RgbQuad> colors = Colors(256, 11);
    // The full range of 256 indices with a full table leaves no unused entries, about which the
    // formats could differ. The width and height are multiples of 4, so the 4x4 blocks counted
    // below fit exactly.
    const Bytes indices = Indices(kWidth, kHeight, 256);
    IndexedImage picture;
    ASSERT_TRUE(picture.Create(kWidth, kHeight, 8));
    picture.SetColorTable(0, 256, TableOf(colors).data());
    for (int y = 0; y < kHeight; ++y) {
        std::memcpy(picture.GetPixelAddress(0, y), indices.data() + y * kWidth, kWidth);
    }
    WriteBytes(folder / "picture.bmp", EncodeBmp(picture));
    WriteBytes(folder / "picture.png", EncodePng(picture));
    // Interlaced, so the GIF reaches the encoder through the reordering of rows and still has to
    // give the same data.
    WriteBytes(folder / "picture.gif",
               test::WriteGif(kWidth, kHeight, colors, 0, {GifImage{0, 0, kWidth, kHeight, true, {}, indices}}));

    std::vector<Bytes> data;
    for (const char* name : {"picture.bmp", "picture.png", "picture.gif"}) {
        SCOPED_TRACE(name);
        IndexedImage image;
        ASSERT_EQ(image.Load((folder / name).string()), LoadStatus::Ok);
        // The picture is encoded into the store first and written from it afterwards;
        // WriteCellFile needs both the image and the filled store. A new store for each file keeps
        // one format's result out of the next.
        auto store = std::make_unique<CellStore>();
        ASSERT_EQ(EncodeCells(image, *store), EncodeOutcome::Done);
        const fs::path out = folder / (std::string(name) + ".qvx");
        WriteCellFile(out.string(), image, *store);
        data.push_back(ReadBytes(out));
    }
    // 12 * 8 blocks of 4 bytes after the first 1024 give 1408 bytes. Checking the size before the
    // comparisons rules out three files that are equal because they are all empty or cut short.
    ASSERT_EQ(data[0].size(), 1024u + 4u * (kWidth / 4) * (kHeight / 4));
    EXPECT_EQ(data[1], data[0]) << "PNG";
    EXPECT_EQ(data[2], data[0]) << "GIF";
}

}  // namespace
}  // namespace qvx
