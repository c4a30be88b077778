/*
 * Forwards bitmap calls to the bound view; AttachView sets the base's widget and the view
 * together, and without a view both bitmap calls return a null pixmap.
 */
#include "platform/BitmapStatic.h"

namespace qvx {

void CBitmapStatic::AttachView(IBitmapView* view) {
    CWnd::Attach(view != nullptr ? view->Widget() : nullptr);
    m_view = view;
}

void CBitmapStatic::Attach(QWidget* widget) {
    CWnd::Attach(widget);
    m_view = nullptr;
}

QPixmap CBitmapStatic::SetBitmap(const QPixmap& bitmap) {
    return m_view != nullptr ? m_view->SetBitmap(bitmap) : QPixmap();
}

QPixmap CBitmapStatic::GetBitmap() const {
    return m_view != nullptr ? m_view->GetBitmap() : QPixmap();
}

}  // namespace qvx
