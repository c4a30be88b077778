// The Qt side of a bitmap static control: a label that shows a bitmap one pixel per pixel,
// its top-left corner fixed, and takes the bitmap's size.
#pragma once

#include <QPixmap>

class QLabel;

namespace qvx {

// Shows the bitmap in the label and sizes the label to it; a null bitmap leaves the size.
// Returns the bitmap shown before.
QPixmap SetLabelBitmap(QLabel& label, const QPixmap& bitmap);

}  // namespace qvx
