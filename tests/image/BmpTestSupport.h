// Helpers shared by the BMP reader and writer suites. The suite's files, the picture
// comparison, the file helpers and the scratch folder they use are every suite's
// (tests/support).
#pragma once

#include "image/IndexedImage.h"

namespace qvx::test {

// The palette index of a pixel of a 1, 2, 4 or 8-bit picture.
inline unsigned IndexAt(const IndexedImage& image, int x, int y) {
    return image.GetPixelIndex(x, y);
}

}  // namespace qvx::test
