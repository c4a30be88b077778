/*
 * Computes the mean structural similarity of two pictures' luma under an 11 by 11 Gaussian window.
 * The window is separable, so FilterRow first filters each row's values, squares and products
 * along the row, and LumaSsim then combines eleven such rows downwards. Filtered rows are kept in
 * a small ring and reused as the window moves down. Means, variances and the covariance follow
 * from the five sums at each position, and the scores are averaged.
 */
#include "image/Ssim.h"

#include <array>
#include <cmath>
#include <vector>

namespace qvx {
namespace {

constexpr int kRadius = 5;
constexpr int kTaps = 2 * kRadius + 1;
constexpr double kSigma = 1.5;
constexpr double kC1 = (0.01 * 255) * (0.01 * 255);
constexpr double kC2 = (0.03 * 255) * (0.03 * 255);

// The five sums the window takes: of x, y, x*x, y*y and x*y.
constexpr int kPlanes = 5;

// Scaled to add up to 1, so that the filtered sums are weighted means and a flat area keeps its
// value.
std::array<double, kTaps> GaussianWeights() {
    std::array<double, kTaps> weights{};
    double total = 0.0;
    for (int k = -kRadius; k <= kRadius; ++k) {
        weights[k + kRadius] = std::exp(-0.5 * k * k / (kSigma * kSigma));
        total += weights[k + kRadius];
    }
    for (double& weight : weights) {
        weight /= total;
    }
    return weights;
}

// Where a position outside 0..size-1 takes its value: the picture mirrored about its edges
// (-1 is 0, size is size - 1), as often as it takes.
int Mirrored(int position, int size) {
    // The remainder can be negative in C++, hence the added period. With size 3 the period is 6:
    // -1 becomes 5 and then 0, 3 becomes 2, and -4 becomes 2.
    const int period = 2 * size;
    int m = position % period;
    if (m < 0) {
        m += period;
    }
    return m < size ? m : period - 1 - m;
}

std::vector<double> Luma(const IndexedImage& image, int y) {
    std::vector<double> row(static_cast<std::size_t>(image.GetWidth()));
    for (int x = 0; x < image.GetWidth(); ++x) {
        const std::uint32_t colour = image.GetPixel(x, y);
        row[std::size_t(x)] = 0.299 * double(colour & 0xFF) + 0.587 * double((colour >> 8) & 0xFF) +
                              0.114 * double((colour >> 16) & 0xFF);
    }
    return row;
}

// One picture row's five planes filtered along the row.
struct FilteredRow {
    std::array<std::vector<double>, kPlanes> planes;
};

void FilterRow(const std::vector<double>& x, const std::vector<double>& y, const std::array<double, kTaps>& weights,
               FilteredRow& out) {
    const int width = static_cast<int>(x.size());
    for (auto& plane : out.planes) {
        plane.assign(x.size(), 0.0);
    }
    for (int column = 0; column < width; ++column) {
        std::array<double, kPlanes> sums{};
        for (int k = -kRadius; k <= kRadius; ++k) {
            const auto at = static_cast<std::size_t>(Mirrored(column + k, width));
            const double w = weights[k + kRadius];
            const double a = x[at];
            const double b = y[at];
            // Squares and products are filtered as they are; the means are taken off only after
            // the pass down the columns.
            sums[0] += w * a;
            sums[1] += w * b;
            sums[2] += w * (a * a);
            sums[3] += w * (b * b);
            sums[4] += w * (a * b);
        }
        for (int p = 0; p < kPlanes; ++p) {
            out.planes[std::size_t(p)][std::size_t(column)] = sums[std::size_t(p)];
        }
    }
}

}  // namespace

// Both pictures must be non-empty and equal in size, as the size is read from the first alone;
// ComparePictures checks this before calling.
double LumaSsim(const IndexedImage& first, const IndexedImage& second) {
    const int width = first.GetWidth();
    const int height = first.GetHeight();
    const std::array<double, kTaps> weights = GaussianWeights();
    // Pixels whose window lies inside the picture, or every pixel of a picture too small.
    const bool cropped = width >= kTaps && height >= kTaps;
    // A picture 12 wide and 11 high is scored at columns 5 and 6 of row 5, two windows in all.
    // Smaller pictures rely on the mirroring at the edges.
    const int left = cropped ? kRadius : 0;
    const int right = cropped ? width - kRadius : width;
    const int top = cropped ? kRadius : 0;
    const int bottom = cropped ? height - kRadius : height;

    // The rows filtered along, kept for the window's height: row r sits at r % kTaps.
    std::vector<FilteredRow> window(kTaps);
    std::vector<int> held(kTaps, -1);
    auto filtered = [&](int row) -> const FilteredRow& {
        const int source = Mirrored(row, height);
        // Eleven consecutive rows fall in eleven different slots. Moving from rows 0 to 10 on to
        // rows 1 to 11 filters only row 11, which replaces row 0 in slot 0.
        const std::size_t slot = std::size_t(source % kTaps);
        if (held[slot] != source) {
            FilterRow(Luma(first, source), Luma(second, source), weights, window[slot]);
            held[slot] = source;
        }
        return window[slot];
    };

    double total = 0.0;
    std::vector<std::array<double, kPlanes>> sums(static_cast<std::size_t>(width));
    for (int y = top; y < bottom; ++y) {
        for (auto& s : sums) {
            s.fill(0.0);
        }
        for (int k = -kRadius; k <= kRadius; ++k) {
            const FilteredRow& row = filtered(y + k);
            const double w = weights[k + kRadius];
            for (int x = left; x < right; ++x) {
                for (int p = 0; p < kPlanes; ++p) {
                    sums[std::size_t(x)][std::size_t(p)] += w * row.planes[std::size_t(p)][std::size_t(x)];
                }
            }
        }
        for (int x = left; x < right; ++x) {
            const auto& s = sums[std::size_t(x)];
            const double meanX = s[0];
            const double meanY = s[1];
            // The mean of the squares less the square of the mean, which holds because the weights
            // add up to 1.
            const double varianceX = s[2] - meanX * meanX;
            const double varianceY = s[3] - meanY * meanY;
            const double covariance = s[4] - meanX * meanY;
            // For equal pictures numerator and denominator agree, giving 1. The two constants keep
            // the quotient steady where means or variances are near 0.
            total += ((2 * meanX * meanY + kC1) * (2 * covariance + kC2)) /
                     ((meanX * meanX + meanY * meanY + kC1) * (varianceX + varianceY + kC2));
        }
    }
    return total / (double(right - left) * double(bottom - top));
}

}  // namespace qvx
