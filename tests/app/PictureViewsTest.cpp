// The main dialog's picture views (source, error heat map, the held space bar), its quality box
// and the picture's zoom, driven through the context menu, keys and the wheel on the real
// dialog. What the dialog shows is read from the scripted seam and from the picture control's
// own rendering.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QAbstractScrollArea>
#include <QApplication>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include "DialogRun.h"
#include "TestPictures.h"
#include "app/ErrorMap.h"
#include "app/PictureView.h"
#include "app/QVX.h"
#include "app/QVXDlg.h"
#include "app/QualityReport.h"
#include "app/Resource.h"
#include "codec/Codec.h"
#include "image/ImageFiles.h"
#include "image/PictureCompare.h"
#include "tests/platform/ScriptedDialogServices.h"

namespace {

using qvx::GroupThousands;
using qvx::IndexedImage;
// DialogRun, the dialog's texts, the test pictures and the checks of tests/support.
using namespace qvx::test;

// An 8-bit picture in two colours: colour 0 where pick(x, y) is false, colour 1 where true.
template <class Pick>
IndexedImage MakeTwoColourPicture(int width, int height, QRgb zero, QRgb one, Pick pick) {
    // Pixel values are 0 or 1 only, so two colour table entries are enough. EXPECT is used because
    // ASSERT cannot return from a function that yields a value.
    IndexedImage image;
    EXPECT_TRUE(image.Create(width, height, 8));
    // Table entries are stored blue, green, red, then a spare byte, which is the reverse of the
    // order in which qRgb() takes its arguments.
    const qvx::RgbQuad entries[2] = {
        {static_cast<std::uint8_t>(qBlue(zero)), static_cast<std::uint8_t>(qGreen(zero)),
         static_cast<std::uint8_t>(qRed(zero)), 0},
        {static_cast<std::uint8_t>(qBlue(one)), static_cast<std::uint8_t>(qGreen(one)),
         static_cast<std::uint8_t>(qRed(one)), 0},
    };
    image.SetColorTable(0, 2, entries);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            *image.GetPixelAddress(x, y) = pick(x, y) ? 1 : 0;
        }
    }
    return image;
}

// GetPixel packs red in the lowest byte, then green, then blue, so 0x030201 reads as red 1, green
// 2, blue 3. qRgb() adds full alpha, which lets the result be compared directly with
// QImage::pixel() on an opaque picture.
QRgb ColourOf(const IndexedImage& image, int x, int y) {
    const std::uint32_t bgr = image.GetPixel(x, y);
    return qRgb(static_cast<int>(bgr & 0xFF), static_cast<int>((bgr >> 8) & 0xFF),
                static_cast<int>((bgr >> 16) & 0xFF));
}

// Sums the squares of the three channel differences and ignores alpha. Grey 100,100,100 against
// 110,100,100 gives 100; black against white gives 3 x 255 x 255 = 195075, the largest possible
// value, so int does not overflow.
int SquaredDistance(QRgb a, QRgb b) {
    const int r = qRed(a) - qRed(b);
    const int g = qGreen(a) - qGreen(b);
    const int bl = qBlue(a) - qBlue(b);
    return r * r + g * g + bl * bl;
}

// The shown picture has the size and every pixel colour of expected.
void ExpectShowsColours(const QImage& shown, const IndexedImage& expected) {
    // The size is settled first so that the loops below never read outside the shown picture.
    // ASSERT leaves only this helper: the calling test records the failure and carries on.
    ASSERT_EQ(shown.size(), QSize(expected.GetWidth(), expected.GetHeight()));
    for (int y = 0; y < expected.GetHeight(); ++y) {
        for (int x = 0; x < expected.GetWidth(); ++x) {
            // Stopping at the first wrong pixel keeps one bad picture from producing a message for
            // every pixel it has.
            ASSERT_EQ(shown.pixel(x, y), ColourOf(expected, x, y)) << "pixel " << x << ',' << y;
        }
    }
}

// The dialog's own entries of the context menu, above the window menu's, without their keys.
std::vector<MenuEntry> ViewEntries(const std::vector<MenuEntry>& entries) {
    std::vector<MenuEntry> own;
    // Copying stops at the window menu's Close entry. If there is no such entry, the whole menu is
    // returned and the comparison in the test shows the surplus.
    for (const MenuEntry& entry : entries) {
        if (entry.Label() == "&Close") {
            break;
        }
        // The entry is rebuilt from label, enabled and checked alone, the same three fields the
        // expected entries are written with, so that operator== compares like with like.
        own.push_back({entry.Label(), entry.enabled, entry.checked});
    }
    return own;
}

// Adds nothing to DialogTest; it gives these tests a group name and serves as the base of
// PictureZoom below.
class PictureViews : public DialogTest {};

// One dialog runs through all the steps, so each step starts from the state the one before it
// left. Reordering, removing or inserting a step changes what the later ones must expect.
TEST_F(PictureViews, MenuEntriesFollowWhatTheDialogHolds) {
    const std::string picture = WritePicture("picture.bmp", MakePicture(16, 12, 1));
    // A 24-bit picture loads but is refused by the encoder, which a later step relies on. Its
    // pixels are not set because no check here reads them.
    IndexedImage direct;
    ASSERT_TRUE(direct.Create(16, 12, 24));
    const std::string directColour = WritePicture("direct.bmp", direct);

    // The two views are enabled together, so they share one flag. Quality has its own, because it
    // is already available when a picture has been opened but not yet encoded. Quality is never
    // checked.
    const auto entries = [](bool views, bool sourceChecked, bool errorChecked, bool quality) {
        return std::vector<MenuEntry>{
            {"Show Source", views, sourceChecked}, {"Show Error", views, errorChecked}, {"Quality...", quality, false}};
    };
    struct Step {
        // Names the step in failure messages through SCOPED_TRACE.
        const char* what;
        std::function<void(DialogRun&)> act;
        std::vector<MenuEntry> expected;
    };
    // The steps that need paths capture them by reference, so picture and directColour must
    // outlive this vector.
    const std::vector<Step> steps = {
        {"at start", [](DialogRun&) {}, entries(false, false, false, false)},
        {"picture opened", [&](DialogRun& s) { s.ClickAnswering(IDC_OPEN_SOURCE_IMAGE, picture); },
         entries(false, false, false, true)},
        {"encoded", [](DialogRun& s) { s.Click(IDC_ENCODE); }, entries(true, false, false, true)},
        {"source chosen", [](DialogRun& s) { s.ContextMenu("Show Source"); }, entries(true, true, false, true)},
        {"error chosen: one view at a time", [](DialogRun& s) { s.ContextMenu("Show Error"); },
         entries(true, false, true, true)},
        {"encoded again: the new picture shows as it is", [](DialogRun& s) { s.Click(IDC_ENCODE); },
         entries(true, false, false, true)},
        {"a picture the encoder refuses",
         [&](DialogRun& s) {
             // ClickAnswering presses the button and gives the path as the file dialog's answer.
             // After the refused encode the views must be off, while Quality stays on because the
             // opened picture is still there.
             s.ClickAnswering(IDC_OPEN_SOURCE_IMAGE, directColour);
             s.Click(IDC_ENCODE);
         },
         entries(false, false, false, true)},
        {"picture opened and encoded",
         [&](DialogRun& s) {
             s.ClickAnswering(IDC_OPEN_SOURCE_IMAGE, picture);
             s.Click(IDC_ENCODE);
         },
         entries(true, false, false, true)},
        {"error chosen, then the data file's dialog cancelled: the picture and its source stay",
         [](DialogRun& s) {
             // std::nullopt stands for a cancelled file dialog. The error view must still be
             // checked afterwards, so the command may not drop the view before it has a file that
             // can be read.
             s.ContextMenu("Show Error");
             s.ClickAnswering(IDC_OPEN_CELL_FILE, std::nullopt);
         },
         entries(true, false, true, true)},
        {"a data file that cannot be read changes nothing either",
         [&](DialogRun& s) { s.ClickAnswering(IDC_OPEN_CELL_FILE, Path("missing.qvx")); },
         entries(true, false, true, true)},
        {"data saved and read back: a picture from a data file has no source",
         [&](DialogRun& s) {
             // The save has to come first, since it makes the file that the next click reads.
             // Loading it turns off Quality as well as the views: there is no source left to
             // compare with.
             s.ClickAnswering(IDC_SAVE_DATA, Path("cells.qvx"));
             s.ClickAnswering(IDC_OPEN_CELL_FILE, Path("cells.qvx"));
         },
         entries(false, false, false, false)},
        {"the decoded picture encoded", [](DialogRun& s) { s.Click(IDC_ENCODE); }, entries(false, false, false, false)},
        {"picture opened and encoded again",
         [&](DialogRun& s) {
             // Puts a source back in place, so that the failing load in the last step has
             // something to take away.
             s.ClickAnswering(IDC_OPEN_SOURCE_IMAGE, picture);
             s.Click(IDC_ENCODE);
         },
         entries(true, false, false, true)},
        {"a file that does not load",
         [&](DialogRun& s) { s.ClickAnswering(IDC_OPEN_SOURCE_IMAGE, Path("missing.bmp")); },
         entries(false, false, false, false)},
    };
    DialogRun s(DialogRun::Display::Active);
    // Failures are reported with EXPECT, so the remaining steps still run and show how far a wrong
    // state spreads.
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act(s);
        // Called without a label, ContextMenu hands back the entries; called with one, as in the
        // steps above, it chooses that entry.
        EXPECT_EQ(ViewEntries(s.ContextMenu()), step.expected);
    }
}

// Each change of the shown picture adds one entry to ui.pictures: opening makes 1, encoding 2,
// source view 3, back 4, error view 5, back 6. Checking the count every time shows that a command
// drew exactly once and that back() is the picture just drawn.
TEST_F(PictureViews, SourceAndErrorViewsShowTheirPixelsAndUncheckingReturns) {
    const IndexedImage source = MakePicture(16, 12, 1);
    const std::string path = WritePicture("source.bmp", source);
    // EncodeCells changes the picture it is given, so it works on a copy and source keeps the
    // original colours. This gives the expected encoded pixels without asking the dialog for them.
    IndexedImage encoded = source;
    qvx::CellStore cells;
    ASSERT_EQ(qvx::EncodeCells(encoded, cells), qvx::EncodeOutcome::Done);

    DialogRun s(DialogRun::Display::Active);
    s.ClickAnswering(IDC_OPEN_SOURCE_IMAGE, path);
    s.Click(IDC_ENCODE);
    ASSERT_EQ(s.ui.pictures.size(), 2u);
    // Kept to prove at the end of the test that leaving the error view restores exactly this
    // picture.
    const QImage encodedView = s.ui.pictures.back();

    s.ContextMenu("Show Source");
    ASSERT_EQ(s.ui.pictures.size(), 3u);
    ExpectShowsColours(s.ui.pictures.back(), source);
    // The same colours are read from the control's own pixmap, which shows that the picture
    // recorded by the seam also reached the screen control.
    ExpectShowsColours(s.Picture()->pixmap().toImage(), source);

    // Choosing an entry that is already checked unchecks it, which brings back the encoded
    // picture.
    s.ContextMenu("Show Source");
    ASSERT_EQ(s.ui.pictures.size(), 4u);
    ExpectShowsColours(s.ui.pictures.back(), encoded);

    s.ContextMenu("Show Error");
    ASSERT_EQ(s.ui.pictures.size(), 5u);
    // As RGB32 every pixel reads back with full alpha, so it can be compared with values made by
    // qRgb().
    const QImage error = s.ui.pictures.back().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(error.size(), QSize(16, 12));
    // Both kinds of pixel are counted because the loop would also pass if only one of its branches
    // ever ran.
    int equal = 0;
    int different = 0;
    for (int y = 0; y < 12; ++y) {
        for (int x = 0; x < 16; ++x) {
            SCOPED_TRACE(testing::Message() << "pixel " << x << ',' << y);
            const int distance = SquaredDistance(ColourOf(source, x, y), ColourOf(encoded, x, y));
            if (distance == 0) {
                ++equal;
                EXPECT_EQ(error.pixel(x, y), qRgb(0, 0, 0));
            } else {
                ++different;
                // Tested apart from the scale colour below: a scale that returned black for a
                // small distance would satisfy that check and still hide the error.
                EXPECT_NE(error.pixel(x, y), qRgb(0, 0, 0));
                EXPECT_EQ(error.pixel(x, y), ErrorScaleColor(distance));
            }
        }
    }
    EXPECT_GT(equal, 0) << "the picture should keep some pixels through the encode";
    EXPECT_GT(different, 0) << "the picture should lose some pixels in the encode";

    // Choosing the checked view again returns to the current picture.
    s.ContextMenu("Show Error");
    ASSERT_EQ(s.ui.pictures.size(), 6u);
    EXPECT_EQ(s.ui.pictures.back(), encodedView);
}

// Both pictures are 16 x 12, so the size cannot tell them apart: a source left over from the first
// picture shows up through its pixel colours.
TEST_F(PictureViews, OpeningAnotherPictureReplacesTheSource) {
    const IndexedImage first = MakePicture(16, 12, 1);
    const IndexedImage second = MakePicture(16, 12, 2);
    DialogRun s(DialogRun::Display::Active);
    s.ClickAnswering(IDC_OPEN_SOURCE_IMAGE, WritePicture("first.bmp", first));
    s.Click(IDC_ENCODE);
    s.ClickAnswering(IDC_OPEN_SOURCE_IMAGE, WritePicture("second.bmp", second));
    s.Click(IDC_ENCODE);
    s.Key(Qt::Key_S);
    ExpectShowsColours(s.ui.pictures.back(), second);
}

TEST_F(PictureViews, KeysChooseTheViewsAndTheSpaceBarShowsTheSourceWhileHeld) {
    const IndexedImage source = MakePicture(16, 12, 3);
    const std::string path = WritePicture("source.bmp", source);
    DialogRun s(DialogRun::Display::Active);
    // Before an encode the keys do nothing.
    s.Key(Qt::Key_S);
    s.Key(Qt::Key_E);
    // Nothing has been opened yet, so a single recorded picture would mean that a key had drawn
    // something.
    EXPECT_TRUE(s.ui.pictures.empty());

    s.ClickAnswering(IDC_OPEN_SOURCE_IMAGE, path);
    s.Click(IDC_ENCODE);
    const QImage encodedView = s.ui.pictures.back();
    // Baseline for the counts below, which are given relative to it: one more while the space bar
    // is down, two more after it is released.
    const std::size_t shown = s.ui.pictures.size();

    // The push buttons keep the focus, and the space bar does not press them: a pressed button
    // would show a file dialog that this test does not expect.
    QWidget* focus = QApplication::focusWidget();
    // qobject_cast yields null both for a missing focus widget and for one that is not a push
    // button, so this one check covers both before focus is used.
    ASSERT_NE(qobject_cast<QPushButton*>(focus), nullptr);
    // Press and release are sent separately so that the test can look at the dialog while the key
    // is down.
    QTest::keyPress(focus, Qt::Key_Space);
    ASSERT_EQ(s.ui.pictures.size(), shown + 1);
    ExpectShowsColours(s.ui.pictures.back(), source);
    // The keyboard's repeats while the key is held change nothing.
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "), true);
    // The last constructor argument marks the event as an auto-repeat. sendEvent delivers it at
    // once and does not take ownership, so an event on the stack is fine.
    QApplication::sendEvent(focus, &repeat);
    EXPECT_EQ(s.ui.pictures.size(), shown + 1);
    QTest::keyRelease(focus, Qt::Key_Space);
    ASSERT_EQ(s.ui.pictures.size(), shown + 2);
    EXPECT_EQ(s.ui.pictures.back(), encodedView);
    // The one request is the open at the start of the test. It is counted after the release
    // because a Qt push button clicks when the space bar comes up, not when it goes down.
    EXPECT_TRUE(s.ui.fileRequests.size() == 1u) << "the space bar pressed a button";

    // E shows the error; the held space bar shows the source over it and gives it back.
    s.Key(Qt::Key_E);
    const QImage errorView = s.ui.pictures.back();
    // If the two pictures were equal, the later check that the release returns to the error view
    // would prove nothing.
    EXPECT_NE(errorView, encodedView);
    QTest::keyPress(focus, Qt::Key_Space);
    ExpectShowsColours(s.ui.pictures.back(), source);
    QTest::keyRelease(focus, Qt::Key_Space);
    EXPECT_EQ(s.ui.pictures.back(), errorView);
    // Holding the space bar is not a choice of view: after it the menu must still show the error
    // view checked and the source view unchecked.
    EXPECT_EQ(
        (std::vector<MenuEntry>{{"Show Source", true, false}, {"Show Error", true, true}, {"Quality...", true, false}}),
        ViewEntries(s.ContextMenu()));

    // S switches to the source view, S again back to the current picture.
    s.Key(Qt::Key_S);
    ExpectShowsColours(s.ui.pictures.back(), source);
    s.Key(Qt::Key_S);
    EXPECT_EQ(s.ui.pictures.back(), encodedView);

    // Q shows the quality box.
    s.Key(Qt::Key_Q);
    ASSERT_FALSE(s.ui.messages.empty());
    // rfind with position 0 can match only at the start, so this tests that the message begins
    // with the text.
    EXPECT_EQ(s.ui.messages.back().text.rfind("Source against current picture", 0), 0u);
}

TEST_F(PictureViews, CommandsThatReplaceThePictureLeaveTheViewFirst) {
    const IndexedImage source = MakePicture(16, 12, 4);
    const std::string path = WritePicture("source.bmp", source);
    DialogRun s(DialogRun::Display::Active);
    s.ClickAnswering(IDC_OPEN_SOURCE_IMAGE, path);
    s.Click(IDC_ENCODE);
    const QImage encodedView = s.ui.pictures.back();

    // The error view is showing when the user opens a file that does not load: the picture
    // control goes back to the picture that was open, which it then keeps showing.
    s.Key(Qt::Key_E);
    s.ClickAnswering(IDC_OPEN_SOURCE_IMAGE, Path("missing.bmp"));
    EXPECT_EQ(s.ui.pictures.back(), encodedView);
    // The failed load is reported to the user as well; the message box is the last one recorded.
    EXPECT_EQ(s.ui.messages.back().text, "File not found or invalid format");

    // A data file read in replaces the view with the decoded picture, which has no source.
    s.ClickAnswering(IDC_OPEN_SOURCE_IMAGE, path);
    // The source was opened afresh just above because the failed load had taken it away, and
    // without a source there would be no view to leave.
    s.Click(IDC_ENCODE);
    const QImage encodedAgain = s.ui.pictures.back();
    // Saved before switching to the source view. The file read below must then give the encoded
    // picture, not the source that is on display when it is opened.
    s.ClickAnswering(IDC_SAVE_DATA, Path("cells.qvx"));
    s.Key(Qt::Key_S);
    ExpectShowsColours(s.ui.pictures.back(), source);
    s.ClickAnswering(IDC_OPEN_CELL_FILE, Path("cells.qvx"));
    // Both sides are converted so that only the pixel colours count, not the image format or the
    // order of a colour table.
    EXPECT_EQ(s.ui.pictures.back().convertToFormat(QImage::Format_RGB32),
              encodedAgain.convertToFormat(QImage::Format_RGB32));
    const std::size_t shown = s.ui.pictures.size();
    s.Key(Qt::Key_S);
    s.Key(Qt::Key_E);
    // S and E must not draw anything, so the number of recorded pictures stays the same.
    EXPECT_EQ(s.ui.pictures.size(), shown) << "no views without a source";
}

TEST_F(PictureViews, QualityBoxComparesSourceAndCurrentPictureAndGivesTheFileSizes) {
    const IndexedImage source = MakePicture(16, 12, 5);
    const std::string path = WritePicture("source.bmp", source);
    // Taken from the file on disk, which makes the expected source size independent of how the
    // dialog finds it.
    const std::uint64_t sourceBytes = std::filesystem::file_size(path);
    IndexedImage encoded = source;
    qvx::CellStore cells;
    ASSERT_EQ(qvx::EncodeCells(encoded, cells), qvx::EncodeOutcome::Done);
    // Counted here, pixel by pixel, independently of the comparison the dialog uses.
    int differing = 0;
    for (int y = 0; y < 12; ++y) {
        for (int x = 0; x < 16; ++x) {
            // The comparison yields 0 or 1, so the sum is the number of pixels whose colours
            // differ.
            differing += ColourOf(source, x, y) != ColourOf(encoded, x, y);
        }
    }
    // Guarantees that the figures after the encode really differ from the 0 differing pixels
    // expected before it.
    ASSERT_GT(differing, 0);

    DialogRun s(DialogRun::Display::Active);
    s.ClickAnswering(IDC_OPEN_SOURCE_IMAGE, path);
    // Asked before any encode, when the current picture still equals the source; hence an infinite
    // PSNR and no differing pixels below.
    s.ContextMenu("Quality...");
    ASSERT_EQ(s.ui.messages.size(), 1u);
    const std::string before = s.ui.messages[0].text;
    EXPECT_EQ(s.ui.messages[0].type, qvx::MB_OK | qvx::MB_ICONINFORMATION);
    EXPECT_EQ(s.ui.messages[0].owner, s.Window());
    EXPECT_NE(before.find("PSNR (RGB): inf\n"), std::string::npos) << before;
    EXPECT_NE(before.find("Differing pixels: 0 of 192"), std::string::npos) << before;
    // 16 x 12 pixels make 4 x 3 = 12 cells of 4 x 4 pixels, so the size is 1024 + 4 x 12 = 1072,
    // although no data has been produced yet.
    EXPECT_NE(before.find("Data file: 1,072 bytes (1,024 + 4 x 12 cells)"), std::string::npos) << before;
    // 14 + 40 bytes of headers, 1024 bytes of colour table and 192 pixels make 1270. A width of 16
    // needs no row padding.
    EXPECT_NE(before.find("8-bit BMP: 1,270 bytes"), std::string::npos) << before;
    EXPECT_NE(before.find("Source file: " + GroupThousands(sourceBytes) + " bytes"), std::string::npos) << before;

    s.Click(IDC_ENCODE);
    s.ContextMenu("Quality...");
    const std::string after = s.ui.messages.back().text;
    // The two pictures have the same size, so there is a result to dereference. It supplies the
    // PSNR and the largest error, while the number of differing pixels comes from the test's own
    // count.
    const qvx::PictureDifference expected = *qvx::ComparePictures(source, encoded);
    EXPECT_NE(after.find("PSNR (RGB): " + qvx::FormatPsnr(expected.Psnr()) + " dB\n"), std::string::npos) << after;
    EXPECT_NE(after.find("Differing pixels: " + std::to_string(differing) + " of 192"), std::string::npos) << after;
    EXPECT_NE(after.find("Largest absolute error: " + std::to_string(expected.largestAbsoluteError) + "\n"),
              std::string::npos)
        << after;
}

// All figures are set by hand, so this checks the wording, rounding, order and line breaks of the
// report without a dialog or a real comparison.
TEST(QualityReport, SpellsOutEveryFigure) {
    qvx::PictureDifference difference;
    // A round million makes the arithmetic easy to follow: each squared error sum divided by it is
    // a small whole number.
    difference.pixelCount = 1'000'000;
    // 12345 of 1000000 is 1.2345 percent, which the report rounds to 1.23%.
    difference.differingPixels = 12'345;
    difference.squaredErrorSums = {1'000'000, 4'000'000, 0};  // mean squared errors 1, 4 and 0
    difference.meanAbsoluteError = 0.5;
    difference.largestAbsoluteError = 17;
    // Chosen with five decimals to show the rounding to four: the report gives 0.9877.
    difference.ssim = 0.98765;
    QualityFigures figures;
    figures.width = 1000;
    figures.height = 1000;
    figures.difference = difference;
    // 1000 x 1000 pixels divided by 16 per cell are 62500 cells, so the total is 1024 + 250000 =
    // 251024 bytes.
    figures.dataFileBytes = 1024 + 4 * 62'500;
    // One byte for each of the 1000000 pixels plus 1078 bytes of headers and colour table; 1000
    // divides by four, so rows have no padding.
    figures.bmpFileBytes = 1'001'078;
    figures.sourceFileBytes = 987'654'321;
    // 10 log10(255^2 / mse): mse 1 gives 48.13, mse 4 gives 42.11, all three (mse 5/3) 45.91.
    EXPECT_EQ(QualityReportText(figures),
              "Source against current picture, 1000 x 1000 pixels\n\n"
              "PSNR (RGB): 45.91 dB\n"
              "PSNR red: 48.13 dB\n"
              "PSNR green: 42.11 dB\n"
              "PSNR blue: inf\n"
              "SSIM (luma): 0.9877\n"
              "Mean absolute error: 0.500\n"
              "Largest absolute error: 17\n"
              "Differing pixels: 12,345 of 1,000,000 (1.23%)\n\n"
              "Data file: 251,024 bytes (1,024 + 4 x 62,500 cells)\n"
              "8-bit BMP: 1,001,078 bytes\n"
              "Source file: 987,654,321 bytes");
    // The source file's size is optional. Without it the line stays in the report and says that
    // the size is unknown.
    figures.sourceFileBytes.reset();
    EXPECT_NE(QualityReportText(figures).find("Source file: unknown"), std::string::npos);

    // With transparency compared, alpha is a fourth channel of the figures and has a line of
    // its own: mean squared errors 1, 4, 0 and 16 (5.25 over all four) give 40.93 dB.
    figures.difference.alphaCompared = true;
    // The fourth sum belongs to alpha: 16000000 over a million pixels is a mean squared error of
    // 16, and 10 log10(65025 / 16) gives the 36.09 dB expected below.
    figures.difference.squaredErrorSums = {1'000'000, 4'000'000, 0, 16'000'000};
    // The searched text runs without a gap from the combined PSNR to the mean absolute error, so
    // an extra, missing or misplaced line between them fails the check.
    EXPECT_NE(QualityReportText(figures).find("PSNR (RGBA): 40.93 dB\n"
                                              "PSNR red: 48.13 dB\n"
                                              "PSNR green: 42.11 dB\n"
                                              "PSNR blue: inf\n"
                                              "PSNR alpha: 36.09 dB\n"
                                              "SSIM (luma): 0.9877\n"
                                              "Mean absolute error:"),
              std::string::npos)
        << QualityReportText(figures);
}

TEST(QualityReport, GroupsThousandsAndSizesBmpsAsTheWriterWritesThem) {
    // 999 and 1000 lie on either side of the first separator, 123456 has a full leading group, and
    // 1234567 needs two separators.
    const std::pair<std::uint64_t, const char*> numbers[] = {
        {0, "0"}, {999, "999"}, {1000, "1,000"}, {123456, "123,456"}, {1234567, "1,234,567"}};
    for (const auto& [value, text] : numbers) {
        EXPECT_EQ(GroupThousands(value), text);
    }
    // Every row padding there is, from none to three bytes.
    for (const int width : {1, 2, 3, 4, 5, 7, 8, 13}) {
        SCOPED_TRACE(width);
        IndexedImage image;
        // The pixels are left unset because only the length of the file matters. Three rows make a
        // mistake in the padding count three times.
        ASSERT_TRUE(image.Create(width, 3, 8));
        // The computed size is held against a file that is really encoded. For width 5 each row
        // takes 8 bytes, so 3 x 8 + 1078 = 1102.
        EXPECT_EQ(EightBitBmpBytes(width, 3), qvx::EncodeBmp(image).size());
    }
}

TEST(ErrorScale, BlackOnlyWhereEqualAndLighterAsTheDistanceGrows) {
    EXPECT_EQ(ErrorScaleColor(0), qRgb(0, 0, 0));
    // Weights the channels by how bright they look (the Rec. 709 factors), so that "lighter" is
    // judged as one number although the hue changes along the scale.
    const auto luminance = [](QRgb c) { return 0.2126 * qRed(c) + 0.7152 * qGreen(c) + 0.0722 * qBlue(c); };
    // The smallest difference is well away from black.
    EXPECT_GT(luminance(ErrorScaleColor(1)), 20.0);
    double previous = 0.0;
    // Walks through every whole squared distance up to the maximum, so a dip anywhere between the
    // chosen steps below is found too.
    for (int squared = 1; squared <= kMaxSquaredColorDistance; ++squared) {
        const double now = luminance(ErrorScaleColor(squared));
        ASSERT_GE(now, previous - 0.75) << "squared distance " << squared;  // rounding to whole levels
        // Keeps the highest luminance so far rather than the last one; otherwise many small drops,
        // each within the tolerance, could add up unnoticed.
        previous = std::max(previous, now);
    }
    // Steps that people can see get visibly lighter colours.
    const int steps[] = {1, 4 * 4, 16 * 16, 64 * 64, 128 * 128 * 3, kMaxSquaredColorDistance};
    // Starts at 1 because each step is compared with the one before it. The list runs from the
    // smallest difference to the largest and must stay in ascending order.
    for (std::size_t i = 1; i < std::size(steps); ++i) {
        EXPECT_GT(luminance(ErrorScaleColor(steps[i])), luminance(ErrorScaleColor(steps[i - 1])) + 10.0) << steps[i];
    }
    EXPECT_EQ(ErrorScaleColor(kMaxSquaredColorDistance), qRgb(0xfd, 0xe7, 0x25));
    // Distances beyond the maximum are held at the last colour.
    EXPECT_EQ(ErrorScaleColor(kMaxSquaredColorDistance + 1000), ErrorScaleColor(kMaxSquaredColorDistance));
}

TEST(ErrorMap, ColourDependsOnTheDistanceAloneWhateverThePictures) {
    // Two pairs with one pixel off by the same amount; the second pair has large errors
    // elsewhere too. A scale fitted to each picture would colour that pixel differently.
    const QRgb grey = qRgb(100, 100, 100);
    // Only red differs from grey, by 10, so the squared distance is 10 x 10 = 100.
    const QRgb nearGrey = qRgb(110, 100, 100);
    // Both table colours are the same grey and the pick is always false, which gives an even
    // picture to compare against.
    const IndexedImage flat = MakeTwoColourPicture(8, 4, grey, grey, [](int, int) { return false; });
    const IndexedImage onePixel =
        MakeTwoColourPicture(8, 4, grey, nearGrey, [](int x, int y) { return x == 2 && y == 1; });
    const QImage small = MakeErrorMap(flat, onePixel);
    ASSERT_EQ(small.size(), QSize(8, 4));
    EXPECT_EQ(small.pixel(2, 1), ErrorScaleColor(100));
    EXPECT_EQ(small.pixel(3, 1), qRgb(0, 0, 0));

    IndexedImage busy;
    // The second picture has 24 bits, so its pixels hold their colours themselves and can take a
    // third colour without a table.
    ASSERT_TRUE(busy.Create(8, 4, 24));
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 8; ++x) {
            std::uint8_t* pixel = busy.GetPixelAddress(x, y);  // blue, green, red
            pixel[0] = 100;
            pixel[1] = 100;
            // Red is 110 at the probed pixel (2, 1), 255 in columns 5 to 7 and 100 elsewhere,
            // which is equal to the flat picture.
            pixel[2] = x == 2 && y == 1 ? 110 : (x > 4 ? 255 : 100);
        }
    }
    const QImage large = MakeErrorMap(flat, busy);
    EXPECT_EQ(large.pixel(2, 1), small.pixel(2, 1));
    // Pixel (6, 0) lies in the band of large errors: 255 - 100 = 155 in red alone.
    EXPECT_EQ(large.pixel(6, 0), ErrorScaleColor(155 * 155));
    EXPECT_EQ(large.pixel(0, 0), qRgb(0, 0, 0));

    // Pictures of other sizes cannot be compared.
    EXPECT_TRUE(MakeErrorMap(flat, MakePicture(8, 8, 1)).isNull());
    // A picture that was never created has no size to match, so it gives a null map as well.
    EXPECT_TRUE(MakeErrorMap(flat, IndexedImage()).isNull());
}

TEST(ErrorMap, TwoEightBitPicturesGiveTheMapTheirColoursGive) {
    // The 8-bit pair is mapped through its colour tables; the same colours at 24 bits go
    // through every pixel. Both roads must agree.
    const IndexedImage a = MakePicture(20, 8, 1);
    const IndexedImage b = MakePicture(20, 8, 2);
    IndexedImage b24;
    ASSERT_TRUE(b24.Create(20, 8, 24));
    // Copies every colour of b into the 24-bit picture, byte by byte in the order blue, green,
    // red.
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 20; ++x) {
            const QRgb colour = ColourOf(b, x, y);
            std::uint8_t* pixel = b24.GetPixelAddress(x, y);
            pixel[0] = static_cast<std::uint8_t>(qBlue(colour));
            pixel[1] = static_cast<std::uint8_t>(qGreen(colour));
            pixel[2] = static_cast<std::uint8_t>(qRed(colour));
        }
    }
    const QImage indexed = MakeErrorMap(a, b);
    const QImage direct = MakeErrorMap(a, b24);
    // Checked before the comparison because two null images are equal, and the test would then
    // pass without any map.
    ASSERT_FALSE(indexed.isNull());
    EXPECT_EQ(indexed, direct);
    // Equal maps could still both be wrong, so one row is also held against distances worked out
    // here from the pixels.
    for (int x = 0; x < 20; ++x) {
        EXPECT_EQ(indexed.pixel(x, 3), ErrorScaleColor(SquaredDistance(ColourOf(a, x, 3), ColourOf(b, x, 3))));
    }
    // The same colours at another depth are no error at all.
    const QImage none = MakeErrorMap(b, b24);
    // b and b24 differ only in depth, so every one of the 160 pixels must be black.
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 20; ++x) {
            ASSERT_EQ(none.pixel(x, y), qRgb(0, 0, 0));
        }
    }
}

// ---- Zoom ----------------------------------------------------------------------------------

// The picture control's own rendering, in device pixels.
QImage Rendered(QWidget* picture) {
    // grab() renders at the widget's device pixel ratio, so image coordinates count screen pixels.
    // At ratio 2 a control 9 units wide gives an image 18 pixels wide.
    return picture->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

class PictureZoom : public PictureViews {
protected:
    // Opens the picture in a shown dialog.
    void Open(DialogRun& s, const IndexedImage& image) {
        // Goes through a real file and the open button, so the picture takes the same path into
        // the control as a user's picture.
        s.ClickAnswering(IDC_OPEN_SOURCE_IMAGE, WritePicture("zoom.bmp", image));
        ASSERT_NE(s.Picture(), nullptr);
        // Side() divides by this ratio, so Open has to run before Side is used. On a failed ASSERT
        // above only Open returns and the ratio keeps its default of 1.
        m_ratio = s.Picture()->devicePixelRatioF();
    }
    // The control's size for a picture side of pixels at a zoom of 2^step.
    int Side(int pixels, int step) const {
        // Works out the side in device pixels first, rounded up and at least 1, then converts it
        // to widget units, rounded up again. 18 pixels at step -2 are 4.5, so 5 device pixels, and
        // at ratio 2 that is 3 units.
        const double device = std::max(1.0, std::ceil(std::ldexp(static_cast<double>(pixels), step)));
        return static_cast<int>(std::ceil(device / m_ratio));
    }

    // Device pixels per widget unit on the screen where the dialog is shown.
    double m_ratio = 1.0;
};

TEST_F(PictureZoom, OneToOneIsOneScreenPixelPerPicturePixel) {
    // Run once more with QT_SCALE_FACTOR=2, where the control must be half as large in
    // device-independent pixels.
    if (const char* factor = std::getenv("QT_SCALE_FACTOR"); factor != nullptr) {
        // A dialog of its own in this scope, gone again before the one under test is built. The
        // check shows that the scale factor really took effect, without which the second run would
        // repeat the first.
        DialogRun s(DialogRun::Display::Active);
        EXPECT_DOUBLE_EQ(s.Window()->devicePixelRatioF(), std::atof(factor));
    }
    const IndexedImage picture = MakePicture(18, 10, 6);
    DialogRun s(DialogRun::Display::Active);
    Open(s, picture);
    PictureView* view = s.Picture();
    EXPECT_EQ(view->ZoomStep(), 0);
    EXPECT_EQ(view->size(), QSize(Side(18, 0), Side(10, 0)));
    // The image is in device pixels, so the loops can use the picture's own size at any scale
    // factor.
    const QImage shown = Rendered(view);
    for (int y = 0; y < 10; ++y) {
        for (int x = 0; x < 18; ++x) {
            ASSERT_EQ(shown.pixel(x, y), ColourOf(picture, x, y)) << "pixel " << x << ',' << y;
        }
    }
}

TEST_F(PictureZoom, KeysStepInPowersOfTwoFromAnEighthToThirtyTwoTimes) {
    DialogRun s(DialogRun::Display::Active);
    Open(s, MakePicture(16, 12, 1));
    PictureView* view = s.Picture();
    // Remembered before any zooming; every key press below must leave the control at this
    // position.
    const QPoint corner = view->pos();
    struct Press {
        int key;
        int expectedStep;
    };
    // The presses build on each other. Repeating a key at either end shows that the step stops
    // there, and Ctrl+0 returns to 1:1 from both sides. The equals key zooms in like plus.
    const Press presses[] = {
        {Qt::Key_Plus, 1},   {Qt::Key_Equal, 2},  {Qt::Key_Plus, 3},
        {Qt::Key_Plus, 4},   {Qt::Key_Plus, 5},   {Qt::Key_Plus, 5},  // 32x is the largest
        {Qt::Key_0, 0},      {Qt::Key_Minus, -1}, {Qt::Key_Minus, -2},
        {Qt::Key_Minus, -3}, {Qt::Key_Minus, -3},  // an eighth is the smallest
        {Qt::Key_0, 0},
    };
    for (const Press& press : presses) {
        SCOPED_TRACE(testing::Message() << "key " << press.key << " to step " << press.expectedStep);
        s.Key(press.key, Qt::ControlModifier);
        EXPECT_EQ(view->ZoomStep(), press.expectedStep);
        EXPECT_EQ(view->size(), QSize(Side(16, press.expectedStep), Side(12, press.expectedStep)));
        EXPECT_EQ(view->pos(), corner) << "the top-left corner stays where the dialog puts it";
        // Step 3 is a zoom of 8, the first at which the cell grid is drawn.
        EXPECT_EQ(view->ShowsCellGrid(), press.expectedStep >= 3);
    }
    // The views keep the zoom.
    s.Click(IDC_ENCODE);
    // The table ended at step 0, so one press gives step 1. Changing to the source view afterwards
    // must leave both the step and the control's size alone.
    s.Key(Qt::Key_Plus, Qt::ControlModifier);
    s.Key(Qt::Key_S);
    EXPECT_EQ(view->ZoomStep(), 1);
    EXPECT_EQ(view->size(), QSize(Side(16, 1), Side(12, 1)));
}

TEST_F(PictureZoom, PixelsStaySharpFromOneToOneUpAndAreAveragedBelow) {
    // A checkerboard of single black and white pixels.
    const IndexedImage checker =
        MakeTwoColourPicture(16, 8, qRgb(0, 0, 0), qRgb(255, 255, 255), [](int x, int y) { return (x + y) % 2 == 1; });
    DialogRun s(DialogRun::Display::Active);
    Open(s, checker);
    PictureView* view = s.Picture();
    // Steps 0 to 2 stay below 8x, where the cell grid would change some of the pixels.
    for (const int step : {0, 1, 2}) {
        SCOPED_TRACE(testing::Message() << "zoom step " << step);
        view->SetZoomStep(step, view->ViewCentre());
        const QImage shown = Rendered(view);
        const int zoom = 1 << step;
        // The control's size is rounded up, so the rendering may be larger than the picture but
        // not smaller. The check keeps the loops inside the image.
        ASSERT_GE(shown.width(), 16 * zoom);
        ASSERT_GE(shown.height(), 8 * zoom);
        for (int y = 0; y < 8 * zoom; ++y) {
            for (int x = 0; x < 16 * zoom; ++x) {
                // Integer division finds the picture pixel under a device pixel: at 4x, device
                // pixels 4 to 7 all belong to picture pixel 1. Any smoothing would give a grey and
                // fail.
                ASSERT_EQ(shown.pixel(x, y), ColourOf(checker, x / zoom, y / zoom)) << "device pixel " << x << ',' << y;
            }
        }
    }
    // Reduced, every screen pixel covers black and white pixels alike and turns grey.
    for (const int step : {-1, -2}) {
        SCOPED_TRACE(testing::Message() << "zoom step " << step);
        view->SetZoomStep(step, view->ViewCentre());
        const QImage shown = Rendered(view);
        // One screen pixel covers 2 x 2 picture pixels at step -1 and 4 x 4 at step -2. Either
        // block is half black and half white, with a mean near 128.
        const int side = 1 << -step;
        for (int y = 0; y < 8 / side; ++y) {
            for (int x = 0; x < 16 / side; ++x) {
                const QRgb pixel = shown.pixel(x, y);
                // The limits leave room for how the scaling weighs and rounds, but rule out
                // picking a single pixel, which would be 0 or 255.
                EXPECT_GT(qGray(pixel), 80) << "device pixel " << x << ',' << y;
                EXPECT_LT(qGray(pixel), 175) << "device pixel " << x << ',' << y;
            }
        }
    }
}

TEST_F(PictureZoom, FaintCellGridFromEightTimesUp) {
    const QRgb grey = qRgb(128, 128, 128);
    const IndexedImage flat = MakeTwoColourPicture(8, 8, grey, grey, [](int, int) { return false; });
    DialogRun s(DialogRun::Display::Active);
    Open(s, flat);
    PictureView* view = s.Picture();

    // Step 2 is 4x, the last zoom without a grid; the 8 x 8 picture then covers 32 x 32 device
    // pixels.
    view->SetZoomStep(2, view->ViewCentre());
    const QImage fourTimes = Rendered(view);
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            ASSERT_EQ(fourTimes.pixel(x, y), grey) << "no grid below 8x, device pixel " << x << ',' << y;
        }
    }

    for (const int step : {3, 4}) {
        SCOPED_TRACE(testing::Message() << "zoom step " << step);
        view->SetZoomStep(step, view->ViewCentre());
        const QImage shown = Rendered(view);
        // 32 device pixels at 8x and 64 at 16x. The 8 x 8 picture is two cells wide and high, so
        // there is an inner border to probe as well as the outer edge.
        const int cell = 4 << step;  // device pixels across a 4x4 cell
        const int inside = cell / 2;
        // Inside a cell the picture is untouched.
        EXPECT_EQ(shown.pixel(inside, inside), grey);
        // A point in the second cell just three rows below its upper border, to show that the line
        // there does not spread downwards.
        EXPECT_EQ(shown.pixel(cell + inside, cell + 3), grey);
        // Each cell's first row and column are darkened, its last lightened, faintly.
        for (const QPoint& edge : {QPoint(0, inside), QPoint(cell, inside), QPoint(inside, 0), QPoint(inside, cell)}) {
            const int level = qGray(shown.pixel(edge));
            EXPECT_LT(level, 128) << edge.x() << ',' << edge.y();
            // The picture is an even 128, so a line must be darker than that and yet keep more
            // than half of its level.
            EXPECT_GT(level, 64) << "faint, " << edge.x() << ',' << edge.y();
        }
        // The last column and row of a cell are next to the first ones of its neighbour, so a
        // light and a dark line lie side by side at each inner border.
        for (const QPoint& edge : {QPoint(cell - 1, inside), QPoint(inside, cell - 1), QPoint(2 * cell - 1, inside)}) {
            const int level = qGray(shown.pixel(edge));
            EXPECT_GT(level, 128) << edge.x() << ',' << edge.y();
            EXPECT_LT(level, 192) << "faint, " << edge.x() << ',' << edge.y();
        }
        // The lines are single device pixels.
        EXPECT_EQ(shown.pixel(1, inside), grey);
        EXPECT_EQ(shown.pixel(cell - 2, inside), grey);
    }
}

TEST_F(PictureZoom, CtrlWheelZoomsAroundTheMouseAndKeysAroundTheCentre) {
    DialogRun s(DialogRun::Display::Active);
    Open(s, MakePicture(128, 96, 2));
    PictureView* view = s.Picture();
    // At 16x the picture measures 2048 x 1536 device pixels, which leaves a long way to scroll. It
    // also leaves one step free for zooming in.
    view->SetZoomStep(4, view->ViewCentre());
    // Scroll into the middle of the picture, so the anchored point can stay put both ways.
    QAbstractScrollArea* area = nullptr;
    // Climbs from the picture through its parents to the nearest scroll area, so the test does not
    // depend on how many widgets lie between them.
    for (QWidget* w = view->parentWidget(); w != nullptr && area == nullptr; w = w->parentWidget()) {
        area = qobject_cast<QAbstractScrollArea*>(w);
    }
    ASSERT_NE(area, nullptr);
    area->horizontalScrollBar()->setValue(view->width() / 3);
    area->verticalScrollBar()->setValue(view->height() / 3);

    // Where a global point lies on the picture, in picture pixels.
    const auto onPicture = [&](const QPoint& global) {
        // Picture pixels are widget units times the device ratio divided by the zoom. At step 4
        // and ratio 1, a point 160 units in lies at picture pixel 10. The zoom is read on each
        // call, so the same lambda serves before and after a change.
        const double scale = std::ldexp(1.0, view->ZoomStep()) / view->devicePixelRatioF();
        return QPointF(view->mapFromGlobal(global)) / scale;
    };
    const auto wheel = [&](const QPoint& global, int delta, Qt::KeyboardModifiers modifiers) {
        // The event carries both local and global positions, and they have to describe the same
        // point. A delta of 120 is one notch of an ordinary wheel.
        const QPoint local = area->viewport()->mapFromGlobal(global);
        QWheelEvent event(local, global, QPoint(), QPoint(0, delta), Qt::NoButton, modifiers, Qt::NoScrollPhase, false);
        QApplication::sendEvent(area->viewport(), &event);
    };

    // Deliberately away from the middle of the viewport, so that zooming around the centre instead
    // of the mouse would move this point and be noticed.
    const QPoint mouse =
        area->viewport()->mapToGlobal(QPoint(area->viewport()->width() / 3, area->viewport()->height() / 4));
    // The picture point under the mouse before the zoom; it must still be there after each
    // Ctrl+wheel step.
    const QPointF under = onPicture(mouse);
    wheel(mouse, 120, Qt::ControlModifier);
    EXPECT_EQ(view->ZoomStep(), 5);
    // Scroll positions are whole units, so the point cannot be kept exactly. Half a picture pixel
    // is the tolerance, which at 32x is 16 device pixels.
    EXPECT_NEAR(onPicture(mouse).x(), under.x(), 0.5);
    EXPECT_NEAR(onPicture(mouse).y(), under.y(), 0.5);

    // Half notches add up to one; without Ctrl the wheel scrolls and does not zoom.
    wheel(mouse, -60, Qt::ControlModifier);
    // Half a notch must not zoom yet, but it has to be remembered for the next event.
    EXPECT_EQ(view->ZoomStep(), 5);
    wheel(mouse, -60, Qt::ControlModifier);
    EXPECT_EQ(view->ZoomStep(), 4);
    EXPECT_NEAR(onPicture(mouse).x(), under.x(), 0.5);
    EXPECT_NEAR(onPicture(mouse).y(), under.y(), 0.5);
    wheel(mouse, -120, Qt::NoModifier);
    EXPECT_EQ(view->ZoomStep(), 4);

    // Taken again after the plain wheel event because that one may have scrolled the picture. The
    // centre is a global point, as onPicture expects.
    const QPoint centre = view->ViewCentre();
    const QPointF atCentre = onPicture(centre);
    s.Key(Qt::Key_Plus, Qt::ControlModifier);
    EXPECT_EQ(view->ZoomStep(), 5);
    EXPECT_NEAR(onPicture(centre).x(), atCentre.x(), 0.5);
    EXPECT_NEAR(onPicture(centre).y(), atCentre.y(), 0.5);
}

TEST_F(PictureZoom, ZoomingNeverLeavesEmptyRoomPastThePictureWhileSomeOfItIsScrolledOff) {
    DialogRun s(DialogRun::Display::Active);
    Open(s, MakePicture(64, 48, 3));
    PictureView* view = s.Picture();
    QAbstractScrollArea* area = nullptr;
    for (QWidget* w = view->parentWidget(); w != nullptr && area == nullptr; w = w->parentWidget()) {
        area = qobject_cast<QAbstractScrollArea*>(w);
    }
    ASSERT_NE(area, nullptr);
    // Wheel events go to the viewport, and positions below are measured in its coordinates.
    QWidget* viewport = area->viewport();
    // In from 1:1 with the keys, then out with the wheel at the picture's far corner.
    for (int step = 1; step <= 5; ++step) {
        s.Key(Qt::Key_Plus, Qt::ControlModifier);
    }
    // Five notches out undo the five key presses. The loop variable only counts them; the trace
    // reports the step the control has really reached.
    for (int step = 4; step >= 0; --step) {
        // Worked out anew in each round because the picture shrinks. The corner may lie outside
        // the visible part, but the event is sent straight to the viewport and arrives anyway. It
        // is the hardest anchor, as holding it still would pull the picture's edge inwards.
        const QPoint corner = view->mapToGlobal(QPoint(view->width() - 1, view->height() - 1));
        const QPoint local = viewport->mapFromGlobal(corner);
        QWheelEvent event(local, corner, QPoint(), QPoint(0, -120), Qt::NoButton, Qt::ControlModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport, &event);
        SCOPED_TRACE(testing::Message() << "zoom step " << view->ZoomStep());
        // The control's rectangle as the viewport sees it. A negative left or top means that part
        // of the picture is scrolled off on that side.
        const QRect placed(view->mapTo(viewport, QPoint(0, 0)), view->size());
        if (placed.left() < 0) {
            // QRect::right() is left + width - 1, hence the + 1. With left at -100 and a width of
            // 500 the picture ends at 400, which a viewport wider than 400 would show as empty
            // room.
            EXPECT_GE(placed.right() + 1, viewport->width());
        }
        if (placed.top() < 0) {
            EXPECT_GE(placed.bottom() + 1, viewport->height());
        }
    }
    EXPECT_EQ(view->ZoomStep(), 0);
    // The zoom out was anchored at the far corner, so this shows that no leftover scroll offset
    // survives once the picture is back at its original size.
    EXPECT_EQ(area->horizontalScrollBar()->value(), 0) << "back at 1:1 the picture is where the dialog puts it";
    EXPECT_EQ(area->verticalScrollBar()->value(), 0);
}

}  // namespace
