/*
 * Copies working images into QImages that own their pixels, so a result does not depend on the
 * image it came from. MakeKeyedDisplayCopy falls back on MakeDisplayCopy when there is no usable
 * key, and MakeSideBySide joins two finished copies of whatever format. A null input or a failed
 * allocation comes back as a null QImage, which callers have to test for.
 */
#include "app/DisplayImage.h"

#include <cstdint>
#include <cstring>
#include <algorithm>

#include <QList>

QImage MakeDisplayCopy(const qvx::IndexedImage& image) {
    if (image.IsNull()) {
        return {};
    }
    const int width = image.GetWidth();
    const int height = image.GetHeight();
    if (image.GetBPP() == 8) {
        QImage copy(width, height, QImage::Format_Indexed8);
        if (copy.isNull()) {
            return {};
        }
        QList<QRgb> colors;
        colors.reserve(static_cast<qsizetype>(qvx::kColorTableSize));
        for (const qvx::RgbQuad& entry : image.ColorTableRef()) {
            colors.push_back(qRgb(entry.red, entry.green, entry.blue));
        }
        copy.setColorTable(colors);
        // Both keep rows top-down, but their padding may differ, so rows are copied one by one.
        for (int y = 0; y < height; ++y) {
            // One index is one byte, so width bytes are the whole row without its padding.
            std::memcpy(copy.scanLine(y), image.GetPixelAddress(0, y), static_cast<std::size_t>(width));
        }
        return copy;
    }

    QImage copy(width, height, QImage::Format_RGB32);
    if (copy.isNull()) {
        return {};
    }
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(copy.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const std::uint32_t color = image.GetPixel(x, y);  // 0x00BBGGRR
            // The source has red in the low byte, QRgb has blue there, so the channels are taken
            // apart and repacked: 0x00102030 gives red 0x30, green 0x20, blue 0x10.
            row[x] = qRgb(static_cast<int>(color & 0xFF), static_cast<int>((color >> 8) & 0xFF),
                          static_cast<int>((color >> 16) & 0xFF));
        }
    }
    return copy;
}

QImage MakeKeyedDisplayCopy(const qvx::IndexedImage& image, int keyIndex) {
    if (image.IsNull() || image.GetBPP() != 8 || keyIndex < 0 || keyIndex >= static_cast<int>(qvx::kColorTableSize)) {
        return MakeDisplayCopy(image);
    }
    const int width = image.GetWidth();
    const int height = image.GetHeight();
    // The checkerboard's greys need not be in the colour table, so the copy holds full colours
    // instead of indices.
    QImage copy(width, height, QImage::Format_RGB32);
    if (copy.isNull()) {
        return {};
    }
    const qvx::ColorTable& table = image.ColorTableRef();
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(copy.scanLine(y));
        const std::uint8_t* indices = image.GetPixelAddress(0, y);
        for (int x = 0; x < width; ++x) {
            if (indices[x] == keyIndex) {
                // Integer division numbers the squares: at y 0, x 7 is in square 0 and light, x 8
                // in square 1 and dark; at (8, 8) the sum is 2, light again.
                const bool light = ((x / kCheckerSquare) + (y / kCheckerSquare)) % 2 == 0;
                row[x] = light ? kCheckerLight : kCheckerDark;
            } else {
                const qvx::RgbQuad& entry = table[indices[x]];
                row[x] = qRgb(entry.red, entry.green, entry.blue);
            }
        }
    }
    return copy;
}

QImage MakeSideBySide(const QImage& left, const QImage& right) {
    if (left.isNull() || right.isNull()) {
        return {};
    }
    QImage both(left.width() + kSideBySideGap + right.width(), std::max(left.height(), right.height()),
                QImage::Format_RGB32);
    if (both.isNull()) {
        return {};
    }
    // The fill comes before the pictures, so what they leave uncovered keeps the gap colour.
    both.fill(kSideBySideGapColour);
    const auto place = [&both](const QImage& picture, int left) {
        // Both pictures are brought to four bytes a pixel first; the byte offset and row length
        // below rely on it, and an indexed copy would break them.
        const QImage colours = picture.convertToFormat(QImage::Format_RGB32);
        for (int y = 0; y < colours.height(); ++y) {
            std::memcpy(both.scanLine(y) + static_cast<std::size_t>(left) * sizeof(QRgb), colours.constScanLine(y),
                        static_cast<std::size_t>(colours.width()) * sizeof(QRgb));
        }
    };
    place(left, 0);
    // With a left picture 100 wide, the right one starts at column 108.
    place(right, left.width() + kSideBySideGap);
    return both;
}
