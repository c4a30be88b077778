#include "fit/Dither.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <limits>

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

// The most error, per channel, a pixel takes in. Unbounded, error piled up where no entry of a
// cell's pair can make it up (across an edge, or in a hue the pair lacks) bleeds on far into
// smooth areas as blotches. Of 6, 8, 10 and 12 levels, 6 gave the benchmark's photographs the
// highest least gain in blurred PSNR.
constexpr float kCarriedErrorBound = 6.0f;

// Entries nearest the mean of a whole cell, tried besides those near each group's mean: a
// cell that should mix two entries into a shade between them needs a pair bracketing its mean.
constexpr int kCellMeanCandidates = 4;

// A colour with the error it has received: the error kept within the bound, then each channel
// kept to 0..255.
Rgb<float> WithError(Rgb<float> colour, const Rgb<float>& received) {
    colour += received.Map([](float channel) { return std::clamp(channel, -kCarriedErrorBound, kCarriedErrorBound); });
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
    std::array<std::uint8_t, 2 * kMaxNeighbours + 2 + kCellMeanCandidates> entries{};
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

// One cell's pixels in row order (index 4 * row + column), coded with a pair and passing their
// error on: what stays in the cell is kept here; what leaves it goes to the error rows only
// when the coding is kept, so that every pair can be tried first on the same footing.
class CellDiffusion {
public:
    CellDiffusion(const ColourPlanes& picture, ErrorRows& errors, float share, int x0, int y0)
        : m_errors(errors), m_x0(x0) {
        for (int j = 0; j < kSide; ++j) {
            for (int i = 0; i < kSide; ++i) {
                const auto p = static_cast<std::size_t>(kSide * j + i);
                const int x = x0 + i;
                const int y = y0 + j;
                m_colours[p] = picture.At(x, y);
                m_received[p] = errors.At(x, j);
                ShareOut(p, i, j, x > 0, x + 1 < picture.width, y + 1 < picture.height, share);
            }
        }
    }

    // The pixels' colours with the error received from earlier cells, slot s = 4 * column + row
    // as in a cell's mask.
    Rgb<float> ColourInSlot(int s) const {
        const auto p = static_cast<std::size_t>(kSide * (s % kSide) + s / kSide);
        return WithError(m_colours[p], m_received[p]);
    }

    // Codes the pixels with the pair, each taking the nearer entry (the low one on a tie) for its
    // colour with the error received by then, and returns the sum of their squared errors.
    // Stops as soon as that sum reaches `limit`, the pair then being no better. With `keep`, the
    // mask is written and the error leaving the cell is passed on.
    float Code(const Rgb<float>& low, const Rgb<float>& high, float limit, bool keep, std::uint16_t* mask) {
        std::array<Rgb<float>, kPixels> received = m_received;
        float sum = 0.0f;
        std::uint16_t bits = 0;
        for (std::size_t p = 0; p < kPixels; ++p) {
            const Rgb<float> colour = WithError(m_colours[p], received[p]);
            const float toLow = SquaredDistance(colour, low);
            const float toHigh = SquaredDistance(colour, high);
            const bool takesHigh = toHigh < toLow;
            sum += takesHigh ? toHigh : toLow;
            if (sum >= limit) {
                return sum;
            }
            const int i = static_cast<int>(p) % kSide;
            const int j = static_cast<int>(p) / kSide;
            if (takesHigh) {
                bits = static_cast<std::uint16_t>(bits | (1u << (15 - (kSide * i + j))));
            }
            const Rgb<float> error = colour - (takesHigh ? high : low);
            const PixelShares& shares = m_shares[p];
            for (int k = 0; k < shares.count; ++k) {
                const Share& to = shares.to[static_cast<std::size_t>(k)];
                const float part = to.part;
                const Rgb<float> given = error.Map([part](float channel) { return channel * part; });
                const int ti = i + to.dx;
                const int tj = j + to.dy;
                if (ti >= 0 && ti < kSide && tj < kSide) {
                    received[static_cast<std::size_t>(kSide * tj + ti)] += given;
                } else if (keep) {
                    m_errors.At(m_x0 + ti, tj) += given;
                }
            }
        }
        if (keep) {
            *mask = bits;
        }
        return sum;
    }

private:
    struct Share {
        int dx = 0;
        int dy = 0;
        float part = 0.0f;
    };
    struct PixelShares {
        std::array<Share, 4> to;
        int count = 0;
    };

    // The neighbours to the right, lower left, below and lower right that lie in the picture
    // and are not coded yet, with Floyd-Steinberg's weights scaled so that they take the whole
    // amount. The lower-left pixel of a pixel in a cell's left column is in the cell to the
    // left, coded already, unless it is in the next row of cells.
    void ShareOut(std::size_t p, int i, int j, bool hasLeft, bool hasRight, bool hasBelow, float share) {
        const bool hasLowerLeft = hasBelow && hasLeft && (i > 0 || j == kSide - 1);
        const bool hasLowerRight = hasBelow && hasRight;
        const float total = (hasRight ? kRightWeight : 0.0f) + (hasLowerLeft ? kLowerLeftWeight : 0.0f) +
                            (hasBelow ? kBelowWeight : 0.0f) + (hasLowerRight ? kLowerRightWeight : 0.0f);
        PixelShares& shares = m_shares[p];
        const auto add = [&shares, share, total](int dx, int dy, float weight) {
            shares.to[static_cast<std::size_t>(shares.count++)] = {dx, dy, share * weight / total};
        };
        if (hasRight) {
            add(1, 0, kRightWeight);
        }
        if (hasLowerLeft) {
            add(-1, 1, kLowerLeftWeight);
        }
        if (hasBelow) {
            add(0, 1, kBelowWeight);
        }
        if (hasLowerRight) {
            add(1, 1, kLowerRightWeight);
        }
    }

    ErrorRows& m_errors;
    int m_x0;
    std::array<Rgb<float>, kPixels> m_colours;
    std::array<Rgb<float>, kPixels> m_received;
    std::array<PixelShares, kPixels> m_shares;
};

}  // namespace

bool DitherCells(const ColourPlanes& picture, const ChannelPalette<std::int32_t>& palette, double amount,
                 int candidatesPerGroup, CellCoding cells, ChunkRunner& runner, double from, double to,
                 CodePath path) {
    const float share = static_cast<float>(std::clamp(amount, 0.0, 1.0));
    const int wanted = std::clamp(candidatesPerGroup, 1, kMaxNeighbours);
    const FloatPalette floats = palette.As<float>();
    EntryNeighbours neighbours(path);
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

            CellDiffusion diffusion(picture, errors, share, x0, y0);

            // 1. The cell's colours with the error they have received from earlier cells.
            std::array<Rgb<float>, kPixels> colours;
            for (int s = 0; s < kPixels; ++s) {
                colours[static_cast<std::size_t>(s)] = diffusion.ColourInSlot(s);
            }

            // 2. The candidates: the fitted pair, the entries nearest each group's mean under the
            // fitted mask, then those nearest the whole cell's mean.
            Candidates candidates;
            candidates.Add(cells.low[c]);
            candidates.Add(cells.high[c]);
            const std::array<std::uint8_t, 2> starts = {cells.low[c], cells.high[c]};
            Rgb<float> cellSum{};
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
                cellSum += sum;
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
            const Rgb<float> cellMean = cellSum.Map([](float channel) { return channel / static_cast<float>(kPixels); });
            std::array<std::uint8_t, kCellMeanCandidates> nearMean{};
            const int nearMeanFound =
                neighbours.NearestFew(floats, cells.low[c], cellMean, kCellMeanCandidates, nearMean.data());
            for (int k = 0; k < nearMeanFound; ++k) {
                candidates.Add(nearMean[static_cast<std::size_t>(k)]);
            }

            // 3. The pair whose pixels, coded in order with the error passing among them, come
            // out with the least squared error in all; the fitted pair unless another does
            // strictly better, the first in candidate order among equals.
            const auto ordered = [&palette](int a, int b) {
                return IsLowEntry(palette, a, b) ? std::array<int, 2>{a, b} : std::array<int, 2>{b, a};
            };
            const std::uint8_t* entries = candidates.entries.data();
            std::array<int, 2> best = ordered(cells.low[c], cells.high[c]);
            float bestError =
                diffusion.Code(floats.Entry(best[0]), floats.Entry(best[1]), std::numeric_limits<float>::infinity(),
                               false, nullptr);
            for (int a = 0; a < candidates.count; ++a) {
                for (int b = a; b < candidates.count; ++b) {
                    const std::array<int, 2> pair = ordered(entries[a], entries[b]);
                    const float error =
                        diffusion.Code(floats.Entry(pair[0]), floats.Entry(pair[1]), bestError, false, nullptr);
                    if (error < bestError) {
                        best = pair;
                        bestError = error;
                    }
                }
            }

            // 4. The chosen pair codes the cell for good and its error is passed on.
            std::uint16_t mask = 0;
            diffusion.Code(floats.Entry(best[0]), floats.Entry(best[1]), std::numeric_limits<float>::infinity(), true,
                           &mask);
            const int low = best[0];
            const int high = best[1];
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
