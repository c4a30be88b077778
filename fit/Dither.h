// Error diffusion for the fitted-palette encoder: a last pass over the cells with the fitted
// palette that lets neighbouring pixels make up for each other's colour error, so that smooth
// shades seen from a distance show fewer bands.
//
// Order: cell rows top to bottom, the cells of a row left to right, the 16 pixels of a cell in
// row order. Each pixel, with the error it has received by then, takes the nearer entry of its
// cell's pair, a tie going to the low one; its error (its colour less the entry's, times the
// amount) is shared among the neighbours to its right, lower left, below and lower right
// (Floyd-Steinberg weights 7, 3, 5 and 1) that lie in the picture and have not been coded yet,
// the weights scaled so that those neighbours take the whole of it. The only such neighbour
// already coded is the lower left one of a pixel in a cell's left column above the cell's last
// row.
//
// A cell's pair is chosen for its pixels with the error they have received from the cells
// above and to the left: each candidate pair codes the cell as above, the error passing among
// its pixels, and the pair whose pixels come out with the least squared error in all is kept
// (the fitted pair unless another does strictly better). The candidates are the fitted pair,
// the entries nearest each of its two groups' means and those nearest the whole cell's mean.
//
// The error a pixel takes in is kept within 6 levels per channel, and its colour with that
// error to 0..255: error that no pair can make up (past an edge, or in a hue the pair lacks)
// would otherwise bleed on into smooth areas. The pass runs on one thread in a fixed order with
// single-precision arithmetic done the same way every time, so its result does not depend on
// the thread count.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "codec/CpuDispatch.h"
#include "fit/Colours.h"
#include "fit/FitChunks.h"

namespace qvx::fit {

// The picture's colours, one plane per channel, row by row; width and height multiples of 4.
struct ColourPlanes {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> red, green, blue;

    Rgb<float> At(int x, int y) const {
        const std::size_t i = static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x);
        return {static_cast<float>(red[i]), static_cast<float>(green[i]), static_cast<float>(blue[i])};
    }
};

// Every cell's coding, cells row by row: entry low[c] where bit 15 - s of masks[c] is clear,
// high[c] where it is set, slot s = 4 * column + row inside the cell; low is the darker entry.
struct CellCoding {
    std::span<std::uint16_t> masks;
    std::span<std::uint8_t> low;
    std::span<std::uint8_t> high;
};

// Codes every cell anew with error diffusion, as above; cells holds the fitted coding on entry
// (its pairs are candidates) and the dithered one on return. amount is clamped to 0..1.
// candidatesPerGroup entries near each group's mean are tried; the nearest-entry searches run
// on the vector code of `path` (the same answers on every path). Reports progress from `from`
// to `to` after each row of cells; returns false when cancelled, the coding then partly done.
bool DitherCells(const ColourPlanes& picture, const ChannelPalette<std::int32_t>& palette, double amount,
                 int candidatesPerGroup, CellCoding cells, ChunkRunner& runner, double from, double to,
                 CodePath path = CodePath::Portable);

}  // namespace qvx::fit
