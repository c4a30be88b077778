// Cutting a picture down to whole cells: the Color Cell encoders take only pictures whose
// sides are multiples of the cell side, and this drops the columns and rows past the last
// whole cell so that such a picture can be encoded instead of refused.
#pragma once

#include "image/IndexedImage.h"

namespace qvx {

// The side of a cell in pixels; the cell store (codec/CellStore.h) names it kCellSide and
// checks that the two agree.
inline constexpr int kWholeCellSide = 4;

// Drops the last 1 to 3 columns and rows of a picture so that both sides become multiples of
// 4, keeping its depth, colour table and bit fields. Returns false, and leaves the picture as
// it was, when it is empty or a side is shorter than 4; returns true without change when both
// sides already are multiples of 4.
bool CropToWholeCells(IndexedImage& image);

}  // namespace qvx
