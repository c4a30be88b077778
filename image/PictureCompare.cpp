#include "image/PictureCompare.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace qvx {
namespace {

double PsnrFromSquaredError(std::uint64_t squaredErrorSum, std::int64_t sampleCount) {
    if (squaredErrorSum == 0 || sampleCount == 0) {
        return std::numeric_limits<double>::infinity();
    }
    const double meanSquaredError = static_cast<double>(squaredErrorSum) / static_cast<double>(sampleCount);
    return 10.0 * std::log10(255.0 * 255.0 / meanSquaredError);
}

}  // namespace

double PictureDifference::Psnr() const {
    return PsnrFromSquaredError(squaredErrorSums[0] + squaredErrorSums[1] + squaredErrorSums[2], 3 * pixelCount);
}

double PictureDifference::ChannelPsnr(int channel) const {
    return PsnrFromSquaredError(squaredErrorSums.at(static_cast<std::size_t>(channel)), pixelCount);
}

std::optional<PictureDifference> ComparePictures(const IndexedImage& first, const IndexedImage& second) {
    if (first.IsNull() || second.IsNull() || first.GetWidth() != second.GetWidth() ||
        first.GetHeight() != second.GetHeight()) {
        return std::nullopt;
    }
    PictureDifference difference;
    const int width = first.GetWidth();
    const int height = first.GetHeight();
    difference.pixelCount = static_cast<std::int64_t>(width) * height;
    std::uint64_t absoluteErrorSum = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::uint32_t a = first.GetPixel(x, y);
            const std::uint32_t b = second.GetPixel(x, y);
            if (a == b) {
                continue;
            }
            ++difference.differingPixels;
            for (int channel = 0; channel < 3; ++channel) {
                // 0x00BBGGRR: red is the lowest byte.
                const int delta = std::abs(static_cast<int>((a >> (8 * channel)) & 0xFF) -
                                           static_cast<int>((b >> (8 * channel)) & 0xFF));
                difference.squaredErrorSums[static_cast<std::size_t>(channel)] +=
                    static_cast<std::uint64_t>(delta * delta);
                absoluteErrorSum += static_cast<std::uint64_t>(delta);
                if (delta > difference.largestAbsoluteError) {
                    difference.largestAbsoluteError = delta;
                }
            }
        }
    }
    difference.meanAbsoluteError =
        static_cast<double>(absoluteErrorSum) / static_cast<double>(3 * difference.pixelCount);
    return difference;
}

std::string FormatPsnr(double psnr) {
    if (std::isinf(psnr)) {
        return "inf";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", psnr);
    return text;
}

}  // namespace qvx
