// Figures that say how far one picture is from another of the same size, whatever their
// depths: both are compared through their colours (GetPixel), never their indices. When either
// picture carries transparency (HasAlpha), alpha is compared as a fourth channel, a picture
// without it counting as opaque (alpha 255); otherwise the figures cover red, green and blue.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "image/IndexedImage.h"

namespace qvx {

struct PictureDifference {
    std::int64_t pixelCount = 0;
    // Whether alpha was compared as a fourth channel.
    bool alphaCompared = false;
    // Pixels that differ in any compared channel.
    std::int64_t differingPixels = 0;
    // Sums of squared differences per channel, in the order red, green, blue, alpha (alpha
    // stays 0 when it was not compared).
    std::array<std::uint64_t, 4> squaredErrorSums{};
    // Mean and largest absolute difference over every compared channel sample of every pixel.
    double meanAbsoluteError = 0.0;
    int largestAbsoluteError = 0;
    // The structural similarity of the two pictures' luma (Ssim.h), 1 for equal pictures.
    double ssim = 1.0;

    // The channels compared: 3, or 4 with alpha.
    int ChannelCount() const { return alphaCompared ? 4 : 3; }

    // Peak signal-to-noise ratio in decibels with a peak of 255: over every compared channel,
    // or one channel (0 red, 1 green, 2 blue, 3 alpha). Infinite when the pictures are equal.
    double Psnr() const;
    double ChannelPsnr(int channel) const;
};

// Compares two pictures pixel by pixel. Returns nothing when either is empty or their sizes
// differ.
std::optional<PictureDifference> ComparePictures(const IndexedImage& first, const IndexedImage& second);

// Compares only the pixels a transparent key leaves their colour: those of source whose alpha
// (its own, or for a palettised picture its entry's in paletteAlpha) is minimumAlpha or more.
// The figures cover red, green and blue and pixelCount counts those pixels, so PSNR is over
// them alone (infinite when there are none); the similarity is taken with the other pixels
// made equal in both pictures. A source without alpha is compared whole. Returns nothing when
// either picture is empty, their sizes differ or the memory for the comparison is missing.
std::optional<PictureDifference> CompareKeptPixels(const IndexedImage& source, const PaletteAlpha* paletteAlpha,
                                                   const IndexedImage& encoded, int minimumAlpha);

// A PSNR as people write it: "inf" for equal pictures, else two decimals ("38.27").
std::string FormatPsnr(double psnr);

// A number rounded to a fixed count of decimals ("2.500" for 2.5 with 3).
std::string FormatFixed(double value, int decimals);

// A number with its thousands grouped by commas ("1,234,567").
std::string GroupThousands(std::uint64_t value);

// Pixels of a picture with an alpha channel whose alpha is below 255. A palettised picture
// has no alpha of its own; given the alpha its file gave each entry (LoadInfo::paletteAlpha),
// its pixels of entries below 255 are counted. 0 for any other picture.
std::uint64_t CountNonOpaquePixels(const IndexedImage& image, const PaletteAlpha* paletteAlpha = nullptr);

// What both encoders say of a picture with such pixels, named as the user named it: "NAME has
// 1,234 pixels that are not opaque; ...".
std::string NonOpaqueWarning(const std::string& name, std::uint64_t nonOpaquePixels);

}  // namespace qvx
