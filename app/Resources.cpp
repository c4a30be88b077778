#include "app/Resources.h"

#include <array>
#include <cstdint>

#include <QColor>
#include <QPainter>
#include <QPixmap>

#include "app/Resource.h"
#include "platform/Translate.h"

namespace {

using qvx::ControlKind;
using qvx::ControlTemplate;
using qvx::DialogTemplate;

constexpr std::string_view kDialogFont = "MS Shell Dlg";
constexpr int kDialogPointSize = 8;

// The texts are translated where they are shown, in the context of their dialog's class.
constexpr ControlTemplate kMainDialogControls[] = {
    {1, ControlKind::DefPushButton, QT_TRANSLATE_NOOP("CQVXDlg", "OK"), 1080, 6, 50, 14, true},
    {2, ControlKind::PushButton, QT_TRANSLATE_NOOP("CQVXDlg", "Cancel"), 1140, 6, 50, 14, true},
    {IDC_OPEN_SOURCE_IMAGE, ControlKind::PushButton, QT_TRANSLATE_NOOP("CQVXDlg", "Open 8bpp Source Image"), 30, 18, 96,
     24, true},
    {IDC_PICTURE, ControlKind::BitmapStatic, "", 30, 54, 96, 42, false},
    {IDC_ENCODE, ControlKind::PushButton, QT_TRANSLATE_NOOP("CQVXDlg", "Encode"), 138, 18, 96, 24, true},
    {IDC_SAVE_BMP, ControlKind::PushButton, QT_TRANSLATE_NOOP("CQVXDlg", "Save BMP"), 246, 18, 108, 24, true},
    {IDC_SAVE_DATA, ControlKind::PushButton, QT_TRANSLATE_NOOP("CQVXDlg", "Save Data"), 366, 18, 108, 24, true},
    {IDC_OPEN_CELL_FILE, ControlKind::PushButton, QT_TRANSLATE_NOOP("CQVXDlg", "Open QVX File"), 486, 18, 108, 24,
     true},
    // Docked along the bottom whatever its position: the open file, its size and depth, what
    // the picture shows and the zoom.
    {IDC_STATUS_BAR, ControlKind::StatusBar, "", 0, 0, 0, 12, false},
};

constexpr ControlTemplate kAboutControls[] = {
    {IDC_STATIC, ControlKind::IconStatic, "", 14, 14, 21, 20, false, IDR_MAINFRAME},
    {IDC_STATIC, ControlKind::Label, QT_TRANSLATE_NOOP("CAboutDlg", "QVX, Version 1.0"), 42, 14, 114, 8, false},
    {IDC_STATIC, ControlKind::Label, QT_TRANSLATE_NOOP("CAboutDlg", "Color Cell Compression"), 42, 26, 114, 8, false},
    {1, ControlKind::DefPushButton, QT_TRANSLATE_NOOP("CAboutDlg", "OK"), 113, 41, 50, 14, true},
};

const DialogTemplate kMainDialog{
    IDD_QVX_DIALOG,
    QT_TRANSLATE_NOOP("CQVXDlg", "Color Cell Compression Utility"),
    1353,
    800,
    kDialogFont,
    kDialogPointSize,
    /*sizingBorder=*/true,
    /*systemMenu=*/true,
    kMainDialogControls,
    &LoadAppIcon,
    // The row of buttons stays in view; the picture, whose top is on this line, scrolls under it.
    /*fixedBandHeight=*/54,
    /*translationContext=*/"CQVXDlg",
};

const DialogTemplate kAboutDialog{
    IDD_ABOUTBOX,
    QT_TRANSLATE_NOOP("CAboutDlg", "About QVX"),
    170,
    62,
    kDialogFont,
    kDialogPointSize,
    /*sizingBorder=*/false,
    /*systemMenu=*/true,
    kAboutControls,
    &LoadAppIcon,
    /*fixedBandHeight=*/0,
    /*translationContext=*/"CAboutDlg",
};

// The application icon: one 4x4 cell in its two colours, the darker where the mask bit is 0
// and the brighter where it is 1, in a staircase that reads at any size.
QPixmap DrawCellIcon(int size) {
    constexpr std::uint16_t kMask = 0b1000'1100'1110'1111;  // rows top to bottom, left bit first
    const QColor dark(0x1F, 0x3A, 0x93);
    const QColor bright(0xF2, 0xC1, 0x4E);

    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    for (int row = 0; row < 4; ++row) {
        for (int column = 0; column < 4; ++column) {
            const bool set = (kMask >> (15 - (row * 4 + column))) & 1;
            const int left = column * size / 4;
            const int top = row * size / 4;
            const int right = (column + 1) * size / 4;
            const int bottom = (row + 1) * size / 4;
            painter.fillRect(left, top, right - left, bottom - top, set ? bright : dark);
        }
    }
    if (size >= 32) {
        // Cell borders, so the grid shows where there is room for it.
        painter.setPen(QPen(QColor(0, 0, 0, 90), std::max(1, size / 32)));
        for (int line = 1; line < 4; ++line) {
            const int at = line * size / 4;
            painter.drawLine(at, 0, at, size);
            painter.drawLine(0, at, size, at);
        }
    }
    painter.setPen(QPen(dark.darker(160), std::max(1, size / 32)));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRectF(0.5, 0.5, size - 1.0, size - 1.0));
    return pixmap;
}

}  // namespace

const qvx::DialogTemplate* FindDialogTemplate(int id) {
    switch (id) {
    case IDD_QVX_DIALOG:
        return &kMainDialog;
    case IDD_ABOUTBOX:
        return &kAboutDialog;
    default:
        return nullptr;
    }
}

QIcon LoadAppIcon(int id) {
    if (id != IDR_MAINFRAME) {
        return {};
    }
    static const std::array<int, 10> kSizes = {16, 20, 24, 32, 40, 48, 64, 96, 128, 256};
    QIcon icon;
    for (const int size : kSizes) {
        icon.addPixmap(DrawCellIcon(size));
    }
    return icon;
}

std::string LoadResourceString(int id) {
    switch (id) {
    case IDS_ABOUTBOX:
        return qvx::Tr("StringTable", "&About QVX...");
    default:
        return {};
    }
}
