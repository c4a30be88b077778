/*
 * Rebuilds each 4x4 cell from its two mask bytes and two palette indices, writing straight into
 * the image's pixels after handing it the store's palette.
 */
#include "LiteralDecoder.h"

#include <cstddef>

namespace qvx::literal {

void LiteralDecodeCells(IndexedImage& image, const CellStore& store) {
    image.SetColorTable(0, 256, store.m_palette.data());
    const int cellsWide = image.GetWidth() / 4;
    const int cellsHigh = image.GetHeight() / 4;
    for (int cy = 0; cy < cellsHigh; ++cy) {
        for (int cx = 0; cx < cellsWide; ++cx) {
            const std::size_t cell = static_cast<std::size_t>(cy) * cellsWide + cx;
            int m0 = store.m_masks[2 * cell];
            int m1 = store.m_masks[2 * cell + 1];
            int ngroup[16];
            // The masks are emptied from the low end, so slots fill backwards and the top bit is
            // slot 0: m0 = 0x40 sets only ngroup[1] to 2, the pixel at x 0, y 1 of the cell.
            for (int k = 0; k < 8; ++k) {
                ngroup[7 - k] = (m0 & 1) ? 2 : 1;
                ngroup[15 - k] = (m1 & 1) ? 2 : 1;
                m0 >>= 1;
                m1 >>= 1;
            }
            for (int i = 0; i < 4; ++i) {
                for (int j = 0; j < 4; ++j) {
                    *image.GetPixelAddress(4 * cx + i, 4 * cy + j) =
                        ngroup[4 * i + j] == 1 ? store.m_colorPairs[2 * cell] : store.m_colorPairs[2 * cell + 1];
                }
            }
        }
    }
}

}  // namespace qvx::literal
