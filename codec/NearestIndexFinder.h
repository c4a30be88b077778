// A nearest-palette-entry search for many queries against one palette, with the same answers
// as FindNearestPaletteIndex: the smallest squared distance, ties to the lowest index.
//
// The RGB cube is cut into boxes (8 x 8 x 8 coarse boxes of side 32, each split into 4 x 4 x 4
// fine boxes of side 8). Each box keeps, once a query first lands in it, the list of entries
// that can be nearest to some point of the box: entry e stays when its smallest squared
// distance to the box is at most the smallest, over all entries k, of k's largest squared
// distance to the box. Any entry tied for nearest at a point of the box passes that test, so
// scanning a box's list in index order with a strict comparison gives the lowest index among
// the nearest, as a scan of the whole palette does. A fine box's list is a subset of its
// coarse box's list (the bound only shrinks and the distances only grow), so fine boxes are
// built from the coarse list. Entries repeating an earlier entry's colour never win a strict
// comparison and are dropped up front.
//
// The object holds its own tables; it is meant to live for one encode.
#pragma once

#include <cstdint>
#include <vector>

#include "image/IndexedImage.h"

namespace qvx {

class NearestIndexFinder {
public:
    explicit NearestIndexFinder(const ColorTable& palette);

    // Components are 0..255.
    std::uint8_t Find(int red, int green, int blue) {
        const int fineBox = ((red >> kFineShift) << (2 * kFineBits)) | ((green >> kFineShift) << kFineBits) |
                            (blue >> kFineShift);
        BoxList list = m_fine[static_cast<std::size_t>(fineBox)];
        if (list.count == 0) {
            list = BuildFine(red, green, blue);
        }
        const Candidate* candidate = m_pool.data() + list.start;
        if (list.count == 1) {
            return candidate->index;
        }
        std::int32_t bestDistance = INT32_MAX;
        std::uint8_t bestIndex = 0;
        for (const Candidate* end = candidate + list.count; candidate != end; ++candidate) {
            const std::int32_t dr = red - candidate->red;
            const std::int32_t dg = green - candidate->green;
            const std::int32_t db = blue - candidate->blue;
            const std::int32_t distance = dr * dr + dg * dg + db * db;
            if (distance < bestDistance) {
                bestDistance = distance;
                bestIndex = candidate->index;
            }
        }
        return bestIndex;
    }

private:
    struct Candidate {
        std::uint8_t red;
        std::uint8_t green;
        std::uint8_t blue;
        std::uint8_t index;
    };
    // A run of m_pool; count 0 means not built yet (a built list is never empty).
    struct BoxList {
        std::uint32_t start = 0;
        std::uint32_t count = 0;
    };

    static constexpr int kFineShift = 3;  // fine boxes of side 8
    static constexpr int kFineBits = 8 - kFineShift;
    static constexpr int kCoarseShift = 5;  // coarse boxes of side 32
    static constexpr int kCoarseBits = 8 - kCoarseShift;

    BoxList BuildFine(int red, int green, int blue);
    BoxList BuildCoarse(int red, int green, int blue);
    // Appends to m_pool the entries of source[0, count) that can be nearest in the box
    // [low, low + side - 1] on every axis.
    BoxList Filter(std::uint32_t sourceStart, std::uint32_t sourceCount, int lowRed, int lowGreen, int lowBlue,
                   int side);

    std::vector<Candidate> m_pool;  // the distinct colours first, then every built box's list
    std::uint32_t m_distinctCount = 0;
    std::vector<BoxList> m_coarse;
    std::vector<BoxList> m_fine;
};

}  // namespace qvx
