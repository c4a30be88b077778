/*
 * Measures how far apart two pictures of equal size are and turns the results into text.
 * ComparePictures gathers integer error sums in one pass over the colours and takes the similarity
 * from LumaSsim; PSNR is not stored but worked out from those sums when asked for.
 * CompareKeptPixels builds two 24-bit copies in which the ignored pixels are equal, runs
 * ComparePictures on them and then corrects the figures that depend on the pixel count. The other
 * functions format numbers, count pixels that are not opaque and word the warning about them.
 */
#include "image/PictureCompare.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "image/Ssim.h"

namespace qvx {
namespace {

// Zero error would divide by zero below, so it is answered with infinity, as is a count of no
// samples. A squared error sum of 300 over 300 samples has a mean of 1 and gives about 48.13 dB.
double PsnrFromSquaredError(std::uint64_t squaredErrorSum, std::int64_t sampleCount) {
    if (squaredErrorSum == 0 || sampleCount == 0) {
        return std::numeric_limits<double>::infinity();
    }
    const double meanSquaredError = static_cast<double>(squaredErrorSum) / static_cast<double>(sampleCount);
    return 10.0 * std::log10(255.0 * 255.0 / meanSquaredError);
}

// A pixel's colour as 0xAABBGGRR: red in the lowest byte, alpha (255 for a picture without
// transparency) in the highest.
std::uint32_t ColourWithAlpha(const IndexedImage& image, int x, int y) {
    // The fourth byte is read only when HasAlpha says the pixel has one.
    const std::uint32_t alpha = image.HasAlpha() ? image.GetPixelAddress(x, y)[3] : 255u;
    return image.GetPixel(x, y) | (alpha << 24);
}

}  // namespace

double PictureDifference::Psnr() const {
    std::uint64_t sum = 0;
    for (int channel = 0; channel < ChannelCount(); ++channel) {
        sum += squaredErrorSums[static_cast<std::size_t>(channel)];
    }
    // The PSNR comes from the mean over all samples, not from averaging the channels' own PSNRs:
    // 100 pixels with three channels count as 300 samples.
    return PsnrFromSquaredError(sum, ChannelCount() * pixelCount);
}

double PictureDifference::ChannelPsnr(int channel) const {
    // at() throws for a channel outside 0 to 3. Channel 3 gives infinity when alpha was not
    // compared, as its sum stayed 0.
    return PsnrFromSquaredError(squaredErrorSums.at(static_cast<std::size_t>(channel)), pixelCount);
}

std::optional<PictureDifference> ComparePictures(const IndexedImage& first, const IndexedImage& second) {
    if (first.IsNull() || second.IsNull() || first.GetWidth() != second.GetWidth() ||
        first.GetHeight() != second.GetHeight()) {
        return std::nullopt;
    }
    PictureDifference difference;
    difference.alphaCompared = first.HasAlpha() || second.HasAlpha();
    const int channels = difference.ChannelCount();
    const int width = first.GetWidth();
    const int height = first.GetHeight();
    // Widened before multiplying, so the product is formed in 64 bits.
    difference.pixelCount = static_cast<std::int64_t>(width) * height;
    std::uint64_t absoluteErrorSum = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::uint32_t a = ColourWithAlpha(first, x, y);
            const std::uint32_t b = ColourWithAlpha(second, x, y);
            if (a == b) {
                continue;
            }
            // Without alpha compared both alphas are 255, so only a colour makes a difference.
            ++difference.differingPixels;
            for (int channel = 0; channel < channels; ++channel) {
                // The bytes become signed before the subtraction so that it can go below zero; the
                // difference is at most 255 and its square 65025, which an int holds.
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
    // Divides by samples, not pixels: a 2 by 1 picture with a single red value off by 6 has a mean
    // of 6 / (3 * 2) = 1.
    difference.meanAbsoluteError =
        static_cast<double>(absoluteErrorSum) / static_cast<double>(channels * difference.pixelCount);
    difference.ssim = LumaSsim(first, second);
    return difference;
}

std::optional<PictureDifference> CompareKeptPixels(const IndexedImage& source, const PaletteAlpha* paletteAlpha,
                                                   const IndexedImage& encoded, int minimumAlpha) {
    if (source.IsNull() || encoded.IsNull() || source.GetWidth() != encoded.GetWidth() ||
        source.GetHeight() != encoded.GetHeight()) {
        return std::nullopt;
    }
    // At most one of these two holds, since they ask for different depths. With neither, each
    // pixel counts as alpha 255.
    const bool ownAlpha = source.GetBPP() == 32 && source.HasAlpha();
    const bool entryAlpha = source.GetBPP() <= 8 && paletteAlpha != nullptr;
    // Both pictures as plain colours, the encoded one taking the source's colour where the
    // source's pixel is not kept, so that such pixels add nothing.
    IndexedImage first;
    IndexedImage second;
    const int width = source.GetWidth();
    const int height = source.GetHeight();
    if (!first.Create(width, height, 24) || !second.Create(width, height, 24)) {
        return std::nullopt;
    }
    std::int64_t kept = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int alpha = ownAlpha     ? source.GetPixelAddress(x, y)[3]
                              : entryAlpha ? (*paletteAlpha)[source.GetPixelIndex(x, y)]
                                           : 255;
            const std::uint32_t a = source.GetPixel(x, y);
            const std::uint32_t b = alpha < minimumAlpha ? a : encoded.GetPixel(x, y);
            kept += alpha < minimumAlpha ? 0 : 1;
            for (int channel = 0; channel < 3; ++channel) {
                // A picture of 24 bits holds blue, green and red in that order.
                first.GetPixelAddress(x, y)[2 - channel] = static_cast<std::uint8_t>(a >> (8 * channel));
                second.GetPixelAddress(x, y)[2 - channel] = static_cast<std::uint8_t>(b >> (8 * channel));
            }
        }
    }
    std::optional<PictureDifference> difference = ComparePictures(first, second);
    if (difference) {
        const std::int64_t all = difference->pixelCount;
        // The ignored pixels added nothing to the sum but were counted in the divisor, so the mean
        // is scaled up: 0.5 over 100 pixels with 25 kept becomes 2. With none kept the division is
        // avoided.
        difference->meanAbsoluteError =
            kept == 0 ? 0.0 : difference->meanAbsoluteError * static_cast<double>(all) / static_cast<double>(kept);
        // Psnr and ChannelPsnr divide by this count when called, so they need no scaling of their
        // own. The similarity remains an average over the whole picture.
        difference->pixelCount = kept;
    }
    return difference;
}

std::string FormatPsnr(double psnr) {
    // The C library may print infinity as "inf" or "infinity", so the text is fixed here.
    if (std::isinf(psnr)) {
        return "inf";
    }
    return FormatFixed(psnr, 2);
}

std::string FormatFixed(double value, int decimals) {
    char text[64];
    // Text longer than 63 characters is cut to fit, still with its terminating zero.
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string GroupThousands(std::uint64_t value) {
    std::string digits = std::to_string(value);
    // Working from the right keeps the positions still to come valid: 1234567 becomes 1234,567 and
    // then 1,234,567. Three digits or fewer get no comma.
    for (std::size_t at = digits.size(); at > 3; at -= 3) {
        digits.insert(at - 3, 1, ',');
    }
    return digits;
}

std::uint64_t CountNonOpaquePixels(const IndexedImage& image, const PaletteAlpha* paletteAlpha) {
    if (image.IsNull()) {
        return 0;
    }
    std::uint64_t count = 0;
    // For a palettised picture the entries' alpha settles the count alone; a table given with a
    // deeper picture is ignored.
    if (paletteAlpha != nullptr && image.GetBPP() <= 8) {
        for (int y = 0; y < image.GetHeight(); ++y) {
            for (int x = 0; x < image.GetWidth(); ++x) {
                count += (*paletteAlpha)[image.GetPixelIndex(x, y)] != 255 ? 1 : 0;
            }
        }
        return count;
    }
    if (!image.HasAlpha()) {
        return 0;
    }
    for (int y = 0; y < image.GetHeight(); ++y) {
        // Blue, green, red, alpha: the fourth byte of every pixel.
        const std::uint8_t* pixel = image.GetPixelAddress(0, y);
        // The address is fetched anew for each row and only stepped within it, so padding between
        // rows does no harm.
        for (int x = 0; x < image.GetWidth(); ++x, pixel += 4) {
            count += pixel[3] != 255 ? 1 : 0;
        }
    }
    return count;
}

std::string NonOpaqueWarning(const std::string& name, std::uint64_t nonOpaquePixels) {
    return name + " has " + GroupThousands(nonOpaquePixels) +
           (nonOpaquePixels == 1 ? " pixel that is" : " pixels that are") +
           " not opaque; Color Cell data holds no transparency, so their colours are encoded as they are";
}

}  // namespace qvx
