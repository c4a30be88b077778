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
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "CliRun.h"
#include "tests/support/Files.h"
#include "tests/support/PictureWriters.h"

namespace qvx::test {
namespace {

using ::testing::HasSubstr;

// Runs each job twice, once through the C calls and once as a qvx-cli command line, and holds the
// two results against each other byte for byte. The raw handles that the C calls hand out go into
// smart pointers with matching destroy calls, so a test that stops early still frees what those
// pointers hold. Calls that must fail get a recognisable pointer or null as output, which is
// compared afterwards to show that nothing was written to it. The sprite and set tests share one
// folder of pictures and palettes built on first use, and they write their own results into it
// under fixed names, so each result has to be read before the next case overwrites it.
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

// A failed load is recorded but does not stop the caller: the test goes on with an empty pointer.
// Callers that cannot go on without a picture check the returned pointer with ASSERT_TRUE.
PicturePtr Load(const std::string& path) {
    // Starts as null because a failing load leaves its output alone; the returned pointer is then
    // empty instead of holding a stray address.
    qvx_picture* picture = nullptr;
    EXPECT_EQ(qvx_picture_load(path.c_str(), &picture), QVX_OK) << qvx_last_error();
    return PicturePtr(picture);
}

// Makes options with an encoder and a thread count already set, and the caller adds further rules
// through the returned handle. The setters are checked with EXPECT, so a refused value shows up as
// a failure in the test that asked for it.
OptionsPtr Options(qvx_encoder encoder, int threads = 0) {
    qvx_options* options = nullptr;
    EXPECT_EQ(qvx_options_create(&options), QVX_OK);
    EXPECT_EQ(qvx_options_set_encoder(options, encoder), QVX_OK);
    EXPECT_EQ(qvx_options_set_threads(options, threads), QVX_OK);
    return OptionsPtr(options);
}

// Asks for the size first and then lets the library fill a buffer of exactly that length. For a 32
// x 32 picture that is 1280 bytes: 1024 of palette and 4 for each of the 64 cells.
Bytes DataOf(const qvx_cells* cells) {
    Bytes data(qvx_cells_data_size(cells));
    EXPECT_EQ(qvx_cells_get_data(cells, data.data(), data.size()), QVX_OK);
    return data;
}

// What qvx-cli encode writes for the picture file.
Bytes CliEncode(const ScratchFolder& folder, const std::string& picture, bool fitted) {
    // The same name is used on each call, so a later call in the same folder replaces the file.
    // That does no harm to earlier results, because the bytes are returned in memory.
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
    // Walks the numeric values from QVX_OK to QVX_ERROR_INTERNAL, which works as long as the
    // statuses have no gaps and QVX_ERROR_INTERNAL stays last. A status with its own text added
    // after it would make the check one past the end fail.
    for (int status = QVX_OK; status <= QVX_ERROR_INTERNAL; ++status) {
        const std::string text = qvx_strerror(static_cast<qvx_status>(status));
        EXPECT_FALSE(text.empty()) << status;
        EXPECT_NE(text, "unknown status") << status;
        // The check comes before the text is added to the list; the other way round each text
        // would find itself and fail.
        EXPECT_THAT(texts, ::testing::Not(::testing::Contains(text))) << status;
        texts.push_back(text);
    }
    // One value past the last status and one below the first: a status from outside the range must
    // give the fallback text and not read beyond a table.
    EXPECT_STREQ(qvx_strerror(static_cast<qvx_status>(QVX_ERROR_INTERNAL + 1)), "unknown status");
    EXPECT_STREQ(qvx_strerror(static_cast<qvx_status>(-1)), "unknown status");
}

// Both encoders on pictures of every kind give qvx-cli's bytes; the standard encoder refuses
// what is not palettised, as qvx-cli does.
TEST(LibraryEncode, GivesTheBytesOfQvxCli) {
    // The flag says whether the standard encoder takes the file. The fitted encoder must take each
    // of them.
    struct Case {
        const char* file;
        bool palettised;
    };
    // basn0g08 is a greyscale file, yet it counts as palettised here: the standard encoder must
    // accept it along with the indexed basn3p08. The two colour files, without and with alpha, are
    // the ones it must refuse.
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
            // Ownership is taken before the status is looked at, so the ASSERT below can leave the
            // test without leaking the cells. After a refusal made is still null and the pointer
            // is simply empty.
            const CellsPtr cells(made);
            if (!fitted && !c.palettised) {
                // A colour picture has no indices for the standard encoder to work on, so the
                // expected answer is a refusal and there are no bytes to compare. The fitted round
                // for the same file follows.
                EXPECT_EQ(status, QVX_ERROR_NOT_8_BIT);
                EXPECT_EQ(made, nullptr);
                continue;
            }
            ASSERT_EQ(status, QVX_OK) << qvx_last_error();
            // The library is told to use 2 threads while the command line names no thread count,
            // so the bytes must not depend on that setting.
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
    // A row takes 32 * 3 = 96 bytes and 5 more are added, giving a stride of 101. An odd figure
    // like this shows up code that assumes tightly packed or aligned rows.
    const std::size_t stride = 32 * 3 + 5;
    // The filler value makes it visible if the library writes into the 5 bytes after a row.
    std::vector<std::uint8_t> rows(stride * 32, 0xEE);
    ASSERT_EQ(qvx_picture_get_pixels(rgbFile.get(), QVX_PIXELS_RGB8, rows.data(), stride), QVX_OK);
    EXPECT_EQ(rows[32 * 3], 0xEE) << "the padding past a row is not the library's to write";
    qvx_picture* made = nullptr;
    // The same padded buffer goes back in with the same stride. If the filler bytes were taken for
    // pixels, the rows would shift and the comparison below would no longer be infinite.
    ASSERT_EQ(qvx_picture_from_pixels(32, 32, QVX_PIXELS_RGB8, rows.data(), stride, &made), QVX_OK);
    const PicturePtr fromRows(made);
    double psnr = 0;
    ASSERT_EQ(qvx_picture_psnr(fromRows.get(), rgbFile.get(), &psnr), QVX_OK);
    // The ratio divides by the mean squared error, so it is infinite exactly when no pixel
    // differs. The tests use this as their check that two pictures are equal.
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
    // One pixel of the 1024 is made nearly transparent. That is enough to tell a picture that
    // stores alpha from one that drops it, since the buffer read back must match in each byte.
    rgba[3] = 17;
    // made can be used again because fromRows already owns the picture it pointed to. The same
    // pattern of one raw pointer followed by a new owner runs through the tests below.
    ASSERT_EQ(qvx_picture_from_pixels(32, 32, QVX_PIXELS_RGBA8, rgba.data(), 32 * 4, &made), QVX_OK);
    const PicturePtr withAlpha(made);
    EXPECT_EQ(qvx_picture_natural_format(withAlpha.get()), QVX_PIXELS_RGBA8);
    std::vector<std::uint8_t> back(rgba.size());
    ASSERT_EQ(qvx_picture_get_pixels(withAlpha.get(), QVX_PIXELS_RGBA8, back.data(), 32 * 4), QVX_OK);
    EXPECT_EQ(back, rgba);

    // A palettised file's indices and palette make the same picture again.
    const PicturePtr palFile = Load(PngSuite("basn3p08.png"));
    ASSERT_EQ(qvx_picture_natural_format(palFile.get()), QVX_PIXELS_INDEX8);
    // One byte for each pixel, and 768 bytes of palette: 256 entries of red, green and blue. The
    // palette call takes no length, so the buffer must have room for the full 256 entries.
    std::vector<std::uint8_t> indices(32 * 32), palette(768);
    ASSERT_EQ(qvx_picture_get_pixels(palFile.get(), QVX_PIXELS_INDEX8, indices.data(), 32), QVX_OK);
    ASSERT_EQ(qvx_picture_get_palette(palFile.get(), palette.data()), QVX_OK);
    ASSERT_EQ(qvx_picture_from_indices(32, 32, indices.data(), 32, palette.data(), 256, &made), QVX_OK);
    const PicturePtr fromIndices(made);
    const OptionsPtr standard = Options(QVX_ENCODER_STANDARD);
    // The standard encoder is used here because it works on the indices themselves, so a changed
    // index or palette entry would show in the data.
    ASSERT_EQ(qvx_encode(palFile.get(), standard.get(), &a), QVX_OK);
    ASSERT_EQ(qvx_encode(fromIndices.get(), standard.get(), &b), QVX_OK);
    const CellsPtr palCells(a), indexCells(b);
    EXPECT_EQ(DataOf(palCells.get()), DataOf(indexCells.get()));
}

TEST(LibraryCells, DecodeSaveReadAndPaletteAgree) {
    ScratchFolder folder("qvx-lib");
    const PicturePtr source = Load(PngSuite("basn2c08.png"));
    qvx_cells* made = nullptr;
    // Null is accepted in place of options. This true-colour picture encodes with them, although a
    // plain request for the standard encoder refuses the same file as not 8 bit.
    ASSERT_EQ(qvx_encode(source.get(), nullptr, &made), QVX_OK);
    const CellsPtr cells(made);
    const Bytes data = DataOf(cells.get());
    // The palette is 256 entries of 4 bytes. A 32 x 32 picture has 8 x 8 cells of 4 x 4 pixels,
    // each stored in 4 bytes, so the whole is 1024 + 256 = 1280.
    ASSERT_EQ(data.size(), 1024u + 4u * 64u);

    // The palette is the data's, turned to red, green, blue, alpha.
    std::uint8_t palette[1024];
    ASSERT_EQ(qvx_cells_get_palette(cells.get(), palette), QVX_OK);
    // The data stores an entry as blue, green, red and a fourth byte, so entry 1 has its red at
    // byte 6 of the data and at byte 4 of the returned palette. Alpha is 255 throughout because
    // these cells have no key.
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
    // The size has to be given: the 1280 bytes are taken up by palette and cells, with no room for
    // a width or height. Reading the file through the library takes the same two numbers.
    const Outcome outcome = RunInProcess({"decode", qvxPath, "--size", "32x32", cliDecoded});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    qvx_picture* decodedMade = nullptr;
    ASSERT_EQ(qvx_cells_decode(cells.get(), &decodedMade), QVX_OK);
    const PicturePtr decoded(decodedMade);
    EXPECT_EQ(qvx_picture_natural_format(decoded.get()), QVX_PIXELS_INDEX8);
    const PicturePtr fromCli = Load(cliDecoded);
    double psnr = 0;
    ASSERT_EQ(qvx_picture_psnr(decoded.get(), fromCli.get(), &psnr), QVX_OK);
    // Infinite here means that the library and the program decode to the same pixels. The same
    // variable is then used against the source, where a finite value is expected.
    EXPECT_TRUE(std::isinf(psnr));
    ASSERT_EQ(qvx_picture_psnr(decoded.get(), source.get(), &psnr), QVX_OK);
    // With a peak of 255, 20 dB corresponds to a root mean square error of 25.5 levels. The bound
    // is loose on purpose of catching swapped channels or misplaced cells, not small losses in
    // quality.
    EXPECT_GT(psnr, 20.0);
    // The encoding loses detail on this picture, so an exact match would mean that the source was
    // compared with itself and not with decoded cells.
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

// Dithering gives qvx-cli's bytes for the same amount; the standard encoder refuses it. The
// picture is one that half the amount changes (not so basn2c08, whose rows step by 32 levels,
// far more than the error a pixel may take in).
TEST(LibraryEncode, DithersAsQvxCliDoes) {
    ScratchFolder folder("qvx-lib");
    const PicturePtr picture = Load(PngSuite("basn2c16.png"));
    const OptionsPtr options = Options(QVX_ENCODER_FITTED, 2);
    ASSERT_EQ(qvx_options_set_dither(options.get(), 0.5), QVX_OK);
    qvx_cells* made = nullptr;
    ASSERT_EQ(qvx_encode(picture.get(), options.get(), &made), QVX_OK) << qvx_last_error();
    const CellsPtr dithered(made);
    const std::string out = folder.PathOf("cli.qvx");
    const Outcome outcome =
        RunInProcess({"encode", "--fit-palette", "--dither", "--dither-amount", "0.5", PngSuite("basn2c16.png"), out});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(DataOf(dithered.get()), ReadBytes(out));
    // CliEncode writes to the same cli.qvx that out names, so this comparison must come after the
    // dithered file has been read on the line above. It guards against both sides ignoring the
    // dithering and agreeing for that reason.
    EXPECT_NE(DataOf(dithered.get()), CliEncode(folder, PngSuite("basn2c16.png"), true)) << "dithering changed nothing";

    // The amount must not exceed 1. The refused value leaves the earlier 0.5 in force, and that is
    // what the standard encoder objects to a few lines down.
    EXPECT_EQ(qvx_options_set_dither(options.get(), 1.5), QVX_ERROR_INVALID_ARGUMENT);
    const PicturePtr palettised = Load(PngSuite("basn3p08.png"));
    ASSERT_EQ(qvx_options_set_encoder(options.get(), QVX_ENCODER_STANDARD), QVX_OK);
    // made still holds the address that dithered owns, so it is cleared first. Without this the
    // check for null could not tell an untouched output from a written one.
    made = nullptr;
    EXPECT_EQ(qvx_encode(palettised.get(), options.get(), &made), QVX_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(made, nullptr);
}

// Each effort gives qvx-cli --effort's bytes; efforts off the ladder and an effort for the
// standard encoder are refused with the encoder's sentence.
TEST(LibraryEncode, EffortGivesTheBytesOfQvxCli) {
    ScratchFolder folder("qvx-lib");
    // Colour waves with grain: enough colours that the search's effort shows in the result.
    std::vector<std::uint8_t> rgb(96 * 64 * 3);
    // The channel number i % 3 sets the slopes: red is 3x + 5y, green 4x + 4y and blue 5x + 3y,
    // each plus a grain of 0 to 22 that the three channels of a pixel share, wrapped at 256. For
    // pixel 1 (x = 1, y = 0) the grain is 324027 % 23 = 3, so it becomes 6, 7, 8. The formula has
    // no random source, so each run tests the same picture.
    for (std::size_t i = 0; i < rgb.size(); ++i) {
        const std::size_t pixel = i / 3;
        const std::size_t x = pixel % 96;
        const std::size_t y = pixel / 96;
        rgb[i] = static_cast<std::uint8_t>((x * (3 + i % 3) + y * (5 - i % 3) + (pixel * 2654435761u >> 13) % 23) % 256);
    }
    qvx_picture* made = nullptr;
    ASSERT_EQ(qvx_picture_from_pixels(96, 64, QVX_PIXELS_RGB8, rgb.data(), 96 * 3, &made), QVX_OK);
    const PicturePtr picture(made);
    const std::string source = folder.PathOf("waves.png");
    // The program needs a file, while the library encodes the picture in memory. PNG keeps the
    // pixels exactly, so both start from the same input.
    ASSERT_EQ(qvx_picture_save(picture.get(), source.c_str()), QVX_OK);
    std::vector<Bytes> results;
    // The two ends of the accepted range and its middle. The results are kept in this order, so
    // results[1] is effort 5.
    for (const int effort : {1, 5, 9}) {
        SCOPED_TRACE(effort);
        const OptionsPtr options = Options(QVX_ENCODER_FITTED, 2);
        ASSERT_EQ(qvx_options_set_effort(options.get(), effort), QVX_OK);
        qvx_cells* encoded = nullptr;
        ASSERT_EQ(qvx_encode(picture.get(), options.get(), &encoded), QVX_OK) << qvx_last_error();
        const CellsPtr cells(encoded);
        const std::string out = folder.PathOf("effort.qvx");
        const Outcome outcome = RunInProcess({"encode", "--fit-palette", "--effort", std::to_string(effort), source, out});
        ASSERT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_EQ(DataOf(cells.get()), ReadBytes(out));
        results.push_back(DataOf(cells.get()));
    }
    ASSERT_EQ(results.size(), 3u);
    // Equal bytes with the program would also come about if both ignored the setting. Neighbouring
    // efforts must therefore differ from each other as well.
    EXPECT_TRUE(results[0] != results[1] && results[1] != results[2]) << "the efforts must reach the encoder";

    // Perceptual fitting, as --perceptual.
    {
        const OptionsPtr options = Options(QVX_ENCODER_FITTED, 2);
        ASSERT_EQ(qvx_options_set_perceptual(options.get(), 1), QVX_OK);
        qvx_cells* encoded = nullptr;
        ASSERT_EQ(qvx_encode(picture.get(), options.get(), &encoded), QVX_OK) << qvx_last_error();
        const CellsPtr cells(encoded);
        const std::string out = folder.PathOf("perceptual.qvx");
        const Outcome outcome = RunInProcess({"encode", "--fit-palette", "--perceptual", source, out});
        ASSERT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_EQ(DataOf(cells.get()), ReadBytes(out));
        // results[1] is the plain fitted encode at effort 5; perceptual fitting must lead to
        // something else, or the option had no effect.
        EXPECT_NE(DataOf(cells.get()), results[1]);
        // Both setters accept their value, because each is valid by itself. The clash between
        // perceptual fitting and dithering comes out when the encode looks at the options
        // together.
        ASSERT_EQ(qvx_options_set_dither(options.get(), 1.0), QVX_OK);
        encoded = nullptr;
        EXPECT_EQ(qvx_encode(picture.get(), options.get(), &encoded), QVX_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(encoded, nullptr);
    }

    const OptionsPtr options = Options(QVX_ENCODER_FITTED, 2);
    // The values just below and just above the range, and a negative one. The sentence must repeat
    // the number it was given, so it is built anew for each.
    for (const int effort : {0, 10, -1}) {
        EXPECT_EQ(qvx_options_set_effort(options.get(), effort), QVX_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(std::string(qvx_last_error()), "the effort must be 1 to 9, not " + std::to_string(effort));
    }
    // The effort is set first and the encoder changed afterwards. Neither setter can object, since
    // the caller may still change the other option, so the refusal belongs to the encode.
    ASSERT_EQ(qvx_options_set_effort(options.get(), 9), QVX_OK);
    ASSERT_EQ(qvx_options_set_encoder(options.get(), QVX_ENCODER_STANDARD), QVX_OK);
    const PicturePtr palettised = Load(PngSuite("basn3p08.png"));
    qvx_cells* refused = nullptr;
    EXPECT_EQ(qvx_encode(palettised.get(), options.get(), &refused), QVX_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(refused, nullptr);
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
    // Pairs the library's constant with the word that --palette-form takes and that verify prints,
    // so a form mixed up on either side shows as a mismatch.
    const std::pair<qvx_palette_form, const char*> forms[] = {
        {QVX_PALETTE_RGB888, "rgb888"},     {QVX_PALETTE_RGBA8888, "rgba8888"}, {QVX_PALETTE_BGRA8888, "bgra8888"},
        {QVX_PALETTE_RGB565, "rgb565"},     {QVX_PALETTE_RGB565BE, "rgb565be"}, {QVX_PALETTE_BGR555, "bgr555"},
        {QVX_PALETTE_ARGB1555, "argb1555"},
    };
    for (const auto& [form, name] : forms) {
        for (const std::string ending : {".bin", ".h"}) {
            SCOPED_TRACE(name + ending);
            // Both files have the same base name and stand in different folders. Should the
            // contents take anything from the file name, they would still agree.
            const std::string ours = folder.PathOf("sprite" + ending);
            const std::string theirs = folder.PathOf("cli/sprite" + ending);
            // Runs on each round; creating a folder that already exists is not an error.
            std::filesystem::create_directories(folder / "cli");
            ASSERT_EQ(qvx_cells_export(cells.get(), ours.c_str(), form), QVX_OK) << qvx_last_error();
            const Outcome exported = RunInProcess({"export", data, "--size", "32x32", theirs, "--palette-form", name});
            ASSERT_EQ(exported.status, 0) << exported.err;
            EXPECT_EQ(ReadBytes(ours), ReadBytes(theirs));
            // Verify is given the library's file and not the program's, so the program also has to
            // recognise the form from what the library wrote.
            const Outcome verified = RunInProcess({"verify", data, "--size", "32x32", ours});
            EXPECT_EQ(verified.status, 0) << verified.err;
            EXPECT_THAT(verified.out, HasSubstr(std::string("palette form ") + name));
        }
    }
    // The ending picks the kind of export, so a name with neither .bin nor .h is refused, and the
    // check at the end of the test shows that no file was created for it.
    const std::string wrongName = folder.PathOf("sprite.txt");
    EXPECT_EQ(qvx_cells_export(cells.get(), wrongName.c_str(), QVX_PALETTE_RGB888), QVX_ERROR_BAD_FILE_NAME);
    // The name has a valid ending here, which leaves the unknown form as the one thing to refuse.
    EXPECT_EQ(qvx_cells_export(cells.get(), folder.PathOf("x.bin").c_str(), static_cast<qvx_palette_form>(7)),
              QVX_ERROR_INVALID_ARGUMENT);
    EXPECT_FALSE(std::filesystem::exists(wrongName));
}

// A picture is turned as its file says, as qvx-cli does, unless the caller keeps it as stored.
TEST(LibraryPicture, LoadTurnsAsTheFileSaysUnlessKept) {
    ScratchFolder folder("qvx-lib");
    const std::string path = folder.PathOf("turned.tif");
    // The picture is stored 8 wide and 4 high, and the 6 in its description makes it a quarter
    // turn: loading must give 4 x 8. Uneven sides are needed for this, since a square would look
    // the same turned or not.
    WriteBytes(path, WriteDescribedTiff(TiffKind::Rgb, 8, 4, Bytes(8 * 4 * 3, 0x80), TiffDescription{6, {}}));
    struct Case {
        unsigned flags;
        int width, height;
    };
    // Keeping the colours must have no influence on the turning, so that flag appears once alone
    // and once together with the orientation flag. The expected size follows the orientation flag
    // in all four cases.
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
    // A bit that no flag uses is refused instead of ignored, so a caller who passes it learns of
    // the mistake.
    EXPECT_EQ(qvx_picture_load_with(path.c_str(), 4, &picture), QVX_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(picture, nullptr);
}

// Each failure: its status, a sentence that names what failed, and the output left alone.
TEST(LibraryErrors, EachFailureHasItsStatusAndSentence) {
    ScratchFolder folder("qvx-lib");
    // An address that no picture can have. It differs from null, so a library that cleared its
    // output on failure would be caught too. The value is compared and never followed or handed to
    // a destroy call.
    qvx_picture* const untouchedPicture = reinterpret_cast<qvx_picture*>(0x1);
    qvx_cells* const untouchedCells = reinterpret_cast<qvx_cells*>(0x1);

    qvx_picture* picture = untouchedPicture;
    const std::string missing = folder.PathOf("missing.png");
    EXPECT_EQ(qvx_picture_load(missing.c_str(), &picture), QVX_ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(picture, untouchedPicture);
    EXPECT_THAT(qvx_last_error(), HasSubstr("missing.png"));

    const std::string notPicture = folder.PathOf("text.png");
    WriteText(notPicture, "this is not a picture at all");
    // picture is not reset between these calls. It must still hold the marker after the whole run
    // of failures, which the comparison after the truncated file confirms for all of them.
    EXPECT_EQ(qvx_picture_load(notPicture.c_str(), &picture), QVX_ERROR_UNKNOWN_FORMAT);
    EXPECT_EQ(qvx_picture_load(folder.Path().c_str(), &picture), QVX_ERROR_IS_FOLDER);
    EXPECT_EQ(qvx_picture_load(nullptr, &picture), QVX_ERROR_INVALID_ARGUMENT);
    // The lambda is called on the spot so that truncated can be const. Half the file still has the
    // PNG signature, so it is recognised as a picture and fails as damaged, not as an unknown
    // format.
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
    // A row of 8 RGB pixels needs 24 bytes, so 23 is the largest stride that is too small.
    EXPECT_EQ(qvx_picture_from_pixels(8, 8, QVX_PIXELS_RGB8, pixels.data(), 23, &picture), QVX_ERROR_INVALID_ARGUMENT);
    // Indices mean nothing without a palette, so this format is refused here although the stride
    // of 8 would fit. Pictures of that kind are made with qvx_picture_from_indices.
    EXPECT_EQ(qvx_picture_from_pixels(8, 8, QVX_PIXELS_INDEX8, pixels.data(), 8, &picture), QVX_ERROR_INVALID_ARGUMENT);
    // 32768 x 16384 is 2^29 pixels, and the stride of 98304 is exactly one row, so the size is the
    // one thing wrong. The buffer has 240 bytes, so the refusal has to come before any attempt to
    // read the rows.
    EXPECT_EQ(qvx_picture_from_pixels(1 << 15, 1 << 14, QVX_PIXELS_RGB8, pixels.data(), 3u << 15, &picture),
              QVX_ERROR_TOO_LARGE);
    const std::uint8_t palette[6] = {0, 0, 0, 255, 255, 255};
    // Byte 9 with a stride of 8 is row 1, column 1, which is the position that the message must
    // name. The palette has 2 entries, so 2 is the first index outside it.
    pixels[9] = 2;
    EXPECT_EQ(qvx_picture_from_indices(8, 8, pixels.data(), 8, palette, 2, &picture), QVX_ERROR_INVALID_ARGUMENT);
    EXPECT_THAT(qvx_last_error(), HasSubstr("(1, 1) has index 2"));
    EXPECT_EQ(picture, untouchedPicture);

    // The encoders' refusals, and --crop's way round the sides.
    pixels[9] = 1;
    // The rows are 6 pixels wide and 8 bytes apart, so the last 2 bytes of each row are skipped.
    // The index at (1, 1) is now 1 and fits the palette.
    ASSERT_EQ(qvx_picture_from_indices(6, 8, pixels.data(), 8, palette, 2, &picture), QVX_OK);
    const PicturePtr narrow(picture);
    qvx_cells* cells = untouchedCells;
    EXPECT_EQ(qvx_encode(narrow.get(), nullptr, &cells), QVX_ERROR_WIDTH_NOT_MULTIPLE_OF_4);
    EXPECT_THAT(qvx_last_error(), HasSubstr("6x8"));
    EXPECT_EQ(cells, untouchedCells);
    // Cropping takes the width down to a multiple of 4: 6 becomes 4, and the height of 8 stays. It
    // works on the encoder's side, so the picture handed in must keep its width of 6.
    OptionsPtr crop = Options(QVX_ENCODER_STANDARD);
    ASSERT_EQ(qvx_options_set_crop(crop.get(), 1), QVX_OK);
    ASSERT_EQ(qvx_encode(narrow.get(), crop.get(), &cells), QVX_OK);
    const CellsPtr cropped(cells);
    // cropped owns the handle now, so the marker is put back. The refusals from here to the last
    // check of cells must leave it in place.
    cells = untouchedCells;
    EXPECT_EQ(qvx_cells_width(cropped.get()), 4);
    EXPECT_EQ(qvx_picture_width(narrow.get()), 6) << "the caller's picture is not cropped";
    EXPECT_EQ(qvx_options_set_threads(crop.get(), -1), QVX_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(qvx_options_set_encoder(crop.get(), static_cast<qvx_encoder>(7)), QVX_ERROR_INVALID_ARGUMENT);

    // The width of 8 is fine and the height of 10 is not, so the height gets its own status. The
    // 10 rows of 24 bytes use up the buffer completely.
    ASSERT_EQ(qvx_picture_from_pixels(8, 10, QVX_PIXELS_RGB8, pixels.data(), 24, &picture), QVX_OK);
    const PicturePtr low(picture);
    EXPECT_EQ(qvx_encode(low.get(), nullptr, &cells), QVX_ERROR_HEIGHT_NOT_MULTIPLE_OF_4);
    std::vector<std::uint8_t> indices(8 * 8, 0);
    // This picture was made from RGB rows and has no indices to give. The request is refused, and
    // no palette is made up for it.
    EXPECT_EQ(qvx_picture_get_pixels(low.get(), QVX_PIXELS_INDEX8, indices.data(), 8), QVX_ERROR_INVALID_ARGUMENT);
    double psnr = 0;
    // One picture is 8 x 10 and the other 6 x 8; there is no pixel-by-pixel comparison between
    // different sizes.
    EXPECT_EQ(qvx_picture_psnr(low.get(), narrow.get(), &psnr), QVX_ERROR_SIZE_MISMATCH);

    // Data whose length does not fit the size, from a file and from memory.
    const std::string shortFile = folder.PathOf("short.qvx");
    // An 8 x 8 picture has 4 cells. This file has 3, and the data in memory below has 5, so too
    // short and too long are both covered: extra bytes are not quietly dropped.
    WriteBytes(shortFile, Bytes(1024 + 4 * 3));
    EXPECT_EQ(qvx_cells_read(shortFile.c_str(), 8, 8, &cells), QVX_ERROR_DATA_LENGTH);
    EXPECT_THAT(qvx_last_error(), HasSubstr("holds 3 cells"));
    const Bytes longData(1024 + 4 * 5);
    EXPECT_EQ(qvx_cells_from_data(longData.data(), longData.size(), 8, 8, &cells), QVX_ERROR_DATA_LENGTH);
    EXPECT_EQ(qvx_cells_read(missing.c_str(), 8, 8, &cells), QVX_ERROR_FILE_NOT_FOUND);
    // A negative side is refused as an argument before the length is considered, hence a different
    // status from the same data with a width of 8.
    EXPECT_EQ(qvx_cells_from_data(longData.data(), longData.size(), -8, 8, &cells), QVX_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(cells, untouchedCells);

    // Saving into a folder that does not exist leaves nothing behind.
    const Bytes right(1024 + 16);
    // 1024 bytes of palette and 4 cells of 4 bytes are just right for 8 x 8. The failures above
    // were thus due to the length and not to the contents, which are zeros here as well.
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
        // The fractions end at 1.0, so the default of 2.0 is never reached and such a watch lets
        // the encode run to its end.
        double cancelFrom = 2.0;  // cancels at the first call with a fraction from here up
    };
    // The lambda captures nothing, which lets it turn into the plain function pointer that the C
    // interface takes. What it needs comes through the void pointer given along with it.
    const auto progress = [](double fraction, void* data) -> int {
        auto* watch = static_cast<Watch*>(data);
        // The fraction is stored before the decision, so the last element of a cancelled run is
        // the call that asked for the stop.
        watch->fractions.push_back(fraction);
        // Returning 0 stops the encode and any other value in use here, that is 1, lets it go on.
        return fraction >= watch->cancelFrom ? 0 : 1;
    };
    for (const qvx_encoder encoder : {QVX_ENCODER_STANDARD, QVX_ENCODER_FITTED}) {
        SCOPED_TRACE(encoder == QVX_ENCODER_STANDARD ? "standard" : "fitted");
        Watch all;
        const OptionsPtr options = Options(encoder, 2);
        // The address of the watch is handed over, so the watch must still exist whenever an
        // encode runs with these options. The inner loop replaces it with a new one before each
        // encode.
        ASSERT_EQ(qvx_options_set_progress(options.get(), progress, &all), QVX_OK);
        qvx_cells* cells = nullptr;
        ASSERT_EQ(qvx_encode(picture.get(), options.get(), &cells), QVX_OK);
        const CellsPtr done(cells);
        // The encode must report at least its start at 0 and its end at 1. How many calls come
        // between them is left open.
        ASSERT_GE(all.fractions.size(), 2u);
        EXPECT_EQ(all.fractions.front(), 0.0);
        EXPECT_EQ(all.fractions.back(), 1.0);
        // Sorted order allows the same fraction twice in a row but no step back, which matters
        // because two threads are at work.
        EXPECT_TRUE(std::is_sorted(all.fractions.begin(), all.fractions.end()));

        // With 0.0 the first call stops the encode. With 1.0 it is the last call, when the work is
        // as good as finished, and even then the result must be withheld and the status be
        // CANCELLED.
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

// ---- Sprites, palette rules and sets

constexpr int kSide = 32;

// The RGBA pixels of a 32 x 32 sprite: a disc of colours with a soft rim on a transparent
// ground (whole cells of it fully transparent), and in its top-left cells a hard-edged pattern
// of transparent pixels and two colours. seed moves the disc and changes its colours.
std::vector<std::uint8_t> SpritePixels(int seed) {
    std::vector<std::uint8_t> rgba(kSide * kSide * 4);
    // Seeds 1, 2 and 3 put the centre at x = 19, 22 and 18, with y at 17 each time, so the disc
    // lies at a different place in each sprite.
    const int cx = 16 + seed * 3 % 7;
    const int cy = 17 + seed * 5 % 5;
    for (int y = 0; y < kSide; ++y) {
        for (int x = 0; x < kSide; ++x) {
            std::uint8_t* p = &rgba[4 * (y * kSide + x)];
            // The squared distance to the centre; staying with whole numbers gives the same sprite
            // on each platform.
            const int d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
            p[0] = static_cast<std::uint8_t>((x ^ y) * 8 + seed * 20);
            p[1] = static_cast<std::uint8_t>(y * 8);
            p[2] = static_cast<std::uint8_t>(x * 8 + seed * 50);
            // Opaque inside a radius of 8, fully transparent past a squared distance of 110, and
            // falling by 5 per step between them. At 89 the alpha is 130 and at 90 it is 125, so
            // the encoder's threshold of 128 cuts through the rim and sprites have pixels on both
            // sides of it.
            p[3] = static_cast<std::uint8_t>(d2 < 64 ? 255 : d2 > 110 ? 0 : 255 - (d2 - 64) * 5);
            // The first 8 x 8 pixels are four whole cells, and their colours and alpha are
            // overwritten whatever the disc put there. Row 0 runs transparent, red, blue and
            // repeats, and each row below starts two steps further on, so transparent and opaque
            // pixels meet within a single cell.
            if (x < 8 && y < 8) {
                const int kind = (x + 2 * y) % 3;  // transparent, red or blue
                p[0] = kind == 1 ? 220 : 10;
                p[1] = 30;
                p[2] = kind == 2 ? 230 : 20;
                p[3] = kind == 0 ? 0 : 255;
            }
        }
    }
    return rgba;
}

// The rows are taken as packed, with 3 bytes a pixel for RGB8 and 4 for any other format, so it
// suits RGB and RGBA buffers of 32 x 32 pixels. A failure is recorded and gives an empty pointer.
PicturePtr FromPixels(const std::vector<std::uint8_t>& pixels, qvx_pixel_format format) {
    qvx_picture* made = nullptr;
    const std::size_t channels = format == QVX_PIXELS_RGB8 ? 3 : 4;
    EXPECT_EQ(qvx_picture_from_pixels(kSide, kSide, format, pixels.data(), kSide * channels, &made), QVX_OK)
        << qvx_last_error();
    return PicturePtr(made);
}

// The function returns nothing because ASSERT needs that. A failed save ends this helper but not
// the test that called it. The ending of the path decides the file format: the tests below use it
// for PNG and for BMP.
void SavePicture(const qvx_picture* picture, const std::string& path) {
    ASSERT_EQ(qvx_picture_save(picture, path.c_str()), QVX_OK) << qvx_last_error();
}

// The fixtures every sprite test reads, made through the library itself: RGBA sprites, a
// photo-like picture without alpha, a palettised PNG whose entry 2 is transparent (tRNS), a GIF
// with a transparent colour, and palette files of every kind --palette reads.
struct SpriteFixtures {
    // Declared first so that it exists before the constructor's body runs, which asks Path for a
    // name with each file it writes.
    ScratchFolder folder{"qvx-lib-sprites"};
    // The entries of the given palette, red, green, blue.
    std::vector<std::uint8_t> given;

    SpriteFixtures() {
        for (int seed = 1; seed <= 3; ++seed) {
            // The temporary picture lives until the end of the full statement, so the raw pointer
            // taken from it stays valid while the file is written.
            SavePicture(FromPixels(SpritePixels(seed), QVX_PIXELS_RGBA8).get(),
                        Path("sprite" + std::to_string(seed) + ".png"));
        }
        std::vector<std::uint8_t> rgb(kSide * kSide * 3);
        for (int y = 0; y < kSide; ++y) {
            for (int x = 0; x < kSide; ++x) {
                std::uint8_t* p = &rgb[3 * (y * kSide + x)];
                // Red grows from left to right and green from top to bottom, up to 247 each, while
                // blue is less regular. That gives far more colours than the small palettes of the
                // tests can hold, so the choice of entries matters.
                p[0] = static_cast<std::uint8_t>(x * 255 / kSide);
                p[1] = static_cast<std::uint8_t>(y * 255 / kSide);
                p[2] = static_cast<std::uint8_t>((x * y) % 251);
            }
        }
        SavePicture(FromPixels(rgb, QVX_PIXELS_RGB8).get(), Path("photo.png"));

        // Six entries: 2 fully transparent, 4 half transparent (keyed by the fitted encoder,
        // below 128), the others opaque.
        const std::uint8_t entries[6 * 4] = {200, 40, 40,  255, 40,  200, 40, 255, 0,  0,  0,  0,
                                             40,  40, 200, 255, 250, 250, 0,  100, 90, 90, 90, 255};
        std::vector<std::uint8_t> indices(kSide * kSide);
        for (int i = 0; i < kSide * kSide; ++i) {
            const int x = i % kSide, y = i / kSide;
            // The top 8 rows use entry 2 alone, which makes whole cells transparent. Below them
            // each 4 x 4 cell has one entry, for example (1 + 2) % 6 = 3 at x = 4, y = 8, so all
            // six entries occur.
            indices[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(y < 8 ? 2 : (x / 4 + y / 4) % 6);
        }
        qvx_picture* made = nullptr;
        EXPECT_EQ(qvx_picture_from_indices_rgba(kSide, kSide, indices.data(), kSide, entries, 6, &made), QVX_OK);
        SavePicture(PicturePtr(made).get(), Path("trns.png"));
        // The same with entry 4 opaque: one transparent entry, which the standard encoder keeps.
        std::uint8_t oneKey[6 * 4];
        std::memcpy(oneKey, entries, sizeof oneKey);
        // Byte 19 is the alpha of entry 4, which was 100. Raising it leaves entry 2 as the one
        // entry that is not opaque.
        oneKey[4 * 4 + 3] = 255;
        EXPECT_EQ(qvx_picture_from_indices_rgba(kSide, kSide, indices.data(), kSide, oneKey, 6, &made), QVX_OK);
        SavePicture(PicturePtr(made).get(), Path("onekey.png"));

        std::vector<RgbQuad> gifPalette;
        for (int k = 0; k < 6; ++k) {
            // The quad is filled blue, green, red, so the bytes of each entry are taken in
            // reverse. Alpha is not passed on, since a GIF can mark one colour as transparent and
            // has no levels between.
            gifPalette.push_back(RgbQuad{entries[4 * k + 2], entries[4 * k + 1], entries[4 * k], 0});
        }
        WriteBytes(Path("key.gif"),
                   WriteGif(kSide, kSide, gifPalette, 0, {GifImage{0, 0, kSide, kSide, false, {}, indices, 2}}));

        // Twelve entries for --palette, as a GIMP and a JASC palette, a data file (whose 256
        // entries are the twelve and black) and a palettised PNG.
        std::string gpl = "GIMP Palette\nName: given\n#\n";
        // The third line of this palette format is the number of entries and has to agree with the
        // loop below, which adds 12 lines.
        std::string pal = "JASC-PAL\n0100\n12\n";
        // The length is that of a valid 32 x 32 data file. The zeros leave the 244 entries after
        // the given ones black, and the cells stay zero because the palette is what this file is
        // for.
        std::vector<std::uint8_t> qvxData(1024 + 4 * 64, 0);
        for (int k = 0; k < 12; ++k) {
            // Steps of 53 and 97, wrapped at 256, spread red and green out; blue falls by 20 and
            // ends at 35 for k = 11, so it cannot go below zero. Entry 1, for example, is 53, 127,
            // 235.
            const int r = (k * 53) % 256, g = (k * 97 + 30) % 256, b = 255 - k * 20;
            given.insert(given.end(),
                         {static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(b)});
            const std::string line = std::to_string(r) + " " + std::to_string(g) + " " + std::to_string(b);
            gpl += line + "\tentry\n";
            pal += line + "\n";
            // Blue goes first here, as in the data files, while given and the two text palettes
            // have red first. With these lines in another order the palette file cases would no
            // longer agree with each other's colours.
            qvxData[4 * k] = static_cast<std::uint8_t>(b);
            qvxData[4 * k + 1] = static_cast<std::uint8_t>(g);
            qvxData[4 * k + 2] = static_cast<std::uint8_t>(r);
        }
        WriteText(Path("given.gpl"), gpl);
        WriteText(Path("given.pal"), pal);
        WriteBytes(Path("given.qvx"), qvxData);
        std::vector<std::uint8_t> swatch(4 * 4, 0);
        // The 16 pixels run through the indices 0 to 11 and then begin again, so each given entry
        // is in use in the picture.
        for (std::size_t i = 0; i < swatch.size(); ++i) {
            swatch[i] = static_cast<std::uint8_t>(i % 12);
        }
        EXPECT_EQ(qvx_picture_from_indices(4, 4, swatch.data(), 4, given.data(), 12, &made), QVX_OK);
        SavePicture(PicturePtr(made).get(), Path("given.png"));
    }

    std::string Path(const std::string& name) const { return folder.PathOf(name); }
};

const SpriteFixtures& Fixtures() {
    // Built on the first call and kept for the rest of the process, so the files are written once
    // however many tests ask for them. A failure while building them is reported in whichever test
    // came first.
    static const SpriteFixtures fixtures;
    return fixtures;
}

OptionsPtr Fitted() {
    return Options(QVX_ENCODER_FITTED, 2);
}

// For encodes that are expected to succeed: a failure is recorded together with the library's
// sentence, and the returned pointer is empty.
CellsPtr Encode(const qvx_picture* picture, const qvx_options* options) {
    qvx_cells* made = nullptr;
    EXPECT_EQ(qvx_encode(picture, options, &made), QVX_OK) << qvx_last_error();
    return CellsPtr(made);
}

using OptionsSetup = std::function<void(qvx_options*)>;

// Each palette rule and each picture kind with them: the library writes qvx-cli's data bytes,
// names the key qvx-cli names, and its decoded picture saved as PNG is qvx-cli's --bmp PNG,
// transparency (tRNS) included.
TEST(LibrarySprites, PaletteRulesGiveTheBytesOfQvxCli) {
    const SpriteFixtures& f = Fixtures();
    struct Case {
        const char* name;
        std::string picture;
        // The same rule is written twice, here as command line words and below as calls on the
        // options. A change to one needs the same change to the other, or the bytes will differ.
        std::vector<std::string> cliOptions;
        OptionsSetup setup;
        // The index the cells must report as transparent, or -1 if there is none. A picture with
        // transparent pixels gets key 0 when no rule says otherwise, while the photo has none and
        // gets -1.
        int key;
    };
    // The setup functions refer to this lambda and to the fixtures by reference, so they must not
    // be kept beyond this test.
    const auto expect = [](qvx_status status) { EXPECT_EQ(status, QVX_OK) << qvx_last_error(); };
    const std::vector<Case> cases = {
        {"key by default", "sprite1.png", {}, [](qvx_options*) {}, 0},
        {"key index and colour",
         "sprite1.png",
         {"--key-index", "5", "--key-colour", "#00FF00"},
         [&](qvx_options* o) { expect(qvx_options_set_key(o, 5, 0, 255, 0)); },
         5},
        {"key explicitly",
         "sprite2.png",
         {"--transparency", "key"},
         [&](qvx_options* o) { expect(qvx_options_set_transparency(o, QVX_TRANSPARENCY_KEY)); },
         0},
        {"flatten over white",
         "sprite1.png",
         {"--transparency", "flatten"},
         [&](qvx_options* o) { expect(qvx_options_set_transparency(o, QVX_TRANSPARENCY_FLATTEN)); },
         -1},
        {"flatten over a colour",
         "sprite1.png",
         {"--transparency", "flatten=#102030"},
         [&](qvx_options* o) {
             // The colour has an effect only together with the flatten mode, which the command
             // line expresses in one word and the library in two calls.
             expect(qvx_options_set_transparency(o, QVX_TRANSPARENCY_FLATTEN));
             expect(qvx_options_set_flatten_colour(o, 0x10, 0x20, 0x30));
         },
         -1},
        {"ignore",
         "sprite1.png",
         {"--transparency", "ignore"},
         [&](qvx_options* o) { expect(qvx_options_set_transparency(o, QVX_TRANSPARENCY_IGNORE)); },
         -1},
        {"16 colours, key last",
         "sprite3.png",
         {"--colours", "16", "--key-index", "15"},
         [&](qvx_options* o) {
             // With 16 colours the indices run from 0 to 15, so 15 is the highest key that is
             // allowed. The refusal of a key beyond that is tested further down.
             expect(qvx_options_set_colours(o, 16));
             expect(qvx_options_set_key(o, 15, 255, 0, 255));
         },
         15},
        {"16 colours, no alpha",
         "photo.png",
         {"--colours", "16"},
         [&](qvx_options* o) { expect(qvx_options_set_colours(o, 16)); },
         -1},
        {"2 colours",
         "photo.png",
         {"--colours", "2"},
         [&](qvx_options* o) { expect(qvx_options_set_colours(o, 2)); },
         -1},
        {"GIMP palette",
         "photo.png",
         {"--palette", f.Path("given.gpl")},
         [&](qvx_options* o) { expect(qvx_options_set_palette_file(o, f.Path("given.gpl").c_str())); },
         -1},
        {"JASC palette",
         "photo.png",
         {"--palette", f.Path("given.pal")},
         [&](qvx_options* o) { expect(qvx_options_set_palette_file(o, f.Path("given.pal").c_str())); },
         -1},
        {"data file's palette",
         "photo.png",
         {"--palette", f.Path("given.qvx")},
         [&](qvx_options* o) { expect(qvx_options_set_palette_file(o, f.Path("given.qvx").c_str())); },
         -1},
        {"picture's palette",
         "photo.png",
         {"--palette", f.Path("given.png")},
         [&](qvx_options* o) { expect(qvx_options_set_palette_file(o, f.Path("given.png").c_str())); },
         -1},
        {"palette from bytes",
         "photo.png",
         {"--palette", f.Path("given.gpl")},
         [&](qvx_options* o) { expect(qvx_options_set_palette(o, f.given.data(), 12)); },
         -1},
        {"4 entries kept",
         "photo.png",
         {"--palette", f.Path("given.gpl"), "--keep-entries", "4"},
         [&](qvx_options* o) {
             // Sets the palette from bytes while the command line reads the GIMP file. The two
             // must lead to the same data because both have the same 12 colours.
             expect(qvx_options_set_palette(o, f.given.data(), 12));
             expect(qvx_options_set_keep_entries(o, 4));
         },
         -1},
        {"sprite, kept entries, 32 colours, key 31",
         "sprite2.png",
         {"--palette", f.Path("given.pal"), "--keep-entries", "4", "--colours", "32", "--key-index", "31"},
         [&](qvx_options* o) {
             expect(qvx_options_set_palette_file(o, f.Path("given.pal").c_str()));
             expect(qvx_options_set_keep_entries(o, 4));
             // Brings the rules together: 4 fixed entries at the start, 32 entries in all, and the
             // key on the last of them, so the encoder is free to choose what lies between.
             expect(qvx_options_set_colours(o, 32));
             expect(qvx_options_set_key(o, 31, 255, 0, 255));
         },
         31},
        {"sprite against a given palette",
         "sprite3.png",
         {"--palette", f.Path("given.gpl"), "--key-index", "12"},
         [&](qvx_options* o) {
             expect(qvx_options_set_palette_file(o, f.Path("given.gpl").c_str()));
             // The given palette fills the indices 0 to 11, so a key of 12 sits directly behind it
             // and takes none of its colours away.
             expect(qvx_options_set_key(o, 12, 255, 0, 255));
         },
         12},
        {"palettised PNG with tRNS", "trns.png", {}, [](qvx_options*) {}, 0},
        {"palettised PNG with tRNS, key 7",
         "trns.png",
         {"--key-index", "7"},
         [&](qvx_options* o) { expect(qvx_options_set_key(o, 7, 255, 0, 255)); },
         7},
        {"GIF with a transparent colour",
         "key.gif",
         {"--colours", "8"},
         [&](qvx_options* o) { expect(qvx_options_set_colours(o, 8)); },
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string picturePath = f.Path(c.picture);
        const PicturePtr picture = Load(picturePath);
        ASSERT_TRUE(picture);
        const OptionsPtr options = Fitted();
        c.setup(options.get());
        const CellsPtr cells = Encode(picture.get(), options.get());
        ASSERT_TRUE(cells);

        const std::string data = f.Path("cli.qvx");
        const std::string png = f.Path("cli.png");
        // The option is called --bmp, but the file name ends in .png and a PNG comes out, the
        // format needed here because it can carry the transparency.
        std::vector<std::string> args = {"encode", "--fit-palette", picturePath, data, "--bmp", png};
        args.insert(args.end(), c.cliOptions.begin(), c.cliOptions.end());
        const Outcome outcome = RunInProcess(args);
        ASSERT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_EQ(DataOf(cells.get()), ReadBytes(data));
        EXPECT_EQ(qvx_cells_key_index(cells.get()), c.key);

        qvx_picture* decoded = nullptr;
        ASSERT_EQ(qvx_cells_decode(cells.get(), &decoded), QVX_OK);
        const PicturePtr decodedPicture(decoded);
        const std::string ours = f.Path("ours.png");
        SavePicture(decodedPicture.get(), ours);
        // Comparing the files and not only the pixels also covers the palette and its transparent
        // entry as they are stored in the PNG.
        EXPECT_EQ(ReadBytes(ours), ReadBytes(png));
    }
}

// The standard encoder keeps a palette's one transparent entry as the key, as qvx-cli does;
// its picture output and the cells' palette show it.
TEST(LibrarySprites, TheStandardEncoderKeepsAPalettesTransparentEntry) {
    const SpriteFixtures& f = Fixtures();
    for (const char* name : {"onekey.png", "key.gif", "trns.png"}) {
        SCOPED_TRACE(name);
        const PicturePtr picture = Load(f.Path(name));
        const OptionsPtr options = Options(QVX_ENCODER_STANDARD);
        const CellsPtr cells = Encode(picture.get(), options.get());
        const Outcome outcome = RunInProcess({"encode", f.Path(name), f.Path("cli.qvx"), "--bmp", f.Path("cli.png")});
        ASSERT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_EQ(DataOf(cells.get()), ReadBytes(f.Path("cli.qvx")));
        // Two entries of trns.png are not opaque: no single key then.
        const int key = std::string(name) == "trns.png" ? -1 : 2;
        // The key is the entry's own index, 2, and not the default of 0: the standard encoder
        // takes the palette as it is and does not move entries.
        EXPECT_EQ(qvx_cells_key_index(cells.get()), key);
        std::uint8_t palette[1024];
        ASSERT_EQ(qvx_cells_get_palette(cells.get(), palette), QVX_OK);
        for (int e = 0; e < 256; ++e) {
            // With a key of -1 no entry matches, so the same line demands a fully opaque palette
            // for trns.png and one transparent entry for the other two files.
            EXPECT_EQ(palette[4 * e + 3], e == key ? 0 : 255) << e;
        }
        qvx_picture* decoded = nullptr;
        ASSERT_EQ(qvx_cells_decode(cells.get(), &decoded), QVX_OK);
        const PicturePtr decodedPicture(decoded);
        SavePicture(decodedPicture.get(), f.Path("ours.png"));
        EXPECT_EQ(ReadBytes(f.Path("ours.png")), ReadBytes(f.Path("cli.png")));
    }
}

// A loaded palettised picture keeps its entries' alpha, from the PNG's tRNS chunk and the GIF's
// transparent colour, and its RGBA pixels take it.
TEST(LibrarySprites, LoadedPalettesKeepTheirAlpha) {
    const SpriteFixtures& f = Fixtures();
    struct Case {
        const char* name;
        std::vector<std::uint8_t> alpha;  // of entries 0 to 5
    };
    for (const Case& c :
         {Case{"trns.png", {255, 255, 0, 255, 100, 255}}, Case{"onekey.png", {255, 255, 0, 255, 255, 255}},
          Case{"key.gif", {255, 255, 0, 255, 255, 255}}, Case{"given.png", {255, 255, 255, 255, 255, 255}}}) {
        SCOPED_TRACE(c.name);
        const PicturePtr picture = Load(f.Path(c.name));
        ASSERT_EQ(qvx_picture_natural_format(picture.get()), QVX_PIXELS_INDEX8);
        std::uint8_t alpha[256];
        // The alpha comes back as stored, so the 100 in trns.png must appear unchanged; the
        // threshold of 128 belongs to the encoder. The call fills up to 256 entries, of which the
        // first six are compared.
        ASSERT_EQ(qvx_picture_get_palette_alpha(picture.get(), alpha), QVX_OK);
        EXPECT_EQ(std::vector<std::uint8_t>(alpha, alpha + 6), c.alpha);
        // The size is taken from the picture because given.png is 4 x 4 while the others are 32 x
        // 32.
        const int width = qvx_picture_width(picture.get());
        const int height = qvx_picture_height(picture.get());
        std::vector<std::uint8_t> indices(static_cast<std::size_t>(width * height));
        std::vector<std::uint8_t> rgba(indices.size() * 4);
        ASSERT_EQ(qvx_picture_get_pixels(picture.get(), QVX_PIXELS_INDEX8, indices.data(), width), QVX_OK);
        ASSERT_EQ(qvx_picture_get_pixels(picture.get(), QVX_PIXELS_RGBA8, rgba.data(), 4 * width), QVX_OK);
        for (std::size_t i = 0; i < indices.size(); ++i) {
            // Looks up the alpha through the pixel's index. ASSERT ends the test at the first
            // wrong pixel, which spares up to a thousand messages of the same kind.
            ASSERT_EQ(rgba[4 * i + 3], alpha[indices[i]]) << i;
        }
    }
}

// Picks the fourth byte of each RGBA pixel in row order. The buffer is sized for 32 x 32, so
// larger pictures must not be passed in.
std::vector<std::uint8_t> AlphaOf(const qvx_picture* picture) {
    std::vector<std::uint8_t> rgba(kSide * kSide * 4);
    EXPECT_EQ(qvx_picture_get_pixels(picture, QVX_PIXELS_RGBA8, rgba.data(), kSide * 4), QVX_OK);
    std::vector<std::uint8_t> alpha;
    for (std::size_t i = 3; i < rgba.size(); i += 4) {
        alpha.push_back(rgba[i]);
    }
    return alpha;
}

// A keyed sprite decodes to RGBA whose alpha is the source's thresholded at 128, from the
// encoder's cells and from the .qvx file given the key; saved as PNG it is qvx-cli decode
// --key-index's file, which loads back with the same alpha. BMP output shows the key colour.
TEST(LibrarySprites, DecodedAlphaIsTheSourcesThresholded) {
    const SpriteFixtures& f = Fixtures();
    for (const int seed : {1, 2, 3}) {
        SCOPED_TRACE(seed);
        const std::vector<std::uint8_t> source = SpritePixels(seed);
        std::vector<std::uint8_t> expected;
        for (std::size_t i = 3; i < source.size(); i += 4) {
            // An alpha of 127 becomes 0 and 128 becomes 255. The soft rim supplies values on both
            // sides, for instance 125 and 130.
            expected.push_back(source[i] < 128 ? 0 : 255);
        }
        const PicturePtr picture = FromPixels(source, QVX_PIXELS_RGBA8);
        const OptionsPtr options = Fitted();
        // An index other than the default and a colour unlikely to come up by chance: both are
        // looked for again in the palette that is read from the file.
        ASSERT_EQ(qvx_options_set_key(options.get(), 9, 1, 2, 3), QVX_OK);
        const CellsPtr cells = Encode(picture.get(), options.get());
        ASSERT_EQ(qvx_cells_key_index(cells.get()), 9);
        qvx_picture* made = nullptr;
        ASSERT_EQ(qvx_cells_decode(cells.get(), &made), QVX_OK);
        const PicturePtr decoded(made);
        EXPECT_EQ(AlphaOf(decoded.get()), expected);

        const std::string data = f.Path("sprite.qvx");
        ASSERT_EQ(qvx_cells_save(cells.get(), data.c_str()), QVX_OK);
        qvx_cells* readMade = nullptr;
        ASSERT_EQ(qvx_cells_read(data.c_str(), kSide, kSide, &readMade), QVX_OK);
        const CellsPtr read(readMade);
        EXPECT_EQ(qvx_cells_key_index(read.get()), -1) << "the file has no room for the key";
        // The file gives back the colours and cells but not which entry is transparent, so the
        // caller must supply the index again before decoding if the alpha is wanted.
        ASSERT_EQ(qvx_cells_set_key_index(read.get(), 9), QVX_OK);
        ASSERT_EQ(qvx_cells_decode(read.get(), &made), QVX_OK);
        const PicturePtr readDecoded(made);
        EXPECT_EQ(AlphaOf(readDecoded.get()), expected);
        std::uint8_t palette[1024];
        ASSERT_EQ(qvx_cells_get_palette(read.get(), palette), QVX_OK);
        // Entry 9 begins at byte 36, so its alpha is byte 39 and its colour is in bytes 36 to 38.
        // The key changes the alpha and leaves the stored colour as it was set.
        EXPECT_EQ(palette[4 * 9 + 3], 0);
        EXPECT_EQ((std::vector<std::uint8_t>{palette[36], palette[37], palette[38]}),
                  (std::vector<std::uint8_t>{1, 2, 3}));

        const std::string ours = f.Path("ours.png");
        SavePicture(readDecoded.get(), ours);
        const Outcome outcome =
            RunInProcess({"decode", data, "--size", "32x32", "--key-index", "9", f.Path("cli.png")});
        ASSERT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_EQ(ReadBytes(ours), ReadBytes(f.Path("cli.png")));
        const PicturePtr reloaded = Load(ours);
        EXPECT_EQ(AlphaOf(reloaded.get()), expected);

        const std::string bmp = f.Path("ours.bmp");
        SavePicture(readDecoded.get(), bmp);
        const PicturePtr fromBmp = Load(bmp);
        // After saving as BMP the transparency is gone: all 1024 pixels load as opaque, and the
        // keyed ones have turned into ordinary pixels of the key colour.
        EXPECT_EQ(AlphaOf(fromBmp.get()), std::vector<std::uint8_t>(kSide * kSide, 255));

        // No key: every pixel opaque again.
        ASSERT_EQ(qvx_cells_set_key_index(read.get(), -1), QVX_OK);
        ASSERT_EQ(qvx_cells_decode(read.get(), &made), QVX_OK);
        const PicturePtr unkeyed(made);
        EXPECT_EQ(AlphaOf(unkeyed.get()), std::vector<std::uint8_t>(kSide * kSide, 255));
    }
}

std::vector<CellsPtr> EncodeSet(const std::vector<const qvx_picture*>& pictures, const qvx_options* options) {
    // One slot for each picture, filled by the library in the order of the input. Null at the
    // start means that a failed call gives a list of empty pointers, of the same length as the
    // input.
    std::vector<qvx_cells*> made(pictures.size(), nullptr);
    EXPECT_EQ(qvx_encode_set(pictures.data(), pictures.size(), options, made.data()), QVX_OK) << qvx_last_error();
    std::vector<CellsPtr> cells;
    for (qvx_cells* one : made) {
        cells.emplace_back(one);
    }
    return cells;
}

// One palette for a set: each picture's data is qvx-cli --shared-palette's, with and without
// rules; the same set in any order gives the same bytes; a set of one is the single encode.
TEST(LibrarySets, ASharedPaletteGivesTheBytesOfQvxCliInAnyOrder) {
    const SpriteFixtures& f = Fixtures();
    // A mix on purpose: two sprites with soft alpha, a photo without any and a palettised picture,
    // so one palette has to serve all three kinds of input.
    const std::vector<std::string> names = {"sprite1", "photo", "sprite2", "trns"};
    std::vector<PicturePtr> loaded;
    for (const std::string& name : names) {
        loaded.push_back(Load(f.Path(name + ".png")));
    }
    struct Case {
        const char* name;
        std::vector<std::string> cliOptions;
        OptionsSetup setup;
        // Expected of each picture in the set, the photo included: the key belongs to the shared
        // palette, even for a picture that has no transparent pixel.
        int key;
    };
    const std::vector<Case> cases = {
        {"plain", {}, [](qvx_options*) {}, 0},
        {"24 colours, key 3",
         {"--colours", "24", "--key-index", "3"},
         [](qvx_options* o) {
             ASSERT_EQ(qvx_options_set_colours(o, 24), QVX_OK);
             ASSERT_EQ(qvx_options_set_key(o, 3, 255, 0, 255), QVX_OK);
         },
         3},
        {"kept entries",
         {"--palette", f.Path("given.gpl"), "--keep-entries", "6", "--key-index", "8"},
         [&](qvx_options* o) {
             ASSERT_EQ(qvx_options_set_palette(o, f.given.data(), 12), QVX_OK);
             ASSERT_EQ(qvx_options_set_keep_entries(o, 6), QVX_OK);
             ASSERT_EQ(qvx_options_set_key(o, 8, 255, 0, 255), QVX_OK);
         },
         8},
        {"flatten",
         {"--transparency", "flatten"},
         [](qvx_options* o) { ASSERT_EQ(qvx_options_set_transparency(o, QVX_TRANSPARENCY_FLATTEN), QVX_OK); },
         -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const OptionsPtr options = Fitted();
        c.setup(options.get());
        std::vector<const qvx_picture*> pictures;
        for (const PicturePtr& picture : loaded) {
            pictures.push_back(picture.get());
        }
        const std::vector<CellsPtr> cells = EncodeSet(pictures, options.get());
        ASSERT_EQ(cells.size(), names.size());

        // A folder for each case, so that no result can be mistaken for one left by the case
        // before. The program names the files in it after the input pictures.
        const std::string out = f.Path(std::string("set-") + c.name);
        std::vector<std::string> args = {"encode", "--fit-palette", "--shared-palette", "-q"};
        args.insert(args.end(), c.cliOptions.begin(), c.cliOptions.end());
        for (const std::string& name : names) {
            args.push_back(f.Path(name + ".png"));
        }
        args.insert(args.end(), {"-o", out});
        const Outcome outcome = RunInProcess(args);
        ASSERT_EQ(outcome.status, 0) << outcome.err;
        Bytes firstPalette;
        for (std::size_t p = 0; p < names.size(); ++p) {
            SCOPED_TRACE(names[p]);
            const Bytes data = DataOf(cells[p].get());
            EXPECT_EQ(data, ReadBytes(out + "/" + names[p] + ".qvx"));
            EXPECT_EQ(qvx_cells_key_index(cells[p].get()), c.key);
            // The first 1024 bytes are the palette. The rest are the cells, which naturally differ
            // from picture to picture.
            const Bytes palette(data.begin(), data.begin() + 1024);
            if (p == 0) {
                firstPalette = palette;
            }
            EXPECT_EQ(palette, firstPalette) << "one palette for the whole set";
        }

        // Reversed and rotated orders give each picture the same bytes.
        for (const std::vector<std::size_t>& order : {std::vector<std::size_t>{3, 2, 1, 0}, {2, 0, 3, 1}}) {
            std::vector<const qvx_picture*> reordered;
            for (const std::size_t k : order) {
                reordered.push_back(loaded[k].get());
            }
            const std::vector<CellsPtr> again = EncodeSet(reordered, options.get());
            for (std::size_t k = 0; k < order.size(); ++k) {
                // Position k of the new run holds picture order[k]. In the order 2, 0, 3, 1 the
                // first result belongs to sprite2 and is compared with cells[2].
                EXPECT_EQ(DataOf(again[k].get()), DataOf(cells[order[k]].get())) << names[order[k]];
            }
        }
    }
    // A set of one is the single encode.
    const OptionsPtr options = Fitted();
    const qvx_picture* one = loaded[0].get();
    // Without other pictures to share with, the shared palette must come out as the picture's own,
    // and the key must be the same too.
    const std::vector<CellsPtr> single = EncodeSet({one}, options.get());
    const CellsPtr alone = Encode(one, options.get());
    EXPECT_EQ(DataOf(single[0].get()), DataOf(alone.get()));
    EXPECT_EQ(qvx_cells_key_index(single[0].get()), qvx_cells_key_index(alone.get()));
}

// Rules that cannot be followed: INVALID_ARGUMENT with the encoder's sentence (the one qvx-cli
// gives where it asks the encoder), and the outputs left alone. Values out of range are
// refused by the setters, files by what is wrong with them.
TEST(LibrarySprites, InvalidRulesGiveTheirStatusAndSentence) {
    const SpriteFixtures& f = Fixtures();
    const PicturePtr sprite = Load(f.Path("sprite1.png"));
    const PicturePtr photo = Load(f.Path("photo.png"));
    const PicturePtr palettised = Load(f.Path("onekey.png"));
    struct Case {
        const char* name;
        const qvx_picture* picture;
        qvx_encoder encoder;
        OptionsSetup setup;
        std::string sentence;
        // qvx-cli's options that meet the same refusal from the encoder, if any.
        std::vector<std::string> cliOptions;
    };
    // One sentence covers several clashes, for single encodes and for sets. It is compared in
    // full, so a change of wording in the encoder has to be made here as well.
    const std::string dithering =
        "dithering does not go with a transparent key, a given palette, fewer colours or a shared palette";
    const std::vector<Case> cases = {
        {"key not below the colours",
         sprite.get(),
         QVX_ENCODER_FITTED,
         [](qvx_options* o) {
             ASSERT_EQ(qvx_options_set_colours(o, 16), QVX_OK);
             // Each setter accepts its value, as 20 is a possible index by itself. The rule that
             // the key lies below the number of colours is checked when encoding, so the setters
             // can be called in any order.
             ASSERT_EQ(qvx_options_set_key(o, 20, 0, 0, 0), QVX_OK);
         },
         "the key index 20 is not below --colours 16",
         {}},
        {"kept entries without a palette",
         photo.get(),
         QVX_ENCODER_FITTED,
         [](qvx_options* o) { ASSERT_EQ(qvx_options_set_keep_entries(o, 3), QVX_OK); },
         "--keep-entries needs a given palette (--palette)",
         {}},
        {"more entries kept than given",
         photo.get(),
         QVX_ENCODER_FITTED,
         [&](qvx_options* o) {
             ASSERT_EQ(qvx_options_set_palette_file(o, f.Path("given.gpl").c_str()), QVX_OK);
             ASSERT_EQ(qvx_options_set_keep_entries(o, 13), QVX_OK);
         },
         "--keep-entries 13 is more than the 12 entries there are to keep",
         {"--palette", f.Path("given.gpl"), "--keep-entries", "13"}},
        {"more entries kept than colours",
         photo.get(),
         QVX_ENCODER_FITTED,
         [&](qvx_options* o) {
             ASSERT_EQ(qvx_options_set_palette(o, f.given.data(), 12), QVX_OK);
             // 10 is within the 12 given entries but over the limit of 8 colours. The smaller of
             // the two numbers counts, and it is the one the sentence names.
             ASSERT_EQ(qvx_options_set_keep_entries(o, 10), QVX_OK);
             ASSERT_EQ(qvx_options_set_colours(o, 8), QVX_OK);
         },
         "--keep-entries 10 is more than the 8 entries there are to keep",
         {"--palette", f.Path("given.gpl"), "--keep-entries", "10", "--colours", "8"}},
        {"dithering a keyed sprite",
         sprite.get(),
         QVX_ENCODER_FITTED,
         [](qvx_options* o) { ASSERT_EQ(qvx_options_set_dither(o, 1.0), QVX_OK); },
         dithering,
         {"--dither"}},
        {"dithering with fewer colours",
         photo.get(),
         QVX_ENCODER_FITTED,
         [](qvx_options* o) {
             ASSERT_EQ(qvx_options_set_dither(o, 0.5), QVX_OK);
             ASSERT_EQ(qvx_options_set_colours(o, 16), QVX_OK);
         },
         dithering,
         {"--dither", "--dither-amount", "0.5", "--colours", "16"}},
        {"dithering against a given palette",
         photo.get(),
         QVX_ENCODER_FITTED,
         [&](qvx_options* o) {
             ASSERT_EQ(qvx_options_set_dither(o, 0.5), QVX_OK);
             ASSERT_EQ(qvx_options_set_palette(o, f.given.data(), 12), QVX_OK);
         },
         dithering,
         {"--dither", "--palette", f.Path("given.gpl")}},
        {"the standard encoder with fewer colours",
         palettised.get(),
         QVX_ENCODER_STANDARD,
         [](qvx_options* o) { ASSERT_EQ(qvx_options_set_colours(o, 16), QVX_OK); },
         "transparency, the key, colours and a given palette are for the fitted encoder",
         {}},
        {"the standard encoder flattening",
         palettised.get(),
         QVX_ENCODER_STANDARD,
         [](qvx_options* o) { ASSERT_EQ(qvx_options_set_transparency(o, QVX_TRANSPARENCY_FLATTEN), QVX_OK); },
         "transparency, the key, colours and a given palette are for the fitted encoder",
         {}},
    };
    qvx_cells* const untouched = reinterpret_cast<qvx_cells*>(0x1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const OptionsPtr options = Options(c.encoder);
        c.setup(options.get());
        qvx_cells* cells = untouched;
        EXPECT_EQ(qvx_encode(c.picture, options.get(), &cells), QVX_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(cells, untouched);
        // The library's sentence must match as a whole, while the program's error output below
        // need only contain it, since the program may put words of its own around it.
        EXPECT_EQ(qvx_last_error(), c.sentence);
        if (!c.cliOptions.empty()) {
            // Works for the sprite and the photo. The cases on the palettised picture have no
            // command line, so one that gets it would need its own file name here.
            const std::string source = c.picture == sprite.get() ? f.Path("sprite1.png") : f.Path("photo.png");
            std::vector<std::string> args = {"encode", "--fit-palette", source, f.Path("refused.qvx")};
            args.insert(args.end(), c.cliOptions.begin(), c.cliOptions.end());
            const Outcome outcome = RunInProcess(args);
            EXPECT_NE(outcome.status, 0);
            EXPECT_THAT(outcome.err, HasSubstr(c.sentence));
        }
    }

    // Sets: the standard encoder, dithering, no pictures, a picture the encoder refuses.
    const OptionsPtr fitted = Fitted();
    std::vector<qvx_cells*> out(2, untouched);
    const qvx_picture* pair[] = {sprite.get(), photo.get()};
    ASSERT_EQ(qvx_options_set_dither(fitted.get(), 1.0), QVX_OK);
    EXPECT_EQ(qvx_encode_set(pair, 2, fitted.get(), out.data()), QVX_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(qvx_last_error(), dithering);
    // Dithering is switched off again, because otherwise the later refusals could be due to it and
    // not to the input under test.
    ASSERT_EQ(qvx_options_set_dither(fitted.get(), 0.0), QVX_OK);
    EXPECT_EQ(qvx_encode_set(pair, 0, fitted.get(), out.data()), QVX_ERROR_INVALID_ARGUMENT);
    const OptionsPtr standard = Options(QVX_ENCODER_STANDARD);
    EXPECT_EQ(qvx_encode_set(pair, 2, standard.get(), out.data()), QVX_ERROR_INVALID_ARGUMENT);
    EXPECT_THAT(qvx_last_error(), HasSubstr("fitted encoder"));
    std::vector<std::uint8_t> narrowPixels(6 * 8 * 3, 40);
    qvx_picture* narrowMade = nullptr;
    ASSERT_EQ(qvx_picture_from_pixels(6, 8, QVX_PIXELS_RGB8, narrowPixels.data(), 18, &narrowMade), QVX_OK);
    const PicturePtr narrow(narrowMade);
    const qvx_picture* withNarrow[] = {sprite.get(), narrow.get()};
    // The first picture is fine and the second is 6 pixels wide. The set is refused as a whole,
    // without a result for the first one, and the message counts pictures from 1.
    EXPECT_EQ(qvx_encode_set(withNarrow, 2, fitted.get(), out.data()), QVX_ERROR_WIDTH_NOT_MULTIPLE_OF_4);
    EXPECT_THAT(qvx_last_error(), HasSubstr("picture 2 of the set"));
    const qvx_picture* withNull[] = {sprite.get(), nullptr};
    EXPECT_EQ(qvx_encode_set(withNull, 2, fitted.get(), out.data()), QVX_ERROR_INVALID_ARGUMENT);
    // One check for all the refused sets above: neither of the two slots has been written, not
    // even with null.
    EXPECT_EQ(out, std::vector<qvx_cells*>(2, untouched));

    // The setters' own ranges.
    qvx_options* o = fitted.get();
    // The same options are used for the whole run of refused values. They hold nothing but the
    // plain fitted settings at this point, which the comparison at the end of the test relies on.
    EXPECT_EQ(qvx_options_set_colours(o, 1), QVX_ERROR_INVALID_ARGUMENT);
    EXPECT_STREQ(qvx_last_error(), "--colours must be 2 to 256, not 1");
    EXPECT_EQ(qvx_options_set_colours(o, 257), QVX_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(qvx_options_set_key(o, 256, 0, 0, 0), QVX_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(qvx_options_set_key(o, -1, 0, 0, 0), QVX_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(qvx_options_set_keep_entries(o, -2), QVX_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(qvx_options_set_keep_entries(o, 257), QVX_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(qvx_options_set_palette(o, f.given.data(), 0), QVX_ERROR_INVALID_ARGUMENT);
    // 257 is one more than a palette can hold. The buffer has just 12 entries, so the count must
    // be refused before any colour is read.
    EXPECT_EQ(qvx_options_set_palette(o, f.given.data(), 257), QVX_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(qvx_options_set_palette(o, nullptr, 3), QVX_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(qvx_options_set_transparency(o, static_cast<qvx_transparency>(3)), QVX_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(qvx_options_set_key(nullptr, 0, 0, 0, 0), QVX_ERROR_INVALID_ARGUMENT);
    qvx_cells* blankMade = nullptr;
    const Bytes blank(1024 + 16);
    ASSERT_EQ(qvx_cells_from_data(blank.data(), blank.size(), 8, 8, &blankMade), QVX_OK);
    const CellsPtr blankCells(blankMade);
    EXPECT_EQ(qvx_cells_set_key_index(blankCells.get(), 256), QVX_ERROR_INVALID_ARGUMENT);
    // -1 is the way to say that there is no key, so -2 is the first value below the range and 256
    // the first above it.
    EXPECT_EQ(qvx_cells_set_key_index(blankCells.get(), -2), QVX_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(qvx_cells_key_index(blankCells.get()), -1);

    // Palette files: missing, a folder, unreadable content; the options keep what they had.
    const std::string missing = f.Path("missing.gpl");
    EXPECT_EQ(qvx_options_set_palette_file(o, missing.c_str()), QVX_ERROR_FILE_NOT_FOUND);
    EXPECT_THAT(qvx_last_error(), HasSubstr("missing.gpl"));
    EXPECT_EQ(qvx_options_set_palette_file(o, f.folder.Path().c_str()), QVX_ERROR_IS_FOLDER);
    const std::string bad = f.Path("bad.gpl");
    WriteText(bad, "GIMP Palette\n1 2\n");
    EXPECT_EQ(qvx_options_set_palette_file(o, bad.c_str()), QVX_ERROR_UNKNOWN_FORMAT);
    EXPECT_THAT(qvx_last_error(), HasSubstr("line 2"));
    const OptionsPtr plain = Fitted();
    const CellsPtr reference = Encode(photo.get(), plain.get());
    // Encodes with the options that have been through all the refused calls and compares with
    // freshly made ones. A setter that stored its value before checking it, such as a colour count
    // of 1, could show up here as different bytes.
    const CellsPtr afterFailures = Encode(photo.get(), o);
    EXPECT_EQ(DataOf(afterFailures.get()), DataOf(reference.get())) << "failed setters changed the options";
}

}  // namespace
}  // namespace qvx::test
