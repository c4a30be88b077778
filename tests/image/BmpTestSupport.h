// Helpers shared by the BMP reader and writer suites.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "image/IndexedImage.h"

namespace qvx::test {

inline std::string SuitePath(const std::string& relative) {
    return std::string(QVX_TEST_DATA_DIR) + "/bmpsuite/" + relative;
}

inline std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The palette index of a pixel of a 1, 2, 4 or 8-bit picture.
inline unsigned IndexAt(const IndexedImage& image, int x, int y) {
    return image.GetPixelIndex(x, y);
}

// Compares size, depth, colour table and every pixel (indices for palettised pictures,
// colours otherwise), reporting the first difference.
inline testing::AssertionResult SamePicture(const IndexedImage& expected, const IndexedImage& actual) {
    if (expected.GetWidth() != actual.GetWidth() || expected.GetHeight() != actual.GetHeight() ||
        expected.GetBPP() != actual.GetBPP()) {
        return testing::AssertionFailure()
               << "size/depth " << actual.GetWidth() << "x" << actual.GetHeight() << "x" << actual.GetBPP()
               << ", expected " << expected.GetWidth() << "x" << expected.GetHeight() << "x" << expected.GetBPP();
    }
    for (std::size_t i = 0; i < kColorTableSize; ++i) {
        if (expected.ColorTableRef()[i] != actual.ColorTableRef()[i]) {
            return testing::AssertionFailure() << "colour table entry " << i << " differs";
        }
    }
    const bool palettised = expected.GetBPP() <= 8;
    for (int y = 0; y < expected.GetHeight(); ++y) {
        for (int x = 0; x < expected.GetWidth(); ++x) {
            const std::uint32_t want = palettised ? IndexAt(expected, x, y) : expected.GetPixel(x, y);
            const std::uint32_t got = palettised ? IndexAt(actual, x, y) : actual.GetPixel(x, y);
            if (want != got) {
                return testing::AssertionFailure()
                       << "pixel (" << x << ", " << y << ") is 0x" << std::hex << got << ", expected 0x" << want;
            }
        }
    }
    return testing::AssertionSuccess();
}

}  // namespace qvx::test
