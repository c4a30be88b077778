#include "fit/Dither.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "codec/CellStore.h"
#include "fit/EntryGrid.h"

namespace qvx::fit {
namespace {

constexpr int kSide = 4;
constexpr int kPixels = kSide * kSide;

// Floyd-Steinberg's shares of a pixel's error, in sixteenths.
constexpr float kRightWeight = 7.0f;
constexpr float kLowerLeftWeight = 3.0f;
constexpr float kBelowWeight = 5.0f;
constexpr float kLowerRightWeight = 1.0f;

// A colour with the error it has received, each channel kept to 0..255.
Rgb<float> Clamped(Rgb<float> colour, const Rgb<float>& received) {
    colour += received;
    return colour.Map([](float channel) { return std::clamp(channel, 0.0f, 255.0f); });
}

// The darker entry is the low one; equal lightness goes by index (as the fitted encoder orders
// its pairs).
bool IsLowEntry(const ChannelPalette<std::int32_t>& palette, int a, int b) {
    const auto luma = [&palette](int e) {
        const Rgb<std::int32_t> colour = palette.Entry(e);
        return 299 * colour.red + 587 * colour.green + 114 * colour.blue;
    };
    return luma(a) < luma(b) || (luma(a) == luma(b) && a < b);
}

// The error still to be received by the pixels of one row of cells and by the first pixel row
// below it: rows 0 to 3 of the cell row, then row 4.
class ErrorRows {
public:
    explicit ErrorRows(int width) : m_width(width), m_rows(static_cast<std::size_t>(5 * width)) {}

    Rgb<float>& At(int x, int row) { return m_rows[static_cast<std::size_t>(row * m_width + x)]; }

    // On to the next row of cells: what reached the row below becomes its first row's.
    void NextCellRow() {
        std::copy(m_rows.begin() + 4 * m_width, m_rows.end(), m_rows.begin());
        std::fill(m_rows.begin() + m_width, m_rows.end(), Rgb<float>{});
    }

private:
    int m_width;
    std::vector<Rgb<float>> m_rows;
};

struct Candidates {
    std::array<std::uint8_t, 2 * kMaxNeighbours + 2> entries{};
    int count = 0;

    void Add(std::uint8_t entry) {
        for (int k = 0; k < count; ++k) {
            if (entries[static_cast<std::size_t>(k)] == entry) {
                return;
            }
        }
        entries[static_cast<std::size_t>(count++)] = entry;
    }
};

}  // namespace

bool DitherCells(const ColourPlanes& picture, const ChannelPalette<std::int32_t>& palette, double amount,
                 int candidatesPerGroup, CellCoding cells, ChunkRunner& runner, double from, double to) {
    const float share = static_cast<float>(std::clamp(amount, 0.0, 1.0));
    const int wanted = std::clamp(candidatesPerGroup, 1, kMaxNeighbours);
    const FloatPalette floats = palette.As<float>();
    EntryNeighbours neighbours;
    neighbours.Build(floats);

    const int width = picture.width;
    const int cellsWide = width / kSide;
    const int cellsHigh = picture.height / kSide;
    ErrorRows errors(width);

    for (int cy = 0; cy < cellsHigh; ++cy) {
        for (int cx = 0; cx < cellsWide; ++cx) {
            const auto c = static_cast<std::size_t>(cy) * static_cast<std::size_t>(cellsWide) +
                           static_cast<std::size_t>(cx);
            const int x0 = cx * kSide;
            const int y0 = cy * kSide;

            // 1. The cell's colours with the error they have received so far, in slot order.
            std::array<Rgb<float>, kPixels> colours;
            for (int i = 0; i < kSide; ++i) {
                for (int j = 0; j < kSide; ++j) {
                    colours[static_cast<std::size_t>(kSide * i + j)] =
                        Clamped(picture.At(x0 + i, y0 + j), errors.At(x0 + i, j));
                }
            }

            // 2. The candidates: the fitted pair, then the entries nearest each group's mean
            // under the fitted mask.
            Candidates candidates;
            candidates.Add(cells.low[c]);
            candidates.Add(cells.high[c]);
            const std::array<std::uint8_t, 2> starts = {cells.low[c], cells.high[c]};
            for (int group = 0; group < 2; ++group) {
                Rgb<float> sum{};
                int count = 0;
                for (int s = 0; s < kPixels; ++s) {
                    const bool high = ((cells.masks[c] >> (15 - s)) & 1u) != 0;
                    if (high == (group == 1)) {
                        sum += colours[static_cast<std::size_t>(s)];
                        ++count;
                    }
                }
                if (count == 0) {
                    continue;
                }
                const auto divisor = static_cast<float>(count);
                const Rgb<float> mean = sum.Map([divisor](float channel) { return channel / divisor; });
                std::array<std::uint8_t, kMaxNeighbours> nearest{};
                const int found = neighbours.NearestFew(floats, starts[static_cast<std::size_t>(group)], mean, wanted,
                                                        nearest.data());
                for (int k = 0; k < found; ++k) {
                    candidates.Add(nearest[static_cast<std::size_t>(k)]);
                }
            }

            // 3. The pair with the least error for those colours; the fitted pair unless another
            // does strictly better, the first in candidate order among equals.
            std::array<std::array<float, kPixels>, 2 * kMaxNeighbours + 2> distances;
            for (int k = 0; k < candidates.count; ++k) {
                for (int s = 0; s < kPixels; ++s) {
                    distances[static_cast<std::size_t>(k)][static_cast<std::size_t>(s)] =
                        SquaredDistance(floats, candidates.entries[static_cast<std::size_t>(k)],
                                        colours[static_cast<std::size_t>(s)]);
                }
            }
            const auto pairError = [&distances](int a, int b) {
                float error = 0.0f;
                for (std::size_t s = 0; s < kPixels; ++s) {
                    error += std::min(distances[static_cast<std::size_t>(a)][s], distances[static_cast<std::size_t>(b)][s]);
                }
                return error;
            };
            int bestA = 0;
            int bestB = candidates.count > 1 && cells.low[c] != cells.high[c] ? 1 : 0;
            float bestError = pairError(bestA, bestB);
            for (int a = 0; a < candidates.count; ++a) {
                for (int b = a; b < candidates.count; ++b) {
                    const float error = pairError(a, b);
                    if (error < bestError) {
                        bestA = a;
                        bestB = b;
                        bestError = error;
                    }
                }
            }
            int low = candidates.entries[static_cast<std::size_t>(bestA)];
            int high = candidates.entries[static_cast<std::size_t>(bestB)];
            if (!IsLowEntry(palette, low, high)) {
                std::swap(low, high);
            }
            const Rgb<float> lowColour = floats.Entry(low);
            const Rgb<float> highColour = floats.Entry(high);

            // 4. Each pixel in row order takes the nearer entry and passes its error on.
            std::uint16_t mask = 0;
            for (int j = 0; j < kSide; ++j) {
                const int y = y0 + j;
                for (int i = 0; i < kSide; ++i) {
                    const int x = x0 + i;
                    const Rgb<float> colour = Clamped(picture.At(x, y), errors.At(x, j));
                    const bool takesHigh = SquaredDistance(colour, highColour) < SquaredDistance(colour, lowColour);
                    if (takesHigh) {
                        mask = static_cast<std::uint16_t>(mask | (1u << (15 - (kSide * i + j))));
                    }
                    const Rgb<float> error = colour - (takesHigh ? highColour : lowColour);

                    const bool hasRight = x + 1 < width;
                    const bool hasBelow = y + 1 < picture.height;
                    // The lower-left pixel of a pixel in the left column is in the cell to the
                    // left, coded already, unless it is in the next row of cells.
                    const bool hasLowerLeft = hasBelow && x > 0 && (i > 0 || j == kSide - 1);
                    const float total = (hasRight ? kRightWeight : 0.0f) + (hasLowerLeft ? kLowerLeftWeight : 0.0f) +
                                        (hasBelow ? kBelowWeight : 0.0f) +
                                        (hasBelow && hasRight ? kLowerRightWeight : 0.0f);
                    if (total == 0.0f) {
                        continue;
                    }
                    const auto give = [&](int toX, int toRow, float weight) {
                        const float part = share * weight / total;
                        errors.At(toX, toRow) += error.Map([part](float channel) { return channel * part; });
                    };
                    if (hasRight) {
                        give(x + 1, j, kRightWeight);
                    }
                    if (hasLowerLeft) {
                        give(x - 1, j + 1, kLowerLeftWeight);
                    }
                    if (hasBelow) {
                        give(x, j + 1, kBelowWeight);
                        if (hasRight) {
                            give(x + 1, j + 1, kLowerRightWeight);
                        }
                    }
                }
            }
            cells.masks[c] = mask;
            cells.low[c] = static_cast<std::uint8_t>(low);
            cells.high[c] = static_cast<std::uint8_t>(high);
        }
        errors.NextCellRow();
        if (!runner.Report(from + (to - from) * (cy + 1) / std::max(1, cellsHigh))) {
            return false;
        }
    }
    return true;
}

}  // namespace qvx::fit
