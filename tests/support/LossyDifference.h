// How far a picture decoded from a lossy file is from the red, green, blue, alpha samples it
// was encoded from.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "image/IndexedImage.h"

namespace qvx::test {

// The largest difference of any colour channel (and of alpha, when the picture keeps it: 32
// bits a pixel, else 24) from rgba, four bytes a pixel row by row, at the same place.
inline int LargestDifference(const IndexedImage& image, const std::vector<std::uint8_t>& rgba, bool alpha) {
    int largest = 0;
    const int bytesPerPixel = alpha ? 4 : 3;
    for (int y = 0; y < image.GetHeight(); ++y) {
        const std::uint8_t* row = image.GetPixelAddress(0, y);
        for (int x = 0; x < image.GetWidth(); ++x) {
            const std::uint8_t* source = &rgba[(std::size_t(y) * image.GetWidth() + x) * 4];
            const std::uint8_t* pixel = row + x * bytesPerPixel;
            // The working image holds blue, green, red.
            largest = std::max({largest, std::abs(pixel[0] - source[2]), std::abs(pixel[1] - source[1]),
                                std::abs(pixel[2] - source[0])});
            if (alpha) {
                largest = std::max(largest, std::abs(pixel[3] - source[3]));
            }
        }
    }
    return largest;
}

}  // namespace qvx::test
