#include "fit/VarianceCut.h"

#include "image/BigBuffer.h"

#include <array>
#include <cstddef>

namespace qvx::fit {
namespace {

// 64 levels per channel (eight bins to a histogram cell) for many bins, 32 for few (where the finer
// histogram would cost more to set up than the cutting it helps), each plus a zero plane at
// index 0 so that box sums need no special case at the low end.
constexpr int kFineLevels = 64;
constexpr int kCoarseLevels = kFineLevels / 2;
constexpr std::size_t kFineFrom = 1 << 12;

struct Moments {
    std::int64_t weight = 0;
    std::int64_t red = 0;
    std::int64_t green = 0;
    std::int64_t blue = 0;
    double squares = 0.0;

    Moments& operator+=(const Moments& other) {
        weight += other.weight;
        red += other.red;
        green += other.green;
        blue += other.blue;
        squares += other.squares;
        return *this;
    }
    Moments& operator-=(const Moments& other) {
        weight -= other.weight;
        red -= other.red;
        green -= other.green;
        blue -= other.blue;
        squares -= other.squares;
        return *this;
    }

    // Weighted squared length of the mean: |sum|^2 / weight.
    double MeanPower() const {
        if (weight == 0) {
            return 0.0;
        }
        const double r = static_cast<double>(red);
        const double g = static_cast<double>(green);
        const double b = static_cast<double>(blue);
        return (r * r + g * g + b * b) / static_cast<double>(weight);
    }
};

// A box of histogram levels: low ends exclusive, high ends inclusive, per axis red, green, blue.
struct Box {
    std::array<int, 3> low{};
    std::array<int, 3> high{};
    double scatter = 0.0;  // negative once the box is known not to be cuttable
};

class Histogram {
public:
    explicit Histogram(const std::vector<ColourBin>& bins)
        : m_levels(bins.size() >= kFineFrom ? kFineLevels : kCoarseLevels),
          m_span(m_levels + 1),
          m_cells(static_cast<std::size_t>(m_span * m_span * m_span), Moments{}) {
        const int shift = (m_levels == kFineLevels ? 0 : 1) + (ColourBin::kBits - 6);
        for (const ColourBin& bin : bins) {
            if (bin.weight <= 0) {
                continue;
            }
            Moments& cell = At((ColourBin::LevelOf(bin.key, 0) >> shift) + 1, (ColourBin::LevelOf(bin.key, 1) >> shift) + 1,
                               (ColourBin::LevelOf(bin.key, 2) >> shift) + 1);
            cell.weight += bin.weight;
            cell.red += bin.sum.red;
            cell.green += bin.sum.green;
            cell.blue += bin.sum.blue;
            cell.squares += bin.squares;
        }
        // Running sums along each axis in turn make every cell the total of the block from the
        // origin to it. Plane by plane of red: along blue and green within the plane, then
        // the finished plane before it added, the same additions as three passes over the
        // whole histogram while the plane is still in the cache.
        for (int r = 1; r < m_span; ++r) {
            for (int g = 1; g < m_span; ++g) {
                for (int b = 1; b < m_span; ++b) {
                    At(r, g, b) += At(r, g, b - 1);
                }
            }
            for (int g = 1; g < m_span; ++g) {
                for (int b = 1; b < m_span; ++b) {
                    At(r, g, b) += At(r, g - 1, b);
                }
            }
            for (int g = 1; g < m_span; ++g) {
                for (int b = 1; b < m_span; ++b) {
                    At(r, g, b) += At(r - 1, g, b);
                }
            }
        }
    }

    Moments Sum(const std::array<int, 3>& low, const std::array<int, 3>& high) const {
        Moments total = At(high[0], high[1], high[2]);
        total -= At(high[0], high[1], low[2]);
        total -= At(high[0], low[1], high[2]);
        total += At(high[0], low[1], low[2]);
        total -= At(low[0], high[1], high[2]);
        total += At(low[0], high[1], low[2]);
        total += At(low[0], low[1], high[2]);
        total -= At(low[0], low[1], low[2]);
        return total;
    }

    int Levels() const { return m_levels; }

private:
    Moments& At(int r, int g, int b) { return m_cells[static_cast<std::size_t>((r * m_span + g) * m_span + b)]; }
    const Moments& At(int r, int g, int b) const {
        return m_cells[static_cast<std::size_t>((r * m_span + g) * m_span + b)];
    }

    int m_levels;
    int m_span;
    BigVector<Moments> m_cells;
};

double Scatter(const Moments& moments) {
    return moments.squares - moments.MeanPower();
}

// Cuts the box in two at the best plane; returns false when no plane leaves weight on both
// sides.
bool CutBox(const Histogram& histogram, Box& box, Box& other) {
    const Moments whole = histogram.Sum(box.low, box.high);
    double bestScore = -1.0;
    int bestAxis = -1;
    int bestAt = 0;
    for (int axis = 0; axis < 3; ++axis) {
        for (int at = box.low[static_cast<std::size_t>(axis)] + 1; at < box.high[static_cast<std::size_t>(axis)];
             ++at) {
            std::array<int, 3> high = box.high;
            high[static_cast<std::size_t>(axis)] = at;
            const Moments lower = histogram.Sum(box.low, high);
            Moments upper = whole;
            upper -= lower;
            if (lower.weight == 0 || upper.weight == 0) {
                continue;
            }
            // The scatter left is whole.squares minus this, so the largest score cuts best.
            const double score = lower.MeanPower() + upper.MeanPower();
            if (score > bestScore) {
                bestScore = score;
                bestAxis = axis;
                bestAt = at;
            }
        }
    }
    if (bestAxis < 0) {
        return false;
    }
    other = box;
    box.high[static_cast<std::size_t>(bestAxis)] = bestAt;
    other.low[static_cast<std::size_t>(bestAxis)] = bestAt;
    box.scatter = Scatter(histogram.Sum(box.low, box.high));
    other.scatter = Scatter(histogram.Sum(other.low, other.high));
    return true;
}

}  // namespace

int CutIntoBoxes(const std::vector<ColourBin>& bins, int count, FloatPalette& palette) {
    const Histogram histogram(bins);
    std::vector<Box> boxes;
    Box all;
    all.low = {0, 0, 0};
    all.high = {histogram.Levels(), histogram.Levels(), histogram.Levels()};
    const Moments total = histogram.Sum(all.low, all.high);
    if (total.weight == 0 || count <= 0) {
        return 0;
    }
    all.scatter = Scatter(total);
    boxes.push_back(all);
    while (static_cast<int>(boxes.size()) < count) {
        std::size_t widest = 0;
        for (std::size_t k = 1; k < boxes.size(); ++k) {
            if (boxes[k].scatter > boxes[widest].scatter) {
                widest = k;
            }
        }
        if (!(boxes[widest].scatter > 0.0)) {
            break;
        }
        Box other;
        if (CutBox(histogram, boxes[widest], other)) {
            boxes.push_back(other);
        } else {
            boxes[widest].scatter = -1.0;
        }
    }
    int written = 0;
    for (const Box& box : boxes) {
        const Moments moments = histogram.Sum(box.low, box.high);
        if (moments.weight == 0) {
            continue;
        }
        palette.SetEntry(written, PreciseMean({moments.red, moments.green, moments.blue}, moments.weight));
        ++written;
    }
    return written;
}

}  // namespace qvx::fit
