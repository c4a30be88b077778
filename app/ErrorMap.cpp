#include "app/ErrorMap.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

// Nine evenly spaced colours of a perceptually uniform colour map whose lightness rises from
// one end to the other (the one known as viridis). Its darkest colour is still far from black,
// so the smallest difference stands out from equal pixels.
constexpr std::array<std::array<int, 3>, 9> kScale = {{
    {0x44, 0x01, 0x54},
    {0x47, 0x2d, 0x7b},
    {0x3b, 0x52, 0x8b},
    {0x2c, 0x72, 0x8e},
    {0x21, 0x91, 0x8c},
    {0x28, 0xae, 0x80},
    {0x5e, 0xc9, 0x62},
    {0xad, 0xdc, 0x30},
    {0xfd, 0xe7, 0x25},
}};

// Position on the scale, 0 .. 1, of a non-zero distance.
double ScalePosition(int squaredDistance) {
    const double distance = std::sqrt(static_cast<double>(squaredDistance));
    const double largest = std::sqrt(static_cast<double>(kMaxSquaredColorDistance));
    return std::log1p(distance) / std::log1p(largest);
}

int SquaredDistance(std::uint32_t a, std::uint32_t b) {
    int sum = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        const int delta = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
        sum += delta * delta;
    }
    return sum;
}

}  // namespace

QRgb ErrorScaleColor(int squaredDistance) {
    if (squaredDistance <= 0) {
        return qRgb(0, 0, 0);
    }
    const double position = std::min(1.0, ScalePosition(std::min(squaredDistance, kMaxSquaredColorDistance)));
    const double scaled = position * static_cast<double>(kScale.size() - 1);
    const std::size_t lower = std::min(static_cast<std::size_t>(scaled), kScale.size() - 2);
    const double fraction = scaled - static_cast<double>(lower);
    std::array<int, 3> rgb{};
    for (std::size_t channel = 0; channel < 3; ++channel) {
        const double from = kScale[lower][channel];
        const double to = kScale[lower + 1][channel];
        rgb[channel] = static_cast<int>(std::lround(from + (to - from) * fraction));
    }
    return qRgb(rgb[0], rgb[1], rgb[2]);
}

QImage MakeErrorMap(const qvx::IndexedImage& source, const qvx::IndexedImage& current) {
    if (source.IsNull() || current.IsNull() || source.GetWidth() != current.GetWidth() ||
        source.GetHeight() != current.GetHeight()) {
        return {};
    }
    const int width = source.GetWidth();
    const int height = source.GetHeight();
    QImage map(width, height, QImage::Format_RGB32);
    if (map.isNull()) {
        return {};
    }

    if (source.GetBPP() == 8 && current.GetBPP() == 8) {
        // Two 8-bit pictures: a pixel's colour depends only on its pair of indices, so each
        // source index's row of 256 colours is worked out once, when first needed.
        const qvx::ColorTable& from = source.ColorTableRef();
        const qvx::ColorTable& to = current.ColorTableRef();
        std::vector<QRgb> colours(256 * 256);
        std::array<bool, 256> rowReady{};
        for (int y = 0; y < height; ++y) {
            const std::uint8_t* a = source.GetPixelAddress(0, y);
            const std::uint8_t* b = current.GetPixelAddress(0, y);
            auto* out = reinterpret_cast<QRgb*>(map.scanLine(y));
            for (int x = 0; x < width; ++x) {
                if (!rowReady[a[x]]) {
                    for (std::size_t j = 0; j < 256; ++j) {
                        colours[a[x] * 256u + j] =
                            ErrorScaleColor(SquaredDistance(qvx::PackColor(from[a[x]]), qvx::PackColor(to[j])));
                    }
                    rowReady[a[x]] = true;
                }
                out[x] = colours[a[x] * 256u + b[x]];
            }
        }
        return map;
    }

    for (int y = 0; y < height; ++y) {
        auto* out = reinterpret_cast<QRgb*>(map.scanLine(y));
        for (int x = 0; x < width; ++x) {
            out[x] = ErrorScaleColor(SquaredDistance(source.GetPixel(x, y), current.GetPixel(x, y)));
        }
    }
    return map;
}
