#include "platform/BitmapStatic.h"

#include <QLabel>

#include "platform/PictureLabel.h"
#include "platform/PictureView.h"

namespace qvx {

QLabel* CBitmapStatic::Label() const {
    return qobject_cast<QLabel*>(m_hWnd);
}

QPixmap CBitmapStatic::SetBitmap(const QPixmap& bitmap) {
    QLabel* label = Label();
    return label != nullptr ? SetLabelBitmap(*label, bitmap) : QPixmap();
}

QPixmap CBitmapStatic::GetBitmap() const {
    const QLabel* label = Label();
    return label != nullptr ? label->pixmap() : QPixmap();
}

int CBitmapStatic::GetZoomStep() const {
    const auto* view = dynamic_cast<const PictureView*>(Label());
    return view != nullptr ? view->ZoomStep() : 0;
}

}  // namespace qvx
