// The file dialog of the dialog layer: what a CFileDialog asks the dialog services for, and how
// the Qt file dialog is set up from such a request and answers typed names.
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "ScriptedDialogServices.h"
#include "platform/Dialog.h"
#include "platform/FileDialog.h"
#include "platform/WinApp.h"

namespace {

using qvx::FileDialogKind;
using qvx::FileDialogRequest;

// Description and pattern alternate between single bars, and a double bar ends the list, so this
// string holds two pairs: a description with *.bmp, then one with *.*.
constexpr const char* kBmpFilter = "256 color Bitmap (*.bmp)|*.bmp|All Files (*.*)|*.*||";
constexpr const char* kQvxFilter = "Color Cell Compressed Bitmap (*.qvx)|*.qvx|All Files (*.*)|*.*||";

// Three DoModal calls run against scripted answers, so no real dialog appears. The results are
// checked first, then the requests and owner windows that the services recorded along the way.
TEST(FileDialog, DoModalAsksTheServicesAndKeepsTheChosenPath) {
    ScriptedDialogServices ui;
    QWidget mainWindow;
    qvx::CWnd main;
    main.Attach(&mainWindow);
    QWidget parentWindow;
    qvx::CWnd parent;
    parent.Attach(&parentWindow);
    ASSERT_NE(qvx::AfxGetApp(), nullptr);
    // The two save dialogs below are given no parent, so this window is the one they must fall
    // back to.
    qvx::AfxGetApp()->m_pMainWnd = &main;

    // One answer per DoModal call, in order: a path, a cancel (nullopt), and a path for the open
    // dialog.
    ui.fileAnswers = {std::string("/data/cells.qvx"), std::nullopt, std::string("/data/picture.bmp")};
    // The first scripted answer differs from the initial name given here, so GetPathName cannot
    // pass by merely handing back what the constructor received.
    qvx::CFileDialog save(false, "qvx", "/home/user/picture.bmp", qvx::OFN_OVERWRITEPROMPT, kQvxFilter);
    EXPECT_EQ(save.DoModal(), qvx::IDOK);
    EXPECT_EQ(save.GetPathName(), "/data/cells.qvx");
    // A later cancel forgets the earlier choice.
    EXPECT_EQ(save.DoModal(), qvx::IDCANCEL);
    EXPECT_EQ(save.GetPathName(), "");

    qvx::CFileDialog open(true, "", "", 0, kBmpFilter, &parent);
    EXPECT_EQ(open.DoModal(), qvx::IDOK);
    EXPECT_EQ(open.GetPathName(), "/data/picture.bmp");
    // main is a local of this test, so the application must not keep pointing at it. The reset
    // comes before the ASSERT below, because a failing ASSERT returns from the test at once.
    qvx::AfxGetApp()->m_pMainWnd = nullptr;

    // Guards the indexing below. Request 1 is the cancelled second run of the save dialog, which
    // is why the open request is at index 2.
    ASSERT_EQ(ui.fileRequests.size(), 3u);
    const FileDialogRequest& saveRequest = ui.fileRequests[0];
    EXPECT_EQ(saveRequest.kind, FileDialogKind::Save);
    EXPECT_EQ(saveRequest.defaultExtension, "qvx");
    EXPECT_EQ(saveRequest.initialName, "/home/user/picture.bmp");
    EXPECT_EQ(saveRequest.flags, qvx::OFN_OVERWRITEPROMPT);
    EXPECT_EQ(saveRequest.filter, kQvxFilter);
    const FileDialogRequest& openRequest = ui.fileRequests[2];
    EXPECT_EQ(openRequest.kind, FileDialogKind::Open);
    EXPECT_EQ(openRequest.defaultExtension, "");
    EXPECT_EQ(openRequest.flags, 0u);
    // Without a parent the main window owns the dialog.
    EXPECT_EQ(ui.fileOwners, (std::vector<QWidget*>{&mainWindow, &mainWindow, &parentWindow}));
}

// Runs the Qt file dialog for a request; act is called once it is on screen and should end it.
// A dialog still open after ten seconds is closed, so a broken step never hangs the suite.
std::optional<std::string> RunQtFileDialog(const FileDialogRequest& request, std::function<void(QFileDialog&)> act) {
    bool shown = false;
    // RunFileDialog blocks until the dialog ends, so the callback has to be queued beforehand. The
    // zero timer fires once the dialog's own event loop is running.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr) {
            ADD_FAILURE() << "no file dialog is running";
            return;
        }
        shown = true;
        act(*dialog);
    });
    // Being a local, the timer is destroyed on return, so a dialog that ends in time never meets
    // it.
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] {
        // Modal windows can be stacked, such as an overwrite question over the file dialog. Each
        // pass rejects the top one and the next pass finds the one beneath, until none is left.
        while (QWidget* modal = QApplication::activeModalWidget()) {
            ADD_FAILURE() << "a dialog was left open: " << modal->windowTitle().toStdString();
            // The cast relies on every modal window in these tests being a QDialog, as both the
            // file dialog and the message box are.
            static_cast<QDialog*>(modal)->reject();
        }
    });
    watchdog.start(10'000);
    qvx::QtDialogServices services;
    std::optional<std::string> chosen = services.RunFileDialog(nullptr, request);
    // Catches a call that returned without the callback ever having found a file dialog, in which
    // case the checks inside act would have been silently skipped.
    EXPECT_TRUE(shown);
    return chosen;
}

// Looks the box up by the object name it has in Qt's own widget dialog. The result is null if
// there is no such child, so callers assert on it before use.
QLineEdit* NameBox(QFileDialog& dialog) {
    return dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
}

// Types a name into the name box and presses Enter, as the user would. The dialog is made the
// active window first: it tells keystrokes in its focused name box from names it fills in.
void TypeNameAndEnter(QFileDialog& dialog, const QString& name) {
    QLineEdit* box = NameBox(dialog);
    ASSERT_NE(box, nullptr);
    dialog.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    box->setFocus();
    // The box starts out holding the initial name, for instance start.bmp. Selecting it all and
    // pressing Backspace leaves only what is typed next.
    box->selectAll();
    QTest::keyClick(box, Qt::Key_Backspace);
    QTest::keyClicks(box, name);
    // This may not return at once: if Enter raises the overwrite question, that runs its own event
    // loop inside this call until it is answered.
    QTest::keyClick(box, Qt::Key_Return);
}

FileDialogRequest Request(FileDialogKind kind, std::string extension, std::string initialName, unsigned flags,
                          std::string filter) {
    FileDialogRequest request;
    request.kind = kind;
    request.defaultExtension = std::move(extension);
    request.initialName = std::move(initialName);
    request.flags = flags;
    request.filter = std::move(filter);
    return request;
}

class QtFileDialog : public testing::Test {
protected:
    // A fatal failure here makes the test framework skip the test body, so no test runs without a
    // usable folder.
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    std::string Path(const char* name) const { return QDir(m_dir.path()).filePath(name).toStdString(); }
    // Each test gets a new fixture object and so an empty folder of its own, which is removed with
    // its files when the fixture is destroyed.
    QTemporaryDir m_dir;
};

TEST_F(QtFileDialog, IsSetUpFromTheRequest) {
    struct Case {
        const char* what;
        FileDialogRequest request;
        QFileDialog::AcceptMode acceptMode;
        bool confirmsOverwrite;
        QStringList nameFilters;
    };
    // Each pair becomes "description (pattern)". The description keeps its own parentheses, so
    // *.bmp shows up twice, and *.* is expected as a plain *, which also matches names without a
    // dot.
    const QStringList bmpFilters = {"256 color Bitmap (*.bmp) (*.bmp)", "All Files (*.*) (*)"};
    const QStringList qvxFilters = {"Color Cell Compressed Bitmap (*.qvx) (*.qvx)", "All Files (*.*) (*)"};
    const std::vector<Case> cases = {
        {"Open, no flags", Request(FileDialogKind::Open, "", Path("picture.bmp"), 0, kBmpFilter),
         QFileDialog::AcceptOpen, false, bmpFilters},
        {"Save, asking before replacing",
         Request(FileDialogKind::Save, "qvx", Path("picture.bmp"), qvx::OFN_OVERWRITEPROMPT, kQvxFilter),
         QFileDialog::AcceptSave, true, qvxFilters},
        {"Save, not asking", Request(FileDialogKind::Save, "bmp", Path("picture.bmp"), 0, kBmpFilter),
         QFileDialog::AcceptSave, false, bmpFilters},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<std::string> chosen = RunQtFileDialog(c.request, [&](QFileDialog& dialog) {
            EXPECT_EQ(dialog.acceptMode(), c.acceptMode);
            // Any name is returned, whether or not such a file exists.
            EXPECT_EQ(dialog.fileMode(), QFileDialog::AnyFile);
            // The overwrite option matters only when saving, so it is not checked for the open
            // case.
            if (c.acceptMode == QFileDialog::AcceptSave) {
                EXPECT_EQ(!dialog.testOption(QFileDialog::DontConfirmOverwrite), c.confirmsOverwrite);
            }
            EXPECT_EQ(dialog.defaultSuffix().toStdString(), c.request.defaultExtension);
            EXPECT_EQ(dialog.nameFilters(), c.nameFilters);
            // It starts in the folder of the initial name, with its file part in the name box.
            EXPECT_EQ(QDir(dialog.directory()).canonicalPath(), QDir(m_dir.path()).canonicalPath());
            // A failing ASSERT leaves only this lambda and skips the reject below; the watchdog
            // then closes the dialog.
            ASSERT_NE(NameBox(dialog), nullptr);
            EXPECT_EQ(NameBox(dialog)->text(), "picture.bmp");
            dialog.reject();
        });
        EXPECT_FALSE(chosen.has_value()) << "a cancelled dialog returns no name";
    }
}

TEST_F(QtFileDialog, ReturnsTypedNamesWithTheDefaultExtension) {
    // The temporary stream is destroyed at the end of the statement, so the file is written and
    // closed before a dialog looks at the folder.
    std::ofstream(Path("present.qvx")) << "x";
    struct Case {
        const char* what;
        FileDialogKind kind;
        const char* extension;
        const char* typed;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"Open accepts a name of no file", FileDialogKind::Open, "", "absent.qvx", Path("absent.qvx")},
        {"Open returns an existing file", FileDialogKind::Open, "", "present.qvx", Path("present.qvx")},
        {"Save adds the extension to a bare name", FileDialogKind::Save, "qvx", "out", Path("out.qvx")},
        {"Save keeps a name that has an extension", FileDialogKind::Save, "bmp", "out.bmp", Path("out.bmp")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The initial name places the dialog in the temporary folder, so a bare typed "out"
        // resolves there and, with extension "qvx", comes back as Path("out.qvx").
        const FileDialogRequest request = Request(c.kind, c.extension, Path("start.bmp"), 0, kQvxFilter);
        const std::optional<std::string> chosen =
            RunQtFileDialog(request, [&](QFileDialog& dialog) { TypeNameAndEnter(dialog, c.typed); });
        ASSERT_TRUE(chosen.has_value());
        EXPECT_EQ(*chosen, c.expected);
    }
}

// The chosen filter's extension wins over the default "bmp": "out" under PNG gives out.png. The
// *.* filter names no extension, so the default applies, and a typed extension is kept under any
// filter.
TEST_F(QtFileDialog, BareNameTakesTheExtensionOfTheChosenFilter) {
    constexpr const char* kPictureFilter = "Bitmap File (*.bmp)|*.bmp|PNG File (*.png)|*.png|All Files (*.*)|*.*||";
    struct Case {
        const char* what;
        int filterIndex;  // -1: the filter the dialog starts with
        const char* typed;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"the first filter, as the dialog starts", -1, "out", Path("out.bmp")},
        {"PNG chosen", 1, "out", Path("out.png")},
        {"PNG chosen, then BMP again", 0, "out", Path("out.bmp")},
        {"every file: the default extension", 2, "out", Path("out.bmp")},
        {"PNG chosen, a name with its own extension", 1, "out.bmp", Path("out.bmp")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const FileDialogRequest request = Request(FileDialogKind::Save, "bmp", Path("start.bmp"), 0, kPictureFilter);
        const std::optional<std::string> chosen = RunQtFileDialog(request, [&](QFileDialog& dialog) {
            if (c.filterIndex >= 0) {
                // As the user picks it from the list of file types, with the arrow keys.
                auto* types = dialog.findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
                ASSERT_NE(types, nullptr);
                // The list already starts at index 0, so the loop below would press nothing.
                // Moving down to PNG first makes it press Up, which tests a real change back to
                // BMP.
                if (c.filterIndex == 0) {
                    QTest::keyClick(types, Qt::Key_Down);
                }
                // Moves one entry per key press, for example Down twice from 0 to 2. The ASSERT
                // inside stops the loop from spinning forever when a key has no effect.
                while (types->currentIndex() != c.filterIndex) {
                    const int before = types->currentIndex();
                    QTest::keyClick(types, before < c.filterIndex ? Qt::Key_Down : Qt::Key_Up);
                    ASSERT_NE(types->currentIndex(), before) << "the list of file types did not move";
                }
            }
            TypeNameAndEnter(dialog, c.typed);
        });
        ASSERT_TRUE(chosen.has_value());
        EXPECT_EQ(*chosen, c.expected);
    }
}

TEST_F(QtFileDialog, SaveAsksBeforeReplacingAnExistingFile) {
    std::ofstream(Path("earlier.qvx")) << "x";
    struct Case {
        const char* what;
        QMessageBox::StandardButton answer;
        bool returnsName;
    };
    const Case cases[] = {
        {"the user keeps the file", QMessageBox::No, false},
        {"the user replaces it", QMessageBox::Yes, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const FileDialogRequest request =
            Request(FileDialogKind::Save, "qvx", Path("start.qvx"), qvx::OFN_OVERWRITEPROMPT, kQvxFilter);
        bool asked = false;
        // Answers the question as soon as it is on screen.
        QTimer answer;
        // The Enter key press is still blocked inside the question at this point, so the answer
        // has to come from a timer that the question's event loop serves.
        QObject::connect(&answer, &QTimer::timeout, [&] {
            auto* question = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            // The timer repeats, so ticks before the question appears do nothing, and asked limits
            // the reply to a single click.
            if (question == nullptr || asked) {
                return;
            }
            asked = true;
            EXPECT_TRUE(question->text().contains("earlier.qvx"));
            question->button(c.answer)->click();
        });
        answer.start(5);
        const std::optional<std::string> chosen = RunQtFileDialog(request, [&](QFileDialog& dialog) {
            TypeNameAndEnter(dialog, "earlier.qvx");
            // Keeping the file leaves the file dialog open; the user then cancels it.
            if (dialog.isVisible()) {
                // After Yes the dialog has already accepted and hidden itself, and a reject would
                // then overwrite that result with a cancel.
                dialog.reject();
            }
        });
        // The question must come up for both answers; otherwise the Yes case could pass with the
        // file being replaced unasked.
        EXPECT_TRUE(asked);
        EXPECT_EQ(chosen.has_value(), c.returnsName);
        if (chosen) {
            EXPECT_EQ(*chosen, Path("earlier.qvx"));
        }
    }
}

}  // namespace
