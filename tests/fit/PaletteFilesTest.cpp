// Palette files: GIMP and JASC text, data files and palettised pictures in; .gpl, .pal and
// swatch .png out; and the same encode whichever kind of file brought the palette.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "fit/FittedPalette.h"
#include "fit/PaletteFiles.h"
#include "image/ImageFiles.h"
#include "tests/support/Files.h"
#include "tests/support/PictureWriters.h"

namespace qvx {
namespace {

using test::ScratchFolder;

ColorTable RandomTable(std::uint32_t seed, int count) {
    ColorTable table{};
    std::mt19937 rng(seed);
    for (int e = 0; e < count; ++e) {
        // Never black, so that a picture's palette reads back at its full length.
        table[static_cast<std::size_t>(e)] =
            RgbQuad{static_cast<std::uint8_t>(rng() | 1), static_cast<std::uint8_t>(rng()),
                    static_cast<std::uint8_t>(rng()), 0};
    }
    return table;
}

TEST(GimpPalette, ReadsColoursPastHeadersCommentsAndNames) {
    const std::string text =
        "\xEF\xBB\xBFGIMP Palette\r\nName: Level one\r\nColumns: 4\r\n# a comment\r\n\r\n"
        "255   0   0\tRed\r\n  0 128 255 Sky blue\r\n7 8 9\r\n";
    FilePalette palette;
    ASSERT_FALSE(ParseGimpPalette(text, palette).has_value());
    ASSERT_EQ(palette.count, 3);
    EXPECT_EQ(palette.entries[0], (RgbQuad{0, 0, 255, 0}));
    EXPECT_EQ(palette.entries[1], (RgbQuad{255, 128, 0, 0}));
    EXPECT_EQ(palette.entries[2], (RgbQuad{9, 8, 7, 0}));
    EXPECT_EQ(palette.entries[3], RgbQuad{});
}

TEST(GimpPalette, RefusesWhatIsNotAPaletteSayingWhere) {
    std::string tooMany = "GIMP Palette\n";
    for (int k = 0; k < 257; ++k) {
        tooMany += "1 2 3\n";
    }
    const struct {
        std::string text;
        const char* words;
    } cases[] = {
        {"", "first line"},
        {"JASC-PAL\n0100\n1\n1 2 3\n", "first line"},
        {"GIMP Palette\n1 2 3\n1 2 256\n", "line 3"},
        {"GIMP Palette\n1 2\n", "line 2"},
        {"GIMP Palette\n1 -2 3\n", "line 2"},
        {"GIMP Palette\n1 2 x3\n", "line 2"},
        {"GIMP Palette\n0x10 2 3\n", "line 2"},
        {"GIMP Palette\n# nothing\n", "no colours"},
        {tooMany, "line 258"},
    };
    for (const auto& c : cases) {
        FilePalette palette;
        palette.count = 99;
        const auto problem = ParseGimpPalette(c.text, palette);
        ASSERT_TRUE(problem.has_value()) << c.text;
        EXPECT_NE(problem->find(c.words), std::string::npos) << *problem;
        EXPECT_EQ(palette.count, 99) << "a refused file left the palette alone";
    }
}

TEST(JascPalette, ReadsExactlyTheColoursItsHeaderGives) {
    FilePalette palette;
    ASSERT_FALSE(ParseJascPalette("JASC-PAL\r\n0100\r\n2\r\n1 2 3\r\n250 251 252\r\n\r\n", palette).has_value());
    ASSERT_EQ(palette.count, 2);
    EXPECT_EQ(palette.entries[1], (RgbQuad{252, 251, 250, 0}));

    const struct {
        const char* text;
        const char* words;
    } cases[] = {
        {"GIMP Palette\n", "first line"},
        {"JASC-PAL\n", "after its first line"},
        {"JASC-PAL\n0200\n1\n1 2 3\n", "line 2"},
        {"JASC-PAL\n0100\n", "number of colours"},
        {"JASC-PAL\n0100\n0\n", "line 3"},
        {"JASC-PAL\n0100\n257\n", "line 3"},
        {"JASC-PAL\n0100\nmany\n", "line 3"},
        {"JASC-PAL\n0100\n2\n1 2 3\n", "fewer than the 2"},
        {"JASC-PAL\n0100\n1\n1 2 3 4\n", "line 4"},
        {"JASC-PAL\n0100\n1\n1 2 300\n", "line 4"},
        {"JASC-PAL\n0100\n1\n1 2 3\n4 5 6\n", "line 5"},
    };
    for (const auto& c : cases) {
        FilePalette refused;
        const auto problem = ParseJascPalette(c.text, refused);
        ASSERT_TRUE(problem.has_value()) << c.text;
        EXPECT_NE(problem->find(c.words), std::string::npos) << *problem;
    }
}

TEST(PaletteFiles, EveryWrittenFormReadsBackAsTheSamePalette) {
    ScratchFolder folder;
    for (const int count : {1, 16, 200, 256}) {
        const ColorTable table = RandomTable(static_cast<std::uint32_t>(count), count);
        for (const char* ending : {".gpl", ".pal", ".png"}) {
            const std::string path = folder.PathOf(std::to_string(count).append(ending));
            ASSERT_FALSE(SavePaletteFile(path, table, count).has_value()) << path;
            FilePalette back;
            const auto problem = ReadPaletteFile(path, back);
            ASSERT_FALSE(problem.has_value()) << *problem;
            EXPECT_EQ(back.count, count) << path;
            EXPECT_EQ(back.entries, table) << path;
        }
    }
    // A swatch is 16 x 16 squares, entry n at column n % 16 and row n / 16.
    const ColorTable table = RandomTable(5, 256);
    IndexedImage swatch;
    ASSERT_EQ(swatch.Load(folder.PathOf("256.png")), LoadStatus::Ok);
    EXPECT_EQ(swatch.GetWidth(), 16 * kSwatchSquare);
    EXPECT_EQ(swatch.GetPixelIndex(3 * kSwatchSquare + 1, 5 * kSwatchSquare + 2), 5u * 16 + 3);

    EXPECT_TRUE(SavePaletteFile(folder.PathOf("p.act"), table, 4).has_value());
    EXPECT_TRUE(SavePaletteFile(folder.PathOf("missing/p.gpl"), table, 4).has_value());
}

TEST(PaletteFiles, RefusesFilesThatHoldNoPalette) {
    ScratchFolder folder;
    test::WriteBytes(folder / "short.qvx", test::Bytes(1000, 1));
    IndexedImage rgb;
    ASSERT_TRUE(rgb.Create(4, 4, 24));
    ASSERT_EQ(rgb.Save(folder.PathOf("rgb.png"), ImageFormat::Png), SaveStatus::Ok);
    test::WriteText(folder / "big.gpl", std::string(kMaxPaletteTextBytes + 1, '#'));
    test::WriteText(folder / "bad.pal", "JASC-PAL\n0100\n1\n1 2\n");
    const struct {
        const char* name;
        const char* words;
    } cases[] = {
        {"short.qvx", "less than the 1024"},
        {"rgb.png", "not a palette picture"},
        {"big.gpl", "longer"},
        {"bad.pal", "bad.pal: line 4"},
        {"none.gpl", "none.gpl"},
        {"none.png", "none.png"},
    };
    for (const auto& c : cases) {
        FilePalette palette;
        const auto problem = ReadPaletteFile(folder.PathOf(c.name), palette);
        ASSERT_TRUE(problem.has_value()) << c.name;
        EXPECT_NE(problem->find(c.words), std::string::npos) << *problem;
    }
}

TEST(PaletteFiles, EveryKindOfFileGivesTheSameEncode) {
    ScratchFolder folder;
    const ColorTable table = RandomTable(77, 256);
    // The same 256 entries as .gpl, .pal, swatch .png, an 8-bit BMP, a GIF and a data file.
    ASSERT_FALSE(SavePaletteFile(folder.PathOf("p.gpl"), table, 256).has_value());
    ASSERT_FALSE(SavePaletteFile(folder.PathOf("p.pal"), table, 256).has_value());
    ASSERT_FALSE(SavePaletteFile(folder.PathOf("p.png"), table, 256).has_value());
    ASSERT_EQ(SwatchPicture(table, 256).Save(folder.PathOf("p.bmp"), ImageFormat::Bmp), SaveStatus::Ok);
    test::Bytes indices(256);
    for (int k = 0; k < 256; ++k) {
        indices[static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(k);
    }
    test::GifImage gif;
    gif.width = 16;
    gif.height = 16;
    gif.indices = indices;
    test::WriteBytes(folder / "p.gif",
                     test::WriteGif(16, 16, std::vector<RgbQuad>(table.begin(), table.end()), 0, {gif}));
    test::Bytes data(1024 + 16, 0);
    for (std::size_t e = 0; e < 256; ++e) {
        data[4 * e] = table[e].blue;
        data[4 * e + 1] = table[e].green;
        data[4 * e + 2] = table[e].red;
        data[4 * e + 3] = 0xAA;  // the reserved byte is not a colour
    }
    test::WriteBytes(folder / "p.qvx", data);

    IndexedImage photo;
    ASSERT_TRUE(photo.Create(32, 32, 24));
    std::mt19937 rng(78);
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            std::uint8_t* p = photo.GetPixelAddress(x, y);
            p[0] = static_cast<std::uint8_t>(x * 8);
            p[1] = static_cast<std::uint8_t>(y * 8);
            p[2] = static_cast<std::uint8_t>(rng());
        }
    }
    std::optional<CellStore> first;
    for (const char* name : {"p.gpl", "p.pal", "p.png", "p.bmp", "p.gif", "p.qvx"}) {
        FilePalette palette;
        const auto problem = ReadPaletteFile(folder.PathOf(name), palette);
        ASSERT_FALSE(problem.has_value()) << *problem;
        ASSERT_EQ(palette.count, 256) << name;
        ASSERT_EQ(palette.entries, table) << name;
        IndexedImage image = photo;
        CellStore store;
        FitOptions options;
        options.rules.givenCount = palette.count;
        options.rules.given = palette.entries;
        ASSERT_TRUE(EncodeCellsWithFittedPalette(image, store, options).Succeeded());
        if (!first) {
            first = store;
            continue;
        }
        EXPECT_EQ(store.m_palette, first->m_palette) << name;
        for (std::size_t c = 0; c < 64; ++c) {
            ASSERT_EQ(store.Mask(c), first->Mask(c)) << name;
            ASSERT_EQ(store.LowIndex(c), first->LowIndex(c)) << name;
            ASSERT_EQ(store.HighIndex(c), first->HighIndex(c)) << name;
        }
    }
}

}  // namespace
}  // namespace qvx
