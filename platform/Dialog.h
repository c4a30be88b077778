// Windows and dialogs: a window wrapper with message-map dispatch, the window menu, the bitmap
// static control, data exchange and the template-built modal dialog.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <QIcon>
#include <QPixmap>

#include "platform/DialogTemplate.h"
#include "platform/MessageMap.h"
#include "platform/UserInterface.h"

class QDialog;
class QLabel;
class QPoint;
class QWidget;

namespace qvx {

// A window: a Qt widget reached through message maps. Every message sent through SendMessage
// runs inside one guard that reports an exception escaping the handler (a file error from a
// command) in a message box with a stop icon; the window then goes on running.
class CWnd : public CCmdTarget {
public:
    CWnd() = default;
    ~CWnd() override = default;

    QWidget* GetSafeHwnd() const { return m_hWnd; }
    // Binds this object to a widget that someone else owns.
    void Attach(QWidget* widget) { m_hWnd = widget; }

    // Dispatches a message through this window's message map, then, for commands, through the
    // application's, then to the default handling. Returns what the handler filled in.
    MessageParams SendMessage(Message message, unsigned wParam = 0, std::intptr_t lParam = 0);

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

// Returns the id that identifies a control among its dialog's children.
int ControlId(const QWidget* control);

inline constexpr unsigned MF_STRING = 0x0000;
inline constexpr unsigned MF_SEPARATOR = 0x0800;

// The window menu. The desktop's own window menu belongs to the window manager, so the dialog
// offers these entries in its context menu; choosing one sends Message::SysCommand.
class CMenu {
public:
    struct Item {
        unsigned id = 0;
        std::string text;
        bool separator = false;
    };

    bool AppendMenu(unsigned flags, unsigned id = 0, std::string_view text = {});
    const std::vector<Item>& Items() const { return m_items; }

private:
    std::vector<Item> m_items;
};

// A static control that shows a bitmap one pixel per pixel, its top-left corner fixed, and
// resizes itself to each bitmap it is given.
class CBitmapStatic : public CWnd {
public:
    // Returns the bitmap shown before.
    QPixmap SetBitmap(const QPixmap& bitmap);
    QPixmap GetBitmap() const;

private:
    QLabel* Label() const;
};

class CDialogEx;

class CDataExchange {
public:
    CDataExchange(CDialogEx& dialog, bool saveAndValidate) : m_dialog(dialog), m_bSaveAndValidate(saveAndValidate) {}

    CDialogEx& m_dialog;
    bool m_bSaveAndValidate;
};

// Binds a control wrapper to the dialog's control with this id, once per window.
void DDX_Control(CDataExchange* pDX, int id, CWnd& control);

class DialogWindow;

// A dialog built from a template. DoModal creates the window and its controls, calls
// OnInitDialog, centres it on the screen or over its owner and runs it until EndDialog.
class CDialogEx : public CWnd {
public:
    // parent: the owner; without one the application's main window, if any, owns the dialog.
    explicit CDialogEx(const DialogTemplate* dialogTemplate, CWnd* parent = nullptr);
    ~CDialogEx() override;

    const MessageMap* GetMessageMap() const override { return &messageMap; }

    // Returns the value given to EndDialog: IDOK (1), IDCANCEL (2), or -1 when the dialog
    // cannot be created.
    virtual std::intptr_t DoModal();

    // Creates the window and its controls and initialises it, without showing it. Returns
    // false when the dialog cannot be created.
    bool Create();
    void DestroyWindow();
    void EndDialog(int result);

    // The window menu, or nullptr when the dialog has none.
    CMenu* GetSystemMenu(bool revert);
    // Shows the window menu at a global position and sends the chosen command.
    void TrackSystemMenu(const QPoint& globalPos);

    // Centres the window over its owner, or over the screen's available area without one.
    void CenterWindow();

    bool UpdateData(bool saveAndValidate = true);
    // Binds a wrapper to a control until the window is destroyed.
    void BindControl(int id, CWnd& control);

    const DialogTemplate* GetTemplate() const { return m_template; }
    DialogBaseUnits GetBaseUnits() const { return m_baseUnits; }
    // The widget the controls sit on; it scrolls inside the window when larger than it.
    QWidget* GetCanvas() const;

protected:
    virtual void DoDataExchange(CDataExchange*) {}
    // Called before the window is shown. Returns true to let the default control have focus.
    virtual bool OnInitDialog();
    virtual void OnOK();
    virtual void OnCancel();

    static const MessageMapEntry messageEntries[];
    static const MessageMap messageMap;

private:
    friend class DialogWindow;

    bool BuildControls();
    QWidget* OwnerWindow() const;

    const DialogTemplate* m_template;
    CWnd* m_parent;
    DialogBaseUnits m_baseUnits;
    CMenu m_systemMenu;
    std::vector<CWnd*> m_boundControls;
    std::unique_ptr<DialogWindow> m_window;
};

}  // namespace qvx
