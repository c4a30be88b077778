// The main dialog's picture: the view it gives its bitmap static control. At 1:1 it shows its
// bitmap one screen (device)
// pixel per bitmap pixel, also on a scaled display, and sizes itself to the bitmap with its
// top-left corner fixed. It zooms in powers of two, from 1/8x to 32x: Ctrl+wheel zooms around
// the mouse, Ctrl+Plus (or Ctrl+=), Ctrl+Minus and Ctrl+0 (back to 1:1) around the centre of
// the visible part. At 1:1 and above every bitmap pixel becomes a sharp square; below 1:1 the
// bitmap is reduced smoothly; from 8x up a faint grid marks the 4x4 pixel cells. When the
// widget sits in a scroll area, the zoom keeps the anchored bitmap point where it was on the
// screen as far as the scroll bars allow, short of scrolling the picture away from an empty
// part of the view.
#pragma once

#include <functional>
#include <utility>

#include <QLabel>
#include <QPixmap>
#include <QPointer>

#include "platform/BitmapStatic.h"

class QAbstractScrollArea;
class QPainter;

// The notification the view sends its dialog after every change of the zoom, however it was
// made.
inline constexpr unsigned STN_ZOOMCHANGED = 0x0100;

class PictureView : public QLabel, public qvx::IBitmapView {
public:
    // Zoom steps: the zoom is 2^step.
    static constexpr int kMinZoomStep = -3;
    static constexpr int kMaxZoomStep = 5;
    // The cell grid shows from this step (8x) up.
    static constexpr int kCellGridZoomStep = 3;

    // notify takes the view's notifications to its dialog.
    PictureView(QWidget* parent, std::function<void(unsigned code)> notify);

    QWidget* Widget() override { return this; }
    // Shows this bitmap at the current zoom and sizes the widget to it. A null bitmap leaves
    // the widget's size as it is.
    QPixmap SetBitmap(const QPixmap& bitmap) override;
    QPixmap GetBitmap() const override { return pixmap(); }

    // The zoom as a power of two: 0 is 1:1.
    int ZoomStep() const { return m_zoomStep; }
    // Sets the zoom (clamped to the range), keeping the bitmap point at globalAnchor in place.
    void SetZoomStep(int step, const QPoint& globalAnchor);
    void ZoomBy(int steps, const QPoint& globalAnchor) { SetZoomStep(m_zoomStep + steps, globalAnchor); }
    // The global position of the centre of the visible part of the view.
    QPoint ViewCentre() const;
    bool ShowsCellGrid() const { return m_zoomStep >= kCellGridZoomStep; }

    // The largest zoom step, kMinZoomStep to kMaxZoomStep, at which a bitmap of this size in
    // bitmap pixels takes no more than room (device-independent pixels) on a screen of this
    // pixel ratio; kMinZoomStep when none does.
    static int LargestZoomStepThatFits(QSize bitmap, QSize room, double pixelRatio);
    // The room the picture has in its scroll area's viewport from its own top-left corner,
    // with the area scrolled to its start; the widget's own size outside a scroll area.
    QSize RoomInView() const;
    // Fit to Window: the largest zoom at which the whole bitmap is in view, scrolled to its
    // start.
    void FitToWindow();

    // The widget's size for its bitmap at the current zoom and the screen's pixel ratio, in
    // device-independent pixels.
    QSize DisplaySize() const;

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void FitToPicture();
    void WatchScrollArea();
    QAbstractScrollArea* ScrollArea() const;
    // Device pixels per bitmap pixel.
    double Zoom() const;
    const QPixmap& Reduced();
    // Draws the grid over the cells that hold the exposed bitmap pixels.
    void PaintCellGrid(QPainter& painter, const QRect& exposed);

    int m_zoomStep = 0;
    std::function<void(unsigned code)> m_notify;
    // Wheel movement short of one notch, kept for the next event (fine-grained wheels).
    int m_wheelRemainder = 0;
    double m_fittedRatio = 0.0;
    QPointer<QWidget> m_watchedViewport;

    // The bitmap reduced for a zoom below 1:1, and what it was made from.
    QPixmap m_reduced;
    qint64 m_reducedFrom = 0;
    int m_reducedStep = 0;
    double m_reducedRatio = 0.0;
};
