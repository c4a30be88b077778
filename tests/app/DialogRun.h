// The driver of the dialog tests: one run of the main dialog as the program's main window, with
// the user's answers scripted. A test presses the dialog's buttons, keys and menu entries
// through it, reads what the user saw from ui (file dialogs, messages, pictures, progress, in
// order) and what the dialog holds from dlg:
//
//   DialogRun run;
//   run.ClickAnswering(IDC_OPEN_SOURCE_IMAGE, path);  // the user picks path in the Open dialog
//   run.Click(IDC_ENCODE);
//   EXPECT_EQ(run.ui.messages.back().text, "Encoding complete.");
//   EXPECT_TRUE(SamePicture(run.dlg.Image(), expected));
//
// DialogTest is the fixture of the dialog suites: a folder of the test's own for the pictures
// and files the dialog opens and saves.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <QPixmap>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "app/QVXDlg.h"
#include "codec/CellStore.h"
#include "image/IndexedImage.h"
#include "tests/platform/ScriptedDialogServices.h"

class PictureView;

namespace qvx {
class StatusBarLabel;
}

namespace qvx::test {

// The main dialog with its state in view.
class CInspectableDlg : public CQVXDlg {
public:
    const IndexedImage& Image() const { return m_image; }
    const CellStore& Cells() const { return m_cells; }
    const std::string& OpenName() const { return m_openName; }
    const std::string& SaveName() const { return m_saveName; }
    QPixmap ShownBitmap() const { return m_picture.GetBitmap(); }
    // A blank picture put in place without a file, for a picture too large to be worth showing.
    bool PutPicture(int width, int height, int bitsPerPixel) { return m_image.Create(width, height, bitsPerPixel); }
};

// An entry of the context menu as the user sees it.
struct MenuEntry {
    QString text;  // as shown, the key after a tab
    bool enabled = true;
    bool checked = false;

    // The text without its key.
    QString Label() const { return text.section(QLatin1Char('\t'), 0, 0); }

    friend bool operator==(const MenuEntry&, const MenuEntry&) = default;
};

std::ostream& operator<<(std::ostream& out, const MenuEntry& entry);

class DialogRun {
public:
    enum class Display {
        Hidden,  // enough for buttons and the context menu
        Active,  // shown and active, for keys, focus, sizes and rendering
    };

    // What the dialog remembers between runs (recent pictures, encoder settings): forgotten
    // before the run, or kept from the runs before, as after a restart.
    enum class Settings { Fresh, Kept };

    explicit DialogRun(Display display = Display::Hidden, Settings settings = Settings::Fresh);
    ~DialogRun();
    DialogRun(const DialogRun&) = delete;
    DialogRun& operator=(const DialogRun&) = delete;

    QWidget* Window() const { return dlg.GetSafeHwnd(); }

    // Presses a push button of the dialog.
    void Click(int id);
    // Presses a button whose file dialog the user leaves with this answer (nothing: Cancel).
    void ClickAnswering(int id, std::optional<std::string> answer);
    // Opens a picture with "Open 8bpp Source Image"; a failure when it does not load.
    void OpenPicture(const std::string& path);
    // "Encode with Fitted Palette", as the window menu sends it.
    void EncodeFitted();
    // The menu bar's menus by their titles without the & marks ("File", ...).
    std::vector<QString> MenuTitles() const;
    // The entries of a menu of the menu bar as it shows them when opened, separators left out;
    // a sub-menu's entry is listed with enabled telling whether it has entries.
    std::vector<MenuEntry> Menu(const QString& title);
    // Chooses the enabled entry of that label (without & marks and key) in a menu of the bar,
    // or in its sub-menu when submenu is given; a failure when there is none.
    void ChooseMenu(const QString& title, const QString& entry, const QString& submenu = {});
    // Presses and releases a key where the keyboard is (see KeyTarget).
    void Key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    // The control with the keyboard focus, or the window when none has it.
    QWidget* KeyTarget() const;
    // Opens the context menu with a right click on the dialog and reads its entries, separators
    // left out. With choose, the enabled entry of that label is then chosen (a failure when
    // there is none); without, the menu is closed. A shown dialog has the keyboard again after.
    std::vector<MenuEntry> ContextMenu(const QString& choose = {});

    // The picture control, which zooms.
    PictureView* Picture() const;
    qvx::StatusBarLabel* StatusBar() const;
    // The status bar's text, or "(no status bar)".
    std::string Status() const;
    // The text of the last message box, or "(no message)".
    std::string LastMessage() const;

    ScriptedDialogServices ui;
    CInspectableDlg dlg;
};

// Where a widget of the dialog sits in its client area, the part of the window under the menu
// bar, where dialog units are counted from.
QPoint ClientPosition(const CDialogEx& dialog, const QWidget* widget);

// A message box of the dialog's own: the text, the buttons and icon of type, the application's
// name above it, owned by the dialog's window.
void ExpectMessage(const DialogRun& run, const ShownMessage& message, const std::string& text, unsigned type);
// OK only, no icon: what the commands say when they are done or refuse.
void ExpectPlainMessage(const DialogRun& run, const ShownMessage& message, const std::string& text);
// OK with the stop icon: a file that could not be read or written.
void ExpectStopMessage(const DialogRun& run, const ShownMessage& message, const std::string& text);

// A command the dialog must refuse, with the picture opened first (none when empty) and what
// the dialog says.
struct Refusal {
    const char* what;
    std::string picture;
    const char* message;
};

// Runs command on a new dialog that has the refusal's picture open, and checks that the dialog
// only says the refusal's message (OK, no icon): no file dialog, no progress, no new picture,
// nothing changed and no busy cursor left behind.
void ExpectRefusal(const Refusal& refusal, const std::function<void(DialogRun&)>& command);

// Everything a command could change, to show that a command changed nothing.
struct DialogState {
    explicit DialogState(const DialogRun& run);

    int width, height, bpp;
    std::vector<std::uint8_t> bits;
    ColorTable colorTable;
    ColorTable palette;
    std::vector<std::uint8_t> masks, colorPairs;
    std::string openName, saveName;
    qint64 shownBitmap;

    friend bool operator==(const DialogState&, const DialogState&) = default;
};

class DialogTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    // The path of name in the test's folder.
    std::string Path(const std::string& name) const;
    // Saves the picture as a BMP of that name in the test's folder; returns its path.
    std::string WritePicture(const std::string& name, const IndexedImage& image) const;
    // The names of the files in the test's folder, hidden ones too.
    QStringList FilesInFolder() const;

    QTemporaryDir m_dir;
};

}  // namespace qvx::test
