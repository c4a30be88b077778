// The Qt window of a template dialog: a QDialog whose controls sit on a canvas that scrolls
// when it is larger than the window. It knows nothing of message maps; the dialog that owns it
// says through the callbacks what the window's events mean.
#pragma once

#include <functional>

#include <QDialog>
#include <QSize>

class QPoint;
class QScrollArea;

namespace qvx {

class DialogWindow : public QDialog {
public:
    struct Callbacks {
        std::function<void(unsigned id)> command;              // a command: F1 help, Escape, close box
        std::function<void(const QPoint& globalPos)> contextMenu;  // a right click on the window
        std::function<void()> paint;                           // after the window painted itself
    };

    DialogWindow(Callbacks callbacks, QWidget* owner);

    // The widget the controls sit on.
    QWidget* Canvas() const { return m_canvas; }

    // The canvas is at least this large, and larger where a control reaches further.
    void SetCanvasMinimum(const QSize& size);

    // Keeps the canvas large enough for the control, so a grown picture can be scrolled to.
    void WatchControl(QWidget* control);

    void reject() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void UpdateCanvasSize();

    Callbacks m_callbacks;
    QScrollArea* m_scrollArea = nullptr;
    QWidget* m_canvas = nullptr;
    QSize m_canvasMinimum;
};

}  // namespace qvx
