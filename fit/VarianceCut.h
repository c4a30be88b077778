// The first palette of the fitted-palette encoder: weighted colours cut into boxes by variance.
//
// The colours come gathered in bins of 128 levels per channel (ColourBin), which go into a histogram
// of 64 levels per channel (32 for fewer than 4,096 bins) that keeps, per cell of the
// histogram, the total weight, the weighted channel sums and the weighted sum of squared
// magnitudes. Starting from one box around everything, the box whose
// colours scatter most is cut in two, at the plane across one axis that leaves the least
// scatter in the two halves, until there are as many boxes as wanted or no box can be cut.
// Each box's weighted mean colour becomes one entry.
#pragma once

#include <cstdint>
#include <vector>

#include "fit/Colours.h"

namespace qvx::fit {

// Writes the means of at most `count` boxes into the first entries of the palette and returns
// how many it wrote. Bins of weight 0 are ignored.
int CutIntoBoxes(const std::vector<ColourBin>& bins, int count, FloatPalette& palette);

}  // namespace qvx::fit
