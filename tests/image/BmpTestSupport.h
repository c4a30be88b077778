// Helpers shared by the BMP reader and writer suites. The picture comparison, the file helpers
// and the scratch folder they use are every suite's (tests/support).
#pragma once

#include <string>

#include "image/IndexedImage.h"

namespace qvx::test {

inline std::string SuitePath(const std::string& relative) {
    return std::string(QVX_TEST_DATA_DIR) + "/bmpsuite/" + relative;
}

// The palette index of a pixel of a 1, 2, 4 or 8-bit picture.
inline unsigned IndexAt(const IndexedImage& image, int x, int y) {
    return image.GetPixelIndex(x, y);
}

}  // namespace qvx::test
