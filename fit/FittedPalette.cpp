// The fitted-palette encoder; the method is described in FittedPalette.h.
//
// Inside, a cell's mask is one 16-bit word with slot s in bit 15 - s, as the store's Mask gives
// it, and its pair is a low entry, painted where the mask bit is 0 (the low group), and a high
// entry, painted where it is 1 (the high group). Cells are cut into chunks of kCellsPerChunk whatever the thread count.
#include "fit/FittedPalette.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "fit/EntryGrid.h"
#include "fit/FitChunks.h"
#include "fit/VarianceCut.h"

namespace qvx {
namespace {

using fit::ChunkRunner;
using fit::EntryGrid;
using fit::FloatPalette;
using fit::kPaletteSize;
using fit::WeightedColour;

constexpr std::size_t kCellsPerChunk = 2048;

// k-means on the group means stops after this many passes, or earlier when fewer than one
// group in kSettledShare changes its entry.
constexpr int kMaxMeanPasses = 30;
constexpr std::size_t kSettledShare = 1000;

// Shares of the progress bar.
constexpr double kReadEnd = 0.04;
constexpr double kSplitEnd = 0.10;
constexpr double kMeansEnd = 0.30;
constexpr double kRoundsEnd = 0.97;

// A cell's 16 colours, one array per channel, in slot order.
struct CellColours {
    std::array<std::uint8_t, kCellPixels> red;
    std::array<std::uint8_t, kCellPixels> green;
    std::array<std::uint8_t, kCellPixels> blue;
};

struct IntPalette {
    std::array<std::int32_t, kPaletteSize> red{};
    std::array<std::int32_t, kPaletteSize> green{};
    std::array<std::int32_t, kPaletteSize> blue{};
};

// Every cell's mask and pair: entry low[c] paints the clear bits of masks[c], high[c] the set
// bits.
struct CellChoices {
    std::vector<std::uint16_t> masks;
    std::vector<std::uint8_t> low;
    std::vector<std::uint8_t> high;

    explicit CellChoices(std::size_t cellCount) : masks(cellCount), low(cellCount), high(cellCount) {}
};

// Channel sums and pixel count per entry, added up by one worker.
struct EntrySums {
    std::array<std::int64_t, kPaletteSize> red{};
    std::array<std::int64_t, kPaletteSize> green{};
    std::array<std::int64_t, kPaletteSize> blue{};
    std::array<std::int64_t, kPaletteSize> count{};

    void Add(const EntrySums& other) {
        for (std::size_t e = 0; e < kPaletteSize; ++e) {
            red[e] += other.red[e];
            green[e] += other.green[e];
            blue[e] += other.blue[e];
            count[e] += other.count[e];
        }
    }
};

// Whether the slot's pixel is in the high group of the mask.
constexpr bool IsHigh(std::uint32_t mask, int slot) {
    return ((mask >> (kMaskBits - 1 - slot)) & 1u) != 0;
}

std::size_t ChunkCount(std::size_t cellCount) {
    return (cellCount + kCellsPerChunk - 1) / kCellsPerChunk;
}

std::pair<std::size_t, std::size_t> ChunkCells(std::size_t chunk, std::size_t cellCount) {
    return {chunk * kCellsPerChunk, std::min(cellCount, (chunk + 1) * kCellsPerChunk)};
}

FloatPalette ToFloat(const IntPalette& palette) {
    FloatPalette result;
    for (std::size_t e = 0; e < kPaletteSize; ++e) {
        result.red[e] = static_cast<float>(palette.red[e]);
        result.green[e] = static_cast<float>(palette.green[e]);
        result.blue[e] = static_cast<float>(palette.blue[e]);
    }
    return result;
}

// The nearest integer to sum / count (halves up); sums and counts are not negative.
std::int32_t RoundedMean(std::int64_t sum, std::int64_t count) {
    return static_cast<std::int32_t>((2 * sum + count) / (2 * count));
}

// --- Reading the picture ----------------------------------------------------------------

bool ReadCells(const IndexedImage& image, const CellGrid& grid, ChunkRunner& runner, std::vector<CellColours>& cells) {
    const std::size_t cellCount = grid.CellCount();
    const int depth = image.GetBPP();
    const ColorTable& table = image.ColorTableRef();
    return runner.Run(ChunkCount(cellCount), 0.0, kReadEnd, [&](std::size_t chunk, int) {
        const auto [begin, end] = ChunkCells(chunk, cellCount);
        for (std::size_t c = begin; c < end; ++c) {
            const int x0 = static_cast<int>(c % static_cast<std::size_t>(grid.cellsWide)) * kCellSide;
            const int y0 = static_cast<int>(c / static_cast<std::size_t>(grid.cellsWide)) * kCellSide;
            CellColours& cell = cells[c];
            for (int j = 0; j < kCellSide; ++j) {
                const std::uint8_t* row = image.GetPixelAddress(x0, y0 + j);
                for (int i = 0; i < kCellSide; ++i) {
                    const auto slot = static_cast<std::size_t>(kCellSide * i + j);
                    if (depth == 24 || depth == 32) {
                        const std::uint8_t* pixel = row + static_cast<std::ptrdiff_t>(i * (depth / 8));
                        cell.blue[slot] = pixel[0];
                        cell.green[slot] = pixel[1];
                        cell.red[slot] = pixel[2];
                    } else if (depth == 8) {
                        const RgbQuad& entry = table[row[i]];
                        cell.blue[slot] = entry.blue;
                        cell.green[slot] = entry.green;
                        cell.red[slot] = entry.red;
                    } else {
                        const std::uint32_t color = image.GetPixel(x0 + i, y0 + j);
                        cell.red[slot] = static_cast<std::uint8_t>(color & 0xFF);
                        cell.green[slot] = static_cast<std::uint8_t>((color >> 8) & 0xFF);
                        cell.blue[slot] = static_cast<std::uint8_t>((color >> 16) & 0xFF);
                    }
                }
            }
        }
    });
}

// --- Step 1: two groups per cell ----------------------------------------------------------

// Channel sums and counts of the low (index 0) and high (index 1) groups of a mask.
std::array<WeightedColour, 2> GroupSums(const CellColours& cell, std::uint32_t mask) {
    std::array<WeightedColour, 2> groups{};
    for (int s = 0; s < kCellPixels; ++s) {
        WeightedColour& group = groups[IsHigh(mask, s) ? 1 : 0];
        group.red += cell.red[static_cast<std::size_t>(s)];
        group.green += cell.green[static_cast<std::size_t>(s)];
        group.blue += cell.blue[static_cast<std::size_t>(s)];
        group.weight += 1;
    }
    return groups;
}

// Squared distances of the cell's pixels to a colour, in single precision.
void DistancesTo(const CellColours& cell, float red, float green, float blue, float* distances) {
    for (std::size_t s = 0; s < kCellPixels; ++s) {
        const float dr = static_cast<float>(cell.red[s]) - red;
        const float dg = static_cast<float>(cell.green[s]) - green;
        const float db = static_cast<float>(cell.blue[s]) - blue;
        distances[s] = dr * dr + dg * dg + db * db;
    }
}

// The slot of the first pixel farthest from the colour.
int FarthestSlot(const CellColours& cell, float red, float green, float blue) {
    std::array<float, kCellPixels> distances{};
    DistancesTo(cell, red, green, blue, distances.data());
    int farthest = 0;
    for (int s = 1; s < kCellPixels; ++s) {
        if (distances[static_cast<std::size_t>(s)] > distances[static_cast<std::size_t>(farthest)]) {
            farthest = s;
        }
    }
    return farthest;
}

// Two-means clustering of the cell's colours. It starts from two distant pixels: A, the
// first pixel farthest from the cell's mean, and B, the first pixel farthest from A; the
// pixels nearer B than A form the high group. Then, until nothing changes (at most a few
// passes), every pixel joins the group whose mean is nearer, the low group on a tie.
std::uint16_t SplitCell(const CellColours& cell) {
    const std::array<WeightedColour, 2> whole = GroupSums(cell, 0);
    const int a =
        FarthestSlot(cell, static_cast<float>(whole[0].red) / kCellPixels,
                     static_cast<float>(whole[0].green) / kCellPixels, static_cast<float>(whole[0].blue) / kCellPixels);
    const auto sa = static_cast<std::size_t>(a);
    const int b = FarthestSlot(cell, cell.red[sa], cell.green[sa], cell.blue[sa]);
    const auto sb = static_cast<std::size_t>(b);
    if (cell.red[sa] == cell.red[sb] && cell.green[sa] == cell.green[sb] && cell.blue[sa] == cell.blue[sb]) {
        return 0;  // one colour
    }
    std::array<float, kCellPixels> toLow{}, toHigh{};
    DistancesTo(cell, cell.red[sa], cell.green[sa], cell.blue[sa], toLow.data());
    DistancesTo(cell, cell.red[sb], cell.green[sb], cell.blue[sb], toHigh.data());
    std::uint32_t mask = 0;
    constexpr int kMaxPasses = 8;
    for (int pass = 0;; ++pass) {
        std::uint32_t next = 0;
        for (int s = 0; s < kCellPixels; ++s) {
            if (toHigh[static_cast<std::size_t>(s)] < toLow[static_cast<std::size_t>(s)]) {
                next |= 1u << (kMaskBits - 1 - s);
            }
        }
        if (next == mask || pass == kMaxPasses) {
            break;
        }
        const std::array<WeightedColour, 2> groups = GroupSums(cell, next);
        if (groups[0].weight == 0 || groups[1].weight == 0) {
            break;
        }
        mask = next;
        for (std::size_t g = 0; g < 2; ++g) {
            const float weight = static_cast<float>(groups[g].weight);
            DistancesTo(cell, static_cast<float>(groups[g].red) / weight, static_cast<float>(groups[g].green) / weight,
                        static_cast<float>(groups[g].blue) / weight, g == 0 ? toLow.data() : toHigh.data());
        }
    }
    return static_cast<std::uint16_t>(mask);
}

// --- Step 2: a palette for the group means ------------------------------------------------

// When the rounded group means take at most 256 colours, those colours in ascending
// 0x00BBGGRR order; otherwise nothing.
std::optional<std::vector<std::uint32_t>> FewColours(const std::vector<WeightedColour>& groups) {
    // An open-addressed set with room for 257 colours at most a quarter full.
    constexpr std::size_t kSlots = 2048;
    constexpr std::uint32_t kFree = 0xFFFFFFFF;
    std::vector<std::uint32_t> slots(kSlots, kFree);
    std::vector<std::uint32_t> colours;
    for (const WeightedColour& group : groups) {
        if (group.weight == 0) {
            continue;
        }
        const std::uint32_t color = static_cast<std::uint32_t>(RoundedMean(group.red, group.weight)) |
                                    (static_cast<std::uint32_t>(RoundedMean(group.green, group.weight)) << 8) |
                                    (static_cast<std::uint32_t>(RoundedMean(group.blue, group.weight)) << 16);
        std::size_t slot = (color * 2654435761u) % kSlots;
        while (slots[slot] != kFree && slots[slot] != color) {
            slot = (slot + 1) % kSlots;
        }
        if (slots[slot] == kFree) {
            slots[slot] = color;
            colours.push_back(color);
            if (colours.size() > kPaletteSize) {
                return std::nullopt;
            }
        }
    }
    std::sort(colours.begin(), colours.end());
    return colours;
}

struct MeanFit {
    FloatPalette palette;
    std::vector<std::uint8_t> entryOf;  // per group: the entry it is nearest to
};

// The numbers of the `wanted` items with the largest errors, largest first; equal errors go
// by the lower number.
template <typename Error>
std::vector<std::size_t> WorstItems(const std::vector<Error>& errors, std::size_t wanted) {
    std::vector<std::size_t> order(errors.size());
    for (std::size_t k = 0; k < order.size(); ++k) {
        order[k] = k;
    }
    wanted = std::min(wanted, order.size());
    const auto worse = [&errors](std::size_t a, std::size_t b) {
        return errors[a] > errors[b] || (errors[a] == errors[b] && a < b);
    };
    std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(wanted), order.end(), worse);
    order.resize(wanted);
    return order;
}

// Weighted k-means of the group means (groups of weight 0 take no part), starting from
// `palette` whose entries from `live` on are unused and are placed first.
bool FitMeans(const std::vector<WeightedColour>& groups, int live, ChunkRunner& runner, MeanFit& fit) {
    const std::size_t groupCount = groups.size();
    std::vector<float> meanRed(groupCount), meanGreen(groupCount), meanBlue(groupCount);
    std::vector<std::uint8_t> occupied(EntryGrid::kBoxes);
    for (std::size_t k = 0; k < groupCount; ++k) {
        const WeightedColour& group = groups[k];
        if (group.weight == 0) {
            continue;
        }
        meanRed[k] = static_cast<float>(group.red) / static_cast<float>(group.weight);
        meanGreen[k] = static_cast<float>(group.green) / static_cast<float>(group.weight);
        meanBlue[k] = static_cast<float>(group.blue) / static_cast<float>(group.weight);
        occupied[static_cast<std::size_t>(EntryGrid::BoxOf(meanRed[k], meanGreen[k], meanBlue[k]))] = 1;
    }
    // Unused entries start as copies of entry 0, which wins every tie against them, so they
    // take no group and are placed at the worst-fitted groups after the first pass.
    for (int e = std::max(live, 1); e < kPaletteSize; ++e) {
        fit.palette.red[static_cast<std::size_t>(e)] = fit.palette.red[0];
        fit.palette.green[static_cast<std::size_t>(e)] = fit.palette.green[0];
        fit.palette.blue[static_cast<std::size_t>(e)] = fit.palette.blue[0];
    }
    fit.entryOf.assign(groupCount, 0);
    std::vector<float> errors(groupCount);
    // The first pass searches a grid; later ones walk out from each group's entry.
    EntryGrid grid;
    fit::EntryNeighbours neighbours;
    const std::size_t chunks = (groupCount + kCellsPerChunk - 1) / kCellsPerChunk;
    const int workers = runner.WorkerCount();
    const double step = (kMeansEnd - kSplitEnd) / kMaxMeanPasses;

    for (int pass = 0; pass < kMaxMeanPasses; ++pass) {
        const double from = kSplitEnd + step * pass;
        if (pass == 0) {
            if (!grid.Build(fit.palette, 1, occupied, runner, from, from + step * 0.2)) {
                return false;
            }
        } else {
            neighbours.Build(fit.palette);
        }
        std::vector<EntrySums> sums(static_cast<std::size_t>(workers));
        std::vector<std::size_t> changes(static_cast<std::size_t>(workers));
        const bool finished = runner.Run(chunks, from + step * 0.2, from + step, [&](std::size_t chunk, int worker) {
            EntrySums& own = sums[static_cast<std::size_t>(worker)];
            const std::size_t end = std::min(groupCount, (chunk + 1) * kCellsPerChunk);
            for (std::size_t k = chunk * kCellsPerChunk; k < end; ++k) {
                const WeightedColour& group = groups[k];
                if (group.weight == 0) {
                    errors[k] = 0.0f;
                    continue;
                }
                int entry = 0;
                float distance = 0.0f;
                if (pass == 0) {
                    entry = grid.Nearest(fit.palette, meanRed[k], meanGreen[k], meanBlue[k]);
                    distance = fit::SquaredDistance(fit.palette, entry, meanRed[k], meanGreen[k], meanBlue[k]);
                } else {
                    std::uint8_t nearest = 0;
                    neighbours.NearestFew(fit.palette, fit.entryOf[k], meanRed[k], meanGreen[k], meanBlue[k], 1,
                                          &nearest, &distance);
                    entry = nearest;
                }
                if (entry != fit.entryOf[k] || pass == 0) {
                    ++changes[static_cast<std::size_t>(worker)];
                }
                fit.entryOf[k] = static_cast<std::uint8_t>(entry);
                errors[k] = static_cast<float>(group.weight) * distance;
                const auto e = static_cast<std::size_t>(entry);
                own.red[e] += group.red;
                own.green[e] += group.green;
                own.blue[e] += group.blue;
                own.count[e] += group.weight;
            }
        });
        if (!finished) {
            return false;
        }
        for (int worker = 1; worker < workers; ++worker) {
            sums[0].Add(sums[static_cast<std::size_t>(worker)]);
            changes[0] += changes[static_cast<std::size_t>(worker)];
        }
        const EntrySums& total = sums[0];
        std::vector<int> dead;
        for (std::size_t e = 0; e < kPaletteSize; ++e) {
            if (total.count[e] == 0) {
                dead.push_back(static_cast<int>(e));
                continue;
            }
            const double count = static_cast<double>(total.count[e]);
            fit.palette.red[e] = static_cast<float>(static_cast<double>(total.red[e]) / count);
            fit.palette.green[e] = static_cast<float>(static_cast<double>(total.green[e]) / count);
            fit.palette.blue[e] = static_cast<float>(static_cast<double>(total.blue[e]) / count);
        }
        // Unused entries go to the worst-fitted groups; once every group sits on an entry
        // there is nothing left for them to do.
        bool placed = false;
        const std::vector<std::size_t> worst = WorstItems(errors, dead.size());
        for (std::size_t k = 0; k < worst.size() && errors[worst[k]] > 0.0f; ++k) {
            const auto e = static_cast<std::size_t>(dead[k]);
            fit.palette.red[e] = meanRed[worst[k]];
            fit.palette.green[e] = meanGreen[worst[k]];
            fit.palette.blue[e] = meanBlue[worst[k]];
            placed = true;
        }
        if (!placed && changes[0] * kSettledShare < groupCount) {
            break;
        }
    }
    return runner.Report(kMeansEnd);
}

IntPalette Rounded(const FloatPalette& palette) {
    IntPalette result;
    for (std::size_t e = 0; e < kPaletteSize; ++e) {
        result.red[e] = std::clamp(static_cast<std::int32_t>(palette.red[e] + 0.5f), 0, 255);
        result.green[e] = std::clamp(static_cast<std::int32_t>(palette.green[e] + 0.5f), 0, 255);
        result.blue[e] = std::clamp(static_cast<std::int32_t>(palette.blue[e] + 0.5f), 0, 255);
    }
    return result;
}

// --- Step 3: rounds of pair choice and palette update ---------------------------------------

// Squared distances of a cell's 16 pixels to one entry.
void EntryDistances(const CellColours& cell, const IntPalette& palette, int entry, std::int32_t* distances) {
    const std::int32_t r = palette.red[static_cast<std::size_t>(entry)];
    const std::int32_t g = palette.green[static_cast<std::size_t>(entry)];
    const std::int32_t b = palette.blue[static_cast<std::size_t>(entry)];
    for (std::size_t s = 0; s < kCellPixels; ++s) {
        const std::int32_t dr = cell.red[s] - r;
        const std::int32_t dg = cell.green[s] - g;
        const std::int32_t db = cell.blue[s] - b;
        distances[s] = dr * dr + dg * dg + db * db;
    }
}

std::int32_t PairError(const std::int32_t* a, const std::int32_t* b) {
    std::int32_t error = 0;
    for (std::size_t s = 0; s < kCellPixels; ++s) {
        error += std::min(a[s], b[s]);
    }
    return error;
}

// The squared error of every cell under its current choices.
bool MeasureChoices(const std::vector<CellColours>& cells, const IntPalette& palette, const CellChoices& choices,
                    ChunkRunner& runner, std::uint64_t& error) {
    std::vector<std::uint64_t> perWorker(static_cast<std::size_t>(runner.WorkerCount()));
    const bool finished =
        runner.Run(ChunkCount(cells.size()), kMeansEnd, kMeansEnd, [&](std::size_t chunk, int worker) {
            const auto [begin, end] = ChunkCells(chunk, cells.size());
            std::array<std::int32_t, kCellPixels> low{}, high{};
            std::uint64_t sum = 0;
            for (std::size_t c = begin; c < end; ++c) {
                EntryDistances(cells[c], palette, choices.low[c], low.data());
                EntryDistances(cells[c], palette, choices.high[c], high.data());
                for (int s = 0; s < kCellPixels; ++s) {
                    sum += static_cast<std::uint64_t>(IsHigh(choices.masks[c], s) ? high[static_cast<std::size_t>(s)]
                                                                                  : low[static_cast<std::size_t>(s)]);
                }
            }
            perWorker[static_cast<std::size_t>(worker)] += sum;
        });
    error = 0;
    for (std::uint64_t part : perWorker) {
        error += part;
    }
    return finished;
}

// The order in which a pair's two entries are stored: the darker one is the low entry, as in
// the standard encoder; equal lightness goes by index.
bool IsLowEntry(const IntPalette& palette, int a, int b) {
    const auto luma = [&palette](int e) {
        const auto k = static_cast<std::size_t>(e);
        return 299 * palette.red[k] + 587 * palette.green[k] + 114 * palette.blue[k];
    };
    return luma(a) < luma(b) || (luma(a) == luma(b) && a < b);
}

struct RoundResult {
    std::uint64_t error = 0;
    EntrySums sums;
};

class PairRounds {
public:
    PairRounds(const std::vector<CellColours>& cells, ChunkRunner& runner, int candidates)
        : m_cells(cells),
          m_runner(runner),
          m_candidates(std::clamp(candidates, 1, fit::kMaxNeighbours)),
          m_cellErrors(cells.size()) {}

    // One round: every cell's best pair and mask for the palette. Returns false when cancelled.
    bool Choose(const IntPalette& palette, CellChoices& choices, RoundResult& result, double from, double to) {
        const FloatPalette floats = ToFloat(palette);
        m_neighbours.Build(floats);
        const int workers = m_runner.WorkerCount();
        std::vector<EntrySums> sums(static_cast<std::size_t>(workers));
        std::vector<std::uint64_t> errors(static_cast<std::size_t>(workers));
        const bool finished = m_runner.Run(ChunkCount(m_cells.size()), from, to, [&](std::size_t chunk, int worker) {
            const auto [begin, end] = ChunkCells(chunk, m_cells.size());
            EntrySums& own = sums[static_cast<std::size_t>(worker)];
            std::uint64_t sum = 0;
            for (std::size_t c = begin; c < end; ++c) {
                sum += ChooseCell(c, palette, floats, choices, own);
            }
            errors[static_cast<std::size_t>(worker)] += sum;
        });
        if (!finished) {
            return false;
        }
        result.error = 0;
        result.sums = EntrySums{};
        for (int worker = 0; worker < workers; ++worker) {
            result.error += errors[static_cast<std::size_t>(worker)];
            result.sums.Add(sums[static_cast<std::size_t>(worker)]);
        }
        return true;
    }

    // Moves every entry to the rounded mean of the pixels that chose it; an entry no pixel
    // chose moves to the mean of the worse group of one of the worst-fitted cells.
    void Update(const RoundResult& result, const CellChoices& choices, IntPalette& palette) const {
        std::vector<int> dead;
        for (std::size_t e = 0; e < kPaletteSize; ++e) {
            const std::int64_t count = result.sums.count[e];
            if (count == 0) {
                dead.push_back(static_cast<int>(e));
                continue;
            }
            palette.red[e] = RoundedMean(result.sums.red[e], count);
            palette.green[e] = RoundedMean(result.sums.green[e], count);
            palette.blue[e] = RoundedMean(result.sums.blue[e], count);
        }
        if (dead.empty()) {
            return;
        }
        const std::vector<std::size_t> worst = WorstItems(m_cellErrors, dead.size());
        for (std::size_t k = 0; k < worst.size(); ++k) {
            const std::size_t c = worst[k];
            if (m_cellErrors[c] == 0) {
                break;
            }
            // The worse group is the one whose pixels are farther from their entry in all.
            std::array<std::int32_t, kCellPixels> low{}, high{};
            EntryDistances(m_cells[c], palette, choices.low[c], low.data());
            EntryDistances(m_cells[c], palette, choices.high[c], high.data());
            std::int32_t lowError = 0, highError = 0;
            for (int s = 0; s < kCellPixels; ++s) {
                if (IsHigh(choices.masks[c], s)) {
                    highError += high[static_cast<std::size_t>(s)];
                } else {
                    lowError += low[static_cast<std::size_t>(s)];
                }
            }
            const std::array<WeightedColour, 2> groups = GroupSums(m_cells[c], choices.masks[c]);
            const WeightedColour& group = groups[highError > lowError ? 1 : 0];
            const auto e = static_cast<std::size_t>(dead[k]);
            palette.red[e] = RoundedMean(group.red, group.weight);
            palette.green[e] = RoundedMean(group.green, group.weight);
            palette.blue[e] = RoundedMean(group.blue, group.weight);
        }
    }

private:
    // Picks the cell's pair among its current one and the entries nearest its group means,
    // sets its mask and returns its squared error.
    std::uint32_t ChooseCell(std::size_t c, const IntPalette& palette, const FloatPalette& floats, CellChoices& choices,
                             EntrySums& sums) {
        constexpr int kMaxCandidates = 2 * fit::kMaxNeighbours + 2;
        std::array<std::uint8_t, kMaxCandidates> candidates{};
        int count = 0;
        const auto add = [&](std::uint8_t entry) {
            for (int k = 0; k < count; ++k) {
                if (candidates[static_cast<std::size_t>(k)] == entry) {
                    return;
                }
            }
            candidates[static_cast<std::size_t>(count++)] = entry;
        };
        add(choices.low[c]);
        add(choices.high[c]);
        const std::array<WeightedColour, 2> groups = GroupSums(m_cells[c], choices.masks[c]);
        for (std::size_t g = 0; g < 2; ++g) {
            if (groups[g].weight == 0) {
                continue;
            }
            const float weight = static_cast<float>(groups[g].weight);
            std::array<std::uint8_t, fit::kMaxNeighbours> nearest{};
            const int found = m_neighbours.NearestFew(
                floats, g == 0 ? choices.low[c] : choices.high[c], static_cast<float>(groups[g].red) / weight,
                static_cast<float>(groups[g].green) / weight, static_cast<float>(groups[g].blue) / weight, m_candidates,
                nearest.data());
            for (int k = 0; k < found; ++k) {
                add(nearest[static_cast<std::size_t>(k)]);
            }
        }

        const CellColours& cell = m_cells[c];
        alignas(64) std::array<std::array<std::int32_t, kCellPixels>, kMaxCandidates> distances;
        for (int k = 0; k < count; ++k) {
            EntryDistances(cell, palette, candidates[static_cast<std::size_t>(k)],
                           distances[static_cast<std::size_t>(k)].data());
        }
        // The current pair is candidates 0 and 1 (or 0 alone); a new pair must do strictly
        // better, and among equal ones the first in candidate order wins.
        int bestA = 0;
        int bestB = count > 1 && choices.high[c] != choices.low[c] ? 1 : 0;
        std::int32_t bestError = PairError(distances[static_cast<std::size_t>(bestA)].data(),
                                           distances[static_cast<std::size_t>(bestB)].data());
        for (int a = 0; a < count; ++a) {
            for (int b = a; b < count; ++b) {
                const std::int32_t error = PairError(distances[static_cast<std::size_t>(a)].data(),
                                                     distances[static_cast<std::size_t>(b)].data());
                if (error < bestError) {
                    bestError = error;
                    bestA = a;
                    bestB = b;
                }
            }
        }
        int lowEntry = candidates[static_cast<std::size_t>(bestA)];
        int highEntry = candidates[static_cast<std::size_t>(bestB)];
        int lowSlot = bestA;
        int highSlot = bestB;
        if (!IsLowEntry(palette, lowEntry, highEntry)) {
            std::swap(lowEntry, highEntry);
            std::swap(lowSlot, highSlot);
        }
        std::uint32_t mask = 0;
        if (lowEntry != highEntry) {
            const std::int32_t* low = distances[static_cast<std::size_t>(lowSlot)].data();
            const std::int32_t* high = distances[static_cast<std::size_t>(highSlot)].data();
            for (int s = 0; s < kCellPixels; ++s) {
                if (high[s] < low[s]) {
                    mask |= 1u << (kMaskBits - 1 - s);
                }
            }
        }
        choices.masks[c] = static_cast<std::uint16_t>(mask);
        choices.low[c] = static_cast<std::uint8_t>(lowEntry);
        choices.high[c] = static_cast<std::uint8_t>(highEntry);
        for (int s = 0; s < kCellPixels; ++s) {
            const auto e = static_cast<std::size_t>(IsHigh(mask, s) ? highEntry : lowEntry);
            sums.red[e] += cell.red[static_cast<std::size_t>(s)];
            sums.green[e] += cell.green[static_cast<std::size_t>(s)];
            sums.blue[e] += cell.blue[static_cast<std::size_t>(s)];
            sums.count[e] += 1;
        }
        m_cellErrors[c] = static_cast<std::uint32_t>(bestError);
        return static_cast<std::uint32_t>(bestError);
    }

    const std::vector<CellColours>& m_cells;
    ChunkRunner& m_runner;
    int m_candidates;
    std::vector<std::uint32_t> m_cellErrors;
    fit::EntryNeighbours m_neighbours;
};

// --- The whole encode ----------------------------------------------------------------------

struct Fitted {
    IntPalette palette;
    std::optional<CellChoices> choices;
    std::uint64_t error = 0;
    int rounds = 0;
};

// The standard encoder's result on an 8-bit picture, as a starting state.
void StandardStart(const IndexedImage& image, std::size_t cellCount, IntPalette& palette, CellChoices& choices) {
    IndexedImage copy = image;
    CellStore store;
    EncodeCells(copy, store);
    for (std::size_t e = 0; e < kPaletteSize; ++e) {
        palette.red[e] = store.m_palette[e].red;
        palette.green[e] = store.m_palette[e].green;
        palette.blue[e] = store.m_palette[e].blue;
    }
    for (std::size_t c = 0; c < cellCount; ++c) {
        choices.masks[c] = store.Mask(c);
        choices.low[c] = store.LowIndex(c);
        choices.high[c] = store.HighIndex(c);
    }
}

bool Fit(const IndexedImage& image, const CellGrid& grid, const FitOptions& options, ChunkRunner& runner,
         Fitted& fitted) {
    const std::size_t cellCount = grid.CellCount();
    std::vector<CellColours> cells(cellCount);
    if (!ReadCells(image, grid, runner, cells)) {
        return false;
    }

    // Step 1.
    CellChoices choices(cellCount);
    std::vector<WeightedColour> groups(2 * cellCount);
    const bool split = runner.Run(ChunkCount(cellCount), kReadEnd, kSplitEnd, [&](std::size_t chunk, int) {
        const auto [begin, end] = ChunkCells(chunk, cellCount);
        for (std::size_t c = begin; c < end; ++c) {
            choices.masks[c] = SplitCell(cells[c]);
            const std::array<WeightedColour, 2> sums = GroupSums(cells[c], choices.masks[c]);
            groups[2 * c] = sums[0];
            groups[2 * c + 1] = sums[1];
        }
    });
    if (!split) {
        return false;
    }

    // Step 2.
    MeanFit meanFit;
    int live = 0;
    if (const std::optional<std::vector<std::uint32_t>> few = FewColours(groups)) {
        for (const std::uint32_t color : *few) {
            meanFit.palette.red[static_cast<std::size_t>(live)] = static_cast<float>(color & 0xFF);
            meanFit.palette.green[static_cast<std::size_t>(live)] = static_cast<float>((color >> 8) & 0xFF);
            meanFit.palette.blue[static_cast<std::size_t>(live)] = static_cast<float>((color >> 16) & 0xFF);
            ++live;
        }
    } else {
        live = fit::CutIntoBoxes(groups, kPaletteSize, meanFit.palette);
    }
    if (!FitMeans(groups, live, runner, meanFit)) {
        return false;
    }
    fitted.palette = Rounded(meanFit.palette);
    for (std::size_t c = 0; c < cellCount; ++c) {
        const bool lowPresent = groups[2 * c].weight > 0;
        const bool highPresent = groups[2 * c + 1].weight > 0;
        choices.low[c] = meanFit.entryOf[lowPresent ? 2 * c : 2 * c + 1];
        choices.high[c] = meanFit.entryOf[highPresent ? 2 * c + 1 : 2 * c];
    }
    groups = {};
    meanFit.entryOf = {};

    // Step 4: on an 8-bit picture, start from the standard encoder's result when it is better.
    if (image.GetBPP() == 8) {
        IntPalette standardPalette;
        CellChoices standardChoices(cellCount);
        StandardStart(image, cellCount, standardPalette, standardChoices);
        std::uint64_t fittedError = 0;
        std::uint64_t standardError = 0;
        if (!MeasureChoices(cells, fitted.palette, choices, runner, fittedError) ||
            !MeasureChoices(cells, standardPalette, standardChoices, runner, standardError)) {
            return false;
        }
        if (standardError < fittedError) {
            fitted.palette = standardPalette;
            choices = std::move(standardChoices);
        }
    }

    // Step 3.
    PairRounds rounds(cells, runner, options.candidatesPerGroup);
    const int maxRounds = std::max(options.maxRounds, 1);
    const double step = (kRoundsEnd - kMeansEnd) / maxRounds;
    RoundResult result;
    std::uint64_t previousError = 0;
    for (int round = 1;; ++round) {
        const double from = kMeansEnd + step * (round - 1);
        if (!rounds.Choose(fitted.palette, choices, result, from, from + step)) {
            return false;
        }
        fitted.rounds = round;
        const bool settled = round > 1 && static_cast<double>(previousError) - static_cast<double>(result.error) <
                                              options.minimumGain * static_cast<double>(previousError);
        if (settled || round >= maxRounds || result.error == 0) {
            break;
        }
        rounds.Update(result, choices, fitted.palette);
        previousError = result.error;
    }
    fitted.error = result.error;
    fitted.choices = std::move(choices);
    return runner.Report(kRoundsEnd);
}

}  // namespace

FitOutcome EncodeCellsWithFittedPalette(IndexedImage& image, CellStore& store, const FitOptions& options) {
    FitOutcome outcome;
    if (image.IsNull() || image.GetBPP() == 0) {
        outcome.outcome = EncodeOutcome::NotEightBit;
        return outcome;
    }
    if (image.GetWidth() % kCellSide != 0) {
        outcome.outcome = EncodeOutcome::WidthNotMultipleOf4;
        return outcome;
    }
    if (image.GetHeight() % kCellSide != 0) {
        outcome.outcome = EncodeOutcome::HeightNotMultipleOf4;
        return outcome;
    }

    ChunkRunner runner(options.threadCount, options.progress, options.cancel);
    if (!runner.Report(0.0)) {
        outcome.cancelled = true;
        return outcome;
    }
    const CellGrid grid = CellGrid::ForImage(image);
    const std::size_t cellCount = grid.CellCount();
    Fitted fitted;
    if (!Fit(image, grid, options, runner, fitted)) {
        outcome.cancelled = true;
        return outcome;
    }

    // Everything is built aside and handed over only at the end, so that a cancel or a
    // failure before this point leaves the caller's picture and store as they were.
    CellStore result;
    result.EnsureCapacity(cellCount);
    for (std::size_t e = 0; e < kPaletteSize; ++e) {
        result.m_palette[e] = RgbQuad{static_cast<std::uint8_t>(fitted.palette.blue[e]),
                                      static_cast<std::uint8_t>(fitted.palette.green[e]),
                                      static_cast<std::uint8_t>(fitted.palette.red[e]), 0};
    }
    const CellChoices& choices = *fitted.choices;
    for (std::size_t c = 0; c < cellCount; ++c) {
        result.SetCell(c, choices.masks[c], choices.low[c], choices.high[c]);
    }
    IndexedImage painted;
    if (!painted.Create(image.GetWidth(), image.GetHeight(), 8)) {
        throw std::bad_alloc();
    }
    DecodeCells(painted, result);
    if (!runner.Report(1.0)) {
        outcome.cancelled = true;
        return outcome;
    }

    store.EnsureCapacity(cellCount);
    store.m_palette = result.m_palette;
    for (std::size_t c = 0; c < cellCount; ++c) {
        store.SetCell(c, result.Mask(c), result.LowIndex(c), result.HighIndex(c));
    }
    image = std::move(painted);
    outcome.squaredError = fitted.error;
    outcome.rounds = fitted.rounds;
    return outcome;
}

}  // namespace qvx
