// libqvx through its C interface only: the bytes it encodes are qvx-cli's (run in-process), the
// pixels go in and out unchanged, every failure has its status and text, and a cancel leaves
// the caller's output alone.
#include "qvx/qvx.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <utility>
#include <memory>
#include <string>
#include <vector>

#include "CliRun.h"
#include "tests/support/Files.h"
#include "tests/support/PictureWriters.h"

namespace qvx::test {
namespace {

using ::testing::HasSubstr;

struct PictureFree {
    void operator()(qvx_picture* p) const { qvx_picture_destroy(p); }
};
struct CellsFree {
    void operator()(qvx_cells* c) const { qvx_cells_destroy(c); }
};
struct OptionsFree {
    void operator()(qvx_options* o) const { qvx_options_destroy(o); }
};
using PicturePtr = std::unique_ptr<qvx_picture, PictureFree>;
using CellsPtr = std::unique_ptr<qvx_cells, CellsFree>;
using OptionsPtr = std::unique_ptr<qvx_options, OptionsFree>;

std::string PngSuite(const std::string& name) {
    return std::string(QVX_TEST_DATA_DIR) + "/pngsuite/" + name;
}

PicturePtr Load(const std::string& path) {
    qvx_picture* picture = nullptr;
    EXPECT_EQ(qvx_picture_load(path.c_str(), &picture), QVX_OK) << qvx_last_error();
    return PicturePtr(picture);
}

OptionsPtr Options(qvx_encoder encoder, int threads = 0) {
    qvx_options* options = nullptr;
    EXPECT_EQ(qvx_options_create(&options), QVX_OK);
    EXPECT_EQ(qvx_options_set_encoder(options, encoder), QVX_OK);
    EXPECT_EQ(qvx_options_set_threads(options, threads), QVX_OK);
    return OptionsPtr(options);
}

Bytes DataOf(const qvx_cells* cells) {
    Bytes data(qvx_cells_data_size(cells));
    EXPECT_EQ(qvx_cells_get_data(cells, data.data(), data.size()), QVX_OK);
    return data;
}

// What qvx-cli encode writes for the picture file.
Bytes CliEncode(const ScratchFolder& folder, const std::string& picture, bool fitted) {
    const std::string out = folder.PathOf("cli.qvx");
    std::vector<std::string> args = {"encode", picture, out};
    if (fitted) {
        args.push_back("--fit-palette");
    }
    const Outcome outcome = RunInProcess(args);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    return ReadBytes(out);
}

TEST(LibraryVersion, IsTheProgramsVersion) {
    EXPECT_STREQ(qvx_version(), QVX_VERSION);
}

TEST(LibraryStatus, EveryStatusHasItsOwnText) {
    std::vector<std::string> texts;
    for (int status = QVX_OK; status <= QVX_ERROR_INTERNAL; ++status) {
        const std::string text = qvx_strerror(static_cast<qvx_status>(status));
        EXPECT_FALSE(text.empty()) << status;
        EXPECT_NE(text, "unknown status") << status;
        EXPECT_THAT(texts, ::testing::Not(::testing::Contains(text))) << status;
        texts.push_back(text);
    }
    EXPECT_STREQ(qvx_strerror(static_cast<qvx_status>(QVX_ERROR_INTERNAL + 1)), "unknown status");
    EXPECT_STREQ(qvx_strerror(static_cast<qvx_status>(-1)), "unknown status");
}

// Both encoders on pictures of every kind give qvx-cli's bytes; the standard encoder refuses
// what is not palettised, as qvx-cli does.
TEST(LibraryEncode, GivesTheBytesOfQvxCli) {
    struct Case {
        const char* file;
        bool palettised;
    };
    const Case cases[] = {{"basn3p08.png", true}, {"basn0g08.png", true}, {"basn2c08.png", false}, {"basn6a08.png", false}};
    ScratchFolder folder("qvx-lib");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const PicturePtr picture = Load(PngSuite(c.file));
        ASSERT_TRUE(picture);
        for (const bool fitted : {false, true}) {
            SCOPED_TRACE(fitted ? "fitted" : "standard");
            const OptionsPtr options = Options(fitted ? QVX_ENCODER_FITTED : QVX_ENCODER_STANDARD, 2);
            qvx_cells* made = nullptr;
            const qvx_status status = qvx_encode(picture.get(), options.get(), &made);
            const CellsPtr cells(made);
            if (!fitted && !c.palettised) {
                EXPECT_EQ(status, QVX_ERROR_NOT_8_BIT);
                EXPECT_EQ(made, nullptr);
                continue;
            }
            ASSERT_EQ(status, QVX_OK) << qvx_last_error();
            EXPECT_EQ(DataOf(cells.get()), CliEncode(folder, PngSuite(c.file), fitted));
            EXPECT_EQ(qvx_cells_width(cells.get()), 32);
            EXPECT_EQ(qvx_cells_height(cells.get()), 32);
        }
    }
}

// The same picture given as the file, as RGB rows with padding and as indices gives the same
// cells; the pixels read back are those given.
TEST(LibraryPicture, PixelsAndIndicesGoInAndOutUnchanged) {
    const PicturePtr rgbFile = Load(PngSuite("basn2c08.png"));
    ASSERT_EQ(qvx_picture_natural_format(rgbFile.get()), QVX_PIXELS_RGB8);
    const std::size_t stride = 32 * 3 + 5;
    std::vector<std::uint8_t> rows(stride * 32, 0xEE);
    ASSERT_EQ(qvx_picture_get_pixels(rgbFile.get(), QVX_PIXELS_RGB8, rows.data(), stride), QVX_OK);
    EXPECT_EQ(rows[32 * 3], 0xEE) << "the padding past a row is not the library's to write";
    qvx_picture* made = nullptr;
    ASSERT_EQ(qvx_picture_from_pixels(32, 32, QVX_PIXELS_RGB8, rows.data(), stride, &made), QVX_OK);
    const PicturePtr fromRows(made);
    double psnr = 0;
    ASSERT_EQ(qvx_picture_psnr(fromRows.get(), rgbFile.get(), &psnr), QVX_OK);
    EXPECT_TRUE(std::isinf(psnr));

    const OptionsPtr fitted = Options(QVX_ENCODER_FITTED, 1);
    qvx_cells* a = nullptr;
    qvx_cells* b = nullptr;
    ASSERT_EQ(qvx_encode(rgbFile.get(), fitted.get(), &a), QVX_OK);
    ASSERT_EQ(qvx_encode(fromRows.get(), fitted.get(), &b), QVX_OK);
    const CellsPtr fromFile(a), fromPixels(b);
    EXPECT_EQ(DataOf(fromFile.get()), DataOf(fromPixels.get()));

    // RGBA keeps its alpha; a picture without transparency reads as opaque.
    std::vector<std::uint8_t> rgba(32 * 32 * 4);
    ASSERT_EQ(qvx_picture_get_pixels(rgbFile.get(), QVX_PIXELS_RGBA8, rgba.data(), 32 * 4), QVX_OK);
    EXPECT_EQ(rgba[3], 255);
    rgba[3] = 17;
    ASSERT_EQ(qvx_picture_from_pixels(32, 32, QVX_PIXELS_RGBA8, rgba.data(), 32 * 4, &made), QVX_OK);
    const PicturePtr withAlpha(made);
    EXPECT_EQ(qvx_picture_natural_format(withAlpha.get()), QVX_PIXELS_RGBA8);
    std::vector<std::uint8_t> back(rgba.size());
    ASSERT_EQ(qvx_picture_get_pixels(withAlpha.get(), QVX_PIXELS_RGBA8, back.data(), 32 * 4), QVX_OK);
    EXPECT_EQ(back, rgba);

    // A palettised file's indices and palette make the same picture again.
    const PicturePtr palFile = Load(PngSuite("basn3p08.png"));
    ASSERT_EQ(qvx_picture_natural_format(palFile.get()), QVX_PIXELS_INDEX8);
    std::vector<std::uint8_t> indices(32 * 32), palette(768);
    ASSERT_EQ(qvx_picture_get_pixels(palFile.get(), QVX_PIXELS_INDEX8, indices.data(), 32), QVX_OK);
    ASSERT_EQ(qvx_picture_get_palette(palFile.get(), palette.data()), QVX_OK);
    ASSERT_EQ(qvx_picture_from_indices(32, 32, indices.data(), 32, palette.data(), 256, &made), QVX_OK);
    const PicturePtr fromIndices(made);
    const OptionsPtr standard = Options(QVX_ENCODER_STANDARD);
    ASSERT_EQ(qvx_encode(palFile.get(), standard.get(), &a), QVX_OK);
    ASSERT_EQ(qvx_encode(fromIndices.get(), standard.get(), &b), QVX_OK);
    const CellsPtr palCells(a), indexCells(b);
    EXPECT_EQ(DataOf(palCells.get()), DataOf(indexCells.get()));
}

TEST(LibraryCells, DecodeSaveReadAndPaletteAgree) {
    ScratchFolder folder("qvx-lib");
    const PicturePtr source = Load(PngSuite("basn2c08.png"));
    qvx_cells* made = nullptr;
    ASSERT_EQ(qvx_encode(source.get(), nullptr, &made), QVX_OK);
    const CellsPtr cells(made);
    const Bytes data = DataOf(cells.get());
    ASSERT_EQ(data.size(), 1024u + 4u * 64u);

    // The palette is the data's, turned to red, green, blue, alpha.
    std::uint8_t palette[1024];
    ASSERT_EQ(qvx_cells_get_palette(cells.get(), palette), QVX_OK);
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(palette[4 * i], data[4 * i + 2]);
        EXPECT_EQ(palette[4 * i + 1], data[4 * i + 1]);
        EXPECT_EQ(palette[4 * i + 2], data[4 * i]);
        EXPECT_EQ(palette[4 * i + 3], 255);
    }

    // The decoded picture is what qvx-cli decode paints, and close to the source.
    const std::string qvxPath = folder.PathOf("cells.qvx");
    ASSERT_EQ(qvx_cells_save(cells.get(), qvxPath.c_str()), QVX_OK);
    EXPECT_EQ(ReadBytes(qvxPath), data);
    const std::string cliDecoded = folder.PathOf("cli.png");
    const Outcome outcome = RunInProcess({"decode", qvxPath, "--size", "32x32", cliDecoded});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    qvx_picture* decodedMade = nullptr;
    ASSERT_EQ(qvx_cells_decode(cells.get(), &decodedMade), QVX_OK);
    const PicturePtr decoded(decodedMade);
    EXPECT_EQ(qvx_picture_natural_format(decoded.get()), QVX_PIXELS_INDEX8);
    const PicturePtr fromCli = Load(cliDecoded);
    double psnr = 0;
    ASSERT_EQ(qvx_picture_psnr(decoded.get(), fromCli.get(), &psnr), QVX_OK);
    EXPECT_TRUE(std::isinf(psnr));
    ASSERT_EQ(qvx_picture_psnr(decoded.get(), source.get(), &psnr), QVX_OK);
    EXPECT_GT(psnr, 20.0);
    EXPECT_FALSE(std::isinf(psnr));

    // Read back from the file and from the bytes.
    qvx_cells* again = nullptr;
    ASSERT_EQ(qvx_cells_read(qvxPath.c_str(), 32, 32, &again), QVX_OK) << qvx_last_error();
    const CellsPtr read(again);
    EXPECT_EQ(DataOf(read.get()), data);
    ASSERT_EQ(qvx_cells_from_data(data.data(), data.size(), 32, 32, &again), QVX_OK);
    const CellsPtr fromBytes(again);
    EXPECT_EQ(DataOf(fromBytes.get()), data);

    // A picture saved as PNG loads as the same picture.
    const std::string png = folder.PathOf("decoded.png");
    ASSERT_EQ(qvx_picture_save(decoded.get(), png.c_str()), QVX_OK);
    const PicturePtr saved = Load(png);
    ASSERT_EQ(qvx_picture_psnr(saved.get(), decoded.get(), &psnr), QVX_OK);
    EXPECT_TRUE(std::isinf(psnr));
}

// Dithering gives qvx-cli's bytes for the same amount; the standard encoder refuses it.
TEST(LibraryEncode, DithersAsQvxCliDoes) {
    ScratchFolder folder("qvx-lib");
    const PicturePtr picture = Load(PngSuite("basn2c08.png"));
    const OptionsPtr options = Options(QVX_ENCODER_FITTED, 2);
    ASSERT_EQ(qvx_options_set_dither(options.get(), 0.5), QVX_OK);
    qvx_cells* made = nullptr;
    ASSERT_EQ(qvx_encode(picture.get(), options.get(), &made), QVX_OK) << qvx_last_error();
    const CellsPtr dithered(made);
    const std::string out = folder.PathOf("cli.qvx");
    const Outcome outcome =
        RunInProcess({"encode", "--fit-palette", "--dither", "--dither-amount", "0.5", PngSuite("basn2c08.png"), out});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(DataOf(dithered.get()), ReadBytes(out));
    EXPECT_NE(DataOf(dithered.get()), CliEncode(folder, PngSuite("basn2c08.png"), true)) << "dithering changed nothing";

    EXPECT_EQ(qvx_options_set_dither(options.get(), 1.5), QVX_ERROR_INVALID_ARGUMENT);
    const PicturePtr palettised = Load(PngSuite("basn3p08.png"));
    ASSERT_EQ(qvx_options_set_encoder(options.get(), QVX_ENCODER_STANDARD), QVX_OK);
    made = nullptr;
    EXPECT_EQ(qvx_encode(palettised.get(), options.get(), &made), QVX_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(made, nullptr);
}

// Every palette form in both export files: qvx-cli export's bytes, which qvx-cli verify accepts.
TEST(LibraryExport, WritesWhatQvxCliExportWrites) {
    ScratchFolder folder("qvx-lib");
    const PicturePtr source = Load(PngSuite("basn2c08.png"));
    qvx_cells* made = nullptr;
    ASSERT_EQ(qvx_encode(source.get(), nullptr, &made), QVX_OK);
    const CellsPtr cells(made);
    const std::string data = folder.PathOf("cells.qvx");
    ASSERT_EQ(qvx_cells_save(cells.get(), data.c_str()), QVX_OK);
    const std::pair<qvx_palette_form, const char*> forms[] = {
        {QVX_PALETTE_RGB888, "rgb888"},     {QVX_PALETTE_RGBA8888, "rgba8888"}, {QVX_PALETTE_BGRA8888, "bgra8888"},
        {QVX_PALETTE_RGB565, "rgb565"},     {QVX_PALETTE_RGB565BE, "rgb565be"}, {QVX_PALETTE_BGR555, "bgr555"},
        {QVX_PALETTE_ARGB1555, "argb1555"},
    };
    for (const auto& [form, name] : forms) {
        for (const std::string ending : {".bin", ".h"}) {
            SCOPED_TRACE(name + ending);
            const std::string ours = folder.PathOf("sprite" + ending);
            const std::string theirs = folder.PathOf("cli/sprite" + ending);
            std::filesystem::create_directories(folder / "cli");
            ASSERT_EQ(qvx_cells_export(cells.get(), ours.c_str(), form), QVX_OK) << qvx_last_error();
            const Outcome exported = RunInProcess({"export", data, "--size", "32x32", theirs, "--palette-form", name});
            ASSERT_EQ(exported.status, 0) << exported.err;
            EXPECT_EQ(ReadBytes(ours), ReadBytes(theirs));
            const Outcome verified = RunInProcess({"verify", data, "--size", "32x32", ours});
            EXPECT_EQ(verified.status, 0) << verified.err;
            EXPECT_THAT(verified.out, HasSubstr(std::string("palette form ") + name));
        }
    }
    const std::string wrongName = folder.PathOf("sprite.txt");
    EXPECT_EQ(qvx_cells_export(cells.get(), wrongName.c_str(), QVX_PALETTE_RGB888), QVX_ERROR_BAD_FILE_NAME);
    EXPECT_EQ(qvx_cells_export(cells.get(), folder.PathOf("x.bin").c_str(), static_cast<qvx_palette_form>(7)),
              QVX_ERROR_INVALID_ARGUMENT);
    EXPECT_FALSE(std::filesystem::exists(wrongName));
}

// A picture is turned as its file says, as qvx-cli does, unless the caller keeps it as stored.
TEST(LibraryPicture, LoadTurnsAsTheFileSaysUnlessKept) {
    ScratchFolder folder("qvx-lib");
    const std::string path = folder.PathOf("turned.tif");
    WriteBytes(path, WriteDescribedTiff(TiffKind::Rgb, 8, 4, Bytes(8 * 4 * 3, 0x80), TiffDescription{6, {}}));
    struct Case {
        unsigned flags;
        int width, height;
    };
    for (const Case c : {Case{0, 4, 8}, Case{QVX_LOAD_KEEP_COLOURS, 4, 8}, Case{QVX_LOAD_KEEP_ORIENTATION, 8, 4},
                         Case{QVX_LOAD_KEEP_ORIENTATION | QVX_LOAD_KEEP_COLOURS, 8, 4}}) {
        SCOPED_TRACE(c.flags);
        qvx_picture* picture = nullptr;
        ASSERT_EQ(qvx_picture_load_with(path.c_str(), c.flags, &picture), QVX_OK) << qvx_last_error();
        const PicturePtr loaded(picture);
        EXPECT_EQ(qvx_picture_width(loaded.get()), c.width);
        EXPECT_EQ(qvx_picture_height(loaded.get()), c.height);
    }
    qvx_picture* picture = nullptr;
    EXPECT_EQ(qvx_picture_load_with(path.c_str(), 4, &picture), QVX_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(picture, nullptr);
}

// Each failure: its status, a sentence that names what failed, and the output left alone.
TEST(LibraryErrors, EachFailureHasItsStatusAndSentence) {
    ScratchFolder folder("qvx-lib");
    qvx_picture* const untouchedPicture = reinterpret_cast<qvx_picture*>(0x1);
    qvx_cells* const untouchedCells = reinterpret_cast<qvx_cells*>(0x1);

    qvx_picture* picture = untouchedPicture;
    const std::string missing = folder.PathOf("missing.png");
    EXPECT_EQ(qvx_picture_load(missing.c_str(), &picture), QVX_ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(picture, untouchedPicture);
    EXPECT_THAT(qvx_last_error(), HasSubstr("missing.png"));

    const std::string notPicture = folder.PathOf("text.png");
    WriteText(notPicture, "this is not a picture at all");
    EXPECT_EQ(qvx_picture_load(notPicture.c_str(), &picture), QVX_ERROR_UNKNOWN_FORMAT);
    EXPECT_EQ(qvx_picture_load(folder.Path().c_str(), &picture), QVX_ERROR_IS_FOLDER);
    EXPECT_EQ(qvx_picture_load(nullptr, &picture), QVX_ERROR_INVALID_ARGUMENT);
    const Bytes truncated = [&] {
        Bytes bytes = ReadBytes(PngSuite("basn2c08.png"));
        bytes.resize(bytes.size() / 2);
        return bytes;
    }();
    EXPECT_EQ(qvx_picture_load_memory(truncated.data(), truncated.size(), &picture), QVX_ERROR_DAMAGED_PICTURE);
    EXPECT_EQ(picture, untouchedPicture);

    // Sizes, strides and indices that cannot be right.
    std::vector<std::uint8_t> pixels(8 * 10 * 3, 0);  // room for the largest picture made below, 8 x 10 RGB
    EXPECT_EQ(qvx_picture_from_pixels(0, 8, QVX_PIXELS_RGB8, pixels.data(), 24, &picture), QVX_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(qvx_picture_from_pixels(8, 8, QVX_PIXELS_RGB8, pixels.data(), 23, &picture), QVX_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(qvx_picture_from_pixels(8, 8, QVX_PIXELS_INDEX8, pixels.data(), 8, &picture), QVX_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(qvx_picture_from_pixels(1 << 15, 1 << 14, QVX_PIXELS_RGB8, pixels.data(), 3u << 15, &picture),
              QVX_ERROR_TOO_LARGE);
    const std::uint8_t palette[6] = {0, 0, 0, 255, 255, 255};
    pixels[9] = 2;
    EXPECT_EQ(qvx_picture_from_indices(8, 8, pixels.data(), 8, palette, 2, &picture), QVX_ERROR_INVALID_ARGUMENT);
    EXPECT_THAT(qvx_last_error(), HasSubstr("(1, 1) has index 2"));
    EXPECT_EQ(picture, untouchedPicture);

    // The encoders' refusals, and --crop's way round the sides.
    pixels[9] = 1;
    ASSERT_EQ(qvx_picture_from_indices(6, 8, pixels.data(), 8, palette, 2, &picture), QVX_OK);
    const PicturePtr narrow(picture);
    qvx_cells* cells = untouchedCells;
    EXPECT_EQ(qvx_encode(narrow.get(), nullptr, &cells), QVX_ERROR_WIDTH_NOT_MULTIPLE_OF_4);
    EXPECT_THAT(qvx_last_error(), HasSubstr("6x8"));
    EXPECT_EQ(cells, untouchedCells);
    OptionsPtr crop = Options(QVX_ENCODER_STANDARD);
    ASSERT_EQ(qvx_options_set_crop(crop.get(), 1), QVX_OK);
    ASSERT_EQ(qvx_encode(narrow.get(), crop.get(), &cells), QVX_OK);
    const CellsPtr cropped(cells);
    cells = untouchedCells;
    EXPECT_EQ(qvx_cells_width(cropped.get()), 4);
    EXPECT_EQ(qvx_picture_width(narrow.get()), 6) << "the caller's picture is not cropped";
    EXPECT_EQ(qvx_options_set_threads(crop.get(), -1), QVX_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(qvx_options_set_encoder(crop.get(), static_cast<qvx_encoder>(7)), QVX_ERROR_INVALID_ARGUMENT);

    ASSERT_EQ(qvx_picture_from_pixels(8, 10, QVX_PIXELS_RGB8, pixels.data(), 24, &picture), QVX_OK);
    const PicturePtr low(picture);
    EXPECT_EQ(qvx_encode(low.get(), nullptr, &cells), QVX_ERROR_HEIGHT_NOT_MULTIPLE_OF_4);
    std::vector<std::uint8_t> indices(8 * 8, 0);
    EXPECT_EQ(qvx_picture_get_pixels(low.get(), QVX_PIXELS_INDEX8, indices.data(), 8), QVX_ERROR_INVALID_ARGUMENT);
    double psnr = 0;
    EXPECT_EQ(qvx_picture_psnr(low.get(), narrow.get(), &psnr), QVX_ERROR_SIZE_MISMATCH);

    // Data whose length does not fit the size, from a file and from memory.
    const std::string shortFile = folder.PathOf("short.qvx");
    WriteBytes(shortFile, Bytes(1024 + 4 * 3));
    EXPECT_EQ(qvx_cells_read(shortFile.c_str(), 8, 8, &cells), QVX_ERROR_DATA_LENGTH);
    EXPECT_THAT(qvx_last_error(), HasSubstr("holds 3 cells"));
    const Bytes longData(1024 + 4 * 5);
    EXPECT_EQ(qvx_cells_from_data(longData.data(), longData.size(), 8, 8, &cells), QVX_ERROR_DATA_LENGTH);
    EXPECT_EQ(qvx_cells_read(missing.c_str(), 8, 8, &cells), QVX_ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(qvx_cells_from_data(longData.data(), longData.size(), -8, 8, &cells), QVX_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(cells, untouchedCells);

    // Saving into a folder that does not exist leaves nothing behind.
    const Bytes right(1024 + 16);
    ASSERT_EQ(qvx_cells_from_data(right.data(), right.size(), 8, 8, &cells), QVX_OK);
    const CellsPtr blank(cells);
    const std::string nowhere = folder.PathOf("no/such/folder/x.qvx");
    EXPECT_EQ(qvx_cells_save(blank.get(), nowhere.c_str()), QVX_ERROR_FILE_NOT_FOUND);
    EXPECT_THAT(qvx_last_error(), HasSubstr("x.qvx"));
}

// The progress callback sees the fraction rise to 1; a cancel at any point (the first call,
// half way, the last) gives CANCELLED and leaves the output pointer as it was.
TEST(LibraryProgress, RisesToOneAndCancelsAnywhere) {
    const PicturePtr picture = Load(PngSuite("basn3p08.png"));
    struct Watch {
        std::vector<double> fractions;
        double cancelFrom = 2.0;  // cancels at the first call with a fraction from here up
    };
    const auto progress = [](double fraction, void* data) -> int {
        auto* watch = static_cast<Watch*>(data);
        watch->fractions.push_back(fraction);
        return fraction >= watch->cancelFrom ? 0 : 1;
    };
    for (const qvx_encoder encoder : {QVX_ENCODER_STANDARD, QVX_ENCODER_FITTED}) {
        SCOPED_TRACE(encoder == QVX_ENCODER_STANDARD ? "standard" : "fitted");
        Watch all;
        const OptionsPtr options = Options(encoder, 2);
        ASSERT_EQ(qvx_options_set_progress(options.get(), progress, &all), QVX_OK);
        qvx_cells* cells = nullptr;
        ASSERT_EQ(qvx_encode(picture.get(), options.get(), &cells), QVX_OK);
        const CellsPtr done(cells);
        ASSERT_GE(all.fractions.size(), 2u);
        EXPECT_EQ(all.fractions.front(), 0.0);
        EXPECT_EQ(all.fractions.back(), 1.0);
        EXPECT_TRUE(std::is_sorted(all.fractions.begin(), all.fractions.end()));

        for (const double from : {0.0, 0.5, 1.0}) {
            SCOPED_TRACE(from);
            Watch cancelling;
            cancelling.cancelFrom = from;
            ASSERT_EQ(qvx_options_set_progress(options.get(), progress, &cancelling), QVX_OK);
            qvx_cells* const untouched = reinterpret_cast<qvx_cells*>(0x1);
            cells = untouched;
            EXPECT_EQ(qvx_encode(picture.get(), options.get(), &cells), QVX_ERROR_CANCELLED);
            EXPECT_EQ(cells, untouched);
            EXPECT_STREQ(qvx_last_error(), "cancelled");
            EXPECT_GE(cancelling.fractions.back(), from);
        }
    }
}

}  // namespace
}  // namespace qvx::test
