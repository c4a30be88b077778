/*
 * Paints one line of text, shortened to the room between two margins, and keeps the tooltip in
 * step with it. A new text and a new width can both change whether the text fits, so either one
 * recomputes the tooltip. The control wrapper reaches the label through its window pointer and
 * converts the text from and to UTF-8.
 */
#include "platform/StatusBar.h"

#include <algorithm>

#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>

namespace qvx {

StatusBarLabel::StatusBarLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Ignored makes a layout disregard the width hint, so long text cannot widen the window.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    setFocusPolicy(Qt::NoFocus);
    setAutoFillBackground(true);
}

void StatusBarLabel::SetStatusText(const QString& text) {
    setText(text);
    UpdateToolTip();
    update();
}

int StatusBarLabel::TextMargin() const {
    // About half a character on either side, as the dialog's font goes.
    return std::max(2, fontMetrics().averageCharWidth() / 2 + 2);
}

QSize StatusBarLabel::minimumSizeHint() const {
    return {0, height()};
}

QSize StatusBarLabel::sizeHint() const {
    return {fontMetrics().horizontalAdvance(text()) + 2 * TextMargin(), height()};
}

void StatusBarLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // A rule along the top parts the bar from the scrolling area above it.
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawLine(0, 0, width() - 1, 0);
    // Starts one pixel down, clear of the rule.
    const QRect room = rect().adjusted(TextMargin(), 1, -TextMargin(), 0);
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, room.width());
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(room, static_cast<int>(alignment()), shown);
}

void StatusBarLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    UpdateToolTip();
}

void StatusBarLabel::UpdateToolTip() {
    // Must match the room used in painting: at width 200 and margin 5, text wider than 190 gets a
    // tooltip, and an empty string removes it.
    const int room = width() - 2 * TextMargin();
    setToolTip(fontMetrics().horizontalAdvance(text()) > room ? text() : QString());
}

StatusBarLabel* CStatusBarCtrl::Bar() const {
    // Null when nothing is bound and also when the bound window is of another kind.
    return dynamic_cast<StatusBarLabel*>(m_hWnd);
}

bool CStatusBarCtrl::SetText(std::string_view text) {
    StatusBarLabel* bar = Bar();
    if (bar == nullptr) {
        return false;
    }
    bar->SetStatusText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    return true;
}

std::string CStatusBarCtrl::GetText() const {
    const StatusBarLabel* bar = Bar();
    return bar != nullptr ? bar->text().toStdString() : std::string();
}

}  // namespace qvx
