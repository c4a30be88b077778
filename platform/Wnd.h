// A window: a Qt widget reached through a message map, with the dispatch of its messages.
#pragma once

#include <cstdint>
#include <string_view>

#include <QIcon>

#include "platform/MessageMap.h"
#include "platform/UserInterface.h"

class QWidget;

namespace qvx {

// Every message sent through SendMessage runs inside one guard that reports an exception
// escaping the handler (a file error from a command) in a message box with a stop icon; the
// window then goes on running.
class CWnd : public CCmdTarget {
public:
    CWnd() = default;
    ~CWnd() override = default;

    QWidget* GetSafeHwnd() const { return m_hWnd; }
    // Binds this object to a widget that someone else owns.
    virtual void Attach(QWidget* widget) { m_hWnd = widget; }

    // Dispatches a message through this window's message map, then, for commands, through the
    // application's, then to the default handling. Returns what the handler filled in.
    MessageParams SendMessage(Message message, unsigned wParam = 0, std::intptr_t lParam = 0);
    MessageParams SendMessage(Message message, MessageParams params);
    // Sends the message once the event loop next runs, if the window still exists then.
    void PostMessage(Message message, MessageParams params);

    // Lets files dropped on the window arrive as Message::DropFiles.
    void DragAcceptFiles(bool accept = true);

    QWidget* GetDlgItem(int id) const;
    void SetIcon(const QIcon& icon, bool bigIcon);
    QIcon GetIcon(bool bigIcon) const;
    // Schedules a repaint of the whole window (Qt always erases the background).
    void Invalidate(bool erase = true);
    bool IsIconic() const;

    // A message box owned by this window; the caption defaults to the application's name.
    int MessageBox(std::string_view text, std::string_view caption = {}, unsigned type = MB_OK);

protected:
    // What happens to a message that no map entry handles.
    virtual void DefWindowProc(Message message, MessageParams& params);

    void OnSysCommand(unsigned id, std::intptr_t param);
    void OnPaint() {}
    QIcon OnQueryDragIcon() { return GetIcon(true); }

    QWidget* m_hWnd = nullptr;

private:
    void ReportException(std::string_view text);
};

// The id that identifies a control among its dialog's children; 0 for a widget without one.
int ControlId(const QWidget* control);
void SetControlId(QWidget* control, int id);

}  // namespace qvx
