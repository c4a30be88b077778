// Template dialogs: CDialogEx builds its window and controls from a dialog template, runs it
// modally with its result codes, offers the window menu, and exchanges data with its controls.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "platform/DialogTemplate.h"
#include "platform/Menu.h"
#include "platform/MessageMap.h"
#include "platform/Wnd.h"

class QMenu;
class QMenuBar;
class QPoint;
class QWidget;

namespace qvx {

class CBitmapStatic;
class CDialogEx;
class DialogWindow;
class IBitmapView;

class CDataExchange {
public:
    CDataExchange(CDialogEx& dialog, bool saveAndValidate) : m_dialog(dialog), m_bSaveAndValidate(saveAndValidate) {}

    CDialogEx& m_dialog;
    bool m_bSaveAndValidate;
};

// Binds a control wrapper to the dialog's control with this id, once per window.
void DDX_Control(CDataExchange* pDX, int id, CWnd& control);
// A bitmap static's wrapper is bound to the view the dialog made for it.
void DDX_Control(CDataExchange* pDX, int id, CBitmapStatic& control);

// Sends a control's notification code to its dialog (as Message::Command, with the control's
// id in the low and the code in the high half of wParam).
using ControlNotifier = std::function<void(unsigned code)>;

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

    // The window menu, or nullptr when the dialog has none. revert puts back the menu every
    // such dialog starts with (Close alone) and returns nullptr.
    CMenu* GetSystemMenu(bool revert);
    // Shows the window menu at a global position and sends the chosen command. With commands,
    // their entries come first, above a separator, and send Message::Command.
    void TrackSystemMenu(const QPoint& globalPos, const CMenu* commands = nullptr);
    // A right click on the dialog. The default shows the window menu.
    virtual void OnContextMenu(const QPoint& globalPos) { TrackSystemMenu(globalPos); }

    // Puts a menu bar along the top of the window, above the client area: each pop-up entry
    // of bar is one menu of it. A menu is filled anew from OnInitMenuPopup each time it
    // opens, so its checks, grayed entries and lists follow the dialog's state; choosing an
    // entry sends Message::Command with its id, as a button does. Call once the window exists.
    void SetMenu(const CMenu& bar);
    // The menu bar's widget, or nullptr before SetMenu.
    QMenuBar* GetMenuBar() const { return m_menuBarWidget; }
    // Fills the menu bar's menu at index anew, as when it opens.
    void RefreshMenuPopup(unsigned index);

    // Centres the window over its owner, or over the screen's available area without one.
    void CenterWindow();

    bool UpdateData(bool saveAndValidate = true);
    // Binds a wrapper to a control until the window is destroyed.
    void BindControl(int id, CWnd& control);
    void BindControl(int id, CBitmapStatic& control);
    // The view of the bitmap static control with this id, or nullptr.
    IBitmapView* GetBitmapView(int id) const;

    const DialogTemplate* GetTemplate() const { return m_template; }
    DialogBaseUnits GetBaseUnits() const { return m_baseUnits; }
    // The widget the scrolling controls sit on; it scrolls inside the window when larger than
    // the room under the band of fixed controls.
    QWidget* GetCanvas() const;
    // The widget the controls above the template's fixed-band line sit on.
    QWidget* GetBand() const;

protected:
    virtual void DoDataExchange(CDataExchange*) {}
    // Called before the window is shown. Returns true to let the default control have focus.
    virtual bool OnInitDialog();
    virtual void OnOK();
    virtual void OnCancel();
    // Makes the view of the bitmap static control id, a child of parent that parent owns; notify
    // sends the control's notifications to this dialog. The default is a plain PictureLabel;
    // a dialog that wants more from its picture makes its own view here.
    virtual IBitmapView* CreateBitmapView(int id, QWidget* parent, ControlNotifier notify);
    // A menu of the menu bar is about to open: popup holds what SetMenu gave for it, and the
    // dialog may change it to what the menu should show now.
    virtual void OnInitMenuPopup(CMenu& /*popup*/, unsigned /*index*/) {}

    static const MessageMapEntry messageEntries[];
    static const MessageMap messageMap;

private:
    bool BuildControls();
    void ResetSystemMenu();
    QWidget* OwnerWindow() const;
    void FillMenu(QMenu& menu, const CMenu& entries);

    const DialogTemplate* m_template;
    CWnd* m_parent;
    DialogBaseUnits m_baseUnits;
    CMenu m_systemMenu;
    CMenu m_menuBar;
    QMenuBar* m_menuBarWidget = nullptr;  // a child of the window, gone with it
    std::vector<CWnd*> m_boundControls;
    std::vector<std::pair<int, IBitmapView*>> m_bitmapViews;  // owned by the window
    QWidget* m_firstTabStop = nullptr;                        // a child of the window, gone with it
    std::unique_ptr<DialogWindow> m_window;
};

}  // namespace qvx
