// The data file's layout, spelled out here apart from the cell file's own code, so that a
// test can check a written file against the cells it should hold: the 256 palette entries of
// four bytes (blue, green, red, reserved), then for each cell in cell order its low and high
// palette index and its two mask bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "codec/CellStore.h"

namespace qvx::test {

// Whether file is the data file of the first cellCount cells of cells, naming the first byte
// that differs.
inline testing::AssertionResult IsCellFileOf(const std::vector<std::uint8_t>& file, const CellStore& cells,
                                             std::size_t cellCount) {
    constexpr std::size_t kPaletteBytes = 4 * kColorTableSize;
    if (file.size() != kPaletteBytes + 4 * cellCount) {
        return testing::AssertionFailure() << "the file holds " << file.size() << " bytes, expected "
                                           << kPaletteBytes + 4 * cellCount << " for " << cellCount << " cells";
    }
    for (std::size_t k = 0; k < kColorTableSize; ++k) {
        const RgbQuad& entry = cells.m_palette[k];
        const std::uint8_t expected[4] = {entry.blue, entry.green, entry.red, entry.reserved};
        if (std::memcmp(file.data() + 4 * k, expected, 4) != 0) {
            return testing::AssertionFailure() << "palette entry " << k << " differs";
        }
    }
    const char* const names[4] = {"low index", "high index", "first mask byte", "second mask byte"};
    for (std::size_t cell = 0; cell < cellCount; ++cell) {
        const std::uint8_t* record = file.data() + kPaletteBytes + 4 * cell;
        const std::uint8_t expected[4] = {cells.m_colorPairs[2 * cell], cells.m_colorPairs[2 * cell + 1],
                                          cells.m_masks[2 * cell], cells.m_masks[2 * cell + 1]};
        for (int k = 0; k < 4; ++k) {
            if (record[k] != expected[k]) {
                return testing::AssertionFailure() << "cell " << cell << "'s " << names[k] << " is " << int{record[k]}
                                                   << ", expected " << int{expected[k]};
            }
        }
    }
    return testing::AssertionSuccess();
}

}  // namespace qvx::test
