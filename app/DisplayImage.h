// The bridge from the working image to the Qt picture the dialog shows.
#pragma once

#include <QImage>

#include "image/IndexedImage.h"

// A display copy of the picture, one pixel per pixel: an 8-bit picture keeps its indices and
// colour table (Format_Indexed8); any other depth becomes Format_RGB32 with the colour of
// every pixel. An empty picture, or one Qt cannot allocate, gives a null image.
QImage MakeDisplayCopy(const qvx::IndexedImage& image);

// The side, in pixels, of the squares of the checkerboard shown behind transparent pixels.
inline constexpr int kCheckerSquare = 8;
// The two greys of the checkerboard, the square at the top-left corner light.
inline constexpr QRgb kCheckerLight = 0xFFCCCCCC;
inline constexpr QRgb kCheckerDark = 0xFF999999;

// MakeDisplayCopy of an 8-bit picture whose entry keyIndex is a transparent key: the key's
// pixels show a grey checkerboard instead of its colour (Format_RGB32). Any other picture, or
// a negative keyIndex, gives MakeDisplayCopy.
QImage MakeKeyedDisplayCopy(const qvx::IndexedImage& image, int keyIndex);

// Picture pixels between the two pictures of MakeSideBySide: two cells, so that the cell grid
// of a high zoom falls on both pictures alike.
inline constexpr int kSideBySideGap = 8;
inline constexpr QRgb kSideBySideGapColour = 0xFF808080;

// The left picture and the right one next to each other, tops aligned, kSideBySideGap pixels
// of kSideBySideGapColour between them and below the shorter one, as Format_RGB32 with every
// pixel's colour unchanged. Null when either is null or Qt cannot allocate it.
QImage MakeSideBySide(const QImage& left, const QImage& right);
