#include "platform/DialogWindow.h"

#include <utility>

#include <QContextMenuEvent>
#include <QEvent>
#include <QKeySequence>
#include <QPaintEvent>
#include <QScrollArea>
#include <QShortcut>
#include <QVBoxLayout>

#include "platform/MessageMap.h"

namespace qvx {

DialogWindow::DialogWindow(Callbacks callbacks, QWidget* owner)
    : QDialog(owner), m_callbacks(std::move(callbacks)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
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

void DialogWindow::SetCanvasMinimum(const QSize& size) {
    m_canvasMinimum = size;
    UpdateCanvasSize();
}

void DialogWindow::WatchControl(QWidget* control) {
    control->installEventFilter(this);
}

void DialogWindow::reject() {
    // Escape and the close box go through the dialog's Cancel command.
    m_callbacks.command(IDCANCEL);
}

bool DialogWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Resize || event->type() == QEvent::Move) {
        UpdateCanvasSize();
    }
    return QDialog::eventFilter(watched, event);
}

void DialogWindow::contextMenuEvent(QContextMenuEvent* event) {
    m_callbacks.contextMenu(event->globalPos());
    event->accept();
}

void DialogWindow::paintEvent(QPaintEvent* event) {
    QDialog::paintEvent(event);
    m_callbacks.paint();
}

void DialogWindow::UpdateCanvasSize() {
    QRect extent(QPoint(0, 0), m_canvasMinimum);
    for (const QWidget* child : m_canvas->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        extent = extent.united(child->geometry());
    }
    m_canvas->resize(extent.size());
}

}  // namespace qvx
