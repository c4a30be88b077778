// "Encode with Fitted Palette" in the main dialog's window menu: the picture it makes, its
// progress dialog and Cancel, its refusals and its warning about transparency. The dialog
// layer's long-command support under it is tested on its own in
// tests/platform/ProgressTaskTest.cpp.
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <QApplication>

#include <gtest/gtest.h>

#include "DialogRun.h"
#include "DialogTexts.h"
#include "TestPictures.h"
#include "app/DisplayImage.h"
#include "app/QVX.h"
#include "app/QVXDlg.h"
#include "app/Resource.h"
#include "codec/Codec.h"
#include "fit/FittedPalette.h"
#include "image/CropToWholeCells.h"
#include "platform/WinApp.h"
#include "tests/platform/ScriptedDialogServices.h"
#include "tests/support/CellFileLayout.h"
#include "tests/support/Files.h"
#include "tests/support/PictureWriters.h"
#include "tests/support/SamePicture.h"

namespace {

using qvx::CellStore;
using qvx::IndexedImage;
using qvx::Message;
// DialogRun, the dialog's texts, the test pictures and the checks of tests/support.
using namespace qvx::test;

class FittedEncode : public DialogTest {};

TEST_F(FittedEncode, WindowMenuOffersTheEntryBetweenTheSeparatorAndAbout) {
    DialogRun s(DialogRun::Display::Active);
    qvx::CMenu* menu = s.dlg.GetSystemMenu(false);
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->Items().size(), 5u);
    EXPECT_TRUE(menu->Items()[1].separator);
    EXPECT_EQ(menu->Items()[2].id, IDM_ENCODE_FITTED);
    EXPECT_EQ(menu->Items()[2].text, kEncodeFittedEntry);
    EXPECT_EQ(menu->Items()[3].id, IDM_ENCODE_PALETTE_FROM);
    EXPECT_EQ(menu->Items()[4].id, IDM_ABOUTBOX);

    // Chosen in the real context menu, it reaches the command: with no picture open, the
    // command refuses as "Encode" does.
    s.ContextMenu(kEncodeFittedEntry);
    ASSERT_EQ(s.ui.messages.size(), 1u);
    EXPECT_EQ(s.ui.messages[0].text, kNoPicture);
}

TEST_F(FittedEncode, RefusesWhatEncodeRefusesExceptTheDepthAndChangesNothing) {
    const Refusal cases[] = {
        {"no picture", "", kNoPicture},
        {"8-bit, width 13", WritePicture("w13.bmp", MakePicture(13, 16, 1)), kWidthRefused},
        {"8-bit, height 13", WritePicture("h13.bmp", MakePicture(16, 13, 1)), kHeightRefused},
        {"24-bit, width and height 13: width first", WritePicture("wh13.bmp", MakeDirectColourPicture(13, 13, 1)),
         kWidthRefused},
        {"24-bit, 127 x 64", BmpSuitePath("g/rgb24.bmp"), kWidthRefused},
        {"8-bit, 124 x 61", BmpSuitePath("g/pal8w124.bmp"), kHeightRefused},
    };
    for (const Refusal& refusal : cases) {
        ExpectRefusal(refusal, [](DialogRun& s) { s.EncodeFitted(); });
    }
}

TEST_F(FittedEncode, GivesWhatTheEncoderGivesAndSavesIt) {
    // A 4-bit picture cut to whole cells from the suite's 127 x 64 one.
    IndexedImage fourBit;
    ASSERT_EQ(fourBit.Load(BmpSuitePath("g/pal4.bmp")), qvx::LoadStatus::Ok);
    ASSERT_TRUE(qvx::CropToWholeCells(fourBit));
    struct Case {
        const char* what;
        IndexedImage picture;
        bool encodedBefore;  // "Encode" ran first, so the store holds other cells
    };
    const std::vector<Case> cases = {
        {"8-bit", MakePicture(16, 12, 2), false},
        {"8-bit, after Encode", MakePicture(16, 12, 3), true},
        {"24-bit", MakeDirectColourPicture(20, 8, 4), false},
        {"4-bit", fourBit, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string source = WritePicture("source.bmp", c.picture);
        // What the encoder gives on the same picture and store, called directly.
        IndexedImage expected;
        ASSERT_EQ(expected.Load(source), qvx::LoadStatus::Ok);
        CellStore expectedCells;
        if (c.encodedBefore) {
            ASSERT_EQ(qvx::EncodeCells(expected, expectedCells), qvx::EncodeOutcome::Done);
        }
        ASSERT_TRUE(qvx::EncodeCellsWithFittedPalette(expected, expectedCells).Succeeded());

        DialogRun s;
        s.ClickAnswering(IDC_OPEN_SOURCE_IMAGE, source);
        if (c.encodedBefore) {
            s.Click(IDC_ENCODE);
        }
        const std::size_t eventsBefore = s.ui.events.size();
        s.EncodeFitted();
        // The progress dialog (shown at once by the script) closes before the message, and
        // the picture changes only once the user has read it.
        const std::vector<std::string> events(s.ui.events.begin() + static_cast<std::ptrdiff_t>(eventsBefore),
                                              s.ui.events.end());
        ASSERT_EQ(events, (std::vector<std::string>{"progress: " + s.ui.progress.at(0)->text, "progress closed",
                                                    std::string("message: ") + kEncodingComplete, "picture"}));
        const ShownProgress& progress = *s.ui.progress[0];
        EXPECT_FALSE(progress.text.empty());
        EXPECT_EQ(progress.caption, kAppName);
        EXPECT_EQ(progress.owner, s.Window());
        EXPECT_EQ(progress.cursorShape, Qt::WaitCursor);
        for (const double fraction : progress.fractions) {
            EXPECT_GE(fraction, 0.0);
            EXPECT_LE(fraction, 1.0);
        }
        EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "the busy cursor outlived the command";
        EXPECT_EQ(s.ui.messages.back().type, qvx::MB_OK);
        EXPECT_EQ(s.ui.messages.back().owner, s.Window());

        EXPECT_TRUE(SamePicture(s.dlg.Image(), expected));
        EXPECT_EQ(s.dlg.Cells().m_palette, expectedCells.m_palette);
        EXPECT_EQ(s.dlg.Cells().m_masks, expectedCells.m_masks);
        EXPECT_EQ(s.dlg.Cells().m_colorPairs, expectedCells.m_colorPairs);
        const QImage& shown = s.ui.pictures.back();
        ASSERT_EQ(shown.format(), QImage::Format_Indexed8);
        ASSERT_EQ(shown.size(), QSize(expected.GetWidth(), expected.GetHeight()));
        for (int y = 0; y < shown.height(); ++y) {
            for (int x = 0; x < shown.width(); ++x) {
                ASSERT_EQ(shown.pixelIndex(x, y), *expected.GetPixelAddress(x, y)) << x << ',' << y;
            }
        }

        // "Save Data" and "Save BMP" write the result.
        s.ClickAnswering(IDC_SAVE_DATA, Path("fitted.qvx"));
        s.ClickAnswering(IDC_SAVE_BMP, Path("fitted.bmp"));
        EXPECT_EQ(s.ui.messages.back().text, kSaveComplete);
        EXPECT_TRUE(
            IsCellFileOf(ReadBytes(Path("fitted.qvx")), expectedCells, qvx::CellGrid::ForImage(expected).CellCount()));
        IndexedImage saved;
        ASSERT_EQ(saved.Load(Path("fitted.bmp")), qvx::LoadStatus::Ok);
        EXPECT_TRUE(SamePicture(saved, expected));

        // The result counts as encoded for the picture views: "Show Source" shows the picture
        // as it was opened, and chosen again, the result.
        IndexedImage opened;
        ASSERT_EQ(opened.Load(source), qvx::LoadStatus::Ok);
        const QImage result = s.ui.pictures.back();
        s.dlg.SendMessage(Message::Command, ID_SHOW_SOURCE);
        EXPECT_EQ(s.ui.pictures.back(), MakeDisplayCopy(opened));
        s.dlg.SendMessage(Message::Command, ID_SHOW_SOURCE);
        EXPECT_EQ(s.ui.pictures.back(), result);
    }
}

TEST_F(FittedEncode, CancelLeavesThePictureAndTheCellsAsTheyWere) {
    const std::string source = WritePicture("source.bmp", MakeDirectColourPicture(24, 16, 5));
    struct Case {
        const char* what;
        int encodesBefore;  // fitted encodes that ran before the cancelled one
    };
    const Case cases[] = {
        {"a picture as opened", 0},
        {"a picture encoded once already", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DialogRun s;
        s.ClickAnswering(IDC_OPEN_SOURCE_IMAGE, source);
        for (int i = 0; i < c.encodesBefore; ++i) {
            s.EncodeFitted();
        }
        const std::size_t eventsBefore = s.ui.events.size();
        const std::size_t messagesBefore = s.ui.messages.size();
        const DialogState before(s);
        const IndexedImage imageBefore = s.dlg.Image();

        s.ui.progressCancels.push_back(true);
        s.EncodeFitted();
        ASSERT_EQ(s.ui.events.size(), eventsBefore + 2) << "the progress dialog and nothing else";
        EXPECT_EQ(s.ui.events.back(), "progress closed");
        EXPECT_EQ(s.ui.messages.size(), messagesBefore);
        EXPECT_TRUE(DialogState(s) == before) << "Cancel changed the picture, the cells or the display";
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);

        // The next run, not cancelled, goes on from the same picture as if nothing had happened.
        IndexedImage expected = imageBefore;
        CellStore expectedCells = s.dlg.Cells();
        ASSERT_TRUE(qvx::EncodeCellsWithFittedPalette(expected, expectedCells).Succeeded());
        s.EncodeFitted();
        EXPECT_EQ(s.ui.messages.back().text, kEncodingComplete);
        EXPECT_TRUE(SamePicture(s.dlg.Image(), expected));
        EXPECT_EQ(s.dlg.Cells().m_palette, expectedCells.m_palette);
        EXPECT_EQ(s.dlg.Cells().m_masks, expectedCells.m_masks);
        EXPECT_EQ(s.dlg.Cells().m_colorPairs, expectedCells.m_colorPairs);
    }
}

TEST_F(FittedEncode, AQuickEncodeShowsNoProgressDialog) {
    const std::string source = WritePicture("source.bmp", MakeDirectColourPicture(16, 16, 6));
    DialogRun s;
    // Far longer than this encode can take.
    s.ui.progressDelay = std::chrono::hours(1);
    s.ClickAnswering(IDC_OPEN_SOURCE_IMAGE, source);
    s.EncodeFitted();
    EXPECT_TRUE(s.ui.progress.empty());
    EXPECT_EQ(s.ui.events, (std::vector<std::string>{"file dialog", "picture",
                                                     std::string("message: ") + kEncodingComplete, "picture"}));
}

// A 32-bit picture with alpha, every pixel opaque but the first transparentPixels (in row order),
// saved as an RGBA PNG.
std::string WriteSprite(const std::string& path, int width, int height, int transparentPixels) {
    IndexedImage sprite;
    EXPECT_TRUE(sprite.Create(width, height, 32));
    sprite.SetHasAlpha(true);
    int index = 0;
    for (int y = 0; y < height; ++y) {
        std::uint8_t* pixel = sprite.GetPixelAddress(0, y);
        for (int x = 0; x < width; ++x, pixel += 4, ++index) {
            pixel[0] = static_cast<std::uint8_t>(x * 30);
            pixel[1] = static_cast<std::uint8_t>(y * 50);
            pixel[2] = static_cast<std::uint8_t>((x + y) * 20);
            // Barely see-through counts as much as fully transparent.
            pixel[3] = index < transparentPixels ? static_cast<std::uint8_t>(index * 100 % 255) : 255;
        }
    }
    EXPECT_EQ(sprite.Save(path, qvx::ImageFormat::Png), qvx::SaveStatus::Ok);
    return path;
}

TEST_F(FittedEncode, SaysOncePerOpenedPictureThatTransparencyIsNotKept) {
    const std::string sprite = WriteSprite(Path("sprite.png"), 16, 8, 5);
    const std::string one = WriteSprite(Path("one.png"), 8, 8, 1);
    const std::string opaque = WriteSprite(Path("opaque.png"), 8, 8, 0);
    const std::string odd = WriteSprite(Path("odd.png"), 13, 8, 3);
    // An 8-bit GIF of 16 x 8 pixels, a quarter of them (index 3) its transparent colour.
    const std::string keyed = Path("keyed.gif");
    {
        std::vector<qvx::RgbQuad> colours = {{0, 0, 255, 0}, {0, 255, 0, 0}, {255, 0, 0, 0}, {255, 0, 255, 0}};
        std::vector<std::uint8_t> indices(16 * 8);
        for (std::size_t i = 0; i < indices.size(); ++i) {
            indices[i] = static_cast<std::uint8_t>(i % 4);
        }
        const auto gif =
            qvx::test::WriteGif(16, 8, colours, 0, {qvx::test::GifImage{0, 0, 16, 8, false, {}, indices, 3}});
        std::ofstream(keyed, std::ios::binary)
            .write(reinterpret_cast<const char*>(gif.data()), static_cast<std::streamsize>(gif.size()));
    }
    // The fitted encoder keys the pixels below alpha 128 and tells of the soft ones instead;
    // Encode keeps a palette picture's one transparent entry.
    const std::string spriteSoft =
        "sprite.png has 4 pixels partly transparent (soft edges): the key takes those with alpha below 128 and the "
        "others are opaque.";

    using Step = std::function<void(DialogRun&)>;
    const auto open = [](const std::string& path) {
        return Step([path](DialogRun& s) { s.ClickAnswering(IDC_OPEN_SOURCE_IMAGE, path); });
    };
    const Step fitted = [](DialogRun& s) { s.EncodeFitted(); };
    const Step cancelledFitted = [](DialogRun& s) {
        s.ui.progressCancels.push_back(true);
        s.EncodeFitted();
    };
    const Step encode = [](DialogRun& s) { s.Click(IDC_ENCODE); };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        std::vector<std::string> warnings;  // in the order shown
    };
    const std::vector<Case> cases = {
        {"encoded", {open(sprite), fitted}, {spriteSoft}},
        {"one pixel, fully transparent", {open(one), fitted}, {}},
        {"encoded twice, and by Encode after", {open(sprite), fitted, fitted, encode}, {spriteSoft}},
        {"opened again and encoded again", {open(sprite), fitted, open(sprite), fitted}, {spriteSoft, spriteSoft}},
        {"another picture with transparency", {open(sprite), fitted, open(one), fitted}, {spriteSoft}},
        {"a cancelled encode says nothing; the next one does", {open(sprite), cancelledFitted, fitted}, {spriteSoft}},
        {"opened but not encoded", {open(sprite)}, {}},
        {"opaque with an alpha channel", {open(opaque), fitted}, {}},
        {"refused for its size", {open(odd), fitted}, {}},
        {"refused by Encode for its depth", {open(sprite), encode}, {}},
        {"a palettised file's transparent colour, by Encode", {open(keyed), encode}, {}},
        {"a palettised file's transparent colour, fitted", {open(keyed), fitted}, {}},
        // Told to Encode a picture with alpha of its own after the fitted encoder's key, the
        // standard encoder keeps the key as it keeps every index.
        {"the standard encoder after the key", {open(one), fitted, encode}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DialogRun s;
        for (const Step& step : c.steps) {
            step(s);
        }
        std::vector<std::string> warnings;
        for (const ShownMessage& message : s.ui.messages) {
            if (message.text.find("not opaque") != std::string::npos ||
                message.text.find("partly transparent") != std::string::npos) {
                warnings.push_back(message.text);
                ExpectMessage(s, message, message.text, qvx::MB_OK | qvx::MB_ICONEXCLAMATION);
            }
        }
        EXPECT_EQ(warnings, c.warnings);
        // Each comes over the encoded picture, right after the encode's own message.
        for (std::size_t i = 0; i < s.ui.events.size(); ++i) {
            if (s.ui.events[i].find("not opaque") != std::string::npos ||
                s.ui.events[i].find("partly transparent") != std::string::npos) {
                ASSERT_GE(i, 2u);
                EXPECT_EQ(s.ui.events[i - 2], std::string("message: ") + kEncodingComplete);
                EXPECT_EQ(s.ui.events[i - 1], "picture");
            }
        }
    }
}

}  // namespace
