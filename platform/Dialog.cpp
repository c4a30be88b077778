/*
 * Builds a window from a dialog template, runs it and routes what happens in it back to the dialog
 * as messages. Create makes the window, its controls and the window menu, then lets OnInitDialog
 * do the first data exchange. DoModal adds centring and the modal loop, which ends when a handler
 * reaches EndDialog, and then destroys the window. Buttons, bitmap views and menu entries all
 * report through SendMessage, so a menu entry and a button with the same id reach the same
 * handler. Control pointers, bound wrappers and views are valid just as long as m_window, and
 * DestroyWindow drops them together.
 */
#include "platform/Dialog.h"

#include <algorithm>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>

#include "platform/BitmapStatic.h"
#include "platform/DialogWindow.h"
#include "platform/PictureLabel.h"
#include "platform/StatusBar.h"
#include "platform/Translate.h"
#include "platform/WinThread.h"

namespace qvx {

namespace {

// The window manager adds a title bar and borders after the window is shown; a window sized
// to the whole available area leaves this much room for them.
constexpr int kFrameAllowanceWidth = 16;
constexpr int kFrameAllowanceHeight = 48;

// The view need not end in a null character, so its length is passed along.
QString ToQString(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A text of a template in the user's language.
QString TemplateText(const DialogTemplate& dialogTemplate, std::string_view text) {
    if (dialogTemplate.translationContext == nullptr) {
        return ToQString(text);
    }
    return ToQString(Tr(dialogTemplate.translationContext, text));
}

QScreen* ScreenFor(const QWidget* window) {
    if (window != nullptr && window->screen() != nullptr) {
        return window->screen();
    }
    return QGuiApplication::primaryScreen();
}

}  // namespace

// Binds in both directions of an exchange, since m_bSaveAndValidate is not looked at; BindControl
// makes the repeated calls harmless.
void DDX_Control(CDataExchange* pDX, int id, CWnd& control) {
    pDX->m_dialog.BindControl(id, control);
}

void DDX_Control(CDataExchange* pDX, int id, CBitmapStatic& control) {
    pDX->m_dialog.BindControl(id, control);
}

const MessageMapEntry CDialogEx::messageEntries[] = {
    OnCommand<&CDialogEx::OnOK>(IDOK),
    OnCommand<&CDialogEx::OnCancel>(IDCANCEL),
};
const MessageMap CDialogEx::messageMap{&CCmdTarget::messageMap, CDialogEx::messageEntries};

CDialogEx::CDialogEx(const DialogTemplate* dialogTemplate, CWnd* parent)
    : m_template(dialogTemplate), m_parent(parent) {}

CDialogEx::~CDialogEx() {
    // The wrappers bound to controls are members of the derived dialog and already gone.
    m_boundControls.clear();
    // With the list emptied first, the detaching loop in DestroyWindow touches none of the
    // wrappers that are already destroyed.
    DestroyWindow();
}

// Tries the given parent, then the main window, then the active modal window. The comparisons with
// this and m_window matter because BuildControls and CenterWindow ask again once the dialog's own
// window exists, and a window must not be taken for its own owner.
QWidget* CDialogEx::OwnerWindow() const {
    if (m_parent != nullptr && m_parent->GetSafeHwnd() != nullptr) {
        return m_parent->GetSafeHwnd();
    }
    if (CWnd* main = AfxGetMainWnd(); main != nullptr && main != this && main->GetSafeHwnd() != nullptr) {
        return main->GetSafeHwnd();
    }
    if (QWidget* modal = QApplication::activeModalWidget(); modal != nullptr && modal != m_window.get()) {
        return modal;
    }
    return nullptr;
}

QWidget* CDialogEx::GetCanvas() const {
    return m_window != nullptr ? m_window->Canvas() : nullptr;
}

QWidget* CDialogEx::GetBand() const {
    return m_window != nullptr ? m_window->Band() : nullptr;
}

// A second call while the window exists returns true at once and does not run OnInitDialog again.
// Without a template or a QApplication nothing is created.
bool CDialogEx::Create() {
    if (m_window != nullptr) {
        return true;
    }
    if (m_template == nullptr || qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
        return false;
    }
    DialogWindow::Callbacks callbacks;
    callbacks.command = [this](unsigned id) { SendMessage(Message::Command, id); };
    callbacks.contextMenu = [this](const QPoint& globalPos) { OnContextMenu(globalPos); };
    callbacks.paint = [this] { SendMessage(Message::Paint); };
    callbacks.dropFiles = [this](std::vector<std::string> paths) {
        MessageParams params;
        params.files = std::move(paths);
        SendMessage(Message::DropFiles, std::move(params));
    };
    m_window = std::make_unique<DialogWindow>(std::move(callbacks), OwnerWindow());
    // The base class's handle mirrors m_window; DestroyWindow clears the two together.
    m_hWnd = m_window.get();
    if (!BuildControls()) {
        DestroyWindow();
        return false;
    }

    // Comes before OnInitDialog, so entries a dialog appends there are kept; entries added before
    // Create are lost here.
    ResetSystemMenu();

    // Stays true when OnInitDialog throws. The error is then shown in a message box and Create
    // still succeeds, with the dialog initialised as far as it got.
    bool focusDefault = true;
    try {
        focusDefault = OnInitDialog();
    } catch (const std::exception& error) {
        MessageBox(AfxGetExceptionText(error), {}, MB_OK | MB_ICONSTOP);
    }
    if (focusDefault && m_firstTabStop != nullptr) {
        // The first tab stop has the focus, as on a freshly opened dialog.
        m_firstTabStop->setFocus(Qt::OtherFocusReason);
    }
    return true;
}

// Returns false when the font yields no usable base units or a bitmap control gets no view; Create
// then destroys the partly built window.
bool CDialogEx::BuildControls() {
    const DialogTemplate& dialogTemplate = *m_template;
    const QFont font = DialogFont(dialogTemplate.fontName, dialogTemplate.pointSize);
    m_window->setFont(font);
    m_baseUnits = BaseUnitsForFont(font);
    // A zero base unit would map every position and size along that axis to zero.
    if (m_baseUnits.x <= 0 || m_baseUnits.y <= 0) {
        return false;
    }

    m_window->setWindowTitle(TemplateText(dialogTemplate, dialogTemplate.caption));
    Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    if (dialogTemplate.systemMenu) {
        flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    }
    m_window->setWindowFlags(flags);

    // Controls above the band's line sit on the band, the rest on the canvas under it, moved
    // up by the band's height so that each keeps its place in the window while not scrolled.
    const int bandHeight = MulDiv(dialogTemplate.fixedBandHeight, m_baseUnits.y, 8);
    QWidget* band = m_window->Band();
    band->setFont(font);
    m_window->Canvas()->setFont(font);
    m_firstTabStop = nullptr;
    int statusBarHeight = 0;
    for (const ControlTemplate& control : dialogTemplate.controls) {
        // The window's layout places the status bar, so it skips the geometry, focus and event
        // filter steps below. Its height is kept to be taken off the canvas afterwards.
        if (control.kind == ControlKind::StatusBar) {
            auto* bar = new StatusBarLabel(m_window.get());
            bar->setFont(font);
            SetControlId(bar, control.id);
            statusBarHeight = MulDiv(control.height, m_baseUnits.y, 8);
            m_window->SetStatusBar(bar, statusBarHeight);
            continue;
        }
        // Only the top edge decides: with a band of 20 units a control at y 19 goes on the band
        // even if it reaches below the line, and one at y 20 goes on the canvas.
        const bool fixed = control.y < dialogTemplate.fixedBandHeight;
        QWidget* canvas = fixed ? band : m_window->Canvas();
        QWidget* widget = nullptr;
        switch (control.kind) {
        case ControlKind::PushButton:
        case ControlKind::DefPushButton: {
            auto* button = new QPushButton(TemplateText(dialogTemplate, control.text), canvas);
            // An auto-default button takes over Enter while it has the focus; otherwise Enter goes
            // to the template's default button.
            button->setAutoDefault(true);
            button->setDefault(control.kind == ControlKind::DefPushButton);
            const unsigned id = static_cast<unsigned>(control.id);
            QObject::connect(button, &QPushButton::clicked, m_window.get(),
                             [this, id] { SendMessage(Message::Command, id); });
            widget = button;
            break;
        }
        case ControlKind::Label: {
            auto* label = new QLabel(TemplateText(dialogTemplate, control.text), canvas);
            label->setTextFormat(Qt::PlainText);
            label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            widget = label;
            break;
        }
        case ControlKind::BitmapStatic: {
            // A click on a push button sends the bare id, while a view's notification also carries
            // its code in the high half: id 5 with code 1 arrives as 0x10005.
            const unsigned id = static_cast<unsigned>(control.id);
            IBitmapView* view = CreateBitmapView(
                control.id, canvas, [this, id](unsigned code) { SendMessage(Message::Command, MAKEWPARAM(id, code)); });
            if (view == nullptr || view->Widget() == nullptr) {
                return false;
            }
            // Recorded under the control's id so that DDX_Control can later find the view, not
            // just its widget.
            m_bitmapViews.emplace_back(control.id, view);
            widget = view->Widget();
            break;
        }
        case ControlKind::IconStatic: {
            auto* label = new QLabel(canvas);
            widget = label;
            break;
        }
        // Already handled at the top of the loop, so this case is not reached.
        case ControlKind::StatusBar:
            break;
        }
        SetControlId(widget, control.id);
        // A button that is no tab stop can still take the focus by a click; other controls that
        // are no tab stop never take it from the user.
        widget->setFocusPolicy(
            control.tabStop ? Qt::StrongFocus
                            : (control.kind == ControlKind::PushButton || control.kind == ControlKind::DefPushButton
                                   ? Qt::ClickFocus
                                   : Qt::NoFocus));
        // Template order decides which control has the focus first.
        if (control.tabStop && m_firstTabStop == nullptr) {
            m_firstTabStop = widget;
        }
        const QRect place = MapDialogRect(QRect(control.x, control.y, control.width, control.height), m_baseUnits);
        // With a vertical base unit of 16, a band of 20 units is 40 pixels high. A control at y 30
        // maps to 60 and is placed at 20 on the canvas, which starts at 40, so it still shows at
        // 60.
        widget->setGeometry(fixed ? place : place.translated(0, -bandHeight));
        // Follows setGeometry because the pixmap is requested at the widget's final size.
        if (control.kind == ControlKind::IconStatic && dialogTemplate.loadIcon != nullptr) {
            const QIcon icon = dialogTemplate.loadIcon(control.iconId);
            static_cast<QLabel*>(widget)->setPixmap(icon.pixmap(widget->size()));
        }
        // Watched from here on, so a picture that later resizes itself makes the window recompute
        // its scrolling area.
        m_window->WatchControl(widget);
    }

    const QSize clientSize =
        MapDialogRect(QRect(0, 0, dialogTemplate.width, dialogTemplate.height), m_baseUnits).size();
    // Both this call and SetCanvasMinimum measure the placed controls, so they follow the loop.
    // For a client height of 400 pixels, a band of 40 and a status bar of 24 leave a canvas at
    // least 336 high.
    m_window->SetBand(bandHeight, clientSize.width());
    // The status bar takes its room from the bottom of the template's client area.
    m_window->SetCanvasMinimum(
        QSize(clientSize.width(), std::max(0, clientSize.height() - bandHeight - statusBarHeight)));
    if (dialogTemplate.sizingBorder) {
        // A template larger than the screen opens clamped to the available area; the controls
        // and the picture scroll inside it.
        const QRect available = ScreenFor(OwnerWindow())->availableGeometry();
        // An available area of 1920 by 1080 gives room for 1904 by 1032; the lower limit of 1
        // keeps the size positive on a tiny screen.
        const QSize room(std::max(1, available.width() - kFrameAllowanceWidth),
                         std::max(1, available.height() - kFrameAllowanceHeight));
        m_window->resize(clientSize.boundedTo(room));
    } else {
        // Without a sizing border the window takes the template's size whatever the screen's size
        // is.
        m_window->setFixedSize(clientSize);
    }
    return true;
}

// Does nothing without a window, so it can be called again. Deleting m_window deletes the
// controls, menu bar and views under it, which is why the plain pointers to them are cleared
// first.
void CDialogEx::DestroyWindow() {
    if (m_window == nullptr) {
        return;
    }
    // Wrappers bound to controls let go of them before the controls are deleted.
    for (CWnd* control : m_boundControls) {
        // Attach is virtual, so a CBitmapStatic also drops its view here.
        control->Attach(nullptr);
    }
    m_boundControls.clear();
    m_bitmapViews.clear();
    m_firstTabStop = nullptr;
    m_menuBarWidget = nullptr;
    m_window.reset();
    m_hWnd = nullptr;
}

// A wrapper that is already bound is left alone, so DoDataExchange can name it on each exchange
// without adding it to the list twice. When no control has the id the wrapper stays unbound and is
// not recorded, and the next exchange tries again.
void CDialogEx::BindControl(int id, CWnd& control) {
    if (control.GetSafeHwnd() != nullptr) {
        return;
    }
    control.Attach(GetDlgItem(id));
    if (control.GetSafeHwnd() != nullptr) {
        m_boundControls.push_back(&control);
    }
}

// Chosen by the wrapper's static type: a CBitmapStatic passed as a plain CWnd would be bound to
// the widget without its view.
void CDialogEx::BindControl(int id, CBitmapStatic& control) {
    if (control.GetSafeHwnd() != nullptr) {
        return;
    }
    control.AttachView(GetBitmapView(id));
    if (control.GetSafeHwnd() != nullptr) {
        m_boundControls.push_back(&control);
    }
}

// If two bitmap controls share an id, the first in the template is returned.
IBitmapView* CDialogEx::GetBitmapView(int id) const {
    for (const auto& [viewId, view] : m_bitmapViews) {
        if (viewId == id) {
            return view;
        }
    }
    return nullptr;
}

IBitmapView* CDialogEx::CreateBitmapView(int, QWidget* parent, ControlNotifier) {
    return new PictureLabel(parent);
}

// The window is gone when this returns, so values must be copied out of the controls before that,
// as OnOK does through UpdateData. The same object can be run again, since Create then builds a
// new window.
std::intptr_t CDialogEx::DoModal() {
    if (!Create()) {
        return -1;
    }
    CenterWindow();
    const int result = m_window->exec();
    // The result was copied above, because exec belongs to the window destroyed here.
    DestroyWindow();
    // A run ended by anything but EndDialog counts as a cancel.
    return result == 0 ? IDCANCEL : result;
}

// Hides the window and ends the loop in DoModal, but deletes nothing, so the handler that called
// it can finish while its controls still exist.
void CDialogEx::EndDialog(int result) {
    if (m_window == nullptr) {
        return;
    }
    m_window->done(result);
}

// The pointer leads to the dialog's own menu, so changes made through it show the next time
// TrackSystemMenu opens.
CMenu* CDialogEx::GetSystemMenu(bool revert) {
    if (m_template == nullptr || !m_template->systemMenu) {
        return nullptr;
    }
    if (revert) {
        ResetSystemMenu();
        return nullptr;
    }
    return &m_systemMenu;
}

void CDialogEx::ResetSystemMenu() {
    m_systemMenu = CMenu();
    if (m_template != nullptr && m_template->systemMenu) {
        m_systemMenu.AppendMenu(MF_STRING, SC_CLOSE, Tr("CDialogEx", "&Close"));
    }
}

// Builds a temporary menu, waits for a choice and sends it after the menu has closed. Returns at
// once when there is no window or nothing to show.
void CDialogEx::TrackSystemMenu(const QPoint& globalPos, const CMenu* commands) {
    if (m_window == nullptr || (m_systemMenu.Items().empty() && commands == nullptr)) {
        return;
    }
    QMenu menu(m_window.get());
    // The message is tied to the action and not to the id, because the same id could stand in both
    // menus with a different message for each.
    std::vector<std::pair<const QAction*, Message>> sends;
    const auto addItems = [&](const CMenu& source, Message message) {
        for (const CMenu::Item& item : source.Items()) {
            if (item.separator) {
                menu.addSeparator();
                continue;
            }
            QAction* action = menu.addAction(ToQString(item.text));
            action->setData(item.id);
            // Only checked entries are made checkable, so the others show no empty box.
            action->setCheckable(item.checked);
            action->setChecked(item.checked);
            action->setEnabled(!item.grayed);
            sends.emplace_back(action, message);
        }
    };
    if (commands != nullptr) {
        addItems(*commands, Message::Command);
        if (!m_systemMenu.Items().empty()) {
            menu.addSeparator();
        }
    }
    addItems(m_systemMenu, Message::SysCommand);
    const QAction* chosen = menu.exec(globalPos);
    // Dismissing the menu gives a null choice, which matches no recorded action, so nothing is
    // sent.
    for (const auto& [action, message] : sends) {
        if (action == chosen) {
            SendMessage(message, chosen->data().toUInt());
        }
    }
}

// Keeps a copy of the bar, from which each menu is refilled when it opens. A second call reuses
// the widget and replaces its menus, so the window grows for the first one only.
void CDialogEx::SetMenu(const CMenu& bar) {
    if (m_window == nullptr) {
        return;
    }
    m_menuBar = bar;
    if (m_menuBarWidget == nullptr) {
        m_menuBarWidget = new QMenuBar(m_window.get());
        // Always inside the window, so the client area starts under it on every desktop.
        m_menuBarWidget->setNativeMenuBar(false);
        const int before = m_window->height();
        m_window->SetMenuBar(m_menuBarWidget);
        // The client area keeps its size; the window grows by the bar.
        if (m_template != nullptr && m_template->sizingBorder) {
            m_window->resize(m_window->width(), before + m_menuBarWidget->sizeHint().height());
        }
    }
    m_menuBarWidget->clear();
    for (std::size_t index = 0; index < m_menuBar.Items().size(); ++index) {
        const CMenu::Item& item = m_menuBar.Items()[index];
        if (item.popup == nullptr) {
            continue;
        }
        QMenu* menu = m_menuBarWidget->addMenu(ToQString(item.text));
        menu->setEnabled(!item.grayed);
        FillMenu(*menu, *item.popup);
        // The position in m_menuBar, counting entries without a pop-up too; RefreshMenuPopup turns
        // it into a position among the widget's menus.
        const auto at = static_cast<unsigned>(index);
        QObject::connect(menu, &QMenu::aboutToShow, m_menuBarWidget, [this, at] { RefreshMenuPopup(at); });
    }
}

void CDialogEx::RefreshMenuPopup(unsigned index) {
    if (m_menuBarWidget == nullptr || index >= m_menuBar.Items().size() || m_menuBar.Items()[index].popup == nullptr) {
        return;
    }
    // The menu bar's menus are in the order of the bar's pop-up entries.
    unsigned popupNumber = 0;
    // For a bar holding a pop-up, a plain entry and another pop-up, index 2 has one pop-up before
    // it and so means the widget's second menu.
    for (unsigned i = 0; i < index; ++i) {
        popupNumber += m_menuBar.Items()[i].popup != nullptr ? 1 : 0;
    }
    const QList<QAction*> actions = m_menuBarWidget->actions();
    if (popupNumber >= static_cast<unsigned>(actions.size()) || actions[popupNumber]->menu() == nullptr) {
        return;
    }
    // The dialog edits a copy, so what it adds for one opening does not pile up in the stored bar.
    CMenu popup = *m_menuBar.Items()[index].popup;
    OnInitMenuPopup(popup, index);
    FillMenu(*actions[popupNumber]->menu(), popup);
}

// Replaces a menu's content and fills nested menus by recursion. Those are filled together with
// their parent and get no OnInitMenuPopup call of their own.
void CDialogEx::FillMenu(QMenu& menu, const CMenu& entries) {
    // Sub-menus made by an earlier fill go with their entries.
    for (QAction* action : menu.actions()) {
        if (QMenu* sub = action->menu(); sub != nullptr && sub->parent() == &menu) {
            // QMenu::clear would leave these child menus alive, and one more set would gather at
            // each opening. The parent check spares menus that belong elsewhere.
            sub->deleteLater();
        }
    }
    menu.clear();
    for (const CMenu::Item& item : entries.Items()) {
        if (item.separator) {
            menu.addSeparator();
            continue;
        }
        if (item.popup != nullptr) {
            QMenu* sub = menu.addMenu(ToQString(item.text));
            // A sub-menu with no entries is grayed, since opening it would show nothing.
            sub->setEnabled(!item.grayed && !item.popup->Items().empty());
            FillMenu(*sub, *item.popup);
            continue;
        }
        QAction* action = menu.addAction(ToQString(item.text));
        action->setData(item.id);
        action->setCheckable(item.checked);
        action->setChecked(item.checked);
        action->setEnabled(!item.grayed);
        const unsigned id = item.id;
        QObject::connect(action, &QAction::triggered, &menu, [this, id] { SendMessage(Message::Command, id); });
    }
}

// Centres the client area, then clamps it to the screen. On a screen from 0 to 1919, a window 400
// wide may start at 1520 at most. One 2000 wide would give a limit of -80, which std::max raises
// to 0: std::clamp needs ordered limits, and the window's top left corner stays visible.
void CDialogEx::CenterWindow() {
    if (m_window == nullptr) {
        return;
    }
    // The owner's screen is preferred, so the dialog opens on the same monitor as its owner.
    QWidget* owner = OwnerWindow();
    const QRect available = ScreenFor(owner != nullptr ? owner : m_window.get())->availableGeometry();
    // The frame of a window not yet shown is unknown, so client areas are centred on each
    // other; windows with the same decorations then have their frames centred too.
    const QPoint centre = owner != nullptr && owner->isVisible() ? owner->geometry().center() : available.center();
    QRect client(QPoint(0, 0), m_window->size());
    client.moveCenter(centre);
    // Keep the window on the screen.
    client.moveLeft(std::clamp(client.left(), available.left(),
                               std::max(available.left(), available.right() - client.width() + 1)));
    client.moveTop(
        std::clamp(client.top(), available.top(), std::max(available.top(), available.bottom() - client.height() + 1)));
    m_window->setGeometry(client);
}

// One DoDataExchange serves both directions: true reads from the controls, false writes to them.
// The result is true whenever the exchange returns, so only an exception from it keeps OnOK from
// closing the dialog.
bool CDialogEx::UpdateData(bool saveAndValidate) {
    CDataExchange exchange(*this, saveAndValidate);
    DoDataExchange(&exchange);
    return true;
}

// This first exchange is where DDX_Control calls in DoDataExchange bind the wrappers, so an
// override has to call it before using them.
bool CDialogEx::OnInitDialog() {
    UpdateData(false);
    return true;
}

void CDialogEx::OnOK() {
    if (UpdateData(true)) {
        EndDialog(IDOK);
    }
}

// Closes without reading the controls. Escape and the close box arrive here too, through the
// window's command callback.
void CDialogEx::OnCancel() {
    EndDialog(IDCANCEL);
}

}  // namespace qvx
