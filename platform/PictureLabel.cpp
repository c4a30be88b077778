#include "platform/PictureLabel.h"

#include <QCoreApplication>
#include <QResizeEvent>

namespace qvx {

PictureLabel::PictureLabel(QWidget* parent) : QLabel(parent) {
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setScaledContents(false);
}

QPixmap PictureLabel::SetBitmap(const QPixmap& bitmap) {
    QPixmap previous = pixmap();
    setPixmap(bitmap);
    if (!bitmap.isNull()) {
        const QSize oldSize = size();
        resize(bitmap.deviceIndependentSize().toSize());
        if (!isVisible()) {
            // Qt holds back the resize event of a widget that is not shown yet; the dialog
            // sizes its scrolling area from it, so it is sent now.
            QResizeEvent resized(size(), oldSize);
            QCoreApplication::sendEvent(this, &resized);
        }
    }
    return previous;
}

}  // namespace qvx
