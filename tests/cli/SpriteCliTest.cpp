// qvx-cli and sprites: the key, flatten and ignore on the command line, PNG pictures that keep
// the key transparent, given palettes and palette files, and one palette for a batch.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "fit/PaletteFiles.h"
#include "image/ImageFiles.h"
#include "image/IndexedImage.h"
#include "tests/cli/CliRun.h"
#include "tests/support/Files.h"
#include "tests/support/PictureWriters.h"

namespace qvx {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::Outcome;
using test::ReadBytes;
using test::RunInProcess;
using test::ScratchFolder;

// A 32 x 32 sprite with alpha: a disc of colours with a soft rim on a transparent ground; seed
// moves the disc and changes its colours.
void SaveSprite(const fs::path& path, int seed) {
    IndexedImage image;
    ASSERT_TRUE(image.Create(32, 32, 32));
    image.SetHasAlpha(true);
    // The centre stays at least 12 from the left and 14 from the top, so pixel (0, 0) lies outside
    // the rim and is transparent for any seed that is not negative. Seed 1 puts the disc at (15,
    // 19), seed 2 at (18, 17) and seed 3 at (12, 15).
    const int cx = 12 + seed * 3 % 9;
    const int cy = 14 + seed * 5 % 7;
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            const int d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
            std::uint8_t* p = image.GetPixelAddress(x, y);
            // The casts keep the low eight bits, so colours wrap rather than saturate: with seed
            // 1, x = 31 gives 298, stored as 42.
            p[0] = static_cast<std::uint8_t>(x * 8 + seed * 50);
            p[1] = static_cast<std::uint8_t>(y * 8);
            p[2] = static_cast<std::uint8_t>((x ^ y) * 8 + seed * 20);
            // The rim fades from 255 at a squared distance of 81 to 15 at 121, then drops to 0.
            // Under the cut at 128 in Thresholded, distance 102 (alpha 129) still counts as opaque
            // and 103 (alpha 123) as transparent, so the rim falls on both sides of the cut.
            p[3] = static_cast<std::uint8_t>(d2 < 81 ? 255 : d2 > 121 ? 0 : 255 - (d2 - 81) * 6);
        }
    }
    ASSERT_EQ(image.Save(path.string(), ImageFormat::Png), SaveStatus::Ok);
}

// A 24-bit picture of gradients.
void SaveGradient(const fs::path& path, int width, int height) {
    IndexedImage image;
    ASSERT_TRUE(image.Create(width, height, 24));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = image.GetPixelAddress(x, y);
            // The divisor is the width, not width - 1, so the ramp stops short of 255: at width 48
            // the last column holds 47 * 255 / 48 = 249.
            p[0] = static_cast<std::uint8_t>(x * 255 / width);
            p[1] = static_cast<std::uint8_t>(y * 255 / height);
            p[2] = static_cast<std::uint8_t>((x * y) % 251);
        }
    }
    ASSERT_EQ(image.Save(path.string(), ImageFormat::Png), SaveStatus::Ok);
}

// Each pixel's alpha as a viewer shows it: from the picture's alpha channel, or its palette's
// tRNS entries, 255 without either.
std::vector<std::uint8_t> ShownAlpha(const fs::path& path) {
    IndexedImage image;
    LoadInfo info;
    // A failed load is reported with EXPECT, since the ASSERT macros return without a value and
    // this function returns a vector.
    EXPECT_EQ(DecodePicture(ReadBytes(path), image, &info), LoadStatus::Ok) << path;
    std::vector<std::uint8_t> alpha;
    // Row by row, so that vectors from pictures of the same size compare pixel by pixel.
    for (int y = 0; y < image.GetHeight(); ++y) {
        for (int x = 0; x < image.GetWidth(); ++x) {
            // The fourth byte counts only where the picture says it has alpha; a 32-bit picture
            // without that flag falls through to 255.
            if (image.GetBPP() == 32 && image.HasAlpha()) {
                alpha.push_back(image.GetPixelAddress(x, y)[3]);
            } else if (image.GetBPP() <= 8 && info.paletteAlpha) {
                alpha.push_back((*info.paletteAlpha)[image.GetPixelIndex(x, y)]);
            } else {
                alpha.push_back(255);
            }
        }
    }
    return alpha;
}

// Brings soft alpha down to the two values a key can express: 127 and below become 0, 128 and
// above 255. The vector is taken by value, so the caller's copy stays as it was.
std::vector<std::uint8_t> Thresholded(std::vector<std::uint8_t> alpha) {
    for (std::uint8_t& a : alpha) {
        a = a < 128 ? 0 : 255;
    }
    return alpha;
}

// Follows one sprite through encode, decode and batch decode, once with the key at entry 0 and
// once at entry 200, so that nothing can rely on the key being the first entry. The source's
// alpha, cut at 128, is the measure for encode's PNG, and the decoded PNGs with the key are then
// compared with that one.
TEST(SpriteCli, TheKeyIsKeptInEveryPngOnTheWayOut) {
    ScratchFolder folder;
    SaveSprite(folder / "sprite.png", 1);
    const std::vector<std::uint8_t> expected = Thresholded(ShownAlpha(folder / "sprite.png"));
    for (const char* key : {"0", "200"}) {
        SCOPED_TRACE(key);
        const Outcome encoded =
            RunInProcess({"encode", "--fit-palette", "--key-index", key, "-v", folder.PathOf("sprite.png"),
                          folder.PathOf("s.qvx"), "--bmp", folder.PathOf("s.png")});
        ASSERT_EQ(encoded.status, 0) << encoded.err;
        EXPECT_NE(encoded.out.find("with the key, entry " + std::string(key)), std::string::npos) << encoded.out;
        // Soft rims are told of, pointing to flatten.
        EXPECT_NE(encoded.err.find("partly transparent"), std::string::npos) << encoded.err;
        EXPECT_NE(encoded.err.find("--transparency flatten"), std::string::npos) << encoded.err;
        // The rim is decided pixel by pixel: alpha 129 comes back as 255 and alpha 123 as 0.
        EXPECT_EQ(ShownAlpha(folder / "s.png"), expected);

        // decode and the decode batch with the key give the same PNG; without it, no alpha.
        ASSERT_EQ(RunInProcess(
                      {"decode", folder.PathOf("s.qvx"), "--size", "32x32", "--key-index", key, folder.PathOf("d.png")})
                      .status,
                  0);
        // Comparing the bytes covers the colours as well as the transparency, which ShownAlpha
        // alone would not.
        EXPECT_EQ(ReadBytes(folder / "d.png"), ReadBytes(folder / "s.png"));
        ASSERT_EQ(RunInProcess({"decode", folder.PathOf("s.qvx"), "--size", "32x32", "--key-index", key, "--picture",
                                "png", "-q", "-o", folder.PathOf("batch")})
                      .status,
                  0);
        // The batch names its picture after the data file, so s.qvx becomes batch/s.png.
        EXPECT_EQ(ReadBytes(folder / "batch" / "s.png"), ReadBytes(folder / "s.png"));
        // The same data decoded without --key-index must show all 1,024 pixels opaque: the key has
        // to be named again when decoding.
        ASSERT_EQ(
            RunInProcess({"decode", folder.PathOf("s.qvx"), "--size", "32x32", folder.PathOf("plain.png")}).status, 0);
        EXPECT_EQ(Thresholded(ShownAlpha(folder / "plain.png")), std::vector<std::uint8_t>(32 * 32, 255));
        // BMP shows the key's colour.
        ASSERT_EQ(RunInProcess({"encode", "--fit-palette", "--key-index", key, "--key-colour", "#123456", "--force",
                                folder.PathOf("sprite.png"), folder.PathOf("s.qvx"), "--bmp", folder.PathOf("s.bmp")})
                      .status,
                  0);
        IndexedImage bmp;
        ASSERT_EQ(bmp.Load(folder.PathOf("s.bmp")), LoadStatus::Ok);
        // Pixel (0, 0) lies outside the disc, so it takes the key's colour. GetPixel gives red in
        // the lowest byte, so #123456 reads as 0x563412.
        EXPECT_EQ(bmp.GetPixel(0, 0), 0x563412u);
    }
}

// Both modes must give a fully opaque picture. They differ in what is said: flatten is silent on
// standard error, while ignore warns that the transparency is lost.
TEST(SpriteCli, FlattenAndIgnoreTakeNoKey) {
    ScratchFolder folder;
    SaveSprite(folder / "sprite.png", 2);
    struct Case {
        const char* mode;
        const char* warning;  // in what is said on standard error; empty for nothing
    };
    const Case cases[] = {
        {"flatten", ""}, {"flatten=#00FF00", ""}, {"ignore", "Color Cell data holds no transparency"}};
    std::vector<Bytes> pictures;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        const Outcome outcome =
            RunInProcess({"encode", "--fit-palette", "--transparency", c.mode, "--force", folder.PathOf("sprite.png"),
                          folder.PathOf("s.qvx"), "--bmp", folder.PathOf("s.png")});
        ASSERT_EQ(outcome.status, 0);
        // Silence needs its own branch: a search for an empty string succeeds in any text, so it
        // would pass whatever was said.
        if (*c.warning == '\0') {
            EXPECT_EQ(outcome.err, "");
        } else {
            EXPECT_NE(outcome.err.find(c.warning), std::string::npos) << outcome.err;
        }
        EXPECT_EQ(ShownAlpha(folder / "s.png"), std::vector<std::uint8_t>(32 * 32, 255));
        // Kept in the order of the cases, so the first two are flatten without a colour given and
        // flatten onto green.
        pictures.push_back(ReadBytes(folder / "s.png"));
    }
    // The flatten colour shows where the sprite is transparent.
    EXPECT_NE(pictures[0], pictures[1]);
}

// Encodes a GIF without --fit-palette and checks that its transparent entry keeps its number, 2,
// and comes back transparent in the PNG. The expected alpha is derived from the indices written,
// not from reading the GIF back.
TEST(SpriteCli, APaletteWithOneTransparentEntryKeepsItThroughTheStandardEncoder) {
    ScratchFolder folder;
    std::vector<RgbQuad> palette(4);
    for (unsigned k = 0; k < 4; ++k) {
        // The fields run blue, green, red, reserved, so entry 2 is red 120, green 9, blue 120. The
        // four colours are distinct, so no other entry looks like the key.
        palette[k] = RgbQuad{static_cast<std::uint8_t>(60 * k), 9, static_cast<std::uint8_t>(200 - 40 * k), 0};
    }
    Bytes indices(16 * 8);
    for (std::size_t i = 0; i < indices.size(); ++i) {
        // i / 16 is the row: rows 0 to 3 take entry 2, and the rows below alternate between
        // entries 0 and 1. Four rows fill one row of 4 x 4 cells, so no cell mixes the key with
        // other entries.
        indices[i] = static_cast<std::uint8_t>(i / 16 < 4 ? 2 : i % 2);  // the top half is entry 2
    }
    test::WriteBytes(folder / "key.gif",
                     test::WriteGif(16, 8, palette, 0, {test::GifImage{0, 0, 16, 8, false, {}, indices, 2}}));
    const Outcome outcome = RunInProcess(
        {"encode", "-v", folder.PathOf("key.gif"), folder.PathOf("k.qvx"), "--bmp", folder.PathOf("k.png")});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    // No pixel is partly transparent, so the warning given for soft rims must not appear.
    EXPECT_EQ(outcome.err, "");
    EXPECT_NE(outcome.out.find("Kept entry 2 as the transparent key"), std::string::npos) << outcome.out;
    std::vector<std::uint8_t> expected;
    for (const std::uint8_t index : indices) {
        expected.push_back(index == 2 ? 0 : 255);
    }
    EXPECT_EQ(ShownAlpha(folder / "k.png"), expected);
}

// Writes the fitted palette in three file forms, reads each back, encodes against it and compares
// the data. The comparisons rest on the data file starting with its palette, four bytes an entry.
TEST(SpriteCli, PaletteFilesInAndOut) {
    ScratchFolder folder;
    SaveGradient(folder / "photo.png", 48, 32);
    // --palette-out in every form, --colours 16: the files name 16 entries.
    for (const char* name : {"p.gpl", "p.pal", "p.png"}) {
        // Each run fits the same picture afresh and writes photo.qvx again, so the copy taken
        // after the loop comes from the last run.
        const Outcome outcome =
            RunInProcess({"encode", "--fit-palette", "--colours", "16", "--palette-out", folder.PathOf(name), "--force",
                          folder.PathOf("photo.png"), folder.PathOf("photo.qvx")});
        ASSERT_EQ(outcome.status, 0) << outcome.err;
        FilePalette palette;
        // ReadPaletteFile returns a value only on failure, so an empty result means success.
        ASSERT_FALSE(ReadPaletteFile(folder.PathOf(name), palette).has_value());
        EXPECT_EQ(palette.count, 16) << name;
    }
    const Bytes sixteen = ReadBytes(folder / "photo.qvx");
    // Encoding again against the palette written, from any of its forms or from the data file,
    // gives the same data: the palette is the one the fit found, and every cell's best pair in it.
    std::vector<Bytes> results;
    for (const char* name : {"p.gpl", "p.pal", "p.png", "photo.qvx"}) {
        const Outcome outcome = RunInProcess({"encode", "--fit-palette", "--palette", folder.PathOf(name), "--force",
                                              folder.PathOf("photo.png"), folder.PathOf("again.qvx")});
        ASSERT_EQ(outcome.status, 0) << outcome.err;
        results.push_back(ReadBytes(folder / "again.qvx"));
        // 16 entries of 4 bytes are 64 bytes: the colours in use must match those of the fit.
        EXPECT_EQ(Bytes(results.back().begin(), results.back().begin() + 64),
                  Bytes(sixteen.begin(), sixteen.begin() + 64))
            << name;
    }
    // These compare whole files, so the cells must match as well as the palette. Only the results
    // from the three palette files are held to this.
    EXPECT_EQ(results[0], results[1]);
    EXPECT_EQ(results[0], results[2]);

    // --keep-entries keeps those entries byte for byte.
    ASSERT_EQ(RunInProcess({"encode", "--fit-palette", "--palette", folder.PathOf("p.gpl"), "--keep-entries", "5",
                            "--force", folder.PathOf("photo.png"), folder.PathOf("kept.qvx")})
                  .status,
              0);
    const Bytes kept = ReadBytes(folder / "kept.qvx");
    // Five entries of 4 bytes are 20 bytes. Later entries are not compared, since only the first
    // five were to be kept.
    EXPECT_EQ(Bytes(kept.begin(), kept.begin() + 20), Bytes(sixteen.begin(), sixteen.begin() + 20));

    // A bad palette file is refused saying where.
    test::WriteText(folder / "bad.gpl", "GIMP Palette\n1 2 3\n4 5\n");
    const Outcome bad = RunInProcess({"encode", "--fit-palette", "--palette", folder.PathOf("bad.gpl"),
                                      folder.PathOf("photo.png"), folder.PathOf("bad.qvx")});
    // Status 1 goes with a file that cannot be used; a wrong command line gives 2, as the next
    // test expects.
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err, "qvx-cli: " + folder.PathOf("bad.gpl") +
                           ": line 3: needs red, green and blue from 0 to 255, then a name if any, not \"4 5\"\n");
    EXPECT_FALSE(fs::exists(folder / "bad.qvx"));
}

// Each command line breaks a rule on options and must end with status 2, a message that points to
// the rule, and no output. One folder serves all the cases and is examined once at the end.
TEST(SpriteCli, UsageErrorsWriteNothing) {
    ScratchFolder folder;
    SaveGradient(folder / "photo.png", 16, 16);
    const std::string photo = folder.PathOf("photo.png");
    const std::string out = folder.PathOf("out.qvx");
    // With 16 colours the entries are 0 to 15, which is why a key index of 16 is refused;
    // flatten=#12345 is refused for having five digits instead of six.
    const struct {
        std::vector<std::string> args;
        // A piece of the message, looked for in standard error, so the words around it can change
        // without touching the test.
        const char* words;
    } cases[] = {
        {{"encode", "--colours", "16", photo, out}, "are for --fit-palette"},
        {{"encode", "--fit-palette", "--colours", "1", photo, out}, "at least 2"},
        {{"encode", "--fit-palette", "--colours", "16", "--key-index", "16", photo, out}, "not among the 16"},
        {{"encode", "--fit-palette", "--keep-entries", "3", photo, out}, "needs --palette"},
        {{"encode", "--fit-palette", "--transparency", "fade", photo, out}, "key, flatten"},
        {{"encode", "--fit-palette", "--transparency", "flatten=#12345", photo, out}, "key, flatten"},
        {{"encode", "--fit-palette", "--transparency", "ignore", "--key-index", "3", photo, out}, "--transparency key"},
        {{"encode", "--fit-palette", "--key-colour", "red", photo, out}, "#RRGGBB"},
        {{"encode", "--fit-palette", "--palette-out", folder.PathOf("p.act"), photo, out}, ".gpl, .pal or .png"},
        {{"encode", "--fit-palette", "--palette-out", folder.PathOf("p.gpl"), photo, "-o", folder.PathOf("o")},
         "needs --shared-palette"},
        {{"encode", "--shared-palette", photo, "-o", folder.PathOf("o")}, "for --fit-palette"},
        {{"encode", "--fit-palette", "--shared-palette", "--dither", photo, "-o", folder.PathOf("o")},
         "does not go with --shared-palette"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const Outcome outcome = RunInProcess(c.args);
        EXPECT_EQ(outcome.status, 2);
        EXPECT_NE(outcome.err.find(c.words), std::string::npos) << outcome.err;
    }
    // Only the picture saved above may be there: no data file, no palette file and no folder o.
    EXPECT_EQ(folder.Entries(), std::set<std::string>{"photo.png"});
}

// Encodes the same four pictures twice in different orders. The palette file, the data files and
// the pictures must match byte for byte, so the shared fit cannot depend on the order of its
// arguments.
TEST(SpriteCli, ASharedPaletteIsTheSameInAnyOrder) {
    ScratchFolder folder;
    fs::create_directories(folder / "in");
    SaveSprite(folder / "in" / "a.png", 1);
    SaveSprite(folder / "in" / "b.png", 2);
    SaveSprite(folder / "in" / "c.png", 3);
    // A picture without alpha joins the sprites, so the shared palette also has to serve one that
    // needs no key.
    SaveGradient(folder / "in" / "d.png", 32, 16);
    const std::vector<std::string> names = {"a", "b", "c", "d"};
    // The name in into serves both outputs of a run: the palette file, such as first.pal, and the
    // folder given to -o. The two runs therefore write to separate places and can be compared
    // afterwards.
    const auto run = [&](const std::vector<std::string>& order, const std::string& into) {
        std::vector<std::string> args = {"encode", "--fit-palette", "--shared-palette",          "--picture", "png",
                                         "-q",     "--palette-out", folder.PathOf(into + ".pal")};
        for (const std::string& name : order) {
            args.push_back(folder.PathOf("in/" + name + ".png"));
        }
        args.push_back("-o");
        args.push_back(folder.PathOf(into));
        const Outcome outcome = RunInProcess(args);
        EXPECT_EQ(outcome.status, 0) << outcome.err;
    };
    run(names, "first");
    run({"c", "d", "a", "b"}, "second");
    EXPECT_EQ(ReadBytes(folder / "first.pal"), ReadBytes(folder / "second.pal"));
    // The data of a.qvx is the reference for the others; only its first 1,024 bytes, 256 entries
    // of 4 bytes, are used below.
    const Bytes palette = ReadBytes(folder / "first" / "a.qvx");
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const Bytes data = ReadBytes(folder / "first" / (name + ".qvx"));
        EXPECT_EQ(data, ReadBytes(folder / "second" / (name + ".qvx")));
        EXPECT_EQ(ReadBytes(folder / "first" / (name + ".png")), ReadBytes(folder / "second" / (name + ".png")));
        // One palette for all, the sprites' key transparent in their pictures.
        EXPECT_EQ(Bytes(data.begin(), data.begin() + 1024), Bytes(palette.begin(), palette.begin() + 1024));
        // d was saved without alpha, so there is no key to check in its picture.
        if (name != "d") {
            EXPECT_EQ(ShownAlpha(folder / "first" / (name + ".png")),
                      Thresholded(ShownAlpha(folder / "in" / (name + ".png"))));
        }
    }
    // A set of one is the single encode.
    ASSERT_EQ(RunInProcess({"encode", "--fit-palette", "--shared-palette", "-q", folder.PathOf("in/b.png"), "-o",
                            folder.PathOf("one")})
                  .status,
              0);
    // The single form names its output file on the command line, while the set above puts b.qvx,
    // named after its input, into the folder one.
    ASSERT_EQ(RunInProcess({"encode", "--fit-palette", folder.PathOf("in/b.png"), folder.PathOf("b.qvx")}).status, 0);
    EXPECT_EQ(ReadBytes(folder / "one" / "b.qvx"), ReadBytes(folder / "b.qvx"));
}

}  // namespace
}  // namespace qvx
