#include "BenchPictures.h"

#include <algorithm>
#include <cstddef>

#include "codec/NearestIndexFinder.h"

namespace qvx::bench {
namespace {

// A small integer hash: fine noise that looks random but is fixed.
std::uint32_t Hash(std::uint32_t x, std::uint32_t y, std::uint32_t salt) {
    std::uint32_t h = x * 0x9E3779B1u ^ y * 0x85EBCA77u ^ salt * 0xC2B2AE3Du;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    h *= 0x297A2D39u;
    h ^= h >> 15;
    return h;
}

struct Rgb {
    int red;
    int green;
    int blue;
};

// The full-colour scene: a sky-to-ground gradient, a few discs and a band with their own
// shading and hard edges, and a little per-pixel noise.
Rgb SceneColor(int x, int y, int width, int height) {
    const int w = std::max(width - 1, 1);
    const int h = std::max(height - 1, 1);
    Rgb color{40 + 120 * x / w, 90 + 140 * (h - y) / h, 200 - 150 * y / h};

    struct Disc {
        int cx, cy, radius;  // in thousandths of the width and height
        Rgb base;
    };
    const Disc discs[] = {{250, 350, 180, {220, 70, 40}},
                          {620, 550, 240, {60, 160, 70}},
                          {820, 250, 120, {240, 220, 90}},
                          {450, 800, 150, {120, 60, 150}}};
    for (const Disc& disc : discs) {
        const long dx = static_cast<long>(x) - static_cast<long>(disc.cx) * width / 1000;
        const long dy = static_cast<long>(y) - static_cast<long>(disc.cy) * height / 1000;
        const long radius = static_cast<long>(disc.radius) * height / 1000;
        const long d2 = dx * dx + dy * dy;
        if (d2 < radius * radius) {
            // Shaded like a lit ball: brighter towards the upper left.
            const int shade = static_cast<int>(60 * (dx + dy) / std::max(radius, 1L));
            color = Rgb{disc.base.red - shade, disc.base.green - shade, disc.base.blue - shade};
        }
    }
    if (y > height * 7 / 10 && y < height * 7 / 10 + height / 40) {
        color = Rgb{30 + 200 * x / w, 30, 40};  // a thin horizontal band
    }
    const auto noise = [&](std::uint32_t salt) { return static_cast<int>(Hash(x, y, salt) % 17) - 8; };
    const auto clamp = [](int v) { return std::clamp(v, 0, 255); };
    return Rgb{clamp(color.red + noise(1)), clamp(color.green + noise(2)), clamp(color.blue + noise(3))};
}

void AppendU16(std::vector<std::uint8_t>& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}
void AppendU32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    AppendU16(out, value & 0xFFFFu);
    AppendU16(out, value >> 16);
}
void PutU32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value) {
    for (int k = 0; k < 4; ++k) {
        out[at + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(value >> (8 * k));
    }
}

// One row of RLE8: runs of two or more equal bytes as (count, value); stretches without such
// runs as absolute runs (0, count, bytes, padded to an even length) when three or longer,
// otherwise as runs of one.
void EncodeRleRow(const std::uint8_t* row, int width, std::vector<std::uint8_t>& out) {
    int x = 0;
    const auto runAt = [&](int at) {
        int length = 1;
        while (at + length < width && length < 255 && row[at + length] == row[at]) {
            ++length;
        }
        return length;
    };
    while (x < width) {
        const int run = runAt(x);
        if (run >= 2) {
            out.push_back(static_cast<std::uint8_t>(run));
            out.push_back(row[x]);
            x += run;
            continue;
        }
        int end = x + 1;
        while (end < width && end - x < 255 && runAt(end) < 2) {
            ++end;
        }
        const int length = end - x;
        if (length >= 3) {
            out.push_back(0);
            out.push_back(static_cast<std::uint8_t>(length));
            out.insert(out.end(), row + x, row + end);
            if (length % 2 != 0) {
                out.push_back(0);
            }
        } else {
            for (int k = x; k < end; ++k) {
                out.push_back(1);
                out.push_back(row[k]);
            }
        }
        x = end;
    }
}

}  // namespace

IndexedImage MakeBuiltInPicture(int width, int height) {
    IndexedImage image;
    if (!image.Create(width, height, 8)) {
        return image;
    }
    // The palette: colours of the scene itself at fixed pseudo-random places, as a palette
    // made for a photograph would hold.
    ColorTable palette{};
    for (std::uint32_t k = 0; k < kColorTableSize; ++k) {
        const int x = static_cast<int>(Hash(k, 7, 11) % static_cast<std::uint32_t>(width));
        const int y = static_cast<int>(Hash(k, 13, 17) % static_cast<std::uint32_t>(height));
        const Rgb c = SceneColor(x, y, width, height);
        palette[k] = RgbQuad{static_cast<std::uint8_t>(c.blue), static_cast<std::uint8_t>(c.green),
                             static_cast<std::uint8_t>(c.red), 0};
    }
    image.SetColorTable(0, kColorTableSize, palette.data());

    // Each pixel takes the entry nearest to its colour shifted by a 4 x 4 ordered-dither offset.
    static constexpr int kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    NearestIndexFinder nearest(palette);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const Rgb c = SceneColor(x, y, width, height);
            const int offset = (kBayer[y % 4][x % 4] - 8) * 2;
            const auto clamp = [](int v) { return std::clamp(v, 0, 255); };
            *image.GetPixelAddress(x, y) =
                nearest.Find(clamp(c.red + offset), clamp(c.green + offset), clamp(c.blue + offset));
        }
    }
    return image;
}

std::vector<std::uint8_t> EncodeBmpRle8(const IndexedImage& image) {
    std::vector<std::uint8_t> out;
    if (image.GetBPP() != 8) {
        return out;
    }
    constexpr std::uint32_t kHeadersSize = 14 + 40;
    constexpr std::uint32_t kDataOffset = kHeadersSize + kColorTableSize * 4;
    out.push_back('B');
    out.push_back('M');
    AppendU32(out, 0);  // file size, filled in below
    AppendU32(out, 0);
    AppendU32(out, kDataOffset);
    AppendU32(out, 40);
    AppendU32(out, static_cast<std::uint32_t>(image.GetWidth()));
    AppendU32(out, static_cast<std::uint32_t>(image.GetHeight()));  // positive: bottom-up, as RLE requires
    AppendU16(out, 1);
    AppendU16(out, 8);
    AppendU32(out, 1);  // RLE8
    AppendU32(out, 0);  // data size, filled in below
    AppendU32(out, 2835);
    AppendU32(out, 2835);
    AppendU32(out, kColorTableSize);
    AppendU32(out, 0);
    for (const RgbQuad& entry : image.ColorTableRef()) {
        out.push_back(entry.blue);
        out.push_back(entry.green);
        out.push_back(entry.red);
        out.push_back(entry.reserved);
    }
    for (int y = image.GetHeight() - 1; y >= 0; --y) {
        EncodeRleRow(image.GetPixelAddress(0, y), image.GetWidth(), out);
        out.push_back(0);
        out.push_back(y == 0 ? 1 : 0);  // end of bitmap after the top row, end of line otherwise
    }
    PutU32(out, 2, static_cast<std::uint32_t>(out.size()));
    PutU32(out, 34, static_cast<std::uint32_t>(out.size() - kDataOffset));
    return out;
}

}  // namespace qvx::bench
