// The plain view of a bitmap static control: a label that shows its bitmap one pixel per
// pixel, its top-left corner fixed, and takes the bitmap's size.
#pragma once

#include <QLabel>

#include "platform/BitmapStatic.h"

namespace qvx {

class PictureLabel : public QLabel, public IBitmapView {
public:
    explicit PictureLabel(QWidget* parent = nullptr);

    QWidget* Widget() override { return this; }
    QPixmap SetBitmap(const QPixmap& bitmap) override;
    QPixmap GetBitmap() const override { return pixmap(); }
};

}  // namespace qvx
