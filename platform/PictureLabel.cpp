#include "platform/PictureLabel.h"
#include "platform/PictureView.h"

#include <QCoreApplication>
#include <QLabel>
#include <QResizeEvent>

namespace qvx {

QPixmap SetLabelBitmap(QLabel& label, const QPixmap& bitmap) {
    QPixmap previous = label.pixmap();
    if (auto* view = dynamic_cast<PictureView*>(&label); view != nullptr) {
        // Zoomed, and sized in device pixels.
        view->SetPicture(bitmap);
        return previous;
    }
    label.setPixmap(bitmap);
    if (!bitmap.isNull()) {
        const QSize oldSize = label.size();
        label.resize(bitmap.deviceIndependentSize().toSize());
        if (!label.isVisible()) {
            // Qt holds back the resize event of a widget that is not shown yet; the dialog
            // sizes its scrolling area from it, so it is sent now.
            QResizeEvent resized(label.size(), oldSize);
            QCoreApplication::sendEvent(&label, &resized);
        }
    }
    return previous;
}

}  // namespace qvx
