// SSIM against an independent implementation: scikit-image's structural_similarity, run by
// Debian's Python on the same pixels (Gaussian weights, sigma 1.5, population covariances,
// a range of 255, on BT.601 luma), for a table of picture pairs.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "image/IndexedImage.h"
#include "image/PictureCompare.h"
#include "image/Ssim.h"
#include "tests/support/Files.h"

namespace qvx {
namespace {

using Painter = std::function<void(int x, int y, std::uint8_t rgb[3])>;

// Asks the painter for each pixel as red, green, blue and stores the bytes in reverse, since a
// 24-bit picture keeps blue first. A failed Create is reported with EXPECT_TRUE because gtest's
// ASSERT macros cannot be used in a function that returns a value.
IndexedImage Paint(int width, int height, const Painter& painter) {
    IndexedImage image;
    EXPECT_TRUE(image.Create(width, height, 24));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Zeroed for each pixel, so a channel the painter leaves alone is 0 and not the last
            // pixel's value.
            std::uint8_t rgb[3] = {};
            painter(x, y, rgb);
            std::uint8_t* p = image.GetPixelAddress(x, y);
            p[0] = rgb[2];
            p[1] = rgb[1];
            p[2] = rgb[0];
        }
    }
    return image;
}

// A repeatable scatter of values, from the pixel's place.
std::uint8_t Scatter(int x, int y, int salt) {
    // Unsigned on purpose: the products wrap modulo 2^32, where signed ones would overflow. The
    // salt gives each channel its own values at the same place.
    std::uint32_t h = static_cast<std::uint32_t>(x) * 73856093u ^ static_cast<std::uint32_t>(y) * 19349663u ^
                      static_cast<std::uint32_t>(salt) * 83492791u;
    // The shifts fold the high bits down, because only the low byte is returned.
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return static_cast<std::uint8_t>(h);
}

// The casts wrap modulo 256. In a picture 64 wide red ends at 63 * 4 = 252, but the copy shifted
// by a pixel reaches x = 64 there, and 256 becomes 0.
void Gradient(int x, int y, std::uint8_t rgb[3]) {
    rgb[0] = static_cast<std::uint8_t>(x * 4);
    rgb[1] = static_cast<std::uint8_t>(y * 5);
    rgb[2] = static_cast<std::uint8_t>(128 + (x - y));
}

// The pixels as red, green, blue bytes, row by row, for the reference to read.
test::Bytes RawRgb(const IndexedImage& image) {
    test::Bytes raw;
    for (int y = 0; y < image.GetHeight(); ++y) {
        for (int x = 0; x < image.GetWidth(); ++x) {
            // GetPixel has red in its low byte, unlike the stored bytes that Paint writes, so
            // shifts of 0, 8 and 16 give red, green, blue.
            const std::uint32_t colour = image.GetPixel(x, y);
            raw.push_back(static_cast<std::uint8_t>(colour));
            raw.push_back(static_cast<std::uint8_t>(colour >> 8));
            raw.push_back(static_cast<std::uint8_t>(colour >> 16));
        }
    }
    return raw;
}

// Takes the width, the height and the two raw files as arguments. The reshape raises an error
// unless a file holds exactly width * height * 3 bytes.
constexpr const char* kReference = R"(
import sys
import numpy as np
from skimage.metrics import structural_similarity
width, height = int(sys.argv[1]), int(sys.argv[2])
def luma(path):
    rgb = np.fromfile(path, dtype=np.uint8).reshape(height, width, 3).astype(np.float64)
    return 0.299 * rgb[..., 0] + 0.587 * rgb[..., 1] + 0.114 * rgb[..., 2]
print(repr(structural_similarity(luma(sys.argv[3]), luma(sys.argv[4]), gaussian_weights=True, sigma=1.5,
                                 use_sample_covariance=False, data_range=255)))
)";

// scikit-image's figure for the two pictures, or NaN when it could not be had.
double ReferenceSsim(const IndexedImage& first, const IndexedImage& second) {
    // Stays in scope until after pclose, as the script reads its files while it runs. Only the
    // first picture's size is passed on, so both must have the same one.
    test::ScratchFolder folder("qvx-ssim");
    test::WriteBytes(folder / "first.rgb", RawRgb(first));
    test::WriteBytes(folder / "second.rgb", RawRgb(second));
    const std::string script(kReference);
    test::WriteBytes(folder / "reference.py", test::Bytes(script.begin(), script.end()));
    // Debian's own interpreter, which has scikit-image; another python3 may come first on the PATH.
    const std::string command = "/usr/bin/python3 " + (folder / "reference.py").string() + " " +
                                std::to_string(first.GetWidth()) + " " + std::to_string(first.GetHeight()) + " " +
                                (folder / "first.rgb").string() + " " + (folder / "second.rgb").string();
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return std::nan("");
    }
    char line[128] = {};
    const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
    // pclose waits for the script and gives its exit status. Python ends with a nonzero one after
    // an uncaught error, such as a failed import, and that becomes NaN below.
    const int status = ::pclose(pipe);
    return read && status == 0 ? std::strtod(line, nullptr) : std::nan("");
}

// Both implementations get the same painted pixels. At sigma 1.5 scikit-image's window is 11
// pixels wide and it refuses a picture with a shorter side, so no pair here goes below 11.
TEST(Ssim, AgreesWithScikitImageOnATableOfPairs) {
    struct Case {
        const char* name;
        int width;
        int height;
        Painter first;
        Painter second;
    };
    const Case cases[] = {
        {"gradient against itself with noise", 48, 40, Gradient,
         [](int x, int y, std::uint8_t rgb[3]) {
             Gradient(x, y, rgb);
             for (int c = 0; c < 3; ++c) {
                 // The noise runs from -15 to 15 and the sum is an int, so it must be clamped
                 // before the cast. At (0, 0) red is 0 and its scatter 0, giving -15, which would
                 // otherwise wrap to 241.
                 rgb[c] = static_cast<std::uint8_t>(std::clamp(rgb[c] + Scatter(x, y, c) % 31 - 15, 0, 255));
             }
         }},
        {"gradient against its posterised self", 37, 29, Gradient,
         [](int x, int y, std::uint8_t rgb[3]) {
             Gradient(x, y, rgb);
             for (int c = 0; c < 3; ++c) {
                 // Keeps the top two bits, which leaves the levels 0, 64, 128 and 192; 140 becomes
                 // 128.
                 rgb[c] = static_cast<std::uint8_t>(rgb[c] & 0xC0);
             }
         }},
        {"gradient against itself a pixel to the right", 64, 17, Gradient,
         [](int x, int y, std::uint8_t rgb[3]) { Gradient(x + 1, y, rgb); }},
        {"two unrelated scatters", 11, 11,
         [](int x, int y, std::uint8_t rgb[3]) {
             for (int c = 0; c < 3; ++c) rgb[c] = Scatter(x, y, c);
         },
         [](int x, int y, std::uint8_t rgb[3]) {
             // Salts 7 to 9 share none with the first picture's 0 to 2.
             for (int c = 0; c < 3; ++c) rgb[c] = Scatter(x, y, c + 7);
         }},
        {"a flat picture against another flat one", 20, 30,
         [](int, int, std::uint8_t rgb[3]) { rgb[0] = rgb[1] = rgb[2] = 90; },
         [](int, int, std::uint8_t rgb[3]) { rgb[0] = rgb[1] = rgb[2] = 100; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const IndexedImage first = Paint(c.width, c.height, c.first);
        const IndexedImage second = Paint(c.width, c.height, c.second);
        const double reference = ReferenceSsim(first, second);
        // Without a reference the test fails and stops here; it is not skipped.
        ASSERT_FALSE(std::isnan(reference)) << "scikit-image (python3-skimage) did not answer";
        EXPECT_NEAR(LumaSsim(first, second), reference, 0.001);
        // Even the flat pair stays below this: with no variance only the means count, and (2 * 90
        // * 100 + 6.5) / (90 * 90 + 100 * 100 + 6.5) is about 0.9945.
        EXPECT_LT(LumaSsim(first, second), 0.9999);
    }
}

TEST(Ssim, EqualPicturesScoreOneAtAnySize) {
    // The last two sizes have a side shorter than the 11-pixel window, where the reference gives
    // no figure; a picture against itself needs none.
    for (const auto& [width, height] : {std::pair{48, 40}, std::pair{11, 11}, std::pair{4, 4}, std::pair{1, 30}}) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        const IndexedImage picture = Paint(width, height, Gradient);
        EXPECT_DOUBLE_EQ(LumaSsim(picture, picture), 1.0);
        const auto difference = ComparePictures(picture, picture);
        ASSERT_TRUE(difference);
        EXPECT_DOUBLE_EQ(difference->ssim, 1.0);
    }
    // A picture smaller than the window still gets a figure below 1 when it differs.
    const IndexedImage small = Paint(4, 4, Gradient);
    // The gradient with x and y swapped: only the diagonal stays equal. At (1, 0) it has 0, 5, 127
    // where the first picture has 4, 0, 129.
    const IndexedImage other = Paint(4, 4, [](int x, int y, std::uint8_t rgb[3]) { Gradient(y, x, rgb); });
    EXPECT_LT(LumaSsim(small, other), 1.0);
}

}  // namespace
}  // namespace qvx
