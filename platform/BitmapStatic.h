// A bitmap static control: a picture shown one bitmap pixel per screen pixel, its top-left
// corner fixed, in a widget that resizes itself to each bitmap it is given.
//
// The widget is an IBitmapView. The dialog base makes a plain one (PictureLabel) for each
// bitmap static of a template unless the dialog makes its own in CDialogEx::CreateBitmapView,
// as the main dialog does for its zooming picture. Either way the dialog base keeps the view it
// was handed and binds it to the control's CBitmapStatic wrapper.
#pragma once

#include <QPixmap>

#include "platform/Wnd.h"

class QWidget;

namespace qvx {

class IBitmapView {
public:
    virtual ~IBitmapView() = default;

    // The widget that shows the bitmap; its parent owns it.
    virtual QWidget* Widget() = 0;
    // Shows this bitmap and sizes the widget to it; a null bitmap leaves the widget's size as
    // it is. Returns the bitmap shown before.
    virtual QPixmap SetBitmap(const QPixmap& bitmap) = 0;
    virtual QPixmap GetBitmap() const = 0;
};

class CBitmapStatic : public CWnd {
public:
    // Binds the wrapper to a view and its widget; nullptr lets go of both.
    void AttachView(IBitmapView* view);
    // Binding to a bare widget leaves the wrapper without a view, so it shows nothing.
    void Attach(QWidget* widget) override;
    IBitmapView* GetView() const { return m_view; }

    // Returns the bitmap shown before.
    QPixmap SetBitmap(const QPixmap& bitmap);
    QPixmap GetBitmap() const;

private:
    IBitmapView* m_view = nullptr;
};

}  // namespace qvx
