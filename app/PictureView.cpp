#include "app/PictureView.h"

#include <algorithm>
#include <cmath>

#include <QAbstractScrollArea>
#include <QCoreApplication>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>
#include <QShortcut>
#include <QWheelEvent>

#include "codec/CellStore.h"

namespace {

// One wheel notch, in eighths of a degree.
constexpr int kWheelNotch = 120;

// The grid darkens the first and lightens the last device pixel row and column of each cell,
// so it shows on dark and light pictures alike without hiding them.
const QColor kGridDark(0, 0, 0, 64);
const QColor kGridLight(255, 255, 255, 64);

}  // namespace

PictureView::PictureView(QWidget* parent, std::function<void(unsigned code)> notify)
    : QLabel(parent), m_notify(std::move(notify)) {
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setScaledContents(false);
    const auto bind = [this](QKeyCombination keys, auto action) {
        auto* shortcut = new QShortcut(QKeySequence(keys), this);
        shortcut->setContext(Qt::WindowShortcut);
        QObject::connect(shortcut, &QShortcut::activated, this, action);
    };
    // "+" needs Shift on many keyboards, so Ctrl with the key under it zooms in as well.
    bind(Qt::CTRL | Qt::Key_Plus, [this] { ZoomBy(1, ViewCentre()); });
    bind(Qt::CTRL | Qt::Key_Equal, [this] { ZoomBy(1, ViewCentre()); });
    bind(Qt::CTRL | Qt::Key_Minus, [this] { ZoomBy(-1, ViewCentre()); });
    bind(Qt::CTRL | Qt::Key_0, [this] { SetZoomStep(0, ViewCentre()); });
    WatchScrollArea();
}

QPixmap PictureView::SetBitmap(const QPixmap& bitmap) {
    QPixmap previous = pixmap();
    setPixmap(bitmap);
    m_reduced = QPixmap();
    FitToPicture();
    update();
    return previous;
}

double PictureView::Zoom() const {
    return std::ldexp(1.0, m_zoomStep);
}

QSize PictureView::DisplaySize() const {
    const QPixmap shown = pixmap();
    if (shown.isNull()) {
        return size();
    }
    const double ratio = devicePixelRatioF();
    const double zoom = Zoom();
    const auto fit = [&](int pixels) {
        const double devicePixels = std::max(1.0, std::ceil(pixels * zoom));
        return std::max(1, static_cast<int>(std::ceil(devicePixels / ratio)));
    };
    return {fit(shown.width()), fit(shown.height())};
}

void PictureView::FitToPicture() {
    m_fittedRatio = devicePixelRatioF();
    if (pixmap().isNull()) {
        return;
    }
    const QSize oldSize = size();
    const QSize newSize = DisplaySize();
    if (newSize == oldSize) {
        return;
    }
    resize(newSize);
    if (!isVisible()) {
        // Qt holds back the resize event of a widget that is not shown yet; the dialog sizes
        // its scrolling area from it, so it is sent now.
        QResizeEvent resized(newSize, oldSize);
        QCoreApplication::sendEvent(this, &resized);
    }
}

int PictureView::LargestZoomStepThatFits(QSize bitmap, QSize room, double pixelRatio) {
    for (int step = kMaxZoomStep; step > kMinZoomStep; --step) {
        const double zoom = std::ldexp(1.0, step);
        // As DisplaySize works it out.
        const auto shown = [&](int pixels) {
            const double devicePixels = std::max(1.0, std::ceil(pixels * zoom));
            return std::max(1, static_cast<int>(std::ceil(devicePixels / pixelRatio)));
        };
        if (shown(bitmap.width()) <= room.width() && shown(bitmap.height()) <= room.height()) {
            return step;
        }
    }
    return kMinZoomStep;
}

QSize PictureView::RoomInView() const {
    const QAbstractScrollArea* area = ScrollArea();
    if (area == nullptr) {
        return size();
    }
    // The widget's place on the scrolled canvas is its place in the viewport when scrolled
    // to the start.
    const QPoint offset = pos();
    const QSize viewport = area->viewport()->size();
    return {std::max(0, viewport.width() - offset.x()), std::max(0, viewport.height() - offset.y())};
}

void PictureView::FitToWindow() {
    if (pixmap().isNull()) {
        return;
    }
    SetZoomStep(LargestZoomStepThatFits(pixmap().size(), RoomInView(), devicePixelRatioF()), ViewCentre());
    if (QAbstractScrollArea* area = ScrollArea(); area != nullptr) {
        area->horizontalScrollBar()->setValue(0);
        area->verticalScrollBar()->setValue(0);
    }
}

QAbstractScrollArea* PictureView::ScrollArea() const {
    for (QWidget* child = parentWidget(); child != nullptr; child = child->parentWidget()) {
        auto* area = qobject_cast<QAbstractScrollArea*>(child->parentWidget());
        if (area != nullptr && area->viewport() == child) {
            return area;
        }
    }
    return nullptr;
}

void PictureView::WatchScrollArea() {
    QAbstractScrollArea* area = ScrollArea();
    QWidget* viewport = area != nullptr ? area->viewport() : nullptr;
    if (viewport == m_watchedViewport) {
        return;
    }
    if (m_watchedViewport != nullptr) {
        m_watchedViewport->removeEventFilter(this);
    }
    m_watchedViewport = viewport;
    if (viewport != nullptr) {
        // Ctrl+wheel anywhere over the scrolled area zooms, not only over the picture.
        viewport->installEventFilter(this);
    }
}

QPoint PictureView::ViewCentre() const {
    QRect visible = rect();
    if (const QAbstractScrollArea* area = ScrollArea(); area != nullptr) {
        const QWidget* viewport = area->viewport();
        visible &= QRect(mapFrom(viewport, QPoint(0, 0)), viewport->size());
    }
    return mapToGlobal(visible.isEmpty() ? QPoint(0, 0) : visible.center());
}

void PictureView::SetZoomStep(int step, const QPoint& globalAnchor) {
    step = std::clamp(step, kMinZoomStep, kMaxZoomStep);
    if (step == m_zoomStep) {
        return;
    }
    WatchScrollArea();
    QAbstractScrollArea* area = ScrollArea();
    QWidget* viewport = area != nullptr ? area->viewport() : nullptr;

    // The anchor is kept inside the visible part of the picture, so zooming with the mouse
    // beside a small picture does not scroll the picture away.
    QRect visible = rect();
    if (viewport != nullptr) {
        visible &= QRect(mapFrom(viewport, QPoint(0, 0)), viewport->size());
    }
    QPoint anchor = mapFromGlobal(globalAnchor);
    if (!visible.isEmpty()) {
        anchor.setX(std::clamp(anchor.x(), visible.left(), visible.right()));
        anchor.setY(std::clamp(anchor.y(), visible.top(), visible.bottom()));
    }
    const double oldScale = Zoom() / devicePixelRatioF();
    const QPointF anchorInBitmap = QPointF(anchor) / oldScale;
    const QPoint anchorInViewport = viewport != nullptr ? mapTo(viewport, anchor) : QPoint();

    m_zoomStep = step;
    if (m_zoomStep >= 0) {
        m_reduced = QPixmap();
    }
    FitToPicture();
    update();
    if (m_notify) {
        m_notify(STN_ZOOMCHANGED);
    }

    if (viewport == nullptr || pixmap().isNull()) {
        return;
    }
    // The widget grew or shrank from its fixed top-left corner; scroll so that the anchored
    // bitmap point is back under the anchor.
    const double newScale = Zoom() / devicePixelRatioF();
    const QPointF nowAt = QPointF(mapTo(viewport, QPoint(0, 0))) + anchorInBitmap * newScale;
    const QPointF shift = nowAt - QPointF(anchorInViewport);
    QScrollBar* horizontal = area->horizontalScrollBar();
    QScrollBar* vertical = area->verticalScrollBar();
    horizontal->setValue(horizontal->value() + static_cast<int>(std::lround(shift.x())));
    vertical->setValue(vertical->value() + static_cast<int>(std::lround(shift.y())));

    // Near the picture's far edges the anchor gives way: the view never shows empty room past
    // the right or bottom edge while part of the picture is scrolled off at the other side.
    const QRect placed(mapTo(viewport, QPoint(0, 0)), size());
    const int spareRight = viewport->width() - (placed.right() + 1);
    if (spareRight > 0 && placed.left() < 0) {
        horizontal->setValue(horizontal->value() - std::min(spareRight, -placed.left()));
    }
    const int spareBottom = viewport->height() - (placed.bottom() + 1);
    if (spareBottom > 0 && placed.top() < 0) {
        vertical->setValue(vertical->value() - std::min(spareBottom, -placed.top()));
    }
}

bool PictureView::event(QEvent* event) {
    switch (event->type()) {
    case QEvent::ParentChange:
    case QEvent::Show:
        WatchScrollArea();
        break;
    case QEvent::ScreenChangeInternal:
        FitToPicture();
        break;
    case QEvent::Wheel:
        // Outside a scroll area the picture takes Ctrl+wheel itself.
        if (m_watchedViewport == nullptr && eventFilter(this, event)) {
            return true;
        }
        break;
    default:
        break;
    }
    return QLabel::event(event);
}

bool PictureView::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Wheel && (watched == m_watchedViewport || watched == this)) {
        auto* wheel = static_cast<QWheelEvent*>(event);
        if (wheel->modifiers() & Qt::ControlModifier) {
            const QPoint delta = wheel->angleDelta();
            m_wheelRemainder += delta.y() != 0 ? delta.y() : delta.x();
            const int steps = m_wheelRemainder / kWheelNotch;
            m_wheelRemainder -= steps * kWheelNotch;
            if (steps != 0) {
                ZoomBy(steps, wheel->globalPosition().toPoint());
            }
            wheel->accept();
            return true;
        }
    }
    return QLabel::eventFilter(watched, event);
}

const QPixmap& PictureView::Reduced() {
    const QPixmap shown = pixmap();
    const double ratio = devicePixelRatioF();
    if (m_reduced.isNull() || m_reducedFrom != shown.cacheKey() || m_reducedStep != m_zoomStep ||
        m_reducedRatio != ratio) {
        const double zoom = Zoom();
        const int width = std::max(1, static_cast<int>(std::ceil(shown.width() * zoom)));
        const int height = std::max(1, static_cast<int>(std::ceil(shown.height() * zoom)));
        // A smooth reduction averages every bitmap pixel into the result, which drawing with
        // a scaling painter would not.
        m_reduced =
            QPixmap::fromImage(shown.toImage().scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        m_reduced.setDevicePixelRatio(ratio);
        m_reducedFrom = shown.cacheKey();
        m_reducedStep = m_zoomStep;
        m_reducedRatio = ratio;
    }
    return m_reduced;
}

void PictureView::paintEvent(QPaintEvent* event) {
    const QPixmap shown = pixmap();
    if (shown.isNull()) {
        return;
    }
    if (m_fittedRatio != devicePixelRatioF()) {
        // The window moved to a screen of another scale: size anew once this paint is over.
        QMetaObject::invokeMethod(
            this, [this] { FitToPicture(); }, Qt::QueuedConnection);
    }
    QPainter painter(this);
    if (m_zoomStep < 0) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
        painter.drawPixmap(QPointF(0, 0), Reduced());
        return;
    }

    // Only the bitmap pixels under the exposed area are drawn, each as a square of whole device
    // pixels, so large zooms of large pictures cost no more than the window shows.
    const double scale = Zoom() / devicePixelRatioF();
    const QRect exposed = event->rect();
    const int left = std::clamp(static_cast<int>(std::floor(exposed.left() / scale)), 0, shown.width());
    const int top = std::clamp(static_cast<int>(std::floor(exposed.top() / scale)), 0, shown.height());
    const int right = std::clamp(static_cast<int>(std::ceil((exposed.right() + 1) / scale)), 0, shown.width());
    const int bottom = std::clamp(static_cast<int>(std::ceil((exposed.bottom() + 1) / scale)), 0, shown.height());
    if (right <= left || bottom <= top) {
        return;
    }
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawPixmap(QRectF(left * scale, top * scale, (right - left) * scale, (bottom - top) * scale), shown,
                       QRectF(left, top, right - left, bottom - top));
    if (ShowsCellGrid()) {
        PaintCellGrid(painter, QRect(QPoint(left, top), QPoint(right - 1, bottom - 1)));
    }
}

void PictureView::PaintCellGrid(QPainter& painter, const QRect& exposed) {
    const double scale = Zoom() / devicePixelRatioF();
    const double line = 1.0 / devicePixelRatioF();  // one device pixel
    const double cell = qvx::kCellSide * scale;
    const double top = exposed.top() * scale;
    const double height = exposed.height() * scale;
    const double left = exposed.left() * scale;
    const double width = exposed.width() * scale;
    for (int column = exposed.left() / qvx::kCellSide; column <= exposed.right() / qvx::kCellSide; ++column) {
        painter.fillRect(QRectF(column * cell, top, line, height), kGridDark);
        painter.fillRect(QRectF((column + 1) * cell - line, top, line, height), kGridLight);
    }
    for (int row = exposed.top() / qvx::kCellSide; row <= exposed.bottom() / qvx::kCellSide; ++row) {
        painter.fillRect(QRectF(left, row * cell, width, line), kGridDark);
        painter.fillRect(QRectF(left, (row + 1) * cell - line, width, line), kGridLight);
    }
}
