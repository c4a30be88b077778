// The bridge from the working image to the Qt picture the dialog shows.
#pragma once

#include <QImage>

#include "image/IndexedImage.h"

// A display copy of the picture, one pixel per pixel: an 8-bit picture keeps its indices and
// colour table (Format_Indexed8); any other depth becomes Format_RGB32 with the colour of
// every pixel. An empty picture, or one Qt cannot allocate, gives a null image.
QImage MakeDisplayCopy(const qvx::IndexedImage& image);
