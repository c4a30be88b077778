// The structural similarity (SSIM) of two pictures of one size, on their luma: the usual
// Gaussian window (sigma 1.5, 11 x 11) and constants (K1 0.01, K2 0.03, a range of 255), the
// population covariances, averaged over the pixels whose whole window lies inside the picture
// (over every pixel, with the picture mirrored at its edges, when a side is shorter than the
// window). 1 for equal pictures.
#pragma once

#include "image/IndexedImage.h"

namespace qvx {

// Luma is 0.299 red + 0.587 green + 0.114 blue of the 8-bit values, unrounded. Callers pass
// two non-empty pictures of the same size.
double LumaSsim(const IndexedImage& first, const IndexedImage& second);

}  // namespace qvx
