/*
 * Turns a template's font and dialog units into pixels: BaseUnitsForFont measures the font from
 * DialogFont, and MapDialogRect scales rectangles by the result through MulDiv.
 */
#include "platform/DialogTemplate.h"

#include <cstdint>
#include <cstdlib>

#include <QFontDatabase>
#include <QFontMetrics>
#include <QString>

namespace qvx {

QFont DialogFont(std::string_view fontName, int pointSize) {
    QFont font;
    if (fontName == "MS Shell Dlg" || fontName.empty()) {
        font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    } else {
        font = QFont(QString::fromUtf8(fontName.data(), static_cast<qsizetype>(fontName.size())));
    }
    if (pointSize > 0) {
        font.setPointSize(pointSize);
    }
    return font;
}

DialogBaseUnits BaseUnitsForFont(const QFont& font) {
    static const QString kLetters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    const QFontMetrics metrics(font);
    const int lettersWidth = metrics.horizontalAdvance(kLetters);
    return DialogBaseUnits{MulDiv(lettersWidth, 1, 52), metrics.height()};
}

int MulDiv(int a, int b, int c) {
    if (c == 0) {
        return -1;
    }
    // The 64-bit product cannot overflow. Rounding works on magnitudes, so 7 * 1 / 2 gives 4 and
    // -7 * 1 / 2 gives -4.
    const std::int64_t product = std::int64_t{a} * b;
    const std::int64_t half = std::llabs(c) / 2;
    const bool negative = (product < 0) != (c < 0);
    const std::int64_t magnitude = (std::llabs(product) + half) / std::llabs(c);
    return static_cast<int>(negative ? -magnitude : magnitude);
}

// Rounds edges, not sizes, so touching controls still touch. With a base x of 7, left 3 and width
// 3 span pixels 5 to 11, and a neighbour at 6 starts at 11.
QRect MapDialogRect(const QRect& dialogUnits, DialogBaseUnits units) {
    const int left = MulDiv(dialogUnits.left(), units.x, 4);
    const int top = MulDiv(dialogUnits.top(), units.y, 8);
    const int right = MulDiv(dialogUnits.left() + dialogUnits.width(), units.x, 4);
    const int bottom = MulDiv(dialogUnits.top() + dialogUnits.height(), units.y, 8);
    return QRect(left, top, right - left, bottom - top);
}

}  // namespace qvx
