// A status bar: one line of text along the bottom of a dialog, under a thin rule. Text that
// does not fit the window's width ends in an ellipsis, with the whole text as its tooltip, so a
// long file name never makes the window wider.
#pragma once

#include <string>
#include <string_view>

#include <QLabel>

#include "platform/Wnd.h"

namespace qvx {

class StatusBarLabel : public QLabel {
public:
    explicit StatusBarLabel(QWidget* parent = nullptr);

    void SetStatusText(const QString& text);

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void UpdateToolTip();
    int TextMargin() const;
};

// The wrapper a dialog binds to its status bar control.
class CStatusBarCtrl : public CWnd {
public:
    // Replaces the shown text; false when the wrapper is bound to no status bar.
    bool SetText(std::string_view text);
    std::string GetText() const;

private:
    StatusBarLabel* Bar() const;
};

}  // namespace qvx
