/*
 * Turns keys into Message::Command messages sent to a CWnd, in two ways. Table entries become
 * QShortcut children of the window's widget, so Qt does the matching. A held key goes through an
 * application-wide event filter instead, because a shortcut does not report the key's release.
 * Both need the widget to exist and do nothing when it is null.
 */
#include "platform/Accelerators.h"

#include <QApplication>
#include <QKeyEvent>
#include <QShortcut>
#include <QWidget>

#include "platform/MessageMap.h"
#include "platform/Wnd.h"

namespace qvx {

namespace {

// Watches every key event of the application for those that reach the window's widgets.
class HeldKeyFilter : public QObject {
public:
    HeldKeyFilter(CWnd& window, Qt::Key key, unsigned pressCommand, unsigned releaseCommand)
        : QObject(window.GetSafeHwnd()),
          m_window(window),
          m_key(key),
          m_pressCommand(pressCommand),
          m_releaseCommand(releaseCommand) {
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        // The key's release may go to another window after this, so the hold ends here. Returning
        // false leaves the deactivation to Qt.
        if (type == QEvent::WindowDeactivate && watched == m_window.GetSafeHwnd()) {
            Release();
            return false;
        }
        if (type != QEvent::KeyPress && type != QEvent::KeyRelease) {
            return false;
        }
        auto* key = static_cast<QKeyEvent*>(event);
        const auto* widget = qobject_cast<const QWidget*>(watched);
        // Qt also offers key events to the QWindow, which fails the widget cast and passes
        // through.
        if (key->key() != m_key || widget == nullptr || widget->window() != m_window.GetSafeHwnd()) {
            return false;
        }
        // Repeats can arrive as release and press pairs, which would otherwise toggle m_down
        // during one hold.
        if (!key->isAutoRepeat()) {
            if (type == QEvent::KeyPress) {
                if (!m_down) {
                    m_down = true;
                    m_window.SendMessage(Message::Command, m_pressCommand);
                }
            } else {
                Release();
            }
        }
        return true;
    }

private:
    // Press, deactivate, then key up sends one release command, as m_down is already false the
    // second time. It is cleared before sending, so a nested call sends nothing.
    void Release() {
        if (m_down) {
            m_down = false;
            m_window.SendMessage(Message::Command, m_releaseCommand);
        }
    }

    CWnd& m_window;
    Qt::Key m_key;
    unsigned m_pressCommand;
    unsigned m_releaseCommand;
    bool m_down = false;
};

}  // namespace

void InstallAccelerators(CWnd& window, std::span<const Accelerator> table) {
    QWidget* widget = window.GetSafeHwnd();
    if (widget == nullptr) {
        return;
    }
    for (const Accelerator& accelerator : table) {
        auto* shortcut = new QShortcut(accelerator.keys, widget);
        shortcut->setContext(Qt::WindowShortcut);
        shortcut->setAutoRepeat(false);
        // Copied because the lambda can outlive the table.
        const unsigned command = accelerator.command;
        QObject::connect(shortcut, &QShortcut::activated, widget,
                         [&window, command] { window.SendMessage(Message::Command, command); });
    }
}

void InstallHeldKey(CWnd& window, Qt::Key key, unsigned pressCommand, unsigned releaseCommand) {
    if (window.GetSafeHwnd() != nullptr) {
        // Owned by the window's widget, so it goes when the window does.
        new HeldKeyFilter(window, key, pressCommand, releaseCommand);
    }
}

}  // namespace qvx
