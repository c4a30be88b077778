/*
 * Drives a real dialog by the same routes a user takes: button clicks, menu actions, key presses
 * and a context menu event. A command runs to its end inside the call that starts it, so any
 * answer it needs must be queued in ui beforehand, and its effects can be read from ui and dlg
 * straight after. The Expect functions build on this by comparing recorded messages, event counts
 * and DialogState snapshots taken before and after a command.
 */
#include "DialogRun.h"

#include "DialogTexts.h"

#include <QApplication>
#include <QSettings>
#include <QContextMenuEvent>
#include <QDir>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "app/AppSettings.h"
#include "app/PictureView.h"
#include "app/QVX.h"
#include "app/Resource.h"
#include "platform/StatusBar.h"

namespace qvx::test {

// GoogleTest finds this by argument-dependent lookup and prints entries in failures, for example
// {Encode enabled checked}.
std::ostream& operator<<(std::ostream& out, const MenuEntry& entry) {
    return out << '{' << entry.text.toStdString() << (entry.enabled ? " enabled" : " grayed")
               << (entry.checked ? " checked" : "") << '}';
}

namespace {

// Cuts at the first tab, then drops every ampersand: "&Open\tCtrl+O" becomes "Open".
QString WithoutMarks(QString text) {
    text = text.section(QLatin1Char('\t'), 0, 0);
    text.remove(QLatin1Char('&'));
    return text;
}

// Gives the first menu whose cleaned title matches, or null when there is no bar or no such menu.
// The menu still belongs to the dialog.
QMenu* BarMenu(const DialogRun& run, const QString& title) {
    const QMenuBar* bar = run.dlg.GetMenuBar();
    if (bar == nullptr) {
        return nullptr;
    }
    for (QAction* action : bar->actions()) {
        if (action->menu() != nullptr && WithoutMarks(action->text()) == title) {
            return action->menu();
        }
    }
    return nullptr;
}

}  // namespace

DialogRun::DialogRun(Display display, Settings settings) {
    // Has to come before Create, so that the dialog starts with nothing remembered.
    if (settings == Settings::Fresh) {
        OpenAppSettings()->clear();
    }
    EXPECT_TRUE(dlg.Create());
    // The application holds a plain pointer to a member of this object, so the destructor must
    // take it back.
    theApp.m_pMainWnd = &dlg;
    if (display == Display::Active) {
        Window()->show();
        Window()->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(Window()));
    }
}

DialogRun::~DialogRun() {
    // The destructor body runs before the members are destroyed, so the application lets go of dlg
    // while it still exists. dlg then goes before ui, which is declared first.
    theApp.m_pMainWnd = nullptr;
}

void DialogRun::Click(int id) {
    // The cast gives null both for an unknown id and for a control that is not a push button. Qt
    // ignores click() on a disabled button, so that case passes without a failure.
    auto* button = qobject_cast<QPushButton*>(dlg.GetDlgItem(id));
    ASSERT_NE(button, nullptr) << "button " << id;
    button->click();
}

void DialogRun::ClickAnswering(int id, std::optional<std::string> answer) {
    // Queued first because the button's handler asks for the answer before click() returns.
    ui.fileAnswers.push_back(std::move(answer));
    Click(id);
}

void DialogRun::OpenPicture(const std::string& path) {
    // Loading is judged by silence: any message box that appears during the open counts as a
    // failure, and its text is quoted.
    const std::size_t messagesBefore = ui.messages.size();
    ClickAnswering(IDC_OPEN_SOURCE_IMAGE, path);
    EXPECT_EQ(ui.messages.size(), messagesBefore) << path << " did not load: " << LastMessage();
}

void DialogRun::EncodeFitted() {
    dlg.SendMessage(Message::SysCommand, IDM_ENCODE_FITTED);
}

std::vector<QString> DialogRun::MenuTitles() const {
    std::vector<QString> titles;
    if (const QMenuBar* bar = dlg.GetMenuBar(); bar != nullptr) {
        for (const QAction* action : bar->actions()) {
            titles.push_back(WithoutMarks(action->text()));
        }
    }
    return titles;
}

std::vector<MenuEntry> DialogRun::Menu(const QString& title) {
    std::vector<MenuEntry> entries;
    QMenu* menu = BarMenu(*this, title);
    if (menu == nullptr) {
        ADD_FAILURE() << "no menu " << title.toStdString();
        return entries;
    }
    // Filled as when the user opens it.
    emit menu->aboutToShow();
    for (const QAction* action : menu->actions()) {
        if (action->isSeparator()) {
            continue;
        }
        const bool enabled = action->menu() != nullptr ? action->menu()->isEnabled() : action->isEnabled();
        // The text is kept raw, with & marks and key, so expected entries must spell them out.
        entries.push_back({action->text(), enabled, action->isChecked()});
    }
    return entries;
}

// A failed ASSERT leaves only this function; the calling test carries on.
void DialogRun::ChooseMenu(const QString& title, const QString& entry, const QString& submenu) {
    QMenu* menu = BarMenu(*this, title);
    ASSERT_NE(menu, nullptr) << "no menu " << title.toStdString();
    // Lets the menu bring its entries and their states up to date before they are searched.
    emit menu->aboutToShow();
    if (!submenu.isEmpty()) {
        QMenu* sub = nullptr;
        for (QAction* action : menu->actions()) {
            if (action->menu() != nullptr && WithoutMarks(action->text()) == submenu) {
                sub = action->menu();
            }
        }
        ASSERT_NE(sub, nullptr) << "no sub-menu " << submenu.toStdString();
        ASSERT_TRUE(sub->isEnabled()) << "the sub-menu " << submenu.toStdString() << " is grayed";
        menu = sub;
    }
    for (QAction* action : menu->actions()) {
        // Entries that open a sub-menu are passed over, since triggering one would run no command.
        if (!action->isSeparator() && action->menu() == nullptr && WithoutMarks(action->text()) == entry) {
            ASSERT_TRUE(action->isEnabled()) << entry.toStdString() << " is grayed";
            action->trigger();
            return;
        }
    }
    ADD_FAILURE() << "no entry " << entry.toStdString() << " in " << title.toStdString();
}

QWidget* DialogRun::KeyTarget() const {
    // Qt reports no focus widget while none of the application's windows is active, as with a
    // hidden dialog.
    return QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : Window();
}

void DialogRun::Key(int key, Qt::KeyboardModifiers modifiers) {
    QTest::keyClick(KeyTarget(), static_cast<Qt::Key>(key), modifiers);
}

std::vector<MenuEntry> DialogRun::ContextMenu(const QString& choose) {
    // Filled by the lambda below, which refers to this local directly because it runs during
    // sendEvent, while this call is still on the stack.
    std::vector<MenuEntry> entries;
    // The menu runs its own event loop; this reads and ends it from inside.
    QTimer::singleShot(0, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (menu == nullptr) {
            ADD_FAILURE() << "no context menu";
            return;
        }
        QAction* chosen = nullptr;
        for (QAction* action : menu->actions()) {
            if (action->isSeparator()) {
                continue;
            }
            entries.push_back({action->text(), action->isEnabled(), action->isChecked()});
            // The first enabled match wins. Label() drops the key but keeps any & marks, so choose
            // must include them.
            if (!choose.isEmpty() && chosen == nullptr && action->isEnabled() && entries.back().Label() == choose) {
                chosen = action;
            }
        }
        if (chosen != nullptr) {
            // Return on the active entry goes through the menu's own key handling, which triggers
            // the entry and closes the menu, ending its loop.
            menu->setActiveAction(chosen);
            QTest::keyClick(menu, Qt::Key_Return);
        } else {
            EXPECT_TRUE(choose.isEmpty()) << "no enabled entry " << choose.toStdString();
            // Needed after a failed choice too: with the menu left open, its loop would keep
            // sendEvent from returning.
            menu->close();
        }
    });
    const QPoint inside(5, 5);
    QContextMenuEvent click(QContextMenuEvent::Mouse, inside, dlg.GetCanvas()->mapToGlobal(inside));
    // Returns only once the menu's loop has ended, so entries is complete from here on.
    QApplication::sendEvent(dlg.GetCanvas(), &click);
    if (Window()->isVisible()) {
        // The window has the keyboard again once the menu is gone (no window manager here).
        Window()->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(Window()));
    }
    return entries;
}

PictureView* DialogRun::Picture() const {
    // Null when the control is missing or of another class.
    return dynamic_cast<PictureView*>(dlg.GetDlgItem(IDC_PICTURE));
}

StatusBarLabel* DialogRun::StatusBar() const {
    return dynamic_cast<StatusBarLabel*>(dlg.GetDlgItem(IDC_STATUS_BAR));
}

std::string DialogRun::Status() const {
    const StatusBarLabel* bar = StatusBar();
    return bar != nullptr ? bar->text().toStdString() : "(no status bar)";
}

std::string DialogRun::LastMessage() const {
    return ui.messages.empty() ? "(no message)" : ui.messages.back().text;
}

QPoint ClientPosition(const CDialogEx& dialog, const QWidget* widget) {
    const QMenuBar* bar = dialog.GetMenuBar();
    // A bar in a hidden window is not visible and takes nothing off. With a visible bar 22 pixels
    // high, a widget 50 down the window is at 28.
    const int barHeight = bar != nullptr && bar->isVisible() ? bar->height() : 0;
    return widget->mapTo(dialog.GetSafeHwnd(), QPoint(0, 0)) - QPoint(0, barHeight);
}

void ExpectMessage(const DialogRun& run, const ShownMessage& message, const std::string& text, unsigned type) {
    EXPECT_EQ(message.text, text);
    EXPECT_EQ(message.caption, kAppName);
    // Compared whole, so an extra icon or button flag fails as well.
    EXPECT_EQ(message.type, type);
    EXPECT_EQ(message.owner, run.Window());
}

void ExpectPlainMessage(const DialogRun& run, const ShownMessage& message, const std::string& text) {
    ExpectMessage(run, message, text, MB_OK);
}

void ExpectStopMessage(const DialogRun& run, const ShownMessage& message, const std::string& text) {
    ExpectMessage(run, message, text, MB_OK | MB_ICONSTOP);
}

void ExpectRefusal(const Refusal& refusal, const std::function<void(DialogRun&)>& command) {
    SCOPED_TRACE(refusal.what);
    DialogRun run;
    if (!refusal.picture.empty()) {
        run.OpenPicture(refusal.picture);
    }
    // Counted after the picture is opened, so the file dialog and picture events of opening it are
    // left out.
    const std::size_t eventsBefore = run.ui.events.size();
    const DialogState before(run);

    command(run);
    // OpenPicture has already reported any message of its own, so one new event together with a
    // last message means that event was the refusal.
    ASSERT_EQ(run.ui.events.size(), eventsBefore + 1) << "one message, and no file dialog, progress or picture";
    ASSERT_FALSE(run.ui.messages.empty());
    ExpectPlainMessage(run, run.ui.messages.back(), refusal.message);
    EXPECT_TRUE(DialogState(run) == before) << "a refused command changed the picture, the store or a name";
    EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "the busy cursor stayed";
}

// Copies the contents, so the snapshot stays put while the dialog changes. The pixmap is
// represented by its cache key, which differs for a newly made pixmap even when the pixels are
// equal, so a needless redraw shows up too.
DialogState::DialogState(const DialogRun& run)
    : width(run.dlg.Image().GetWidth()),
      height(run.dlg.Image().GetHeight()),
      bpp(run.dlg.Image().GetBPP()),
      bits(run.dlg.Image().Bits(), run.dlg.Image().Bits() + run.dlg.Image().BitsSize()),
      colorTable(run.dlg.Image().ColorTableRef()),
      palette(run.dlg.Cells().m_palette),
      masks(run.dlg.Cells().m_masks),
      colorPairs(run.dlg.Cells().m_colorPairs),
      openName(run.dlg.OpenName()),
      saveName(run.dlg.SaveName()),
      shownBitmap(run.dlg.ShownBitmap().cacheKey()) {}

std::string DialogTest::Path(const std::string& name) const {
    // Only joins the names; the file need not exist.
    return QDir(m_dir.path()).filePath(QString::fromStdString(name)).toStdString();
}

std::string DialogTest::WritePicture(const std::string& name, const IndexedImage& image) const {
    const std::string path = Path(name);
    // A failed save is recorded, but the path is still returned.
    EXPECT_EQ(image.Save(path, ImageFormatBMP), SaveStatus::Ok);
    return path;
}

QStringList DialogTest::FilesInFolder() const {
    // Sub-folders are left out, and QDir sorts by name by default, so the list can be compared in
    // a fixed order.
    return QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden);
}

}  // namespace qvx::test
