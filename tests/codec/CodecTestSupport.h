// Builders and comparisons shared by the codec suites: pictures made in memory, stores filled
// with a recognisable pattern, and the comparison of two stores that names the first
// difference. Pictures are compared with tests/support/SamePicture.h.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "codec/CellStore.h"
#include "image/IndexedImage.h"

namespace qvx::test {

constexpr RgbQuad Rgb(int red, int green, int blue) {
    return RgbQuad{static_cast<std::uint8_t>(blue), static_cast<std::uint8_t>(green), static_cast<std::uint8_t>(red),
                   0};
}

inline ColorTable FilledPalette(RgbQuad filler) {
    ColorTable palette;
    palette.fill(filler);
    return palette;
}

// An 8-bit picture with the given colour table and every pixel set to fillIndex.
inline IndexedImage MakeImage(int width, int height, const ColorTable& palette, std::uint8_t fillIndex = 0) {
    IndexedImage image;
    EXPECT_TRUE(image.Create(width, height, 8));
    image.SetColorTable(0, 256, palette.data());
    for (int y = 0; y < image.GetHeight(); ++y) {
        for (int x = 0; x < image.GetWidth(); ++x) {
            *image.GetPixelAddress(x, y) = fillIndex;
        }
    }
    return image;
}

inline std::uint8_t IndexAt(const IndexedImage& image, int x, int y) {
    return *image.GetPixelAddress(x, y);
}

// A store whose every byte differs from its neighbours, so that any write shows. The
// palette's reserved bytes are set too.
inline CellStore PatternedStore(std::size_t cellCapacity, std::uint8_t seed) {
    CellStore store;
    store.EnsureCapacity(cellCapacity);
    for (std::size_t k = 0; k < store.m_masks.size(); ++k) {
        store.m_masks[k] = static_cast<std::uint8_t>(seed + 3 * k + 1);
        store.m_colorPairs[k] = static_cast<std::uint8_t>(seed + 7 * k + 5);
    }
    for (std::size_t k = 0; k < store.m_palette.size(); ++k) {
        store.m_palette[k] = RgbQuad{static_cast<std::uint8_t>(seed + k), static_cast<std::uint8_t>(k * 3),
                                     static_cast<std::uint8_t>(k * 5), static_cast<std::uint8_t>(k ^ 0x5A)};
    }
    return store;
}

inline testing::AssertionResult SameStore(const CellStore& actual, const CellStore& expected) {
    for (std::size_t k = 0; k < kColorTableSize; ++k) {
        if (!(actual.m_palette[k] == expected.m_palette[k])) {
            return testing::AssertionFailure() << "palette entry " << k << " differs";
        }
    }
    const auto compareArray = [](const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b,
                                 const char* name) -> testing::AssertionResult {
        if (a.size() != b.size()) {
            return testing::AssertionFailure() << name << " hold " << a.size() << " bytes, expected " << b.size();
        }
        for (std::size_t k = 0; k < a.size(); ++k) {
            if (a[k] != b[k]) {
                return testing::AssertionFailure() << name << " byte " << k << " (cell " << k / 2 << ") is "
                                                   << int{a[k]} << ", expected " << int{b[k]};
            }
        }
        return testing::AssertionSuccess();
    };
    if (auto result = compareArray(actual.m_masks, expected.m_masks, "masks"); !result) {
        return result;
    }
    return compareArray(actual.m_colorPairs, expected.m_colorPairs, "colour pairs");
}

enum class PaletteKind {
    Random,         // 256 random colours
    SixteenColors,  // 16 random colours, the rest black as a 4-bit source leaves them
    GreyPairs,      // each grey twice, so many nearest-colour searches tie
    EqualLuma,      // colours whose luminances coincide or sit one rounding step apart
};

enum class PixelKind {
    Noise,   // every pixel a random index
    Blocks,  // 2 x 2 blocks of one index: many cells of one or two colours
    Ramp,    // a diagonal ramp with a little noise
};

struct RandomPictureRecipe {
    int width;
    int height;
    PaletteKind palette;
    PixelKind pixels;
    std::uint32_t seed;
};

inline std::string Describe(const RandomPictureRecipe& recipe) {
    return std::to_string(recipe.width) + "x" + std::to_string(recipe.height) + " palette " +
           std::to_string(static_cast<int>(recipe.palette)) + " pixels " +
           std::to_string(static_cast<int>(recipe.pixels)) + " seed " + std::to_string(recipe.seed);
}

// A reproducible picture: std::mt19937's output sequence is fixed by the standard, and only
// its raw output is used.
inline IndexedImage RandomPicture(const RandomPictureRecipe& recipe) {
    std::mt19937 rng(recipe.seed);
    const auto below = [&rng](std::uint32_t bound) { return static_cast<int>(rng() % bound); };

    ColorTable palette{};
    int usedEntries = 256;
    switch (recipe.palette) {
    case PaletteKind::Random:
        for (RgbQuad& entry : palette) {
            entry = Rgb(below(256), below(256), below(256));
        }
        break;
    case PaletteKind::SixteenColors:
        usedEntries = 16;
        for (int k = 0; k < usedEntries; ++k) {
            palette[k] = Rgb(below(256), below(256), below(256));
        }
        break;
    case PaletteKind::GreyPairs:
        for (int k = 0; k < 256; ++k) {
            palette[k] = Rgb(k / 2 * 2, k / 2 * 2, k / 2 * 2);
        }
        break;
    case PaletteKind::EqualLuma: {
        const RgbQuad colors[] = {Rgb(11, 0, 0),   Rgb(0, 0, 30), Rgb(77, 0, 0),      Rgb(0, 0, 210), Rgb(0, 0, 15),
                                  Rgb(10, 10, 10), Rgb(0, 0, 0),  Rgb(255, 255, 255), Rgb(22, 0, 0),  Rgb(0, 0, 60),
                                  Rgb(20, 20, 20), Rgb(33, 0, 0), Rgb(0, 0, 90),      Rgb(0, 90, 0),  Rgb(177, 0, 0),
                                  Rgb(59, 0, 0),   Rgb(0, 30, 0)};
        usedEntries = static_cast<int>(std::size(colors));
        for (int k = 0; k < usedEntries; ++k) {
            palette[k] = colors[k];
        }
        break;
    }
    }

    IndexedImage image;
    EXPECT_TRUE(image.Create(recipe.width, recipe.height, 8));
    image.SetColorTable(0, 256, palette.data());
    std::vector<std::uint8_t> blockIndex(static_cast<std::size_t>((recipe.width + 1) / 2) * ((recipe.height + 1) / 2));
    for (std::uint8_t& index : blockIndex) {
        index = static_cast<std::uint8_t>(below(static_cast<std::uint32_t>(usedEntries)));
    }
    for (int y = 0; y < recipe.height; ++y) {
        for (int x = 0; x < recipe.width; ++x) {
            int index = 0;
            switch (recipe.pixels) {
            case PixelKind::Noise:
                index = below(static_cast<std::uint32_t>(usedEntries));
                break;
            case PixelKind::Blocks:
                index = blockIndex[static_cast<std::size_t>(y / 2) * ((recipe.width + 1) / 2) + x / 2];
                break;
            case PixelKind::Ramp:
                index = ((x + y) * usedEntries / (recipe.width + recipe.height) + below(3)) % usedEntries;
                break;
            }
            *image.GetPixelAddress(x, y) = static_cast<std::uint8_t>(index);
        }
    }
    return image;
}

}  // namespace qvx::test
