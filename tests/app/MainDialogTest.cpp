// The real main dialog, About box and application object, driven by control ids, keys and
// the window menu.
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "DialogRun.h"
#include "DialogTexts.h"
#include "TestPictures.h"
#include "app/AboutDlg.h"
#include "app/QVX.h"
#include "app/QVXDlg.h"
#include "app/Resource.h"
#include "cellfile/CellFile.h"
#include "codec/Codec.h"
#include "platform/Dialog.h"
#include "platform/WinApp.h"
#include "tests/platform/ModalWatchdog.h"
#include "tests/platform/ScriptedDialogServices.h"

namespace {

using qvx::Message;
// DialogRun, the dialog's texts, the test pictures and the checks of tests/support.
using namespace qvx::test;

// Dialog units worked out here from the dialog's font, independently of the dialog layer.
QRect ExpectedPixels(const QFont& font, int x, int y, int width, int height) {
    // One horizontal dialog unit is a quarter of the font's average letter width and one vertical
    // unit an eighth of its height. The average is taken over the 52 upper and lower case letters
    // and rounded to a whole pixel before it is used.
    const QFontMetrics metrics(font);
    const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    const double baseX = std::floor(metrics.horizontalAdvance(letters) / 52.0 + 0.5);
    const double baseY = metrics.height();
    const auto h = [&](int units) { return static_cast<int>(std::floor(units * baseX / 4 + 0.5)); };
    const auto v = [&](int units) { return static_cast<int>(std::floor(units * baseY / 8 + 0.5)); };
    // Both corners are converted and the size follows from them, so neighbouring controls share
    // rounded edges. With baseX 7, x 30 and width 50 the edges are 53 and 140, which makes 87
    // pixels, while converting the width alone would give 88. QRect takes its second point as
    // inclusive, hence the two subtractions of 1.
    return QRect(QPoint(h(x), v(y)), QPoint(h(x + width) - 1, v(y + height) - 1));
}

// Runs action once the next modal run (or popup) has started.
void WhenModal(std::function<void()> action) {
    // A zero timer fires at the next turn of an event loop, so this has to be called before the
    // blocking DoModal or popup call, whose own loop then runs the action.
    QTimer::singleShot(0, std::move(action));
}

// Keys go to the focused widget, as typed keys would, and to the modal window itself when nothing
// has the focus. The result is null if there is neither, so call it from within a modal run.
QWidget* KeyTarget() {
    if (QWidget* focus = QApplication::focusWidget()) {
        return focus;
    }
    return QApplication::activeModalWidget();
}

// Compares the created dialog with a table of its controls, first one by one and then by a count
// of ids, so that a missing control and an extra one both fail.
TEST(MainDialog, HasEveryControlOfItsTemplate) {
    // Positions and sizes are in dialog units. The class name is compared exactly, so a subclass
    // of the named widget with its own meta-object would fail.
    struct Expected {
        int id;
        const char* className;
        const char* text;
        int x, y, width, height;
        bool isDefault;
    };
    const Expected controls[] = {
        {1, "QPushButton", "OK", 1080, 6, 50, 14, true},
        {2, "QPushButton", "Cancel", 1140, 6, 50, 14, false},
        {1000, "QPushButton", "Open 8bpp Source Image", 30, 18, 96, 24, false},
        {1001, "QLabel", "", 30, 54, 96, 42, false},
        {1002, "QPushButton", "Encode", 138, 18, 96, 24, false},
        {1003, "QPushButton", "Save BMP", 246, 18, 108, 24, false},
        {1004, "QPushButton", "Save Data", 366, 18, 108, 24, false},
        {1005, "QPushButton", "Open QVX File", 486, 18, 108, 24, false},
    };

    CQVXDlg dlg;
    ASSERT_TRUE(dlg.Create());
    QWidget* window = dlg.GetSafeHwnd();
    EXPECT_EQ(window->windowTitle(), "Color Cell Compression Utility");
    const QFont font = window->font();
    // Laid out as the user sees it.
    window->show();
    // The positions checked below are read from the laid-out window, so the test waits until it is
    // really on the screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));

    for (const Expected& c : controls) {
        SCOPED_TRACE(testing::Message() << "control " << c.id);
        // Looking the control up by id and then reading the id back from the widget checks the
        // mapping in both directions.
        QWidget* control = dlg.GetDlgItem(c.id);
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(qvx::ControlId(control), c.id);
        EXPECT_STREQ(control->metaObject()->className(), c.className);
        // Where the control sits in the client area under the menu bar, scrolled nowhere.
        EXPECT_EQ(QRect(ClientPosition(dlg, control), control->size()),
                  ExpectedPixels(font, c.x, c.y, c.width, c.height));
        if (auto* button = qobject_cast<QPushButton*>(control)) {
            EXPECT_EQ(button->text(), c.text);
            EXPECT_EQ(button->isDefault(), c.isDefault);
            EXPECT_TRUE(button->focusPolicy() & Qt::TabFocus) << "push buttons are tab stops";
            // The dialog font's units leave room for the label, so no text is clipped.
            EXPECT_LE(button->fontMetrics().horizontalAdvance(button->text()), button->width() - 4);
        } else {
            auto* label = qobject_cast<QLabel*>(control);
            ASSERT_NE(label, nullptr);
            EXPECT_TRUE(label->text().isEmpty());
            EXPECT_TRUE(label->pixmap().isNull());
            EXPECT_FALSE(label->focusPolicy() & Qt::TabFocus);
        }
    }
    // Nothing else sits on the dialog but the status bar along its bottom (StatusBarTest.cpp).
    int idsFound = 0;
    // Counts just the widgets that carry an id, so helper widgets with id 0 do not matter. The
    // eight controls of the table and the status bar make the 9 expected below; a new control with
    // an id has to raise that number.
    for (const QWidget* child : window->findChildren<QWidget*>()) {
        idsFound += qvx::ControlId(child) != 0;
    }
    EXPECT_EQ(idsFound, 9);
    EXPECT_NE(dlg.GetDlgItem(IDC_STATUS_BAR), nullptr);
}

TEST(MainDialog, OpensClampedToTheScreenWithItsIcon) {
    CQVXDlg dlg;
    ASSERT_TRUE(dlg.Create());
    QWidget* window = dlg.GetSafeHwnd();
    const QRect available = window->screen()->availableGeometry();
    // The template measures 1353 x 800 dialog units. The window may take the smaller of this and
    // the available screen in each direction, so the test holds on small and large screens alike.
    const QRect full = ExpectedPixels(window->font(), 0, 0, 1353, 800);
    EXPECT_LE(window->width(), std::min(full.width(), available.width()));
    EXPECT_LE(window->height(), std::min(full.height(), available.height()));
    // The whole template stays reachable: the band of buttons, under it the rest by scrolling,
    // and the status bar along the bottom.
    EXPECT_GE(dlg.GetCanvas()->width(), full.width());
    const QWidget* statusBar = dlg.GetDlgItem(IDC_STATUS_BAR);
    ASSERT_NE(statusBar, nullptr);
    EXPECT_GE(dlg.GetBand()->height() + dlg.GetCanvas()->height() + statusBar->height(), full.height());

    const QIcon icon = window->windowIcon();
    ASSERT_FALSE(icon.isNull());
    // Each size must be stored in the icon itself. An icon with one large picture could still be
    // drawn at 16 pixels, but would not list that size here.
    for (const int size : {16, 32, 48, 256}) {
        EXPECT_TRUE(icon.availableSizes().contains(QSize(size, size))) << size;
    }
    // The drag icon is the same icon.
    EXPECT_EQ(dlg.SendMessage(Message::QueryDragIcon).icon.cacheKey(), icon.cacheKey());
}

// Every way the user can end the main dialog, with the result each gives.
struct WayOfClosing {
    // Names the way in the test's trace, so a failure in a loop over all the ways tells which one
    // it was.
    const char* what;
    // Called from inside the modal run, with the dialog up.
    std::function<void(CQVXDlg&)> act;
    // The value DoModal must return once the dialog has closed this way.
    std::intptr_t result;
};

// The Cancel button has to stay the last entry, because a test below takes it with back(). Enter
// and the OK button end the dialog with IDOK and the other four ways with IDCANCEL.
std::vector<WayOfClosing> WaysOfClosing() {
    const auto click = [](int id) {
        // The id is captured by value because the returned function outlives this call. The cast
        // relies on the id belonging to a push button.
        return [id](CQVXDlg& dlg) { static_cast<QPushButton*>(dlg.GetDlgItem(id))->click(); };
    };
    return {
        {"Enter", [](CQVXDlg&) { QTest::keyClick(KeyTarget(), Qt::Key_Return); }, qvx::IDOK},
        {"OK button", click(qvx::IDOK), qvx::IDOK},
        {"Escape", [](CQVXDlg&) { QTest::keyClick(KeyTarget(), Qt::Key_Escape); }, qvx::IDCANCEL},
        {"close box", [](CQVXDlg& dlg) { dlg.GetSafeHwnd()->close(); }, qvx::IDCANCEL},
        {"Close in the window menu", [](CQVXDlg& dlg) { dlg.SendMessage(Message::SysCommand, qvx::SC_CLOSE); },
         qvx::IDCANCEL},
        {"Cancel button", click(qvx::IDCANCEL), qvx::IDCANCEL},
    };
}

TEST(MainDialog, KeysAndCloseBoxEndTheModalRun) {
    for (const WayOfClosing& c : WaysOfClosing()) {
        SCOPED_TRACE(c.what);
        // A new dialog for each way, as each run ends the one it is given.
        CQVXDlg dlg;
        ModalWatchdog watchdog;
        // Scheduled ahead of DoModal, which does not return until the dialog has closed.
        WhenModal([&] { c.act(dlg); });
        EXPECT_EQ(dlg.DoModal(), c.result);
        // The result alone would not tell a dialog that closed by itself from one the watchdog had
        // to end.
        EXPECT_FALSE(watchdog.fired);
    }
}

// The main dialog with a picture to work on, its commands driven by scripted answers.
class ClosingDialog : public DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        // The width of 16 is one that Encode accepts; a width of 13 is refused, as a later test
        // uses on purpose.
        m_picture = WritePicture("picture.bmp", MakePicture(16, 8, 1));
    }

    // Runs the dialog and closes it the given way once it is up. Where the dialog asks first,
    // the user answers No, which must leave it running, and then closes it again, answering
    // Yes. Returns the questions asked at each attempt.
    std::vector<std::vector<ShownMessage>> RunAndClose(DialogRun& run, const WayOfClosing& way, bool answerNoFirst) {
        // Holds one entry for each attempt, empty if nothing was asked. A caller thus expects two
        // entries with answerNoFirst and one without.
        std::vector<std::vector<ShownMessage>> asked;
        ModalWatchdog watchdog;
        WhenModal([&] {
            // Kept in the fixture because ExpectCloseQuestion compares the owner after the modal
            // run is over.
            m_window = run.Window();
            const auto attempt = [&](int answer) {
                // The message list grows over the whole run and may already hold messages from
                // opening, encoding or saving. Remembering its length lets the copy below take
                // just what this attempt added.
                const std::size_t before = run.ui.messages.size();
                // The answer has to be in place before the dialog is told to close, since the
                // question is asked and answered within that call.
                run.ui.messageAnswers = {answer};
                way.act(run.dlg);
                asked.emplace_back(run.ui.messages.begin() + static_cast<std::ptrdiff_t>(before),
                                   run.ui.messages.end());
                // If nothing was asked the answer is still queued, and it must not answer a later
                // question.
                run.ui.messageAnswers.clear();
            };
            if (answerNoFirst) {
                attempt(qvx::IDNO);
                // A refused close must leave the window existing, visible and still the active
                // modal one. A hidden window or an ended run would each fail one of the three
                // conditions.
                const bool stillRunning = run.Window() != nullptr && run.Window()->isVisible() &&
                                          QApplication::activeModalWidget() == run.Window();
                EXPECT_TRUE(stillRunning) << "No closed the dialog all the same";
                if (!stillRunning) {
                    // Acting on a dialog that has already closed makes no sense. Leaving here also
                    // keeps the result at one entry, so the caller's check for two fails too.
                    return;
                }
            }
            // Yes is scripted even where no question is expected. An unexpected question then
            // shows up in the result instead of holding up the run.
            attempt(qvx::IDYES);
        });
        // EXPECT and not ASSERT, because a fatal assertion of googletest cannot be used in a
        // function that returns a value.
        EXPECT_EQ(run.dlg.DoModal(), way.result);
        EXPECT_FALSE(watchdog.fired) << "the dialog did not close";
        return asked;
    }

    // A question of the window that ran last.
    void ExpectCloseQuestion(const ShownMessage& message) {
        EXPECT_EQ(message.text, kCloseQuestion);
        EXPECT_EQ(message.caption, kAppName);
        // Yes and No, with No the default, so that Enter keeps the work.
        EXPECT_EQ(message.type, qvx::MB_YESNO | qvx::MB_ICONEXCLAMATION | qvx::MB_DEFBUTTON2);
        // The pointer is just compared and not followed, as the window may be gone by now.
        EXPECT_EQ(message.owner, m_window);
    }

    // Path of the picture file written anew for each test by SetUp.
    std::string m_picture;
    QWidget* m_window = nullptr;  // the dialog's window while it ran
};

// Runs all six ways of closing twice, each time on a new dialog, so none of them can go round the
// question or ask it without need.
TEST_F(ClosingDialog, EveryWayOfClosingAsksFirstOnlyWhileAnEncodedPictureIsUnsaved) {
    for (const WayOfClosing& way : WaysOfClosing()) {
        SCOPED_TRACE(way.what);
        {
            SCOPED_TRACE("a picture opened, nothing encoded: closes at once");
            DialogRun run;
            run.ClickAnswering(IDC_OPEN_SOURCE_IMAGE, m_picture);
            const auto asked = RunAndClose(run, way, false);
            ASSERT_EQ(asked.size(), 1u);
            // The single attempt was made with nothing encoded, so its list of questions must be
            // empty.
            EXPECT_TRUE(asked[0].empty());
        }
        {
            SCOPED_TRACE("encoded and not saved: asks, and No keeps the dialog");
            DialogRun run;
            run.ClickAnswering(IDC_OPEN_SOURCE_IMAGE, m_picture);
            run.Click(IDC_ENCODE);
            const auto asked = RunAndClose(run, way, true);
            // The first attempt was answered No and the second Yes. Both must have asked exactly
            // once, so an earlier No does not silence the question.
            ASSERT_EQ(asked.size(), 2u);
            for (const std::vector<ShownMessage>& attempt : asked) {
                ASSERT_EQ(attempt.size(), 1u);
                ExpectCloseQuestion(attempt[0]);
            }
        }
    }
}

// Each case is a list of steps on a new dialog, followed by one way of closing. The steps are
// small functions, so the table can combine them freely.
TEST_F(ClosingDialog, OnlyAnEncodeMakesWorkThatASaveOrANewPictureEnds) {
    const std::string data = Path("cells.qvx");
    {
        qvx::IndexedImage image = MakePicture(16, 8, 2);
        qvx::CellStore cells;
        // The data file is made with the codec directly, so that reading it in the dialog involves
        // no encode by the dialog itself.
        ASSERT_EQ(qvx::EncodeCells(image, cells), qvx::EncodeOutcome::Done);
        qvx::WriteCellFile(data, image, cells);
    }
    using Step = std::function<void(DialogRun&)>;
    // The steps that name files capture the test's locals by reference, which holds because they
    // all run before the test ends.
    const Step open = [&](DialogRun& run) { run.ClickAnswering(IDC_OPEN_SOURCE_IMAGE, m_picture); };
    const Step encode = [](DialogRun& run) { run.Click(IDC_ENCODE); };
    const Step encodeFitted = [](DialogRun& run) { run.EncodeFitted(); };
    const Step saveData = [&](DialogRun& run) { run.ClickAnswering(IDC_SAVE_DATA, Path("saved.qvx")); };
    const Step saveBmp = [&](DialogRun& run) { run.ClickAnswering(IDC_SAVE_BMP, Path("saved.bmp")); };
    const Step savePng = [&](DialogRun& run) { run.ClickAnswering(IDC_SAVE_BMP, Path("saved.png")); };
    // The folder no-folder is not created by this test, so writing the file fails after the user
    // has chosen its name.
    const Step failedSaveBmp = [&](DialogRun& run) { run.ClickAnswering(IDC_SAVE_BMP, Path("no-folder/saved.bmp")); };
    // An answer of nullopt stands for a file dialog that the user cancelled.
    const Step cancelledSave = [](DialogRun& run) { run.ClickAnswering(IDC_SAVE_DATA, std::nullopt); };
    const Step openData = [&](DialogRun& run) { run.ClickAnswering(IDC_OPEN_CELL_FILE, data); };
    const Step openMissing = [&](DialogRun& run) { run.ClickAnswering(IDC_OPEN_SOURCE_IMAGE, Path("absent.bmp")); };
    const Step refusedEncode = [&](DialogRun& run) {
        // A picture that "Encode" refuses: its width is not whole cells.
        run.ClickAnswering(IDC_OPEN_SOURCE_IMAGE, WritePicture("odd.bmp", MakePicture(13, 8, 3)));
        run.Click(IDC_ENCODE);
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        bool asks;
    };
    // Success is what ends the work: a failed or cancelled save leaves the question in place, and
    // another encode after a save brings it back. Opening a picture ends it even when the file
    // does not load.
    const std::vector<Case> cases = {
        {"nothing done", {}, false},
        {"encoded", {open, encode}, true},
        {"encoded with the fitted palette", {open, encodeFitted}, true},
        {"encoded, saved as data", {open, encode, saveData}, false},
        {"encoded, saved as BMP", {open, encode, saveBmp}, false},
        {"encoded, saved as PNG", {open, encode, savePng}, false},
        {"encoded, saved, encoded again", {open, encode, saveBmp, encode}, true},
        {"encoded, a save that failed", {open, encode, failedSaveBmp}, true},
        {"encoded, a save that was cancelled", {open, encode, cancelledSave}, true},
        {"encoded, then another picture opened", {open, encode, open}, false},
        {"encoded, then a picture that does not load", {open, encode, openMissing}, false},
        {"encoded, then a data file read", {open, encode, openData}, false},
        {"a data file read", {open, openData}, false},
        {"an encode that was refused", {refusedEncode}, false},
    };
    // One way is enough here, since the test above runs every way against both an encoded and an
    // unencoded picture. The last entry is the Cancel button.
    const WayOfClosing cancel = WaysOfClosing().back();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DialogRun run;
        for (const Step& step : c.steps) {
            step(run);
        }
        ASSERT_TRUE(run.ui.fileAnswers.empty()) << "a step's file dialog was not shown";
        // The expectation also decides whether No is tried first, so a case that asks gives two
        // attempts and one that does not gives one.
        const auto asked = RunAndClose(run, cancel, c.asks);
        if (c.asks) {
            ASSERT_EQ(asked.size(), 2u);
            ASSERT_EQ(asked[1].size(), 1u);
            ExpectCloseQuestion(asked[1][0]);
        } else {
            ASSERT_EQ(asked.size(), 1u);
            // The streamed text is evaluated when the check fails, and then the list has a first
            // message, so the index is valid.
            EXPECT_TRUE(asked[0].empty()) << "asked: " << asked[0][0].text;
        }
    }
}

// The defaults describe a box that did not come up, so a test can compare shown with false if the
// inspection found nothing.
struct AboutBoxSeen {
    bool shown = false;
    QString caption;
    QStringList texts;
    bool hasIcon = false;
    bool centredOverOwner = false;
};

// Records the About box that is running modally and presses its OK button.
void InspectAndCloseAboutBox(AboutBoxSeen& seen, QWidget* owner) {
    auto* about = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    // When no box came up the active modal widget is null or the owner itself. Returning here
    // leaves seen as it was and presses nothing.
    if (about == nullptr || about == owner) {
        return;
    }
    seen.shown = true;
    seen.caption = about->windowTitle();
    for (const QLabel* label : about->findChildren<QLabel*>()) {
        // The labels are told apart by content: one with a pixmap counts as the icon, and the
        // others add their text if they have some.
        if (!label->pixmap().isNull()) {
            seen.hasIcon = true;
        } else if (!label->text().isEmpty()) {
            seen.texts << label->text();
        }
    }
    if (owner != nullptr) {
        const QPoint offset = about->frameGeometry().center() - owner->frameGeometry().center();
        // Allows for rounding when the box is centred. One pixel off in both directions adds up to
        // 2 and passes.
        seen.centredOverOwner = offset.manhattanLength() <= 2;
    }
    for (QPushButton* button : about->findChildren<QPushButton*>()) {
        // Pressed after everything has been recorded, because the click ends the box's modal run.
        if (button->text() == "OK") {
            button->click();
        }
    }
}

TEST(MainDialog, WindowMenuOffersAboutWhichShowsTheAboutBox) {
    CQVXDlg dlg;
    ASSERT_TRUE(dlg.Create());
    QWidget* window = dlg.GetSafeHwnd();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));

    QStringList menuTexts;
    AboutBoxSeen seen;
    ModalWatchdog watchdog;
    // This runs inside the menu's own event loop, so it has to be scheduled before the right click
    // below is sent.
    QTimer::singleShot(0, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        // A fatal failure here leaves just this function, not the test. The checks after the menu
        // still run and fail on their empty records.
        ASSERT_NE(menu, nullptr) << "no context menu";
        QAction* about = nullptr;
        for (QAction* action : menu->actions()) {
            menuTexts << (action->isSeparator() ? QStringLiteral("-") : action->text());
            if (action->text() == "&About QVX...") {
                about = action;
            }
        }
        ASSERT_NE(about, nullptr);
        // Armed before the entry is chosen, because the key press leads into the modal run of the
        // About box and the inspection has to happen within it.
        QTimer::singleShot(0, [&] { InspectAndCloseAboutBox(seen, window); });
        menu->setActiveAction(about);
        QTest::keyClick(menu, Qt::Key_Return);
    });
    // A right click anywhere on the dialog opens its window menu.
    const QPoint inside(20, 20);
    QContextMenuEvent click(QContextMenuEvent::Mouse, inside, dlg.GetCanvas()->mapToGlobal(inside));
    // The event is delivered directly, and the checks below rely on the menu and the About box
    // both being finished when this call returns.
    QApplication::sendEvent(dlg.GetCanvas(), &click);

    // The dialog's own views and quality box come first, then the window menu's entries.
    EXPECT_EQ(menuTexts, (QStringList{"Show Source\tS", "Show Error\tE", "-", "Quality...\tQ", "-", "&Close", "-",
                                      "Encode with Fitted Palette", "Encode with Palette From...", "&About QVX..."}));
    EXPECT_TRUE(seen.shown);
    EXPECT_EQ(seen.caption, "About QVX");
    EXPECT_TRUE(seen.hasIcon);
    // The icon label adds no text, so the two texts are the version line and one more, whose
    // wording is left open.
    EXPECT_EQ(seen.texts.size(), 2);
    EXPECT_TRUE(seen.texts.contains("QVX, Version 1.0"));
    EXPECT_TRUE(seen.centredOverOwner);
    EXPECT_FALSE(watchdog.fired);
    // The main dialog is still there.
    EXPECT_TRUE(window->isVisible());
}

// Sends the commands straight to the dialog without the menu, so that numbers no menu entry has
// can be tried too.
TEST(MainDialog, OnlyTheAboutCommandShowsTheAboutBox) {
    struct Case {
        unsigned id;
        bool showsAbout;
    };
    // The low four bits of a window-menu command are the system's own and are ignored.
    const Case cases[] = {
        {IDM_ABOUTBOX, true}, {IDM_ABOUTBOX | 0x000F, true}, {0x0020, false}, {0xF020 /* minimise */, false},
        {0x0000, false},
    };
    CQVXDlg dlg;
    ASSERT_TRUE(dlg.Create());
    dlg.GetSafeHwnd()->show();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "command 0x" << std::hex << c.id);
        AboutBoxSeen seen;
        // A timer object and not a static single shot: where no box opens, no event loop runs the
        // timer, and its destruction at the end of the round drops the inspection before the
        // locals it refers to are gone.
        QTimer inspect;
        inspect.setSingleShot(true);
        QObject::connect(&inspect, &QTimer::timeout, [&] { InspectAndCloseAboutBox(seen, dlg.GetSafeHwnd()); });
        inspect.start(0);
        dlg.SendMessage(Message::SysCommand, c.id);
        EXPECT_EQ(seen.shown, c.showsAbout);
        if (c.showsAbout) {
            EXPECT_EQ(seen.caption, "About QVX");
        }
        // Neither the minimise command nor an unknown one may hide the dialog.
        EXPECT_TRUE(dlg.GetSafeHwnd()->isVisible());
    }
}

TEST(AboutBox, HasItsTemplateControls) {
    CAboutDlg about;
    ASSERT_TRUE(about.Create());
    QWidget* window = about.GetSafeHwnd();
    EXPECT_EQ(window->windowTitle(), "About QVX");
    // A fixed frame: the About box cannot be resized.
    EXPECT_EQ(window->minimumSize(), window->maximumSize());
    const QFont font = window->font();
    auto* ok = qobject_cast<QPushButton*>(about.GetDlgItem(qvx::IDOK));
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->text(), "OK");
    EXPECT_TRUE(ok->isDefault());
    EXPECT_EQ(ok->geometry(), ExpectedPixels(font, 113, 41, 50, 14));

    const QLabel* icon = nullptr;
    const QLabel* version = nullptr;
    // The two labels are looked up by what they show, not by an id. If one is missing its pointer
    // stays null and the assertions below stop the test before it is used.
    for (const QLabel* label : window->findChildren<QLabel*>()) {
        if (!label->pixmap().isNull()) {
            icon = label;
        } else if (label->text() == "QVX, Version 1.0") {
            version = label;
        }
    }
    ASSERT_NE(icon, nullptr);
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(icon->geometry(), ExpectedPixels(font, 14, 14, 21, 20));
    EXPECT_EQ(version->geometry(), ExpectedPixels(font, 42, 14, 114, 8));
}

TEST(Application, HelpKeyReachesTheApplicationsHelpCommand) {
    // The dialog is shown active so that the key press reaches it as it would from the keyboard.
    DialogRun run(DialogRun::Display::Active);
    run.Key(Qt::Key_F1);
    ASSERT_EQ(run.ui.messages.size(), 1u);
    EXPECT_EQ(run.ui.messages[0].text, qvx::kNoHelpText);
    EXPECT_EQ(run.ui.messages[0].caption, qvx::AfxGetAppName());
    // The mask keeps just the icon bits of the type, so the buttons of the box are not fixed by
    // this test.
    EXPECT_EQ(run.ui.messages[0].type & qvx::MB_ICONMASK, qvx::MB_ICONINFORMATION);
}

TEST(Application, InitInstanceRunsTheDialogAndEndsTheProgram) {
    // The application object is the global theApp, and the framework's accessor must hand out that
    // same object.
    EXPECT_EQ(qvx::AfxGetApp(), &theApp);
    EXPECT_EQ(theApp.m_dwRestartManagerSupportFlags, qvx::AFX_RESTART_MANAGER_SUPPORT_RESTART);

    std::string mainTitle;
    bool wasMainWindow = false;
    ModalWatchdog watchdog;
    WhenModal([&] {
        QWidget* modal = QApplication::activeModalWidget();
        // Without a modal window the records stay empty and the checks after the run fail.
        if (modal == nullptr) {
            return;
        }
        // Copied into a string while the window exists, since InitInstance ends the dialog before
        // the title is compared.
        mainTitle = modal->windowTitle().toStdString();
        // The main window is compared during the run, because the pointer must be null again
        // afterwards.
        wasMainWindow = qvx::AfxGetMainWnd() != nullptr && qvx::AfxGetMainWnd()->GetSafeHwnd() == modal;
        QTest::keyClick(KeyTarget(), Qt::Key_Escape);
    });
    // Diagnostics go to stderr. They are captured around the whole run so that a warning in them
    // can fail the test.
    testing::internal::CaptureStderr();
    const bool keepRunning = theApp.InitInstance();
    const std::string traced = testing::internal::GetCapturedStderr();

    // False tells the framework not to enter a message loop: the dialog was the whole program.
    EXPECT_FALSE(keepRunning);
    EXPECT_EQ(mainTitle, "Color Cell Compression Utility");
    EXPECT_TRUE(wasMainWindow);
    EXPECT_EQ(qvx::AfxGetMainWnd(), nullptr);
    EXPECT_EQ(theApp.GetRegistryKey(), "Local AppWizard-Generated Applications");
    EXPECT_EQ(traced.find("Warning:"), std::string::npos) << traced;
    EXPECT_FALSE(watchdog.fired);
}

}  // namespace
