// qvx-cli export and verify: every output form and palette form read back by verify, the
// exported header compiled strictly as C99 and C++17 into a program whose output equals the
// codec's decoder, damaged containers refused with their reason, and decode's palette preview.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "cli/Cli.h"
#include "cli/ExportCommands.h"
#include "codec/CellStore.h"
#include "codec/Codec.h"
#include "image/IndexedImage.h"
#include "tests/cli/CliRun.h"
#include "tests/support/Files.h"

namespace qvx {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::Outcome;

Outcome RunCommand(const std::vector<std::string>& args) {
    return test::RunInProcess(args);
}

Bytes ReadAll(const fs::path& path) {
    return test::ReadBytes(path);
}

void WriteAll(const fs::path& path, const Bytes& bytes) {
    test::WriteBytes(path, bytes);
}

// A data file of random cells for a picture of the given size whose cells use only entries
// below usedEntries.
Bytes RandomData(int width, int height, unsigned seed, int usedEntries = 256) {
    // The generator is seeded, so the same arguments give the same bytes on each run and a failure
    // can be repeated.
    std::mt19937 random(seed);
    // 1024 bytes hold 256 palette entries of four bytes, then come four bytes per whole 4x4 cell.
    // The divisions round down, so 22x14 has 5 * 3 = 15 cells and 1084 bytes in all.
    Bytes data(1024 + 4 * static_cast<std::size_t>(width / 4) * (height / 4));
    for (std::size_t i = 0; i < data.size(); ++i) {
        // Only the first two bytes of a cell are palette entries and get limited to usedEntries.
        // The other two are the cell's bit mask and may take any value, as may the palette.
        const bool index = i >= 1024 && (i - 1024) % 4 < 2;
        data[i] = static_cast<std::uint8_t>(index ? random() % usedEntries : random());
    }
    return data;
}

// Gives each test a temporary folder of its own, so the fixed file names used below cannot clash
// between tests or between parallel runs.
class ExportTest : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "qvx-export-XXXXXX").string();
        // mkdtemp replaces the X's inside the string itself, so m_folder may only be set from
        // pattern after this call. A fatal failure here keeps the test body from running.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_folder = pattern;
    }
    void TearDown() override { fs::remove_all(m_folder); }
    std::string PathOf(const std::string& name) const { return (m_folder / name).string(); }

    fs::path m_folder;
};

TEST_F(ExportTest, EveryFormAndPaletteFormIsReadBackByVerify) {
    struct Picture {
        int width, height;
    };
    // One single cell, a size that is not a multiple of four on either side, and a larger picture
    // of 128 cells.
    const Picture pictures[] = {{4, 4}, {22, 14}, {64, 32}};
    unsigned seed = 1;
    for (const Picture& picture : pictures) {
        const std::string size = std::to_string(picture.width) + "x" + std::to_string(picture.height);
        const Bytes data = RandomData(picture.width, picture.height, seed++);
        WriteAll(m_folder / "data.qvx", data);
        // The forms come from the program's own table, so a form added there is tested here
        // without a change to this loop.
        for (const PaletteForm& form : PaletteForms()) {
            for (const char* ending : {".h", ".bin"}) {
                const std::string out = PathOf(std::string("out_") + form.name + ending);
                SCOPED_TRACE(size + " " + out);
                const Outcome exported =
                    RunCommand({"export", PathOf("data.qvx"), "--size", size, out, "--palette-form", form.name});
                ASSERT_EQ(exported.status, 0) << exported.err;
                if (std::string(ending) == ".bin") {
                    // A 20-byte header, 256 entries in the form's width, then the cells unchanged.
                    // With three bytes per entry, 22x14 gives 20 + 768 + 60 = 848.
                    EXPECT_EQ(fs::file_size(out), 20 + 256 * form.entryBytes + (data.size() - 1024));
                }
                const Outcome verified = RunCommand({"verify", PathOf("data.qvx"), "--size", size, out});
                EXPECT_EQ(verified.status, 0) << verified.err;
                EXPECT_NE(verified.out.find("decodes to the same pixels as"), std::string::npos) << verified.out;
                // A different data file of the same size is told apart.
                WriteAll(m_folder / "other.qvx", RandomData(picture.width, picture.height, 100 + seed));
                // seed has already moved on, so the first picture compares data from seed 1 with
                // data from seed 102. The sizes match, which leaves the decoded pixels as the only
                // thing that can make verify fail.
                const Outcome other = RunCommand({"verify", PathOf("other.qvx"), "--size", size, out});
                EXPECT_EQ(other.status, 1);
                EXPECT_NE(other.err.find("does not decode to the pixels of " + PathOf("other.qvx")), std::string::npos)
                    << other.err;
            }
        }
    }
}

TEST_F(ExportTest, BinLayoutColoursKeyAndName) {
    // The cells are limited to entries 0 to 15 because the export below keeps only 16 colours and
    // would refuse a higher entry.
    WriteAll(m_folder / "data.qvx", RandomData(8, 4, 7, 16));
    ASSERT_EQ(RunCommand({"export", PathOf("data.qvx"), "--size", "8x4", PathOf("s.bin"), "--palette-form", "rgba8888",
                          "--colours", "16", "--key-index", "2"})
                  .status,
              0);
    const Bytes bin = ReadAll(m_folder / "s.bin");
    const Bytes data = ReadAll(m_folder / "data.qvx");
    // Header, 16 entries of four bytes, and two cells of four bytes: 20 + 64 + 8 = 92.
    ASSERT_EQ(bin.size(), 20u + 16 * 4 + 8);
    // The magic is followed by the version in byte 4. The last three groups of four bytes are
    // width 8, height 4 and the palette count 16, each with its low byte first.
    EXPECT_EQ(Bytes(bin.begin(), bin.begin() + 20),
              (Bytes{'Q', 'V', 'X', 'B', 1, 0, 1, 0, 8, 0, 0, 0, 4, 0, 0, 0, 16, 0, 0, 0}));
    for (int i = 0; i < 16; ++i) {
        // red, green, blue from the .qvx's blue, green, red; alpha 0 only for the key.
        const Bytes expected = {data[4 * i + 2], data[4 * i + 1], data[4 * i],
                                static_cast<std::uint8_t>(i == 2 ? 0 : 255)};
        EXPECT_EQ(Bytes(bin.begin() + 20 + 4 * i, bin.begin() + 24 + 4 * i), expected) << i;
    }
    // The cells start at 20 + 64 = 84 and must be the input's bytes from 1024 on, since the export
    // converts the palette and leaves the cells as they are.
    EXPECT_EQ(Bytes(bin.begin() + 84, bin.end()), Bytes(data.begin() + 1024, data.end()));

    // A cell using entry 16 or above is refused under --colours 16, and nothing is written.
    WriteAll(m_folder / "wide.qvx", RandomData(8, 4, 8));
    const Outcome refused =
        RunCommand({"export", PathOf("wide.qvx"), "--size", "8x4", PathOf("wide.bin"), "--colours", "16"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("but --colours 16 keeps only entries 0 to 15"), std::string::npos) << refused.err;
    EXPECT_FALSE(fs::exists(m_folder / "wide.bin"));

    // With no --name the identifiers come from the file name: characters that C does not allow
    // become underscores, and a leading digit gets the qvx_ prefix. The default form takes three
    // bytes per entry, hence 256 * 3 = 768.
    ASSERT_EQ(RunCommand({"export", PathOf("data.qvx"), "--size", "8x4", PathOf("8-bit sprite.h")}).status, 0);
    const Bytes headerBytes = ReadAll(m_folder / "8-bit sprite.h");
    const std::string header(headerBytes.begin(), headerBytes.end());
    EXPECT_NE(header.find("extern const uint8_t qvx_8_bit_sprite_palette[768];"), std::string::npos);
    ASSERT_EQ(RunCommand({"export", PathOf("data.qvx"), "--size", "8x4", PathOf("t.h"), "--name", "tiles"}).status, 0);
    const Bytes named = ReadAll(m_folder / "t.h");
    EXPECT_NE(std::string(named.begin(), named.end()).find("#define TILES_WIDTH 8\n"), std::string::npos);

    struct Usage {
        std::vector<std::string> args;
    };
    // Each set is added to an otherwise valid export command, so the added options alone cause the
    // refusal. The last pair is valid option by option, but --colours 4 keeps entries 0 to 3 and
    // so has no entry 4 to use as the key.
    const Usage usages[] = {
        {{"--palette-form", "rgb666"}},           {{"--colours", "0"}}, {{"--key-index", "256"}}, {{"--name", "2d"}},
        {{"--colours", "4", "--key-index", "4"}},
    };
    for (const Usage& usage : usages) {
        std::vector<std::string> args = {"export", PathOf("data.qvx"), "--size", "8x4", PathOf("u.bin")};
        args.insert(args.end(), usage.args.begin(), usage.args.end());
        // Status 2 marks a wrong command line, while status 1 marks data that was refused, as with
        // wide.qvx above.
        EXPECT_EQ(RunCommand(args).status, 2) << usage.args[0];
    }
    EXPECT_EQ(RunCommand({"export", PathOf("data.qvx"), "--size", "8x4", PathOf("u.txt")}).status, 2);
}

TEST_F(ExportTest, CutOrForeignBinIsRefusedWithItsReason) {
    WriteAll(m_folder / "data.qvx", RandomData(16, 8, 3));
    ASSERT_EQ(RunCommand({"export", PathOf("data.qvx"), "--size", "16x8", PathOf("good.bin")}).status, 0);
    const Bytes good = ReadAll(m_folder / "good.bin");
    struct Case {
        const char* name;
        Bytes bytes;
        const char* reason;
    };
    // Each damaged copy differs from the good file in one respect, so the reason reported can be
    // tied to that change.
    Bytes magic = good;
    magic[0] = 'X';
    Bytes version = good;
    version[4] = 7;
    // cut.bin lacks only its last cell byte. header.bin ends inside the 20-byte header, after a
    // whole magic and version, so both must be reported as cut short.
    const Case cases[] = {
        {"cut.bin", Bytes(good.begin(), good.end() - 1), "it is cut short"},
        {"header.bin", Bytes(good.begin(), good.begin() + 12), "it is cut short"},
        {"magic.bin", magic, "it does not start with the magic QVXB"},
        {"version.bin", version, "its container version is not 1"},
    };
    for (const Case& c : cases) {
        WriteAll(m_folder / c.name, c.bytes);
        const Outcome outcome = RunCommand({"verify", PathOf("data.qvx"), "--size", "16x8", PathOf(c.name)});
        EXPECT_EQ(outcome.status, 1) << c.name;
        // The whole message is compared, not just a part of it. The nested choice picks the ending
        // that belongs to the reason: one for short files, one for the magic, and the remaining
        // one for the version.
        EXPECT_EQ(outcome.err, "qvx-cli: " + PathOf(c.name) + ": not a readable export: " + std::string(c.reason) +
                                   (std::string(c.reason) == "it is cut short"
                                        ? ": it holds fewer bytes than its header and its cells need\n"
                                    : std::string(c.reason).find("magic") != std::string::npos
                                        ? ", so it is not an exported .bin file\n"
                                        : ", the only one this program reads\n"))
            << c.name;
    }
    // This is valid C, but it holds only an empty comment, so verify has to refuse it for lacking
    // the exported content and not for its syntax.
    WriteAll(m_folder / "broken.h", Bytes{'/', '*', ' ', '*', '/', '\n'});
    const Outcome header = RunCommand({"verify", PathOf("data.qvx"), "--size", "16x8", PathOf("broken.h")});
    EXPECT_EQ(header.status, 1);
    EXPECT_NE(header.err.find("broken.h: not an exported header"), std::string::npos) << header.err;
}

// What the driver below prints, from the codec's decoder with the palette passed through the
// form: RGB888 then RGB565 little-endian, row by row.
Bytes CodecOutput(const Bytes& data, int width, int height, const PaletteForm& form) {
    CellStore store;
    for (int i = 0; i < 256; ++i) {
        // The palette bytes are stored blue, green, red, which is also the order of the RgbQuad
        // fields. The fourth byte is random in the test data and is replaced by 0.
        store.m_palette[i] = ColourThroughForm(RgbQuad{data[4 * i], data[4 * i + 1], data[4 * i + 2], 0}, form);
    }
    const int cells = (width / 4) * (height / 4);
    for (int n = 0; n < cells; ++n) {
        const std::uint8_t* cell = data.data() + 1024 + 4 * n;
        // The mask is stored high byte first, so bytes 0x12 and 0x34 become 0x1234. The two
        // palette entries come before it in the cell.
        store.SetCell(n, static_cast<std::uint16_t>(cell[2] << 8 | cell[3]), cell[0], cell[1]);
    }
    IndexedImage image;
    // EXPECT is used because gtest's ASSERT macros return without a value and so cannot stand in a
    // function that returns Bytes.
    EXPECT_TRUE(image.Create(width, height, 8));
    DecodeCells(image, store);
    Bytes rgb, rgb565;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const RgbQuad c = store.m_palette[image.GetPixelIndex(x, y)];
            rgb.insert(rgb.end(), {c.red, c.green, c.blue});
            // Each channel is scaled to 5, 6 or 5 bits and rounded to nearest. Red 255, green 128,
            // blue 0 give 31, 32 and 0, so the word is 0xFC00 and is written as 0x00, 0xFC.
            const unsigned word =
                ((c.red * 31 + 127) / 255) << 11 | ((c.green * 63 + 127) / 255) << 5 | ((c.blue * 31 + 127) / 255);
            rgb565.insert(rgb565.end(), {static_cast<std::uint8_t>(word & 0xFF), static_cast<std::uint8_t>(word >> 8)});
        }
    }
    // The RGB565 rows follow all the RGB888 rows because the driver prints in two passes. For
    // 22x14 that makes 924 + 616 = 1540 bytes.
    rgb.insert(rgb.end(), rgb565.begin(), rgb565.end());
    return rgb;
}

TEST_F(ExportTest, HeaderCompilesStrictlyAndDecodesAsTheCodec) {
    const int width = 22, height = 14;
    const Bytes data = RandomData(width, height, 11);
    WriteAll(m_folder / "data.qvx", data);
    // A second source file includes the header without PICTURE_IMPLEMENTATION. Linking it with the
    // driver shows that the arrays are defined only once, and -Werror shows that including the
    // header without using it raises no warning. The temporary stream closes at the end of the
    // statement, so the file is complete before the compiler reads it.
    std::ofstream(m_folder / "unused.c") << "#include \"picture.h\"\nint unused_file(void) { return 0; }\n";
    // The driver takes size, form and palette count from the header's macros, so the same source
    // serves every palette form. Its row buffer is sized for three bytes per pixel, which also
    // covers the two-byte rows.
    std::ofstream(m_folder / "driver.c")
        << "#include <stdio.h>\n#define PICTURE_IMPLEMENTATION\n#include \"picture.h\"\n#include \"qvx_decode.h\"\n"
           "int unused_file(void);\n"
           "int main(void) {\n  static uint8_t row[3 * PICTURE_WIDTH];\n  qvx_image img;\n  uint32_t y;\n"
           "  if (qvx_open_arrays(&img, PICTURE_WIDTH, PICTURE_HEIGHT, PICTURE_PALETTE_FORM, PICTURE_PALETTE_COUNT,\n"
           "                      picture_palette, picture_cells) != QVX_OK) return 1;\n"
           "  for (y = 0; y < img.height; ++y) { qvx_row_rgb888(&img, y, row); fwrite(row, 3, img.width, stdout); }\n"
           "  for (y = 0; y < img.height; ++y) { qvx_row_rgb565(&img, y, row, 0); fwrite(row, 2, img.width, stdout); "
           "}\n"
           "  return unused_file();\n}\n";
    // QVX_DECODER_DIR must be defined as a quoted string, since it is joined to the literals on
    // either side of it.
    const std::string strict = " -Wall -Wextra -pedantic -Werror -I" + m_folder.string() + " -I" QVX_DECODER_DIR " ";
    for (const PaletteForm& form : PaletteForms()) {
        ASSERT_EQ(RunCommand({"export", PathOf("data.qvx"), "--size", "22x14", PathOf("picture.h"), "--palette-form",
                              form.name})
                      .status,
                  0);
        const Bytes expected = CodecOutput(data, width, height, form);
        // The -x c++ option makes g++ treat both .c files as C++, so the same sources are checked
        // in both languages.
        for (const std::string compiler : {"gcc -std=c99", "g++ -x c++ -std=c++17"}) {
            SCOPED_TRACE(compiler + " " + form.name);
            const std::string build = compiler + strict + PathOf("driver.c") + " " + PathOf("unused.c") + " -o " +
                                      PathOf("driver") + " 2>" + PathOf("build.log");
            ASSERT_EQ(std::system(build.c_str()), 0) << build << "\n" << ReadAll(m_folder / "build.log").data();
            ASSERT_EQ(std::system((PathOf("driver") + " >" + PathOf("driver.out")).c_str()), 0);
            // The comparison is byte for byte and includes the pixels at the right and bottom
            // edges of 22x14 that lie outside the 5 by 3 whole cells.
            EXPECT_EQ(ReadAll(m_folder / "driver.out"), expected);
        }
    }
}

TEST_F(ExportTest, DecodePreviewFormShowsTheTargetsColours) {
    const Bytes data = RandomData(8, 8, 5);
    WriteAll(m_folder / "data.qvx", data);
    for (const PaletteForm& form : PaletteForms()) {
        ASSERT_EQ(
            RunCommand({"decode", PathOf("data.qvx"), "--size", "8x8", PathOf("p.bmp"), "--preview-form", form.name})
                .status,
            0);
        IndexedImage preview;
        ASSERT_EQ(preview.Load(PathOf("p.bmp")), LoadStatus::Ok);
        // The colour table is compared and not the pixels, because the four cells of an 8x8
        // picture can name at most eight of the 256 entries.
        for (int i = 0; i < 256; ++i) {
            const RgbQuad expected = ColourThroughForm(RgbQuad{data[4 * i], data[4 * i + 1], data[4 * i + 2], 0}, form);
            RgbQuad shown;
            preview.GetColorTable(i, 1, &shown);
            EXPECT_EQ(shown.red, expected.red) << form.name << " " << i;
            EXPECT_EQ(shown.green, expected.green);
            EXPECT_EQ(shown.blue, expected.blue);
        }
    }
    // An unknown form name is a usage error for decode, with status 2 as for export.
    EXPECT_EQ(
        RunCommand({"decode", PathOf("data.qvx"), "--size", "8x8", PathOf("p.bmp"), "--preview-form", "rgb444"}).status,
        2);
}

}  // namespace
}  // namespace qvx
