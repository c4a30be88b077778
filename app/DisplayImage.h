// The bridge from the working image to the Qt picture the dialog shows.
#pragma once

#include <QImage>

#include "image/IndexedImage.h"

// A display copy of the picture, one pixel per pixel: an 8-bit picture keeps its indices and
// colour table (Format_Indexed8); any other depth becomes Format_RGB32 with the colour of
// every pixel. An empty picture, or one Qt cannot allocate, gives a null image.
QImage MakeDisplayCopy(const qvx::IndexedImage& image);

// Picture pixels between the two pictures of MakeSideBySide: two cells, so that the cell grid
// of a high zoom falls on both pictures alike.
inline constexpr int kSideBySideGap = 8;
inline constexpr QRgb kSideBySideGapColour = 0xFF808080;

// The left picture and the right one next to each other, tops aligned, kSideBySideGap pixels
// of kSideBySideGapColour between them and below the shorter one, as Format_RGB32 with every
// pixel's colour unchanged. Null when either is null or Qt cannot allocate it.
QImage MakeSideBySide(const QImage& left, const QImage& right);
