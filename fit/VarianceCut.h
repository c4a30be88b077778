// The first palette of the fitted-palette encoder: weighted colours cut into boxes by variance.
//
// The colours go into a histogram of 32 levels per channel that keeps, per cell of the
// histogram, the total weight, the weighted channel sums and the weighted sum of squared
// magnitudes. Starting from one box around everything, the box whose colours scatter most
// is cut in two, at the plane across one axis that leaves the least scatter in the two
// halves, until there are as many boxes as wanted or no box can be cut. Each box's weighted
// mean colour becomes one entry.
#pragma once

#include <cstdint>
#include <vector>

#include "fit/EntryGrid.h"

namespace qvx::fit {

// A colour given as channel sums over `weight` pixels; its colour is sum / weight.
struct WeightedColour {
    std::int32_t red = 0;
    std::int32_t green = 0;
    std::int32_t blue = 0;
    std::int32_t weight = 0;
};

// Writes the means of at most `count` boxes into the first entries of the palette and returns
// how many it wrote. Colours of weight 0 are ignored.
int CutIntoBoxes(const std::vector<WeightedColour>& colours, int count, FloatPalette& palette);

}  // namespace qvx::fit
