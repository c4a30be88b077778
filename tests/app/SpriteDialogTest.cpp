// Sprites in the main dialog: the fitted encoder's key, shown over a grey checkerboard and kept
// by "Save BMP" to a .png name; a palette picture's one transparent entry through "Encode";
// and "Encode with Palette From..." in the window menu.
#include <cstdint>
#include <string>
#include <vector>

#include <QApplication>

#include <gtest/gtest.h>

#include "DialogRun.h"
#include "DialogTexts.h"
#include "TestPictures.h"
#include "app/DisplayImage.h"
#include "app/QVXDlg.h"
#include "app/Resource.h"
#include "codec/Codec.h"
#include "fit/FittedPalette.h"
#include "fit/PaletteFiles.h"
#include "image/ImageFiles.h"
#include "tests/support/Files.h"
#include "tests/support/PictureWriters.h"
#include "tests/support/SamePicture.h"

namespace {

using qvx::CellStore;
using qvx::IndexedImage;
using qvx::Message;
using namespace qvx::test;

class SpriteDialog : public DialogTest {};

// A 24 x 16 sprite with alpha: opaque colours in the middle columns, transparent at the sides,
// and one soft column.
IndexedImage Sprite() {
    IndexedImage image;
    EXPECT_TRUE(image.Create(24, 16, 32));
    image.SetHasAlpha(true);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 24; ++x) {
            std::uint8_t* p = image.GetPixelAddress(x, y);
            p[0] = static_cast<std::uint8_t>(x * 10);
            p[1] = static_cast<std::uint8_t>(y * 15);
            p[2] = static_cast<std::uint8_t>(200 - x * 5);
            p[3] = x < 6 || x >= 18 ? 0 : x == 6 ? 200 : 255;
        }
    }
    return image;
}

// Each pixel's alpha as a viewer shows a saved PNG.
std::vector<std::uint8_t> ShownAlpha(const std::string& path) {
    IndexedImage image;
    qvx::LoadInfo info;
    EXPECT_EQ(qvx::DecodePicture(ReadBytes(path), image, &info), qvx::LoadStatus::Ok);
    std::vector<std::uint8_t> alpha;
    for (int y = 0; y < image.GetHeight(); ++y) {
        for (int x = 0; x < image.GetWidth(); ++x) {
            alpha.push_back(info.paletteAlpha ? (*info.paletteAlpha)[image.GetPixelIndex(x, y)] : 255);
        }
    }
    return alpha;
}

TEST_F(SpriteDialog, TheFittedEncoderKeysTransparentPixelsAndSavingAPngKeepsThem) {
    const std::string source = Path("sprite.png");
    ASSERT_EQ(Sprite().Save(source, qvx::ImageFormat::Png), qvx::SaveStatus::Ok);
    IndexedImage expected = Sprite();
    CellStore expectedCells;
    const qvx::FitOutcome fit = qvx::EncodeCellsWithFittedPalette(expected, expectedCells);
    ASSERT_EQ(fit.keyIndex, 0);

    DialogRun s;
    s.OpenPicture(source);
    const std::size_t messagesBefore = s.ui.messages.size();
    s.EncodeFitted();
    // "Encoding complete.", and no word of transparency dropped: the key keeps it. The soft
    // column is told of.
    ASSERT_EQ(s.ui.messages.size(), messagesBefore + 2);
    EXPECT_EQ(s.ui.messages[messagesBefore].text, kEncodingComplete);
    EXPECT_EQ(s.ui.messages.back().text,
              "sprite.png has 16 pixels partly transparent (soft edges): the key takes those with alpha below 128 "
              "and the others are opaque.");
    EXPECT_TRUE(SamePicture(s.dlg.Image(), expected));

    // Key pixels over the checkerboard, the others in their colours.
    const QImage& shown = s.ui.pictures.back();
    EXPECT_EQ(shown, MakeKeyedDisplayCopy(expected, 0));
    EXPECT_EQ(shown.pixel(0, 0), kCheckerLight);
    EXPECT_EQ(shown.pixel(0, kCheckerSquare), kCheckerDark);
    EXPECT_EQ(shown.pixel(2 * kCheckerSquare + 2, 0), kCheckerLight);
    EXPECT_EQ(shown.pixel(2 * kCheckerSquare + 2, kCheckerSquare), kCheckerDark);
    const qvx::RgbQuad middle = expected.ColorTableRef()[*expected.GetPixelAddress(12, 5)];
    EXPECT_EQ(shown.pixel(12, 5), qRgb(middle.red, middle.green, middle.blue));

    // "Save BMP" to a .png name keeps the key transparent; to a .bmp name the key's colour shows.
    s.ClickAnswering(IDC_SAVE_BMP, Path("saved.png"));
    EXPECT_EQ(s.ui.messages.back().text, kSaveComplete);
    std::vector<std::uint8_t> expectedAlpha;
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 24; ++x) {
            expectedAlpha.push_back(x < 6 || x >= 18 ? 0 : 255);
        }
    }
    EXPECT_EQ(ShownAlpha(Path("saved.png")), expectedAlpha);
    s.ClickAnswering(IDC_SAVE_BMP, Path("saved.bmp"));
    IndexedImage bmp;
    ASSERT_EQ(bmp.Load(Path("saved.bmp")), qvx::LoadStatus::Ok);
    EXPECT_EQ(bmp.GetPixel(0, 0), 0xFF00FFu);
}

TEST_F(SpriteDialog, EncodeKeepsAPalettePicturesTransparentEntry) {
    std::vector<qvx::RgbQuad> palette(4);
    for (unsigned k = 0; k < 4; ++k) {
        palette[k] = qvx::RgbQuad{static_cast<std::uint8_t>(60 * k), 9, static_cast<std::uint8_t>(200 - 40 * k), 0};
    }
    Bytes indices(16 * 8);
    for (std::size_t i = 0; i < indices.size(); ++i) {
        indices[i] = static_cast<std::uint8_t>(i % 16 < 8 ? 3 : i % 3);  // the left half is entry 3
    }
    WriteBytes(Path("key.gif"), WriteGif(16, 8, palette, 0, {GifImage{0, 0, 16, 8, false, {}, indices, 3}}));
    DialogRun s;
    s.OpenPicture(Path("key.gif"));
    const std::size_t messagesBefore = s.ui.messages.size();
    s.Click(IDC_ENCODE);
    ASSERT_EQ(s.ui.messages.size(), messagesBefore + 1) << "no warning about dropped transparency";
    EXPECT_EQ(s.ui.pictures.back(), MakeKeyedDisplayCopy(s.dlg.Image(), 3));
    EXPECT_EQ(s.ui.pictures.back().pixel(0, 0), kCheckerLight);
    s.ClickAnswering(IDC_SAVE_BMP, Path("saved.png"));
    const std::vector<std::uint8_t> alpha = ShownAlpha(Path("saved.png"));
    for (std::size_t i = 0; i < indices.size(); ++i) {
        EXPECT_EQ(alpha[i], i % 16 < 8 ? 0 : 255) << i;
    }
}

TEST_F(SpriteDialog, EncodeWithPaletteFromEncodesAgainstTheFilesPalette) {
    // The window menu offers it after "Encode with Fitted Palette".
    DialogRun s;
    qvx::CMenu* menu = s.dlg.GetSystemMenu(false);
    ASSERT_NE(menu, nullptr);
    bool offered = false;
    for (std::size_t k = 0; k + 1 < menu->Items().size(); ++k) {
        offered = offered ||
                  (menu->Items()[k].id == IDM_ENCODE_FITTED && menu->Items()[k + 1].id == IDM_ENCODE_PALETTE_FROM &&
                   menu->Items()[k + 1].text == "Encode with Palette From...");
    }
    EXPECT_TRUE(offered);

    qvx::ColorTable table{};
    for (int e = 0; e < 16; ++e) {
        table[static_cast<std::size_t>(e)] =
            qvx::RgbQuad{static_cast<std::uint8_t>(e * 16), static_cast<std::uint8_t>(255 - e * 16), 77, 0};
    }
    ASSERT_FALSE(qvx::SavePaletteFile(Path("sixteen.gpl"), table, 16).has_value());
    WriteText(Path("bad.pal"), "JASC-PAL\n0100\n2\n1 2 3\n");
    const IndexedImage picture = MakeDirectColourPicture(24, 16, 9);
    const std::string source = WritePicture("source.bmp", picture);
    IndexedImage expected = picture;
    CellStore expectedCells;
    qvx::FitOptions options;
    options.rules.givenCount = 16;
    options.rules.given = table;
    ASSERT_TRUE(qvx::EncodeCellsWithFittedPalette(expected, expectedCells, options).Succeeded());

    s.OpenPicture(source);
    // A palette file that does not read is told of with the stop icon, and nothing changes.
    const DialogState before(s);
    s.ui.fileAnswers.push_back(Path("bad.pal"));
    s.dlg.SendMessage(Message::SysCommand, IDM_ENCODE_PALETTE_FROM);
    EXPECT_NE(s.ui.messages.back().text.find("bad.pal"), std::string::npos) << s.ui.messages.back().text;
    EXPECT_EQ(s.ui.messages.back().type, qvx::MB_OK | qvx::MB_ICONSTOP);
    EXPECT_TRUE(DialogState(s) == before);
    // Cancel in the file dialog does nothing either.
    const std::size_t messagesBefore = s.ui.messages.size();
    s.ui.fileAnswers.push_back(std::nullopt);
    s.dlg.SendMessage(Message::SysCommand, IDM_ENCODE_PALETTE_FROM);
    EXPECT_EQ(s.ui.messages.size(), messagesBefore);
    EXPECT_TRUE(DialogState(s) == before);

    s.ui.fileAnswers.push_back(Path("sixteen.gpl"));
    s.dlg.SendMessage(Message::SysCommand, IDM_ENCODE_PALETTE_FROM);
    EXPECT_EQ(s.ui.messages.back().text, kEncodingComplete);
    EXPECT_TRUE(SamePicture(s.dlg.Image(), expected));
    EXPECT_EQ(s.dlg.Cells().m_palette, expectedCells.m_palette);
    EXPECT_EQ(s.dlg.Cells().m_colorPairs, expectedCells.m_colorPairs);
    EXPECT_EQ(s.dlg.Cells().m_masks, expectedCells.m_masks);
}

}  // namespace
