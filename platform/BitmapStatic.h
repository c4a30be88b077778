// A static control that shows a bitmap one pixel per pixel, its top-left corner fixed, and
// resizes itself to each bitmap it is given.
#pragma once

#include <QPixmap>

#include "platform/Wnd.h"

class QLabel;

namespace qvx {

class CBitmapStatic : public CWnd {
public:
    // Returns the bitmap shown before.
    QPixmap SetBitmap(const QPixmap& bitmap);
    QPixmap GetBitmap() const;
    // The zoom the bitmap is shown at, as a power of two: 0 is 1:1. Each change is notified
    // to the dialog as STN_ZOOMCHANGED.
    int GetZoomStep() const;

private:
    QLabel* Label() const;
};

}  // namespace qvx
