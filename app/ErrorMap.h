// The error view: a heat map of how far each pixel of the current picture is from the same
// pixel of the source. Equal pixels are black; any difference takes a colour from a fixed
// scale that runs from dark violet through blue and green to yellow, growing lighter with the
// distance, so that maps of different pictures can be compared with each other.
#pragma once

#include <QImage>

#include "image/IndexedImage.h"

// Largest squared colour distance between two pixels (black against white).
inline constexpr int kMaxSquaredColorDistance = 3 * 255 * 255;

// The colour of a squared RGB distance (0 .. kMaxSquaredColorDistance; larger values are
// taken as the largest). The distance is spread logarithmically over the scale, so that the
// small differences of a good encode are told apart as well as the large ones.
QRgb ErrorScaleColor(int squaredDistance);

// A Format_RGB32 picture of the source's size with the scale's colour for every pixel. A null
// image when either picture is empty or their sizes differ.
QImage MakeErrorMap(const qvx::IndexedImage& source, const qvx::IndexedImage& current);
