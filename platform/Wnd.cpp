/*
 * Dispatches a window's messages and forwards simple window operations to the attached Qt widget.
 * SendMessage tries the window's own map, then the thread object's for commands, then
 * DefWindowProc, and turns exceptions from any of them into a message box. PostMessage defers the
 * same path to the event loop. Controls are found by an id stored as a property on their widgets.
 */
#include "platform/Wnd.h"

#include <algorithm>
#include <exception>
#include <new>
#include <string>
#include <utility>

#include <QVariant>
#include <QWidget>

#include "platform/Translate.h"
#include "platform/WinThread.h"

namespace qvx {

namespace {

constexpr const char* kControlIdProperty = "qvxControlId";

}  // namespace

MessageParams CWnd::SendMessage(Message message, unsigned wParam, std::intptr_t lParam) {
    MessageParams params;
    params.wParam = wParam;
    params.lParam = lParam;
    return SendMessage(message, std::move(params));
}

// Handlers write their replies into this function's own copy of params, so the caller sees them
// only in the returned value. After an exception that copy still comes back, with whatever was
// filled in so far.
MessageParams CWnd::SendMessage(Message message, MessageParams params) {
    try {
        if (OnCmdMsg(message, params)) {
            return params;
        }
        // Commands nobody in the window handles go on to the application.
        if (message == Message::Command) {
            if (CWinThread* app = AfxGetThread(); app != nullptr && app->OnCmdMsg(message, params)) {
                return params;
            }
        }
        DefWindowProc(message, params);
    } catch (const std::bad_alloc&) {
        // bad_alloc also derives from std::exception, so its handler stands first to give this
        // fixed text.
        ReportException(Tr("CWnd", "Out of memory."));
    } catch (const std::exception& error) {
        // File errors raised inside a command end the command here; the window goes on.
        ReportException(AfxGetExceptionText(error));
    }
    return params;
}

// Replies written into params are lost, since the sender has moved on by the time the handler
// runs.
void CWnd::PostMessage(Message message, MessageParams params) {
    if (m_hWnd == nullptr) {
        return;
    }
    // The widget is the call's context: destroyed first, it takes the call with it.
    QMetaObject::invokeMethod(
        m_hWnd, [this, message, params = std::move(params)] { SendMessage(message, params); }, Qt::QueuedConnection);
}

void CWnd::DragAcceptFiles(bool accept) {
    if (m_hWnd != nullptr) {
        m_hWnd->setAcceptDrops(accept);
    }
}

void CWnd::ReportException(std::string_view text) {
    DialogServices().MessageBox(m_hWnd, text, AfxGetAppName(), MB_OK | MB_ICONSTOP);
}

void CWnd::DefWindowProc(Message message, MessageParams& params) {
    switch (message) {
    case Message::SysCommand:
        OnSysCommand(params.wParam, params.lParam);
        break;
    case Message::Paint:
        OnPaint();
        break;
    case Message::QueryDragIcon:
        params.icon = OnQueryDragIcon();
        break;
    case Message::Command:
    case Message::DropFiles:
        break;
    }
}

// The low four bits of the id are ignored in the comparison: 0x1234 would count as 0x1230.
void CWnd::OnSysCommand(unsigned id, std::intptr_t) {
    // Moving, sizing and minimising belong to the window manager; closing is ours to do.
    if ((id & 0xFFF0) == SC_CLOSE && m_hWnd != nullptr) {
        m_hWnd->close();
    }
}

int ControlId(const QWidget* control) {
    if (control == nullptr) {
        return 0;
    }
    const QVariant id = control->property(kControlIdProperty);
    return id.isValid() ? id.toInt() : 0;
}

void SetControlId(QWidget* control, int id) {
    control->setProperty(kControlIdProperty, id);
}

QWidget* CWnd::GetDlgItem(int id) const {
    if (m_hWnd == nullptr) {
        return nullptr;
    }
    // The search covers nested children as well, not just direct ones; if two share an id, the
    // first in Qt's order is returned.
    const auto children = m_hWnd->findChildren<QWidget*>();
    // ControlId gives 0 for a widget without an id, so without the isValid test a search for 0
    // would match the first untagged widget.
    const auto found = std::find_if(children.begin(), children.end(), [id](const QWidget* child) {
        return child->property(kControlIdProperty).isValid() && ControlId(child) == id;
    });
    return found != children.end() ? *found : nullptr;
}

void CWnd::SetIcon(const QIcon& icon, bool) {
    // Qt keeps one icon per window and picks the size each place needs from it.
    if (m_hWnd != nullptr) {
        m_hWnd->setWindowIcon(icon);
    }
}

QIcon CWnd::GetIcon(bool) const {
    return m_hWnd != nullptr ? m_hWnd->windowIcon() : QIcon();
}

void CWnd::Invalidate(bool) {
    if (m_hWnd != nullptr) {
        m_hWnd->update();
    }
}

bool CWnd::IsIconic() const {
    return m_hWnd != nullptr && m_hWnd->isMinimized();
}

int CWnd::MessageBox(std::string_view text, std::string_view caption, unsigned type) {
    const std::string appName = caption.empty() ? AfxGetAppName() : std::string(caption);
    return DialogServices().MessageBox(m_hWnd, text, appName, type);
}

}  // namespace qvx
