// Comparisons the fuzz targets use to judge their results.
#pragma once

#include <cstdint>

#include "image/IndexedImage.h"

namespace qvx::fuzz {

// Same size, colour table and pixels: indices for palettised pictures, colours otherwise.
// The depth of direct-colour pictures may differ (16 and 32 bits are written as 24).
inline bool SamePicture(const IndexedImage& a, const IndexedImage& b) {
    if (a.GetWidth() != b.GetWidth() || a.GetHeight() != b.GetHeight() || (a.GetBPP() <= 8) != (b.GetBPP() <= 8) ||
        a.ColorTableRef() != b.ColorTableRef()) {
        return false;
    }
    const bool palettised = a.GetBPP() <= 8;
    if (palettised && a.GetBPP() != b.GetBPP()) {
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

}  // namespace qvx::fuzz
