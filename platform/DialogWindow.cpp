/*
 * Lays out a dialog's window as a fixed band, a scrolling canvas and an optional status bar from
 * top to bottom, and passes its events to the dialog through callbacks. The window decides nothing
 * itself: even closing it only sends the Cancel command. An event filter on the watched controls
 * keeps the canvases as large as their content and scrolls to a control that gets the focus from
 * the keyboard.
 */
#include "platform/DialogWindow.h"

#include <utility>

#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QEvent>
#include <QFile>
#include <QFocusEvent>
#include <QKeySequence>
#include <QMimeData>
#include <QPaintEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QUrl>
#include <QVBoxLayout>

#include "platform/MessageMap.h"

namespace qvx {

namespace {

// The local files a drag carries, in order, as the file system spells their paths.
std::vector<std::string> LocalFiles(const QMimeData* data) {
    // Folders and files alike count as local; web links in the same drag are left out.
    std::vector<std::string> paths;
    if (data == nullptr || !data->hasUrls()) {
        return paths;
    }
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile() && !url.toLocalFile().isEmpty()) {
            paths.push_back(QFile::encodeName(url.toLocalFile()).toStdString());
        }
    }
    return paths;
}

}  // namespace

DialogWindow::DialogWindow(Callbacks callbacks, QWidget* owner) : QDialog(owner), m_callbacks(std::move(callbacks)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // The band has no scroll bars and ignores the wheel: it moves only to show a focused control.
    m_band = new QScrollArea(this);
    m_band->setFrameShape(QFrame::NoFrame);
    m_band->setWidgetResizable(false);
    m_band->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_band->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_band->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_band->setFocusPolicy(Qt::NoFocus);
    m_band->viewport()->installEventFilter(this);
    m_bandCanvas = new QWidget;
    m_band->setWidget(m_bandCanvas);
    // Takes no room until SetBand gives it a height.
    m_band->setFixedHeight(0);
    layout->addWidget(m_band);

    m_scrollArea = new QScrollArea(this);
    m_scrollArea->setFrameShape(QFrame::NoFrame);
    m_scrollArea->setWidgetResizable(false);
    m_scrollArea->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_canvas = new QWidget;
    m_scrollArea->setWidget(m_canvas);
    layout->addWidget(m_scrollArea);

    auto* help = new QShortcut(QKeySequence(Qt::Key_F1), this);
    QObject::connect(help, &QShortcut::activated, this, [this] { m_callbacks.command(ID_HELP); });
}

void DialogWindow::SetBand(int height, int width) {
    m_bandWidth = width;
    m_band->setFixedHeight(height);
    m_band->setVisible(height > 0);
    UpdateCanvasSize();
}

void DialogWindow::SetStatusBar(QWidget* bar, int height) {
    bar->setParent(this);
    bar->setFixedHeight(height);
    // The layout stacks widgets in the order they are added, so the bar ends up below the scroll
    // area, outside what scrolls.
    layout()->addWidget(bar);
    m_statusBar = bar;
}

void DialogWindow::SetMenuBar(QWidget* bar) {
    bar->setParent(this);
    layout()->setMenuBar(bar);
}

void DialogWindow::ScrollIntoView(QWidget* focused) {
    if (focused == nullptr) {
        return;
    }
    if (m_bandCanvas->isAncestorOf(focused)) {
        // The band goes back to its own place whenever that shows the control.
        const QRect place(focused->mapTo(m_bandCanvas, QPoint(0, 0)), focused->size());
        // QRect::right is the last pixel inside: in a viewport 300 wide, a control at 250 with
        // width 50 ends at 299 and is fully shown with the band unscrolled.
        if (place.right() < m_band->viewport()->width()) {
            m_band->horizontalScrollBar()->setValue(0);
        } else {
            m_band->ensureWidgetVisible(focused, 0, 0);
        }
    } else if (m_canvas->isAncestorOf(focused)) {
        m_scrollArea->ensureWidgetVisible(focused);
    }
}

void DialogWindow::SetCanvasMinimum(const QSize& size) {
    m_canvasMinimum = size;
    UpdateCanvasSize();
}

void DialogWindow::WatchControl(QWidget* control) {
    control->installEventFilter(this);
}

// m_showing is set just for the duration of the call, so the event filter can tell the focus given
// while opening from a Tab the user pressed.
void DialogWindow::setVisible(bool visible) {
    m_showing = visible;
    QDialog::setVisible(visible);
    m_showing = false;
}

// Does not call QDialog::reject, so the window stays open unless the command's handler ends the
// dialog.
void DialogWindow::reject() {
    // Escape and the close box go through the dialog's Cancel command.
    m_callbacks.command(IDCANCEL);
}

bool DialogWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_band->viewport() && event->type() == QEvent::Wheel) {
        // Consuming the event keeps the wheel from scrolling the band, which it could do even with
        // the scroll bars hidden.
        return true;
    }
    if (event->type() == QEvent::FocusIn) {
        // Focus moved by the keyboard brings the control into view; the focus a window gives
        // its first control when it opens (sent as a Tab by QDialog) or is activated leaves
        // the view where it is.
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        if (!m_showing &&
            (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason)) {
            ScrollIntoView(qobject_cast<QWidget*>(watched));
        }
    }
    // A picture that takes the size of a new bitmap arrives here, and the scroll range follows it.
    if (event->type() == QEvent::Resize || event->type() == QEvent::Move) {
        UpdateCanvasSize();
    }
    return QDialog::eventFilter(watched, event);
}

void DialogWindow::contextMenuEvent(QContextMenuEvent* event) {
    m_callbacks.contextMenu(event->globalPos());
    event->accept();
}

void DialogWindow::dragEnterEvent(QDragEnterEvent* event) {
    // The drag is taken up if at least one local file is in it; dropEvent then passes on just the
    // local ones.
    if (!LocalFiles(event->mimeData()).empty()) {
        event->acceptProposedAction();
    }
}

void DialogWindow::dragMoveEvent(QDragMoveEvent* event) {
    if (!LocalFiles(event->mimeData()).empty()) {
        event->acceptProposedAction();
    }
}

void DialogWindow::dropEvent(QDropEvent* event) {
    std::vector<std::string> paths = LocalFiles(event->mimeData());
    if (paths.empty()) {
        return;
    }
    event->acceptProposedAction();
    m_callbacks.dropFiles(std::move(paths));
}

void DialogWindow::paintEvent(QPaintEvent* event) {
    QDialog::paintEvent(event);
    // Runs after the base class has painted, on each repaint of the window.
    m_callbacks.paint();
}

// Sizes both canvases to hold their direct children. With a minimum of 400 by 336, a picture of
// 800 by 600 at (10, 50) makes the canvas 810 by 650; a smaller picture lets it shrink back to the
// minimum.
void DialogWindow::UpdateCanvasSize() {
    QRect extent(QPoint(0, 0), m_canvasMinimum);
    for (const QWidget* child : m_canvas->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        extent = extent.united(child->geometry());
    }
    m_canvas->resize(extent.size());

    QRect bandExtent(0, 0, m_bandWidth, m_band->height());
    for (const QWidget* child : m_bandCanvas->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        bandExtent = bandExtent.united(child->geometry());
    }
    // Only the width follows the controls; the height stays the band's, so a control reaching
    // below the line is cut off there and the band never scrolls vertically.
    m_bandCanvas->resize(bandExtent.width(), m_band->height());
}

}  // namespace qvx
