#include "DialogRun.h"

#include "DialogTexts.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "app/PictureView.h"
#include "app/QVX.h"
#include "app/Resource.h"
#include "platform/StatusBar.h"

namespace qvx::test {

std::ostream& operator<<(std::ostream& out, const MenuEntry& entry) {
    return out << '{' << entry.text.toStdString() << (entry.enabled ? " enabled" : " grayed")
               << (entry.checked ? " checked" : "") << '}';
}

DialogRun::DialogRun(Display display) {
    EXPECT_TRUE(dlg.Create());
    theApp.m_pMainWnd = &dlg;
    if (display == Display::Active) {
        Window()->show();
        Window()->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(Window()));
    }
}

DialogRun::~DialogRun() {
    theApp.m_pMainWnd = nullptr;
}

void DialogRun::Click(int id) {
    auto* button = qobject_cast<QPushButton*>(dlg.GetDlgItem(id));
    ASSERT_NE(button, nullptr) << "button " << id;
    button->click();
}

void DialogRun::ClickAnswering(int id, std::optional<std::string> answer) {
    ui.fileAnswers.push_back(std::move(answer));
    Click(id);
}

void DialogRun::OpenPicture(const std::string& path) {
    const std::size_t messagesBefore = ui.messages.size();
    ClickAnswering(IDC_OPEN_SOURCE_IMAGE, path);
    EXPECT_EQ(ui.messages.size(), messagesBefore) << path << " did not load: " << LastMessage();
}

void DialogRun::EncodeFitted() {
    dlg.SendMessage(Message::SysCommand, IDM_ENCODE_FITTED);
}

QWidget* DialogRun::KeyTarget() const {
    return QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : Window();
}

void DialogRun::Key(int key, Qt::KeyboardModifiers modifiers) {
    QTest::keyClick(KeyTarget(), static_cast<Qt::Key>(key), modifiers);
}

std::vector<MenuEntry> DialogRun::ContextMenu(const QString& choose) {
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
            if (!choose.isEmpty() && chosen == nullptr && action->isEnabled() && entries.back().Label() == choose) {
                chosen = action;
            }
        }
        if (chosen != nullptr) {
            menu->setActiveAction(chosen);
            QTest::keyClick(menu, Qt::Key_Return);
        } else {
            EXPECT_TRUE(choose.isEmpty()) << "no enabled entry " << choose.toStdString();
            menu->close();
        }
    });
    const QPoint inside(5, 5);
    QContextMenuEvent click(QContextMenuEvent::Mouse, inside, dlg.GetCanvas()->mapToGlobal(inside));
    QApplication::sendEvent(dlg.GetCanvas(), &click);
    if (Window()->isVisible()) {
        // The window has the keyboard again once the menu is gone (no window manager here).
        Window()->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(Window()));
    }
    return entries;
}

PictureView* DialogRun::Picture() const {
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

void ExpectMessage(const DialogRun& run, const ShownMessage& message, const std::string& text, unsigned type) {
    EXPECT_EQ(message.text, text);
    EXPECT_EQ(message.caption, kAppName);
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
    const std::size_t eventsBefore = run.ui.events.size();
    const DialogState before(run);

    command(run);
    ASSERT_EQ(run.ui.events.size(), eventsBefore + 1) << "one message, and no file dialog, progress or picture";
    ASSERT_FALSE(run.ui.messages.empty());
    ExpectPlainMessage(run, run.ui.messages.back(), refusal.message);
    EXPECT_TRUE(DialogState(run) == before) << "a refused command changed the picture, the store or a name";
    EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "the busy cursor stayed";
}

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
    return QDir(m_dir.path()).filePath(QString::fromStdString(name)).toStdString();
}

std::string DialogTest::WritePicture(const std::string& name, const IndexedImage& image) const {
    const std::string path = Path(name);
    EXPECT_EQ(image.Save(path, ImageFormatBMP), SaveStatus::Ok);
    return path;
}

QStringList DialogTest::FilesInFolder() const {
    return QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden);
}

}  // namespace qvx::test
