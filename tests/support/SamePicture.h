// The one comparison of two pictures the suites use, actual first and expected second as in
// EXPECT_EQ, naming the first difference:
//   EXPECT_TRUE(SamePicture(decoded, expected));
// Pictures are the same when they have the same size and depth, the same colour table (all
// 256 entries) and the same pixels: palette indices in pictures of 8 bits or fewer, the pixel's
// bytes in direct-colour pictures (so a 32-bit picture's fourth byte counts too).
//
// SamePictureAtDepth is for a picture read back from a file that stores it at another depth
// (a 2-bit picture written as 4 bits, 16 and 32 bits written as 24): actual must have that
// depth, and direct-colour pixels are then compared by their colour.
#pragma once

#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>

#include "image/IndexedImage.h"

namespace qvx::test {

inline testing::AssertionResult SamePictureAtDepth(const IndexedImage& actual, const IndexedImage& expected,
                                                   int actualDepth) {
    if (actual.GetWidth() != expected.GetWidth() || actual.GetHeight() != expected.GetHeight() ||
        actual.GetBPP() != actualDepth) {
        return testing::AssertionFailure()
               << "picture is " << actual.GetWidth() << "x" << actual.GetHeight() << "x" << actual.GetBPP()
               << ", expected " << expected.GetWidth() << "x" << expected.GetHeight() << "x" << actualDepth;
    }
    for (std::size_t k = 0; k < kColorTableSize; ++k) {
        if (actual.ColorTableRef()[k] != expected.ColorTableRef()[k]) {
            return testing::AssertionFailure() << "colour-table entry " << k << " differs";
        }
    }
    const bool palettised = expected.GetBPP() <= 8;
    const bool sameDepth = actual.GetBPP() == expected.GetBPP();
    const std::size_t bytesPerPixel = static_cast<std::size_t>(expected.GetBPP()) / 8;
    for (int y = 0; y < expected.GetHeight(); ++y) {
        for (int x = 0; x < expected.GetWidth(); ++x) {
            if (palettised || !sameDepth) {
                const std::uint32_t got = palettised ? actual.GetPixelIndex(x, y) : actual.GetPixel(x, y);
                const std::uint32_t want = palettised ? expected.GetPixelIndex(x, y) : expected.GetPixel(x, y);
                if (got != want) {
                    // In one message, so that the hex applies to both numbers.
                    testing::Message text;
                    text << "pixel (" << x << ", " << y << ") is 0x" << std::hex << got << ", expected 0x" << want;
                    return testing::AssertionFailure(text);
                }
            } else if (std::memcmp(actual.GetPixelAddress(x, y), expected.GetPixelAddress(x, y), bytesPerPixel) != 0) {
                const std::uint8_t* got = actual.GetPixelAddress(x, y);
                const std::uint8_t* want = expected.GetPixelAddress(x, y);
                testing::AssertionResult failure = testing::AssertionFailure();
                failure << "pixel (" << x << ", " << y << ") has the bytes";
                for (std::size_t k = 0; k < bytesPerPixel; ++k) {
                    failure << ' ' << int{got[k]};
                }
                failure << ", expected";
                for (std::size_t k = 0; k < bytesPerPixel; ++k) {
                    failure << ' ' << int{want[k]};
                }
                return failure;
            }
        }
    }
    return testing::AssertionSuccess();
}

inline testing::AssertionResult SamePicture(const IndexedImage& actual, const IndexedImage& expected) {
    return SamePictureAtDepth(actual, expected, expected.GetBPP());
}

}  // namespace qvx::test
