// The dialog layer on its own: dialog units, filter strings, message-map dispatch and the
// report of errors escaping a handler, modal results, the bitmap static control, and the Qt
// message box's buttons.
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "MarkingTranslator.h"
#include "ScriptedDialogServices.h"
#include "platform/BitmapStatic.h"
#include "platform/Dialog.h"
#include "platform/WinApp.h"

namespace {

using qvx::ControlKind;
using qvx::Message;

// MapDialogRect scales the four edges and takes width and height as differences, so rectangles
// that touch in dialog units still touch in pixels. In the first case the right edge is 126 * 6 /
// 4 = 189 and 189 - 45 = 144; the bottom is 96 * 13 / 8 = 156 and 156 - 88 = 68. The third case
// tells this apart from scaling the height alone: 3 * 12 / 8 = 4.5 would give 5, while the edges 6
// and 2 give 4.
TEST(DialogUnits, MapToPixelsWithRounding) {
    struct Case {
        QRect dialogUnits;
        qvx::DialogBaseUnits units;
        QRect pixels;
    };
    const Case cases[] = {
        // 30 * 6 / 4 = 45, 54 * 13 / 8 = 87.75 -> 88; the far edges round on their own.
        {QRect(30, 54, 96, 42), {6, 13}, QRect(45, 88, 144, 68)},
        // 1353 * 7 / 4 = 2367.75 -> 2368; 800 * 15 / 8 = 1500.
        {QRect(0, 0, 1353, 800), {7, 15}, QRect(0, 0, 2368, 1500)},
        // Halves round up: 1 * 6 / 4 = 1.5 -> 2, and 3 * 6 / 4 = 4.5 -> 5 makes the width 3.
        {QRect(1, 1, 2, 3), {6, 12}, QRect(2, 2, 3, 4)},
        {QRect(0, 0, 0, 0), {6, 13}, QRect(0, 0, 0, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "dialog units " << c.dialogUnits.x() << ',' << c.dialogUnits.y() << ' '
                                        << c.dialogUnits.width() << 'x' << c.dialogUnits.height());
        EXPECT_EQ(qvx::MapDialogRect(c.dialogUnits, c.units), c.pixels);
    }
    EXPECT_EQ(qvx::MulDiv(-3, 6, 4), -5);  // half away from zero, as on the positive side
    // A zero divisor is answered with -1 instead of a division. As -1 is also an ordinary
    // quotient, a caller can't recognise the failure from the result alone.
    EXPECT_EQ(qvx::MulDiv(1, 1, 0), -1);
}

// Recomputes the average advance of the 52 letters A-Z and a-z and compares it with what
// BaseUnitsForFont returns. Controls are laid out with this unit, so taking QFontMetrics' own
// average width instead would shift and resize them.
TEST(DialogUnits, HorizontalUnitIsTheLettersAverageNotTheFontsAverageWidth) {
    const QFont font = qvx::DialogFont("MS Shell Dlg", 8);
    const QFontMetrics metrics(font);
    int letters = 0;
    for (char c = 'A'; c <= 'Z'; ++c) {
        letters += metrics.horizontalAdvance(QChar(c));
        // The same letter in lower case: 'C' - 'A' + 'a' is 'c'. Both cases are summed, hence the
        // divisor 52 below.
        letters += metrics.horizontalAdvance(QChar(c - 'A' + 'a'));
    }
    const qvx::DialogBaseUnits units = qvx::BaseUnitsForFont(font);
    // Rounding to a whole pixel may move the average by up to half a pixel. The extra 1e-9 keeps
    // an exact half from failing through floating point: a sum of 338 averages 6.5, and both 6 and
    // 7 pass.
    EXPECT_NEAR(units.x, letters / 52.0, 0.5 + 1e-9);
    EXPECT_EQ(units.y, metrics.height());
    EXPECT_GT(units.x, 0);
}

// Checks two steps in a row: the bar-separated string becomes pairs of description and patterns,
// and those become Qt name filters with the patterns in parentheses, joined by spaces. "*.*" turns
// into "*" on the Qt side, because Qt would match "*.*" just against names that contain a dot.
TEST(FilterString, SplitsIntoDescriptionAndPatterns) {
    using Filters = std::vector<qvx::FileFilter>;
    struct Case {
        const char* filter;
        Filters parsed;
        QStringList qt;
    };
    const Case cases[] = {
        {"256 color Bitmap (*.bmp)|*.bmp|All Files (*.*)|*.*||",
         Filters{{"256 color Bitmap (*.bmp)", {"*.bmp"}}, {"All Files (*.*)", {"*.*"}}},
         {"256 color Bitmap (*.bmp) (*.bmp)", "All Files (*.*) (*)"}},
        {"QVX encoded Bitmap (*.qvx)|*.qvx|All Files (*.*)|*.*||",
         Filters{{"QVX encoded Bitmap (*.qvx)", {"*.qvx"}}, {"All Files (*.*)", {"*.*"}}},
         {"QVX encoded Bitmap (*.qvx) (*.qvx)", "All Files (*.*) (*)"}},
        // Several patterns in one entry, separated by semicolons.
        {"Pictures|*.bmp;*.dib||", Filters{{"Pictures", {"*.bmp", "*.dib"}}}, {"Pictures (*.bmp *.dib)"}},
        // A missing closing "||" still gives the complete pairs.
        {"Bitmap|*.bmp", Filters{{"Bitmap", {"*.bmp"}}}, {"Bitmap (*.bmp)"}},
        // A description without a pattern part ends the list.
        {"Bitmap|*.bmp|Dangling", Filters{{"Bitmap", {"*.bmp"}}}, {"Bitmap (*.bmp)"}},
        {"||", Filters{}, {}},
        {"", Filters{}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        const Filters parsed = qvx::ParseFilterString(c.filter);
        EXPECT_EQ(parsed, c.parsed);
        // Built from the parsed value and not from c.parsed, so a parsing mistake fails here as
        // well as in the line above.
        EXPECT_EQ(qvx::ToQtNameFilters(parsed), c.qt);
    }
}

// A dialog with a few buttons whose handlers throw, to show how errors escaping a handler are
// reported.
constexpr qvx::ControlTemplate kProbeControls[] = {
    {1, ControlKind::DefPushButton, "OK", 10, 10, 50, 14, true},
    {2, ControlKind::PushButton, "Cancel", 70, 10, 50, 14, true},
    {100, ControlKind::PushButton, "Count", 10, 30, 50, 14, true},
    {101, ControlKind::PushButton, "File error", 70, 30, 50, 14, true},
    {102, ControlKind::PushButton, "No memory", 130, 30, 50, 14, true},
    {103, ControlKind::BitmapStatic, "", 30, 54, 20, 10, false},
};
// Positions and sizes are in dialog units, so the pixels depend on the font named here. The bitmap
// tests repeat control 103's 30, 54, 20, 10 as a literal; change both together.
constexpr qvx::DialogTemplate kProbeTemplate{
    9000, "Probe", 200, 80, "MS Shell Dlg", 8, true, true, kProbeControls, nullptr,
};

// An exception of the kind the cell file raises: not a std::runtime_error, a text of its own.
class ProbeFileError : public std::exception {
public:
    explicit ProbeFileError(std::string message) : m_message(std::move(message)) {}
    // The pointer leads into m_message, so the text has to be used or copied while the exception
    // object is alive.
    const char* what() const noexcept override { return m_message.c_str(); }

private:
    std::string m_message;
};

// Gives the tests one handler that counts and two that throw. Buttons 1 and 2 have no entry here;
// they are handled through the base class's map.
class CProbeDlg : public qvx::CDialogEx {
public:
    CProbeDlg() : CDialogEx(&kProbeTemplate) {}
    // Dispatch starts from the map returned here. A derived dialog with entries of its own has to
    // override this again, as COwnViewDlg does, or its table is not looked at.
    const qvx::MessageMap* GetMessageMap() const override { return &messageMap; }

    int counted = 0;

protected:
    void OnCount() { ++counted; }
    void OnFileError() { throw ProbeFileError("/tmp/missing.qvx was not found."); }
    void OnNoMemory() { throw std::bad_alloc(); }

    // A static member's initializer is in class scope, so the table can name the protected
    // handlers although it is defined outside the class.
    static const qvx::MessageMapEntry messageEntries[];
    static const qvx::MessageMap messageMap;
};

const qvx::MessageMapEntry CProbeDlg::messageEntries[] = {
    qvx::OnCommand<&CProbeDlg::OnCount>(100),
    qvx::OnCommand<&CProbeDlg::OnFileError>(101),
    qvx::OnCommand<&CProbeDlg::OnNoMemory>(102),
};
// The first member links to the base map, where the search goes on when an id is not in this
// table. Without it, OK and Cancel would no longer end a modal run.
const qvx::MessageMap CProbeDlg::messageMap{&CDialogEx::messageMap, CProbeDlg::messageEntries};

// Gives null when the id has no control or the control is not a push button, so pass the id of a
// push button in a dialog whose window exists.
QPushButton* Button(const qvx::CWnd& dialog, int id) {
    return qobject_cast<QPushButton*>(dialog.GetDlgItem(id));
}

// A click and a sent command take the same route to the handler, and both have finished when the
// call returns: two clicks and one SendMessage make 3 without running the event loop.
TEST(MessageMap, ButtonClicksReachTheirHandlers) {
    CProbeDlg dialog;
    ASSERT_TRUE(dialog.Create());
    ASSERT_NE(Button(dialog, 100), nullptr);
    Button(dialog, 100)->click();
    Button(dialog, 100)->click();
    dialog.SendMessage(Message::Command, 100);
    EXPECT_EQ(dialog.counted, 3);
    // An id with no entry anywhere is ignored.
    dialog.SendMessage(Message::Command, 4242);
    EXPECT_EQ(dialog.counted, 3);
}

TEST(MessageMap, ErrorEscapingAHandlerIsReportedAndTheDialogGoesOn) {
    struct Case {
        int button;
        const char* text;
    };
    const Case cases[] = {
        {101, "/tmp/missing.qvx was not found."},
        {102, "Out of memory."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Records the message boxes raised while it lives, so none opens and waits for a user.
        // Each case gets a new one, which lets the count below start from zero.
        ScriptedDialogServices ui;
        CProbeDlg dialog;
        ASSERT_TRUE(dialog.Create());
        // The exception must be caught inside the dispatch: if it came out of click(), the test
        // would end here. The report is complete when click() returns.
        Button(dialog, c.button)->click();
        // An ASSERT, since messages[0] is read next and would be out of range with no report.
        ASSERT_EQ(ui.messages.size(), 1u);
        EXPECT_EQ(ui.messages[0].text, c.text);
        EXPECT_EQ(ui.messages[0].caption, qvx::AfxGetAppName());
        EXPECT_EQ(ui.messages[0].type, qvx::MB_OK | qvx::MB_ICONSTOP);
        EXPECT_EQ(ui.messages[0].owner, dialog.GetSafeHwnd());
        // The dialog keeps running: the next command is handled as usual.
        Button(dialog, 100)->click();
        EXPECT_EQ(dialog.counted, 1);
        EXPECT_EQ(ui.messages.size(), 1u);
    }
}

TEST(MessageMap, ErrorReportsAreTranslatedWhereThePlatformWordsThem) {
    ScriptedDialogServices ui;
    // Has to be installed before the texts are worded; one produced earlier would stay unmarked.
    // It is removed again when the test ends, so other tests see plain texts.
    MarkingTranslator translator;
    CProbeDlg dialog;
    ASSERT_TRUE(dialog.Create());
    // The order of the two clicks fixes the indices below: the translated report is messages[0],
    // the exception's own text messages[1].
    Button(dialog, 102)->click();
    // An exception that brings its own text, with no wording of the application's, is shown
    // as it is.
    Button(dialog, 101)->click();
    ASSERT_EQ(ui.messages.size(), 2u);
    EXPECT_EQ(ui.messages[0].text, MarkingTranslator::Mark("CWnd", "Out of memory."));
    EXPECT_EQ(ui.messages[1].text, "/tmp/missing.qvx was not found.");
    EXPECT_EQ(dialog.GetSystemMenu(false)->Items().front().text, MarkingTranslator::Mark("CDialogEx", "&Close"));
}

TEST(MessageMap, PostedMessageArrivesLaterAndOnlyWhileItsWindowLives) {
    CProbeDlg dialog;
    ASSERT_TRUE(dialog.Create());
    // For a command, wParam carries the control's id, as the second argument of SendMessage does
    // above.
    qvx::MessageParams count;
    count.wParam = 100;
    dialog.PostMessage(Message::Command, count);
    EXPECT_EQ(dialog.counted, 0) << "a posted message waits for the event loop";
    QCoreApplication::processEvents();
    EXPECT_EQ(dialog.counted, 1);

    dialog.PostMessage(Message::Command, count);
    // Destroyed between posting and processing: the C++ object lives on, so a late delivery would
    // show as a count of 2.
    dialog.DestroyWindow();
    QCoreApplication::processEvents();
    EXPECT_EQ(dialog.counted, 1) << "the window went first, and the message with it";
}

TEST(ModalRun, EndDialogResultAndCreationFailure) {
    CProbeDlg dialog;
    // DoModal blocks, so the clicks are queued first and run inside its event loop. OK comes last
    // because it ends the run. The count survives the window, since it belongs to the C++ object.
    QTimer::singleShot(0, [&dialog] {
        Button(dialog, 100)->click();
        Button(dialog, 1)->click();
    });
    EXPECT_EQ(dialog.DoModal(), qvx::IDOK);
    EXPECT_EQ(dialog.counted, 1);
    // The window is gone after the run, and a second run builds it again.
    EXPECT_EQ(dialog.GetSafeHwnd(), nullptr);
    QTimer::singleShot(0, [&dialog] { Button(dialog, 2)->click(); });
    EXPECT_EQ(dialog.DoModal(), qvx::IDCANCEL);

    // Without a template no window can be created, so DoModal returns -1 at once and needs no
    // timer to end it.
    qvx::CDialogEx noTemplate(nullptr);
    EXPECT_EQ(noTemplate.DoModal(), -1);
}

TEST(BitmapStatic, ResizesToItsBitmapAndTheCanvasScrollsToIt) {
    CProbeDlg dialog;
    ASSERT_TRUE(dialog.Create());
    qvx::CBitmapStatic picture;
    // This dialog has no data exchange for control 103, so the wrapper is bound to its view by
    // hand.
    picture.AttachView(dialog.GetBitmapView(103));
    ASSERT_NE(picture.GetSafeHwnd(), nullptr);
    const QRect templateRect = qvx::MapDialogRect(QRect(30, 54, 20, 10), dialog.GetBaseUnits());
    ASSERT_EQ(picture.GetSafeHwnd()->geometry(), templateRect);

    QPixmap small(5, 3);
    small.fill(Qt::red);
    // SetBitmap hands back the bitmap it replaces, which is null the first time. The control keeps
    // its top left corner and takes the bitmap's size, dropping the template's.
    EXPECT_TRUE(picture.SetBitmap(small).isNull());
    EXPECT_EQ(picture.GetSafeHwnd()->geometry(), QRect(templateRect.topLeft(), QSize(5, 3)));

    QPixmap large(4000, 3000);
    large.fill(Qt::blue);
    const QPixmap previous = picture.SetBitmap(large);
    EXPECT_EQ(previous.size(), QSize(5, 3));
    EXPECT_EQ(picture.GetSafeHwnd()->geometry(), QRect(templateRect.topLeft(), QSize(4000, 3000)));
    EXPECT_EQ(picture.GetBitmap().size(), QSize(4000, 3000));

    // The canvas grows to hold the picture, and the window scrolls over it.
    QWidget* canvas = dialog.GetCanvas();
    // The right edge counts, not just the width: the picture starts at templateRect.left(), so a
    // canvas of 4000 pixels would cut it off.
    EXPECT_GE(canvas->width(), templateRect.left() + 4000);
    EXPECT_GE(canvas->height(), templateRect.top() + 3000);
    // Qt settles the layout and the scroll bar ranges once the window is shown and its events have
    // run; the maximums checked below depend on that.
    dialog.GetSafeHwnd()->show();
    QApplication::processEvents();
    // QScrollArea puts its widget inside a viewport, so the area is the canvas's grandparent.
    auto* area = qobject_cast<QScrollArea*>(canvas->parentWidget()->parentWidget());
    ASSERT_NE(area, nullptr);
    ASSERT_EQ(area->widget(), canvas);
    EXPECT_GT(area->horizontalScrollBar()->maximum(), 0);
    EXPECT_GT(area->verticalScrollBar()->maximum(), 0);
}

// A view of the dialog's own for its bitmap static: it shows each bitmap at twice its size and
// tells its dialog when it has one.
constexpr unsigned kProbeShown = 0x0200;

class DoublingView : public QLabel, public qvx::IBitmapView {
public:
    DoublingView(QWidget* parent, qvx::ControlNotifier notify) : QLabel(parent), m_notify(std::move(notify)) {}
    QWidget* Widget() override { return this; }
    QPixmap SetBitmap(const QPixmap& bitmap) override {
        // Taken before setPixmap, which would otherwise leave just the new bitmap to return.
        QPixmap previous = pixmap();
        setPixmap(bitmap);
        // The widget gets the doubled size while the pixmap keeps its own: a 6 x 4 bitmap makes
        // the view 12 x 8, and GetBitmap still reports 6 x 4.
        resize(bitmap.size() * 2);
        // Comes last, so a handler that looks at the view finds the new bitmap and size in place.
        m_notify(kProbeShown);
        return previous;
    }
    QPixmap GetBitmap() const override { return pixmap(); }

private:
    qvx::ControlNotifier m_notify;
};

// Supplies its own view for control 103 and listens to it. Creating the window calls
// CreateBitmapView, then data exchange binds picture to the view; from then on SetBitmap on
// picture reaches the view, whose notification returns through the message map to OnShown.
class COwnViewDlg : public CProbeDlg {
public:
    const qvx::MessageMap* GetMessageMap() const override { return &messageMap; }

    qvx::CBitmapStatic picture;
    // Not owned: the view's Qt parent deletes it along with the window, so don't use this pointer
    // after DestroyWindow.
    DoublingView* made = nullptr;
    int shown = 0;

protected:
    // The view is returned without position or id; the dialog layer gives it both afterwards. The
    // notifier is moved into the view, which calls it for each bitmap set.
    qvx::IBitmapView* CreateBitmapView(int id, QWidget* parent, qvx::ControlNotifier notify) override {
        EXPECT_EQ(id, 103);
        made = new DoublingView(parent, std::move(notify));
        return made;
    }
    void DoDataExchange(qvx::CDataExchange* pDX) override { qvx::DDX_Control(pDX, 103, picture); }
    void OnShown() { ++shown; }

    static const qvx::MessageMapEntry messageEntries[];
    static const qvx::MessageMap messageMap;
};

// An entry matches on both the notification code and the control's id, so the same code from
// another control would not reach OnShown.
const qvx::MessageMapEntry COwnViewDlg::messageEntries[] = {
    qvx::OnControl<&COwnViewDlg::OnShown>(kProbeShown, 103),
};
// Chains to CProbeDlg's map and through it to CDialogEx's, so the inherited buttons keep working.
const qvx::MessageMap COwnViewDlg::messageMap{&CProbeDlg::messageMap, COwnViewDlg::messageEntries};

TEST(BitmapStatic, ADialogsOwnViewIsPlacedBoundAndNotifiesItsDialog) {
    COwnViewDlg dialog;
    ASSERT_TRUE(dialog.Create());
    ASSERT_NE(dialog.made, nullptr);
    EXPECT_EQ(dialog.GetBitmapView(103), dialog.made);
    EXPECT_EQ(dialog.GetDlgItem(103), dialog.made) << "the view is the control, with its id";
    EXPECT_EQ(dialog.made->geometry(), qvx::MapDialogRect(QRect(30, 54, 20, 10), dialog.GetBaseUnits()));
    // OnInitDialog's data exchange bound the wrapper to the view it was handed.
    EXPECT_EQ(dialog.picture.GetView(), dialog.made);

    ScriptedDialogServices ui;
    QImage bitmap(6, 4, QImage::Format_RGB32);
    bitmap.fill(Qt::green);
    ui.ShowPicture(dialog.picture, bitmap);
    EXPECT_EQ(dialog.made->size(), QSize(12, 8));
    EXPECT_EQ(dialog.picture.GetBitmap().size(), QSize(6, 4));
    EXPECT_EQ(dialog.shown, 1) << "the view's notification reaches the dialog's message map";

    // The wrapper lets go of the view with the window.
    dialog.DestroyWindow();
    EXPECT_EQ(dialog.picture.GetView(), nullptr);
    // With no view bound, SetBitmap does nothing to the destroyed widget and returns a null
    // bitmap.
    EXPECT_TRUE(dialog.picture.SetBitmap(QPixmap(2, 2)).isNull());
}

// Runs real message boxes: for each type a queued callback inspects the box and then answers it,
// and the returned id is compared. MB_DEFBUTTON2 counts from one, so with Yes/No it selects No;
// with OK alone there is no second button, and OK stays the default.
TEST(QtMessageBox, ShowsTheButtonsOfItsTypeWithTheDefaultOneOnEnter) {
    using Press = std::function<void(QMessageBox&)>;
    // The key goes to the box and not to a button, so the box itself has to work out which button
    // Enter means.
    const Press enter = [](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Return); };
    const Press escape = [](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Escape); };
    const auto click = [](QMessageBox::StandardButton which) {
        // Captures the button by value, because the function is stored in the table and runs long
        // after click has returned.
        return Press([which](QMessageBox& box) { box.button(which)->click(); });
    };
    struct Case {
        const char* what;
        unsigned type;
        QMessageBox::StandardButtons buttons;
        QMessageBox::StandardButton defaultButton;
        Press press;
        int result;
    };
    const std::vector<Case> cases = {
        {"OK, Enter", qvx::MB_OK, QMessageBox::Ok, QMessageBox::Ok, enter, qvx::IDOK},
        {"Yes/No, Enter presses Yes", qvx::MB_YESNO, QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes, enter,
         qvx::IDYES},
        {"Yes/No with No the default, Enter presses No", qvx::MB_YESNO | qvx::MB_DEFBUTTON2,
         QMessageBox::Yes | QMessageBox::No, QMessageBox::No, enter, qvx::IDNO},
        {"Yes/No with No the default, Yes clicked", qvx::MB_YESNO | qvx::MB_DEFBUTTON2 | qvx::MB_ICONEXCLAMATION,
         QMessageBox::Yes | QMessageBox::No, QMessageBox::No, click(QMessageBox::Yes), qvx::IDYES},
        {"Yes/No, Escape answers No", qvx::MB_YESNO, QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes, escape,
         qvx::IDNO},
        {"OK/Cancel with Cancel the default", qvx::MB_OKCANCEL | qvx::MB_DEFBUTTON2,
         QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel, enter, static_cast<int>(qvx::IDCANCEL)},
        {"Yes/No/Cancel with Cancel the default", qvx::MB_YESNOCANCEL | qvx::MB_DEFBUTTON3,
         QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Cancel, enter,
         static_cast<int>(qvx::IDCANCEL)},
        {"a default beyond the buttons falls back to the first", qvx::MB_OK | qvx::MB_DEFBUTTON2, QMessageBox::Ok,
         QMessageBox::Ok, enter, qvx::IDOK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bool seen = false;
        // Queued before MessageBox, which blocks until the box is answered. Capturing by reference
        // works because the callback runs inside that call, while c and seen are still in scope.
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            // A failed ASSERT leaves just this lambda, not the test, and seen stays false.
            ASSERT_NE(box, nullptr) << "no message box";
            seen = true;
            EXPECT_EQ(box->standardButtons(), c.buttons);
            EXPECT_EQ(box->defaultButton(), box->button(c.defaultButton));
            EXPECT_EQ(box->text(), "Go on?");
            EXPECT_EQ(box->windowTitle(), "QVX");
            // Pressing closes the box, so this follows the checks on its buttons and texts.
            c.press(*box);
        });
        qvx::QtDialogServices qt;
        EXPECT_EQ(qt.MessageBox(nullptr, "Go on?", "QVX", c.type), c.result);
        // Proves that the callback found a box; otherwise its checks could be skipped while the
        // result still matched.
        EXPECT_TRUE(seen);
    }
}

}  // namespace
