// Shared by the encoder and the decoder: the four index bytes of one pixel row of a cell, built
// from the cell's 16-bit mask (slot 0 in bit 15) and its two indices, in one 32-bit word.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "codec/CellStore.h"

namespace qvx::cellrows {

// For a 4-bit row pattern n whose bit k stands for column 3 - k, a word whose bytes, in memory
// order, are 0xFF for the set columns.
constexpr std::array<std::uint32_t, 16> MakeRowSelect() {
    std::array<std::uint32_t, 16> table{};
    for (std::uint32_t n = 0; n < 16; ++n) {
        for (int column = 0; column < kCellSide; ++column) {
            if (((n >> (3 - column)) & 1u) != 0) {
                const int shift = std::endian::native == std::endian::little ? 8 * column : 8 * (3 - column);
                table[n] |= std::uint32_t{0xFF} << shift;
            }
        }
    }
    return table;
}
inline constexpr std::array<std::uint32_t, 16> kRowSelect = MakeRowSelect();

// Row j of a cell holds slots j, 4 + j, 8 + j and 12 + j, which sit in mask bits 15 - j,
// 11 - j, 7 - j and 3 - j. Shifting by 3 - j puts them at bits 12, 8, 4 and 0; folding those
// four bits together gives column 0 in bit 3 down to column 3 in bit 0.
inline std::uint32_t RowPattern(std::uint32_t maskBits, int row) {
    const std::uint32_t spread = (maskBits >> (3 - row)) & 0x1111u;
    return (spread | (spread >> 3) | (spread >> 6) | (spread >> 9)) & 0xFu;
}

// Writes row j of a cell: lowIndex where the slot's bit is clear, highIndex where it is set.
inline void WriteRow(std::uint8_t* rowStart, std::uint32_t maskBits, int row, std::uint32_t lowWord,
                     std::uint32_t highWord) {
    const std::uint32_t word = lowWord ^ ((lowWord ^ highWord) & kRowSelect[RowPattern(maskBits, row)]);
    std::memcpy(rowStart, &word, sizeof word);
}

// The index repeated in all four bytes.
constexpr std::uint32_t Repeat(std::uint8_t index) {
    return std::uint32_t{index} * 0x01010101u;
}

}  // namespace qvx::cellrows
