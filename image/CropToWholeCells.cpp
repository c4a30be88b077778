/*
 * Copies the top left part of a picture, cut to whole cells, into a new picture and moves that
 * over the original. The original is replaced only after the copy is complete, so a failed
 * allocation leaves it untouched.
 */
#include "image/CropToWholeCells.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

namespace qvx {

bool CropToWholeCells(IndexedImage& image) {
    if (image.IsNull() || image.GetWidth() < kWholeCellSide || image.GetHeight() < kWholeCellSide) {
        return false;
    }
    // Integer division rounds down: a width of 10 gives 10 / 4 * 4 = 8.
    const int width = image.GetWidth() / kWholeCellSide * kWholeCellSide;
    const int height = image.GetHeight() / kWholeCellSide * kWholeCellSide;
    if (width == image.GetWidth() && height == image.GetHeight()) {
        return true;
    }
    IndexedImage cropped;
    if (!cropped.Create(width, height, image.GetBPP())) {
        return false;
    }
    cropped.SetColorTable(0, kColorTableSize, image.ColorTableRef().data());
    cropped.SetBitFields(image.GetBitFields());
    // A row may end inside a byte: 12 pixels of 1 bit make one whole byte and 4 bits, and the mask
    // for those 4 is 0xF0.
    const std::size_t usedBits = static_cast<std::size_t>(width) * static_cast<std::size_t>(image.GetBPP());
    const std::size_t wholeBytes = usedBits / 8;
    const unsigned restBits = static_cast<unsigned>(usedBits % 8);
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* from = image.GetPixelAddress(0, y);
        std::uint8_t* to = cropped.GetPixelAddress(0, y);
        std::memcpy(to, from, wholeBytes);
        if (restBits != 0) {
            // Pixels are packed from the most significant bit; the bits past the last kept
            // pixel stay zero.
            to[wholeBytes] = static_cast<std::uint8_t>(from[wholeBytes] & (0xFFu << (8 - restBits)));
        }
    }
    image = std::move(cropped);
    return true;
}

}  // namespace qvx
