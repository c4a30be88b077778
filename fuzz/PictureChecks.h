// Comparisons the fuzz targets use to judge their results.
#pragma once

#include <cstdint>

#include "image/BmpFormat.h"
#include "image/IndexedImage.h"

namespace qvx::fuzz {

// Same size, colour table and pixels: indices for palettised pictures, colours otherwise.
// b's palettised depth must be bDepth; the depth of direct-colour pictures may differ (16 and
// 32 bits are written as 24).
inline bool SamePictureAtDepth(const IndexedImage& a, const IndexedImage& b, int bDepth) {
    if (a.GetWidth() != b.GetWidth() || a.GetHeight() != b.GetHeight() || (a.GetBPP() <= 8) != (b.GetBPP() <= 8) ||
        a.ColorTableRef() != b.ColorTableRef()) {
        return false;
    }
    const bool palettised = a.GetBPP() <= 8;
    if (palettised && b.GetBPP() != bDepth) {
        return false;
    }
    for (int y = 0; y < a.GetHeight(); ++y) {
        for (int x = 0; x < a.GetWidth(); ++x) {
            const bool same =
                palettised ? a.GetPixelIndex(x, y) == b.GetPixelIndex(x, y) : a.GetPixel(x, y) == b.GetPixel(x, y);
            if (!same) {
                return false;
            }
        }
    }
    return true;
}

// The same picture, palettised ones at the same depth.
inline bool SamePicture(const IndexedImage& a, const IndexedImage& b) {
    return SamePictureAtDepth(a, b, a.GetBPP());
}

// b is a read back from the BMP written of a: the same picture at the depth the writer gives
// a's (2-bit pictures are written as 4 bits).
inline bool SameAsWrittenBmp(const IndexedImage& a, const IndexedImage& b) {
    return SamePictureAtDepth(a, b, BmpBitsPerPixel(a.GetBPP()));
}

}  // namespace qvx::fuzz
