/*
 * Compresses an 8-bit picture in place, one 4x4 cell at a time: the pixels are split at the cell's
 * mean luminance, and each side is replaced by the palette entry nearest to its average colour.
 * The store receives the palette, a 16-bit mask per cell as two bytes, and the two chosen indices.
 * The palette must reach the store first, because the luminance table and the nearest-entry search
 * both read it there. Cells do not overlap, so rewriting one leaves the later ones as they were.
 */
#include "LiteralEncoder.h"

#include <cstdint>

namespace qvx::literal {

// Scans the whole palette for the smallest squared distance. With channels from 0 to 255 a
// distance is at most 3 * 255 * 255 = 195075, so it fits and entry 0 always replaces the starting
// best.
std::uint8_t LiteralFindNearestPaletteIndex(const ColorTable& palette, int red, int green, int blue) {
    std::int32_t bestDistance = 2147483647;
    int bestIndex = 0;
    for (int i = 0; i < 256; ++i) {
        std::int32_t redDiff = red - palette[i].red;
        std::int32_t greenDiff = green - palette[i].green;
        std::int32_t blueDiff = blue - palette[i].blue;
        std::int32_t distance = redDiff * redDiff + greenDiff * greenDiff + blueDiff * blueDiff;
        // Strictly less, so the lowest index wins among equal distances. With duplicate palette
        // entries, any other rule would give different bytes.
        if (distance < bestDistance) {
            bestDistance = distance;
            bestIndex = i;
        }
    }
    return static_cast<std::uint8_t>(bestIndex);
}

EncodeOutcome LiteralEncodeCells(IndexedImage& image, CellStore& store) {
    // Step 1: the checks, in order; an empty picture has its own outcome before its depth of 0.
    if (image.IsNull()) {
        return EncodeOutcome::NoPicture;
    }
    if (image.GetBPP() != 8) {
        return EncodeOutcome::NotEightBit;
    }
    int width = image.GetWidth();
    int height = image.GetHeight();
    if (width != (width / 4) * 4) {
        return EncodeOutcome::WidthNotMultipleOf4;
    }
    if (height != (height / 4) * 4) {
        return EncodeOutcome::HeightNotMultipleOf4;
    }
    int cellsWide = width / 4;
    int cellsHigh = height / 4;
    // The first change to either argument comes after the last check, so a refused picture and its
    // store stay as they were.
    store.EnsureCapacity(static_cast<std::size_t>(cellsWide) * static_cast<std::size_t>(cellsHigh));

    // Step 2: the palette store.
    image.GetColorTable(0, 256, store.m_palette.data());

    // Step 3: PalLuma.
    float palLuma[256];
    for (int i = 0; i < 256; ++i) {
        double red = store.m_palette[i].red;
        double green = store.m_palette[i].green;
        double blue = store.m_palette[i].blue;
        // The products and sums are done in double in this order, and only the result is narrowed
        // to float. Another order could round differently and move a pixel across the mean.
        double redTerm = 0.3 * red;
        double greenTerm = 0.59 * green;
        double blueTerm = 0.11 * blue;
        double redGreen = redTerm + greenTerm;
        double luma = redGreen + blueTerm;
        palLuma[i] = static_cast<float>(luma);
    }

    // Step 4: cells row by row, pixels in slot order inside each pass.
    for (int cy = 0; cy < cellsHigh; ++cy) {
        for (int cx = 0; cx < cellsWide; ++cx) {
            // Step 5: mean luminance.
            float sum = 0.0f;
            // Float addition depends on order: this goes down each column, x outside and y inside,
            // just as the slots are numbered.
            for (int i = 0; i < 4; ++i) {
                for (int j = 0; j < 4; ++j) {
                    std::uint8_t index = *image.GetPixelAddress(4 * cx + i, 4 * cy + j);
                    sum = sum + palLuma[index];
                }
            }
            float mean = sum / 16.0f;

            // Step 6: classify.
            int ngroup[16];
            for (int i = 0; i < 4; ++i) {
                for (int j = 0; j < 4; ++j) {
                    std::uint8_t index = *image.GetPixelAddress(4 * cx + i, 4 * cy + j);
                    // A pixel equal to the mean goes to class 1, so an all-black cell (mean 0) has
                    // an empty class 2.
                    if (palLuma[index] > mean) {
                        ngroup[4 * i + j] = 2;
                    } else {
                        ngroup[4 * i + j] = 1;
                    }
                }
            }

            // Step 7: class colour sums.
            std::int32_t lowCount = 0, lowRed = 0, lowGreen = 0, lowBlue = 0;
            std::int32_t highCount = 0, highRed = 0, highGreen = 0, highBlue = 0;
            for (int i = 0; i < 4; ++i) {
                for (int j = 0; j < 4; ++j) {
                    std::uint32_t color = image.GetPixel(4 * cx + i, 4 * cy + j);
                    std::int32_t red = static_cast<std::int32_t>(color & 0xFF);
                    std::int32_t green = static_cast<std::int32_t>((color >> 8) & 0xFF);
                    std::int32_t blue = static_cast<std::int32_t>((color >> 16) & 0xFF);
                    if (ngroup[4 * i + j] == 1) {
                        lowCount = lowCount + 1;
                        lowRed = lowRed + red;
                        lowGreen = lowGreen + green;
                        lowBlue = lowBlue + blue;
                    } else {
                        highCount = highCount + 1;
                        highRed = highRed + red;
                        highGreen = highGreen + green;
                        highBlue = highBlue + blue;
                    }
                }
            }

            // Step 8: truncating means; an empty class keeps 0, 0, 0.
            if (lowCount >= 1) {
                // Three reds of 10, 11 and 11 sum to 32 and give 10, not 11.
                lowRed = lowRed / lowCount;
                lowGreen = lowGreen / lowCount;
                lowBlue = lowBlue / lowCount;
            }
            if (highCount >= 1) {
                highRed = highRed / highCount;
                highGreen = highGreen / highCount;
                highBlue = highBlue / highCount;
            }

            // Step 9: both nearest indices, always.
            std::uint8_t lowIndex = LiteralFindNearestPaletteIndex(store.m_palette, lowRed, lowGreen, lowBlue);
            std::uint8_t highIndex = LiteralFindNearestPaletteIndex(store.m_palette, highRed, highGreen, highBlue);

            // Step 10: rewrite the cell.
            for (int i = 0; i < 4; ++i) {
                for (int j = 0; j < 4; ++j) {
                    // Writing waits until the luminance, class and colour passes have read the
                    // source pixels.
                    std::uint8_t* pixel = image.GetPixelAddress(4 * cx + i, 4 * cy + j);
                    if (ngroup[4 * i + j] == 1) {
                        *pixel = lowIndex;
                    } else {
                        *pixel = highIndex;
                    }
                }
            }

            // Step 11: pack the mask.
            std::uint8_t mask0 = 0;
            // The shift comes before the add, so slot 0 ends in bit 7: slots 0 and 7 alone in
            // class 2 give 0x81.
            for (int s = 0; s < 8; ++s) {
                mask0 = static_cast<std::uint8_t>(mask0 << 1);
                if (ngroup[s] == 2) {
                    mask0 = static_cast<std::uint8_t>(mask0 + 1);
                }
            }
            std::uint8_t mask1 = 0;
            for (int s = 8; s < 16; ++s) {
                mask1 = static_cast<std::uint8_t>(mask1 << 1);
                if (ngroup[s] == 2) {
                    mask1 = static_cast<std::uint8_t>(mask1 + 1);
                }
            }

            // Step 12: store the cell.
            std::size_t cellIndex =
                static_cast<std::size_t>(cy) * static_cast<std::size_t>(cellsWide) + static_cast<std::size_t>(cx);
            // Two entries per cell, class 1 first in the colour pair: in a picture 5 cells wide,
            // cell (3, 1) is number 8 and uses entries 16 and 17.
            store.m_masks.at(2 * cellIndex) = mask0;
            store.m_masks.at(2 * cellIndex + 1) = mask1;
            store.m_colorPairs.at(2 * cellIndex) = lowIndex;
            store.m_colorPairs.at(2 * cellIndex + 1) = highIndex;
        }
    }
    // Step 13.
    return EncodeOutcome::Done;
}

}  // namespace qvx::literal
