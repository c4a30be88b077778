// Dialog templates: a dialog's caption, size, font and controls in dialog units, kept as data.
//
// Dialog units follow the dialog's font: the horizontal base unit is the average advance of the
// 52 letters A-Z and a-z, rounded to whole pixels, and the vertical base unit is the font's
// height. A dialog-unit x becomes x * baseX / 4 pixels and a y becomes y * baseY / 8, rounded.
// (A font's own "average character width" is narrower than the letters' average and would clip
// button texts, so it is not used.)
#pragma once

#include <span>
#include <string_view>

#include <QFont>
#include <QIcon>
#include <QRect>

namespace qvx {

enum class ControlKind {
    PushButton,
    DefPushButton,  // the push button that Enter presses
    Label,          // left-aligned static text
    BitmapStatic,   // shows a bitmap at its own size and resizes itself to it
    IconStatic,     // shows an icon resource
    // A one-line status bar docked along the bottom of the window across its whole width,
    // under the scrolling controls, whatever its template position; its height is the
    // template's. It never scrolls and takes its room from the scrolling area.
    StatusBar,
};

struct ControlTemplate {
    int id;
    ControlKind kind;
    std::string_view text;  // a source text, translated in the template's context
    int x;
    int y;
    int width;
    int height;
    bool tabStop = false;
    int iconId = 0;  // the icon resource of an IconStatic
};

struct DialogTemplate {
    int id;
    std::string_view caption;  // a source text, translated in the template's context
    int width;
    int height;
    std::string_view fontName;
    int pointSize;
    bool sizingBorder;  // the user may resize the window
    bool systemMenu;    // the window has a window menu (offered as the dialog's context menu)
    std::span<const ControlTemplate> controls;
    // Loads the icon resources an IconStatic names, from the module the template belongs to.
    QIcon (*loadIcon)(int iconId) = nullptr;
    // Controls whose top lies above this line (in dialog units) stay at the top of the window
    // while the controls below it scroll under them. 0: every control scrolls with the rest.
    int fixedBandHeight = 0;
    // The translation context of the caption and the control texts (see Translate.h), which
    // are marked with QT_TRANSLATE_NOOP in it where the template is written. nullptr: shown
    // as written.
    const char* translationContext = nullptr;
};

struct DialogBaseUnits {
    int x = 0;  // pixels per 4 horizontal dialog units
    int y = 0;  // pixels per 8 vertical dialog units
};

// The font a template names, at its point size. "MS Shell Dlg" names the desktop's own
// dialog font rather than a particular face.
QFont DialogFont(std::string_view fontName, int pointSize);

DialogBaseUnits BaseUnitsForFont(const QFont& font);

// a * b / c rounded half away from zero, as dialog-unit arithmetic rounds.
int MulDiv(int a, int b, int c);

QRect MapDialogRect(const QRect& dialogUnits, DialogBaseUnits units);

}  // namespace qvx
