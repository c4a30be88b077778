// The PSNR of two pictures as the eye sees them from a distance: both blurred by a Gaussian of
// sigma 1.5 pixels (radius 5, edges repeated), then compared over red, green and blue in double
// precision. Shared by the dithering tests and qvx_dither_bench.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "image/IndexedImage.h"

namespace qvx::test {

inline constexpr double kBlurSigma = 1.5;
inline constexpr int kBlurRadius = 5;  // ceil(3 sigma): the weights past it are negligible

// A picture's colours as three planes, red, green, blue.
struct ColourPlanesD {
    int width = 0;
    int height = 0;
    std::array<std::vector<double>, 3> channel;
};

inline ColourPlanesD ColourPlanesOf(const IndexedImage& image) {
    ColourPlanesD planes;
    planes.width = image.GetWidth();
    planes.height = image.GetHeight();
    const std::size_t count = static_cast<std::size_t>(planes.width) * static_cast<std::size_t>(planes.height);
    for (auto& plane : planes.channel) {
        plane.resize(count);
    }
    for (int y = 0; y < planes.height; ++y) {
        for (int x = 0; x < planes.width; ++x) {
            const std::uint32_t bgr = image.GetPixel(x, y);
            const std::size_t i = static_cast<std::size_t>(y) * static_cast<std::size_t>(planes.width) +
                                  static_cast<std::size_t>(x);
            planes.channel[0][i] = bgr & 0xFF;
            planes.channel[1][i] = (bgr >> 8) & 0xFF;
            planes.channel[2][i] = (bgr >> 16) & 0xFF;
        }
    }
    return planes;
}

inline ColourPlanesD GaussianBlurred(const ColourPlanesD& in) {
    std::array<double, 2 * kBlurRadius + 1> weights{};
    double total = 0.0;
    for (int k = -kBlurRadius; k <= kBlurRadius; ++k) {
        const double weight = std::exp(-(k * k) / (2.0 * kBlurSigma * kBlurSigma));
        weights[static_cast<std::size_t>(k + kBlurRadius)] = weight;
        total += weight;
    }
    for (double& weight : weights) {
        weight /= total;
    }
    ColourPlanesD out = in;
    const auto at = [&in](int x, int y) { return static_cast<std::size_t>(y) * static_cast<std::size_t>(in.width) + static_cast<std::size_t>(x); };
    std::vector<double> across(in.channel[0].size());
    for (std::size_t c = 0; c < 3; ++c) {
        for (int y = 0; y < in.height; ++y) {
            for (int x = 0; x < in.width; ++x) {
                double sum = 0.0;
                for (int k = -kBlurRadius; k <= kBlurRadius; ++k) {
                    sum += weights[static_cast<std::size_t>(k + kBlurRadius)] *
                           in.channel[c][at(std::clamp(x + k, 0, in.width - 1), y)];
                }
                across[at(x, y)] = sum;
            }
        }
        for (int y = 0; y < in.height; ++y) {
            for (int x = 0; x < in.width; ++x) {
                double sum = 0.0;
                for (int k = -kBlurRadius; k <= kBlurRadius; ++k) {
                    sum += weights[static_cast<std::size_t>(k + kBlurRadius)] *
                           across[at(x, std::clamp(y + k, 0, in.height - 1))];
                }
                out.channel[c][at(x, y)] = sum;
            }
        }
    }
    return out;
}

// PSNR over red, green and blue in dB; infinity for equal planes.
inline double PlanesPsnr(const ColourPlanesD& a, const ColourPlanesD& b) {
    double squared = 0.0;
    std::size_t samples = 0;
    for (std::size_t c = 0; c < 3; ++c) {
        for (std::size_t i = 0; i < a.channel[c].size(); ++i) {
            const double d = a.channel[c][i] - b.channel[c][i];
            squared += d * d;
        }
        samples += a.channel[c].size();
    }
    if (squared == 0.0) {
        return std::numeric_limits<double>::infinity();
    }
    return 10.0 * std::log10(255.0 * 255.0 * static_cast<double>(samples) / squared);
}

inline double BlurredPsnr(const IndexedImage& a, const IndexedImage& b) {
    return PlanesPsnr(GaussianBlurred(ColourPlanesOf(a)), GaussianBlurred(ColourPlanesOf(b)));
}

}  // namespace qvx::test
