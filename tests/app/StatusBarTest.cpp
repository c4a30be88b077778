// The main dialog's status bar: where it sits (docked along the bottom, outside the scrolling
// picture, which keeps its place), and what it says along a road of commands, keys, views and
// zooms driven on the real dialog with the user's answers scripted.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include "DialogRun.h"
#include "TestPictures.h"
#include "app/PictureView.h"
#include "app/QVX.h"
#include "app/QVXDlg.h"
#include "app/Resource.h"
#include "platform/StatusBar.h"
#include "tests/platform/ScriptedDialogServices.h"

namespace {

using qvx::IndexedImage;
// DialogRun, the dialog's texts, the test pictures and the checks of tests/support.
using namespace qvx::test;

// Adds nothing to DialogTest, whose Path and WritePicture the tests below use for their files; the
// zoom names need neither, so that test is a plain TEST.
class StatusBar : public DialogTest {};

// Step n stands for a magnification of 2 to the power n: -3 gives 1/8x, 0 gives 1:1 and 5 gives
// 32x.
TEST(ZoomText, NamesEachStepAsTheKeysReachIt) {
    const std::pair<int, const char*> steps[] = {
        {-3, "1/8x"}, {-2, "1/4x"}, {-1, "1/2x"}, {0, "1:1"}, {1, "2x"}, {2, "4x"}, {3, "8x"}, {4, "16x"}, {5, "32x"},
    };
    for (const auto& [step, text] : steps) {
        EXPECT_EQ(ZoomText(step), text) << step;
    }
}

// One dialog goes through the whole road, so each step starts from the state the step before left.
// The 2x set by the first Ctrl+Plus, for example, stays in every expected text until Ctrl+Minus; a
// step added or moved changes what the later ones must say.
TEST_F(StatusBar, FollowsEveryCommandViewAndZoom) {
    const std::string a = WritePicture("a.bmp", MakePicture(16, 12, 1));
    const std::string b = WritePicture("b.bmp", MakePicture(16, 12, 2));
    // Has the height of the other two but a width of 10 instead of 16, and that width is what
    // makes Encode refuse it near the end of the road.
    const std::string odd = WritePicture("odd.bmp", MakePicture(10, 12, 3));
    IndexedImage direct;
    ASSERT_TRUE(direct.Create(16, 12, 24));
    for (int y = 0; y < 12; ++y) {
        for (int x = 0; x < 16; ++x) {
            std::uint8_t* pixel = direct.GetPixelAddress(x, y);
            // The largest values are 15 * 16 = 240, 11 * 20 = 220 and 15 * 15 = 225, so no byte
            // wraps. The first two bytes follow from x and y alone, which gives each of the 192
            // pixels a colour of its own.
            pixel[0] = static_cast<std::uint8_t>(x * 16);
            pixel[1] = static_cast<std::uint8_t>(y * 20);
            pixel[2] = static_cast<std::uint8_t>((x ^ y) * 15);
        }
    }
    const std::string directColour = WritePicture("direct.bmp", direct);
    // Only a name so far: the Save Data step writes the file, and the later Open QVX File steps
    // depend on it.
    const std::string cells = Path("cells.qvx");

    DialogRun s(DialogRun::Display::Active);
    // Set when the space bar goes down and used when it comes up, so that both events reach the
    // same widget. It is declared outside the road because two separate lambdas share it by
    // reference.
    QWidget* focus = nullptr;
    // The status is compared whole, so a step that should change only the view also proves that
    // the picture's name, size, depth and zoom stayed as they were.
    struct Step {
        const char* what;
        std::function<void()> act;
        std::string status;
    };
    // Building the list runs nothing; the lambdas act on the dialog only when the loop below calls
    // them. With no picture open the text has no view part, just the notice and the zoom.
    const std::vector<Step> road = {
        {"at start", [] {}, "No picture is open  |  Zoom 1:1"},
        {"Encode with nothing open", [&] { s.Click(IDC_ENCODE); }, "No picture is open  |  Zoom 1:1"},
        {"open a picture", [&] { s.ClickAnswering(IDC_OPEN_SOURCE_IMAGE, a); },
         "a.bmp  16 x 12  8 bpp  |  As opened  |  Zoom 1:1"},
        {"Ctrl+Plus", [&] { s.Key(Qt::Key_Plus, Qt::ControlModifier); },
         "a.bmp  16 x 12  8 bpp  |  As opened  |  Zoom 2x"},
        {"Encode", [&] { s.Click(IDC_ENCODE); }, "a.bmp  16 x 12  8 bpp  |  Encoded  |  Zoom 2x"},
        {"S", [&] { s.Key(Qt::Key_S); }, "a.bmp  16 x 12  8 bpp  |  Source  |  Zoom 2x"},
        {"S again", [&] { s.Key(Qt::Key_S); }, "a.bmp  16 x 12  8 bpp  |  Encoded  |  Zoom 2x"},
        {"E", [&] { s.Key(Qt::Key_E); }, "a.bmp  16 x 12  8 bpp  |  Error  |  Zoom 2x"},
        {"space bar down",
         [&] {
             // Pressed without a release, since the source shows only while the bar is held. The
             // error view was on before, so letting go must bring back Error and not Encoded.
             focus = s.KeyTarget();
             QTest::keyPress(focus, Qt::Key_Space);
         },
         "a.bmp  16 x 12  8 bpp  |  Source  |  Zoom 2x"},
        {"space bar up", [&] { QTest::keyRelease(focus, Qt::Key_Space); },
         "a.bmp  16 x 12  8 bpp  |  Error  |  Zoom 2x"},
        {"Show Error unchecked in the context menu", [&] { s.ContextMenu("Show Error"); },
         "a.bmp  16 x 12  8 bpp  |  Encoded  |  Zoom 2x"},
        {"Show Source in the context menu", [&] { s.ContextMenu("Show Source"); },
         "a.bmp  16 x 12  8 bpp  |  Source  |  Zoom 2x"},
        {"Ctrl+Minus in the source view", [&] { s.Key(Qt::Key_Minus, Qt::ControlModifier); },
         "a.bmp  16 x 12  8 bpp  |  Source  |  Zoom 1:1"},
        {"Save Data, which leaves the view as it is", [&] { s.ClickAnswering(IDC_SAVE_DATA, cells); },
         "a.bmp  16 x 12  8 bpp  |  Source  |  Zoom 1:1"},
        {"Ctrl+Minus four times: an eighth is the smallest",
         [&] {
             // From 1:1 three presses reach 1/2x, 1/4x and 1/8x; the fourth must change nothing.
             for (int i = 0; i < 4; ++i) {
                 s.Key(Qt::Key_Minus, Qt::ControlModifier);
             }
         },
         "a.bmp  16 x 12  8 bpp  |  Source  |  Zoom 1/8x"},
        {"Ctrl+0", [&] { s.Key(Qt::Key_0, Qt::ControlModifier); }, "a.bmp  16 x 12  8 bpp  |  Source  |  Zoom 1:1"},
        {"another picture", [&] { s.ClickAnswering(IDC_OPEN_SOURCE_IMAGE, b); },
         "b.bmp  16 x 12  8 bpp  |  As opened  |  Zoom 1:1"},
        {"Open QVX File cancelled", [&] { s.ClickAnswering(IDC_OPEN_CELL_FILE, std::nullopt); },
         "b.bmp  16 x 12  8 bpp  |  As opened  |  Zoom 1:1"},
        {"Open QVX File", [&] { s.ClickAnswering(IDC_OPEN_CELL_FILE, cells); },
         "cells.qvx  16 x 12  8 bpp  |  Decoded  |  Zoom 1:1"},
        {"S with no source to show", [&] { s.Key(Qt::Key_S); }, "cells.qvx  16 x 12  8 bpp  |  Decoded  |  Zoom 1:1"},
        {"Encode the decoded picture", [&] { s.Click(IDC_ENCODE); },
         "cells.qvx  16 x 12  8 bpp  |  Encoded  |  Zoom 1:1"},
        {"a picture that does not open", [&] { s.ClickAnswering(IDC_OPEN_SOURCE_IMAGE, Path("missing.bmp")); },
         "missing.bmp did not open: no picture is open  |  Zoom 1:1"},
        {"a picture Encode refuses", [&] { s.ClickAnswering(IDC_OPEN_SOURCE_IMAGE, odd); },
         "odd.bmp  10 x 12  8 bpp  |  As opened  |  Zoom 1:1"},
        {"Encode refused", [&] { s.Click(IDC_ENCODE); }, "odd.bmp  10 x 12  8 bpp  |  As opened  |  Zoom 1:1"},
        {"a true-colour picture", [&] { s.ClickAnswering(IDC_OPEN_SOURCE_IMAGE, directColour); },
         "direct.bmp  16 x 12  24 bpp  |  As opened  |  Zoom 1:1"},
        {"Encode with Fitted Palette", [&] { s.EncodeFitted(); },
         "direct.bmp  16 x 12  8 bpp  |  Encoded with fitted palette, no dithering  |  Zoom 1:1"},
        {"S shows the source at its own depth", [&] { s.Key(Qt::Key_S); },
         "direct.bmp  16 x 12  24 bpp  |  Source  |  Zoom 1:1"},
        {"E", [&] { s.Key(Qt::Key_E); }, "direct.bmp  16 x 12  8 bpp  |  Error  |  Zoom 1:1"},
    };
    // A mismatch does not end the loop, so one run reports every step that differs, each under its
    // own name.
    for (const Step& step : road) {
        SCOPED_TRACE(step.what);
        step.act();
        EXPECT_EQ(s.Status(), step.status);
    }
    // A cancelled open leaves the same status as a file dialog that never appeared; an answer left
    // unused tells the two apart.
    EXPECT_TRUE(s.ui.fileAnswers.empty()) << "every file dialog the road expects was shown";
    EXPECT_EQ(s.Window()->windowTitle(), "Color Cell Compression Utility") << "the title stays as it is";
}

// The picture is larger than the window in both directions at both sizes used here, so there is
// something to scroll to.
TEST_F(StatusBar, StaysAlongTheBottomWhileThePictureScrollsAboveIt) {
    const std::string large = WritePicture("large.bmp", MakePicture(1600, 1200, 16));
    DialogRun s(DialogRun::Display::Active);
    QWidget* window = s.Window();
    window->resize(700, 450);
    s.ClickAnswering(IDC_OPEN_SOURCE_IMAGE, large);
    // Lets pending resize and layout events run before any position is read.
    QApplication::processEvents();

    qvx::StatusBarLabel* bar = s.StatusBar();
    ASSERT_NE(bar, nullptr);
    // Maps to window coordinates, so widgets nested at different depths can be compared. It reads
    // the place anew at each call, as scrolling and resizing change it.
    const auto placeInWindow = [window](const QWidget* widget) {
        return QRect(widget->mapTo(window, QPoint(0, 0)), widget->size());
    };
    // The height is 12 dialog units turned into pixels with the dialog's own base units, so the
    // expectation follows its font.
    const int barHeight = qvx::MapDialogRect(QRect(0, 0, 0, 12), s.dlg.GetBaseUnits()).height();
    const QRect barPlace(0, window->height() - barHeight, window->width(), barHeight);
    EXPECT_EQ(placeInWindow(bar), barPlace) << "across the whole width at the very bottom";
    EXPECT_EQ(bar->focusPolicy(), Qt::NoFocus);

    // A QScrollArea's widget is a child of the viewport, which is a child of the area, hence two
    // steps up. Another widget put in between makes the cast give null.
    auto* area = qobject_cast<QScrollArea*>(s.dlg.GetCanvas()->parentWidget()->parentWidget());
    ASSERT_NE(area, nullptr);
    const QRect viewPlace = placeInWindow(area->viewport());
    // QRect::bottom() is the last row inside the rectangle: with the bar's top at row 430, the
    // view may reach row 429.
    EXPECT_LE(viewPlace.bottom(), barPlace.top() - 1) << "the picture's view ends above the bar";
    QWidget* picture = s.dlg.GetDlgItem(IDC_PICTURE);
    EXPECT_EQ(ClientPosition(s.dlg, picture), qvx::MapDialogRect(QRect(30, 54, 0, 0), s.dlg.GetBaseUnits()).topLeft())
        << "not scrolled, the picture's top-left corner is at (30, 54) dialog units";

    // Scrolled to its far corner, the picture's last rows show above the bar, which has not
    // moved.
    area->horizontalScrollBar()->setValue(area->horizontalScrollBar()->maximum());
    area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
    QApplication::processEvents();
    EXPECT_EQ(placeInWindow(bar), barPlace);
    EXPECT_LE(placeInWindow(picture).bottom(), barPlace.top() - 1);
    // viewPlace was measured before scrolling. With its bottom at row 414 and a scroll bar 15
    // high, the picture must end at row 399 or lower, while the check above keeps it off the bar.
    EXPECT_GE(placeInWindow(picture).bottom(), viewPlace.bottom() - area->horizontalScrollBar()->height())
        << "the picture's bottom edge can be scrolled into view";

    // The bar follows the window's size.
    window->resize(900, 600);
    QApplication::processEvents();
    // barPlace belongs to the old window size, so the rectangle is built again; the bar's height
    // does not depend on the window.
    EXPECT_EQ(placeInWindow(bar), QRect(0, window->height() - barHeight, window->width(), barHeight));
}

// The name has 154 characters, far more than a window 500 pixels wide can show.
TEST_F(StatusBar, LongTextEndsInAnEllipsisWithTheWholeTextAsTooltipAndNeverWidensTheWindow) {
    const std::string longName = std::string(150, 'n') + ".bmp";
    const std::string path = WritePicture(longName, MakePicture(8, 8, 4));
    DialogRun s(DialogRun::Display::Active);
    QWidget* window = s.Window();
    window->resize(500, 300);
    s.ClickAnswering(IDC_OPEN_SOURCE_IMAGE, path);
    QApplication::processEvents();
    EXPECT_EQ(window->width(), 500);
    // The window's minimum must not grow with the text either, or the layout could force the
    // window wider later.
    EXPECT_LT(window->minimumSizeHint().width(), 500);
    qvx::StatusBarLabel* bar = s.StatusBar();
    ASSERT_NE(bar, nullptr);
    // text() gives back the whole status, not the shortened form, so other tests can compare it at
    // any width.
    EXPECT_EQ(bar->text().toStdString(), longName + "  8 x 8  8 bpp  |  As opened  |  Zoom 1:1");
    EXPECT_EQ(bar->toolTip(), bar->text()) << "too long to show whole";

    // Wide enough, the text shows whole and needs no tooltip.
    s.ClickAnswering(IDC_OPEN_SOURCE_IMAGE, WritePicture("short.bmp", MakePicture(8, 8, 5)));
    // The same bar showed a tooltip for the long name, so this also checks that a shorter text
    // clears it.
    EXPECT_TRUE(bar->toolTip().isEmpty());
}

}  // namespace
