// The Qt window of a template dialog: a QDialog with a fixed band along its top and, under it,
// a canvas that scrolls when it is larger than the room left, and optionally a status bar
// along its bottom. Controls in the band and the status bar stay where they are while the
// canvas scrolls; a control that the keyboard moves the focus to is scrolled into view in
// either. It knows nothing of message maps; the dialog that owns it says through the
// callbacks what the window's events mean.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <QDialog>
#include <QSize>

class QPoint;
class QScrollArea;

namespace qvx {

class DialogWindow : public QDialog {
public:
    struct Callbacks {
        std::function<void(unsigned id)> command;                       // a command: F1 help, Escape, close box
        std::function<void(const QPoint& globalPos)> contextMenu;       // a right click on the window
        std::function<void()> paint;                                    // after the window painted itself
        std::function<void(std::vector<std::string> paths)> dropFiles;  // local files dropped, in order
    };

    DialogWindow(Callbacks callbacks, QWidget* owner);

    // The widget the scrolling controls sit on; its top-left corner is the band's bottom-left.
    QWidget* Canvas() const { return m_canvas; }
    // The widget the fixed controls sit on. It scrolls sideways only to show a focused control.
    QWidget* Band() const { return m_bandCanvas; }

    // The band's height in pixels (0: no band) and the width its controls are laid out in.
    void SetBand(int height, int width);

    // Docks this widget along the bottom of the window, under the scrolling canvas, at this
    // height and the window's width. The window takes ownership.
    void SetStatusBar(QWidget* bar, int height);
    // The docked status bar, or nullptr.
    QWidget* StatusBar() const { return m_statusBar; }

    // Puts a menu bar above the band and the canvas. The window takes ownership.
    void SetMenuBar(QWidget* bar);

    // The canvas is at least this large, and larger where a control reaches further.
    void SetCanvasMinimum(const QSize& size);

    // Keeps the canvas large enough for a control on it, so a grown picture can be scrolled
    // to, and scrolls the control into view when the keyboard gives it the focus.
    void WatchControl(QWidget* control);

    void setVisible(bool visible) override;
    void reject() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    // Drops are taken when they carry at least one local file.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void UpdateCanvasSize();
    void ScrollIntoView(QWidget* focused);

    Callbacks m_callbacks;
    QScrollArea* m_band = nullptr;
    QWidget* m_bandCanvas = nullptr;
    int m_bandWidth = 0;
    QScrollArea* m_scrollArea = nullptr;
    QWidget* m_canvas = nullptr;
    QSize m_canvasMinimum;
    QWidget* m_statusBar = nullptr;
    bool m_showing = false;  // inside setVisible(true)
};

}  // namespace qvx
