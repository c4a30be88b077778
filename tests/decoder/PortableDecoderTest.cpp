// The portable C decoder against the codec's own decoder: the same cells give the same
// indices, RGB565 in both byte orders and RGB888, on this machine and, under qemu-user, on
// 32-bit ARM and big-endian MIPS. A compiler or qemu that is not installed skips its case.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "codec/CellStore.h"
#include "codec/Codec.h"
#include "image/IndexedImage.h"
#include "qvx_decode.h"

namespace qvx {
namespace {

namespace fs = std::filesystem;

using Bytes = std::vector<std::uint8_t>;

// Goes through the shell because command -v is a shell builtin. Its output is discarded, so the
// exit status alone gives the answer.
bool CommandExists(const std::string& name) {
    return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// A file that cannot be opened gives an empty vector, so a missing output shows up as a failed
// comparison.
Bytes ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Rounded to 5 or 6 bits as the header's comment says, written independently of the header.
std::uint16_t Rgb565(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    // Adding 127, just under half of 255, turns the truncating division into rounding to nearest.
    // For 128 the 5-bit value is 4095 / 255 = 16 and the 6-bit value 8191 / 255 = 32, so mid grey
    // packs to 0x8410.
    return static_cast<std::uint16_t>(((r * 31 + 127) / 255) << 11 | ((g * 63 + 127) / 255) << 5 |
                                      ((b * 31 + 127) / 255));
}

// Random cells and palette for a picture with a ragged right and bottom edge.
struct Fixture {
    // 22 by 14 leaves 2 columns and 2 rows beyond the last whole 4x4 cell.
    static constexpr int kWidth = 22;
    static constexpr int kHeight = 14;
    CellStore store;
    // The same palette and cells as the store, laid out as the bytes of a .qvx file: 4 bytes per
    // palette entry, 1024 in all, then 4 bytes per cell.
    Bytes qvx;

    Fixture() {
        // The fixed seed repeats the same cells on every run. The expected output is worked out
        // from this same store, so no test depends on particular random values.
        std::mt19937 random(24);
        for (RgbQuad& entry : store.m_palette) {
            entry = {static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(random()),
                     static_cast<std::uint8_t>(random()), 0};
        }
        const CellGrid grid = CellGrid::ForSize(kWidth, kHeight);
        for (int cell = 0; cell < grid.cellsWide * grid.cellsHigh; ++cell) {
            store.SetCell(cell, static_cast<std::uint16_t>(random()), static_cast<std::uint8_t>(random()),
                          static_cast<std::uint8_t>(random()));
        }
        // Written field by field as blue, green, red, reserved, so the file bytes do not depend on
        // how RgbQuad is laid out in memory.
        for (const RgbQuad& entry : store.m_palette) {
            qvx.insert(qvx.end(), {entry.blue, entry.green, entry.red, entry.reserved});
        }
        for (int cell = 0; cell < grid.cellsWide * grid.cellsHigh; ++cell) {
            const std::uint16_t mask = store.Mask(cell);
            // The mask goes out high byte first whatever the host's byte order: a mask of 0x8001
            // becomes 0x80, 0x01 after the two indices.
            qvx.insert(qvx.end(), {store.LowIndex(cell), store.HighIndex(cell), static_cast<std::uint8_t>(mask >> 8),
                                   static_cast<std::uint8_t>(mask & 0xFF)});
        }
    }

    // What the driver prints, from the codec's decoder: indices, RGB565 LE, RGB565 BE, RGB888.
    Bytes Expected() {
        // The pixels come from the codec, but the RGB565 words come from this file's own Rgb565,
        // so the portable header has no part in its own expected output.
        IndexedImage image;
        EXPECT_TRUE(image.Create(kWidth, kHeight, 8));
        DecodeCells(image, store);
        Bytes indices, little, big, rgb;
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                const RgbQuad entry = store.m_palette[image.GetPixelIndex(x, y)];
                const std::uint16_t word = Rgb565(entry.red, entry.green, entry.blue);
                indices.push_back(static_cast<std::uint8_t>(image.GetPixelIndex(x, y)));
                little.insert(little.end(),
                              {static_cast<std::uint8_t>(word & 0xFF), static_cast<std::uint8_t>(word >> 8)});
                big.insert(big.end(), {static_cast<std::uint8_t>(word >> 8), static_cast<std::uint8_t>(word & 0xFF)});
                rgb.insert(rgb.end(), {entry.red, entry.green, entry.blue});
            }
        }
        // The order must match the driver's four passes. For 308 pixels that is 308 + 616 + 616 +
        // 924 = 2464 bytes.
        Bytes all = indices;
        for (const Bytes* part : {&little, &big, &rgb}) {
            all.insert(all.end(), part->begin(), part->end());
        }
        return all;
    }
};

// Gives each test a scratch directory holding the fixture as data.qvx, and the two steps to use
// it: Build compiles the driver there, then Run feeds it the file and collects its output.
class PortableDecoder : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and test name keep tests running side by side out of each other's files.
        // A parameterised test's name contains a slash, which makes this a nested path, so
        // create_directories is needed rather than create_directory.
        m_dir = fs::temp_directory_path() / ("qvx_decoder_" + std::to_string(::getpid()) + "_" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(m_dir);
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the driver opens it.
        std::ofstream(m_dir / "data.qvx", std::ios::binary)
            .write(reinterpret_cast<const char*>(m_fixture.qvx.data()),
                   static_cast<std::streamsize>(m_fixture.qvx.size()));
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // Builds the driver with the compiler and flags given; false when the compiler is missing.
    bool Build(const std::string& compiler, const std::string& flags, const fs::path& program) {
        // False means only that the compiler is missing, which callers may turn into a skip. A
        // build that fails is recorded as a test failure with the command and its log, and still
        // returns true.
        if (!CommandExists(compiler)) {
            return false;
        }
        const std::string command = compiler + " " + flags +
                                    " -I" QVX_DECODER_DIR " " QVX_DECODER_TEST_DIR "/decode_driver.c -o " +
                                    program.string() + " 2>" + (m_dir / "build.log").string();
        EXPECT_EQ(std::system(command.c_str()), 0) << command << "\n" << ReadAll(m_dir / "build.log").data();
        return true;
    }

    // Runs the driver (through runner, when given) on the fixture and returns what it printed.
    Bytes Run(const std::string& runner, const fs::path& program) {
        const fs::path out = m_dir / "out.raw";
        // Width and height go on the command line because the driver needs them to open a .qvx
        // file. An empty runner leaves just a leading space, which the shell ignores.
        const std::string command = runner + " " + program.string() + " " + (m_dir / "data.qvx").string() + " " +
                                    std::to_string(Fixture::kWidth) + " " + std::to_string(Fixture::kHeight) + " >" +
                                    out.string();
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return ReadAll(out);
    }

    fs::path m_dir;
    // Filled by its own constructor, so it is ready when SetUp writes it out.
    Fixture m_fixture;
};

// One driver source has to compile both as C99 and as C++17, with any warning an error, and print
// the same bytes each time. Here the compilers are required: a missing gcc or g++ fails the test
// instead of skipping it.
TEST_F(PortableDecoder, HostBuildsWithAllWarningsAsC99AndCpp17AndMatchesTheCodec) {
    const Bytes expected = m_fixture.Expected();
    const char* strict = "-Wall -Wextra -pedantic -Werror";
    ASSERT_TRUE(Build("gcc", std::string("-std=c99 ") + strict, m_dir / "driver_c"));
    EXPECT_EQ(Run("", m_dir / "driver_c"), expected);
    ASSERT_TRUE(Build("g++", std::string("-x c++ -std=c++17 ") + strict, m_dir / "driver_cpp"));
    EXPECT_EQ(Run("", m_dir / "driver_cpp"), expected);
}

// One processor to test. The runner is a whole command with its arguments, and the name becomes
// part of the test's name, where GoogleTest accepts no spaces or dashes.
struct CrossTarget {
    const char* name;
    const char* compiler;
    const char* runner;
};

// Joins the scratch directory and build steps of PortableDecoder to a CrossTarget parameter.
class CrossDecoder : public PortableDecoder, public ::testing::WithParamInterface<CrossTarget> {};

TEST_P(CrossDecoder, OutputIsByteIdenticalToTheCodec) {
    const CrossTarget target = GetParam();
    // Only the first word of the runner is a program: "qemu-arm -L /usr/arm-linux-gnueabihf" is
    // looked up as "qemu-arm". Without a space, find gives npos and substr keeps the whole string.
    if (!CommandExists(std::string(target.runner).substr(0, std::string(target.runner).find(' ')))) {
        GTEST_SKIP() << target.runner << " is not installed";
    }
    if (!Build(target.compiler, "-std=c99 -O2 -Wall -Wextra -pedantic -Werror", m_dir / "driver")) {
        GTEST_SKIP() << target.compiler << " is not installed";
    }
    const Bytes output = Run(target.runner, m_dir / "driver");
    // The driver's output has a fixed byte order, so the host's expected bytes hold for the
    // little-endian and the big-endian target alike.
    EXPECT_EQ(output, m_fixture.Expected()) << target.compiler;
    std::printf("%s under %s: %zu bytes, identical: %s\n", target.compiler, target.runner, output.size(),
                output == m_fixture.Expected() ? "yes" : "no");
}

// The last argument names each case after its target, so a failure reads as .../Arm32 or
// .../MipsBigEndian rather than as a number.
INSTANTIATE_TEST_SUITE_P(
    Processors, CrossDecoder,
    ::testing::Values(CrossTarget{"Arm32", "arm-linux-gnueabihf-gcc", "qemu-arm -L /usr/arm-linux-gnueabihf"},
                      CrossTarget{"MipsBigEndian", "mips-linux-gnu-gcc", "qemu-mips -L /usr/mips-linux-gnu"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PortableDecoderRounding, Rgb565TableOfColours) {
    struct Case {
        std::array<std::uint8_t, 3> rgb;
        std::uint16_t expected;
    };
    // Several rows sit on either side of a rounding step: 4 gives 251 / 255 = 0 in 5 bits while 5
    // gives 282 / 255 = 1, and 2 and 3 do the same in 6 bits.
    const Case cases[] = {
        {{0, 0, 0}, 0x0000},      {{255, 255, 255}, 0xFFFF}, {{255, 0, 0}, 0xF800},     {{0, 255, 0}, 0x07E0},
        {{0, 0, 255}, 0x001F},    {{128, 128, 128}, 0x8410}, {{4, 2, 4}, 0x0000},       {{5, 3, 5}, 0x0821},
        {{123, 200, 17}, 0x7E22}, {{8, 4, 8}, 0x0821},       {{250, 251, 252}, 0xF7DF},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(qvx_rgb565_of(c.rgb.data()), c.expected)
            << int(c.rgb[0]) << "," << int(c.rgb[1]) << "," << int(c.rgb[2]);
        // The local formula is checked against the same constants, since the loop below uses it as
        // the yardstick for all 256 values.
        EXPECT_EQ(Rgb565(c.rgb[0], c.rgb[1], c.rgb[2]), c.expected);
    }
    // Every 8-bit value: the division-free rounding equals the division, and a 5- or 6-bit
    // value widened by repeating its bits rounds back to itself.
    for (unsigned v = 0; v < 256; ++v) {
        // A grey puts v in all three channels, so one call tests both the 5-bit and the 6-bit
        // rounding of it.
        const std::uint8_t grey[3] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v),
                                      static_cast<std::uint8_t>(v)};
        ASSERT_EQ(qvx_rgb565_of(grey), Rgb565(grey[0], grey[1], grey[2])) << v;
    }
    // For c = 16 the widened value is 128 | 4 = 132, and (132 * 31 + 127) / 255 = 4219 / 255 = 16.
    for (unsigned c = 0; c < 32; ++c) {
        EXPECT_EQ((((c << 3) | (c >> 2)) * 31 + 127) / 255, c);
    }
    // For c = 33 it is 132 | 2 = 134, and 8569 / 255 = 33.
    for (unsigned c = 0; c < 64; ++c) {
        EXPECT_EQ((((c << 2) | (c >> 4)) * 63 + 127) / 255, c);
    }
}

TEST_F(PortableDecoder, RectanglesOfCellsMatchTheRows) {
    qvx_image image;
    ASSERT_EQ(qvx_open_qvx(&image, m_fixture.qvx.data(), m_fixture.qvx.size(), Fixture::kWidth, Fixture::kHeight),
              QVX_OK);
    // Cells 1..4 of cell rows 1..2, into a buffer with 3 spare bytes a row.
    const std::uint32_t cx0 = 1, cy0 = 1, cw = 4, ch = 2;
    // Sized for the RGB565 rows: 16 pixels of 2 bytes plus 3 spare make 35. The index rows use the
    // same stride but fill only their first 16 bytes.
    const std::size_t stride = 8 * cw + 3;
    // The 0xEE filler marks bytes that no call has written, for the check at the end of the loop.
    Bytes indices(stride * 4 * ch, 0xEE), words(stride * 4 * ch, 0xEE);
    qvx_rect_indices(&image, cx0, cy0, cw, ch, indices.data(), stride);
    qvx_rect_rgb565(&image, cx0, cy0, cw, ch, words.data(), stride, 1);
    Bytes rowIndices(Fixture::kWidth), rowWords(2 * Fixture::kWidth);
    for (std::uint32_t y = 0; y < 4 * ch; ++y) {
        // Row y of the rectangle is picture row 4 * cy0 + y, here rows 4 to 11. The row calls
        // decode the full width, so the comparisons start at pixel 4 * cx0, which is byte 8 * cx0
        // in the word rows.
        qvx_row_indices(&image, 4 * cy0 + y, rowIndices.data());
        qvx_row_rgb565(&image, 4 * cy0 + y, rowWords.data(), 1);
        EXPECT_TRUE(std::equal(indices.begin() + y * stride, indices.begin() + y * stride + 4 * cw,
                               rowIndices.begin() + 4 * cx0))
            << y;
        EXPECT_TRUE(
            std::equal(words.begin() + y * stride, words.begin() + y * stride + 8 * cw, rowWords.begin() + 8 * cx0))
            << y;
        EXPECT_EQ(indices[y * stride + 4 * cw], 0xEE) << "wrote past the rectangle";
    }
}

TEST(PortableDecoderContainer, CutOrForeignBinIsRefused) {
    // A 4x4 picture, RGB888 palette of two entries, one cell.
    Bytes bin = {'Q', 'V', 'X', 'B', 1,    0,   QVX_FORM_RGB888, 0, 4, 0, 0, 0, 4, 0, 0, 0, 2, 0, 0, 0, 10, 20, 30, 40,
                 50,  60,  0,   1,   0x80, 0x00};
    qvx_image image;
    ASSERT_EQ(qvx_open_bin(&image, bin.data(), bin.size()), QVX_OK);
    std::uint8_t row[12];
    qvx_row_rgb888(&image, 0, row);
    // The mask 0x80, 0x00 sets slot 0 only, so the top left pixel takes entry 1 (40, 50, 60). The
    // next pixel to the right is slot 4, as slots run down the columns, and takes entry 0 (10, 20,
    // 30).
    EXPECT_EQ(Bytes(row, row + 6), (Bytes{40, 50, 60, 10, 20, 30}));
    // Every length from 0 to 29 must be reported as short, even one that ends inside the four
    // magic bytes.
    for (std::size_t cut = 0; cut < bin.size(); ++cut) {
        EXPECT_EQ(qvx_open_bin(&image, bin.data(), cut), QVX_ERR_SHORT) << cut;
    }
    // Each damaged copy differs from the accepted one in a single byte, so the code returned
    // belongs to that field: byte 3 is magic, byte 4 the version and byte 6 the form.
    Bytes wrongMagic = bin;
    wrongMagic[3] = 'X';
    EXPECT_EQ(qvx_open_bin(&image, wrongMagic.data(), wrongMagic.size()), QVX_ERR_MAGIC);
    Bytes wrongVersion = bin;
    wrongVersion[4] = 2;
    EXPECT_EQ(qvx_open_bin(&image, wrongVersion.data(), wrongVersion.size()), QVX_ERR_VERSION);
    Bytes wrongForm = bin;
    wrongForm[6] = 9;
    EXPECT_EQ(qvx_open_bin(&image, wrongForm.data(), wrongForm.size()), QVX_ERR_FORM);
}

}  // namespace
}  // namespace qvx
