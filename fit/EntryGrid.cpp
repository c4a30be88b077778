#include "fit/EntryGrid.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace qvx::fit {
namespace {

constexpr int kBoxSide = 256 / EntryGrid::kSide;
constexpr std::size_t kBoxesPerChunk = 64;

// Squared distances from an entry to the nearest and the farthest point of an axis interval
// [low, high], one channel.
void AxisDistances(double value, double low, double high, double& nearest, double& farthest) {
    const double below = low - value;
    const double above = value - high;
    const double gap = std::max({below, above, 0.0});
    nearest = gap * gap;
    const double reach = std::max(std::abs(value - low), std::abs(value - high));
    farthest = reach * reach;
}

}  // namespace

bool EntryGrid::Build(const FloatPalette& palette, int neighbours, const std::vector<std::uint8_t>& occupied,
                      ChunkRunner& runner, double from, double to) {
    std::vector<int> boxes;
    for (int box = 0; box < kBoxes; ++box) {
        m_counts[static_cast<std::size_t>(box)] = 0;
        if (occupied[static_cast<std::size_t>(box)] != 0) {
            boxes.push_back(box);
        }
    }
    const int keep = std::clamp(neighbours, 1, kMaxNeighbours);
    const std::size_t chunks = (boxes.size() + kBoxesPerChunk - 1) / kBoxesPerChunk;
    return runner.Run(chunks, from, to, [&](std::size_t chunk, int) {
        std::array<double, kPaletteSize> nearest{};
        std::array<double, kPaletteSize> farthest{};
        std::array<double, kPaletteSize> ranked{};
        const std::size_t end = std::min(boxes.size(), (chunk + 1) * kBoxesPerChunk);
        for (std::size_t k = chunk * kBoxesPerChunk; k < end; ++k) {
            const int box = boxes[k];
            // Colours in the box lie in [low, low + kBoxSide) on each axis.
            const double lowRed = (box / (kSide * kSide)) * kBoxSide;
            const double lowGreen = (box / kSide % kSide) * kBoxSide;
            const double lowBlue = (box % kSide) * kBoxSide;
            for (std::size_t e = 0; e < kPaletteSize; ++e) {
                double nr = 0, fr = 0, ng = 0, fg = 0, nb = 0, fb = 0;
                AxisDistances(palette.red[e], lowRed, lowRed + kBoxSide, nr, fr);
                AxisDistances(palette.green[e], lowGreen, lowGreen + kBoxSide, ng, fg);
                AxisDistances(palette.blue[e], lowBlue, lowBlue + kBoxSide, nb, fb);
                nearest[e] = nr + ng + nb;
                farthest[e] = fr + fg + fb;
            }
            ranked = farthest;
            std::nth_element(ranked.begin(), ranked.begin() + (keep - 1), ranked.end());
            // Queries measure in single precision; the margin covers its rounding many times.
            const double reach = ranked[static_cast<std::size_t>(keep - 1)] * (1.0 + 1e-5) + 1e-3;
            std::uint8_t* list = &m_lists[static_cast<std::size_t>(box) * kPaletteSize];
            int count = 0;
            for (std::size_t e = 0; e < kPaletteSize; ++e) {
                if (nearest[e] <= reach) {
                    list[count++] = static_cast<std::uint8_t>(e);
                }
            }
            m_counts[static_cast<std::size_t>(box)] = static_cast<std::uint16_t>(count);
        }
    });
}

int EntryGrid::Nearest(const FloatPalette& palette, const Rgb<float>& colour) const {
    const int box = BoxOf(colour);
    const std::uint8_t* list = &m_lists[static_cast<std::size_t>(box) * kPaletteSize];
    const int count = m_counts[static_cast<std::size_t>(box)];
    int best = list[0];
    float bestDistance = SquaredDistance(palette, best, colour);
    for (int k = 1; k < count; ++k) {
        const float distance = SquaredDistance(palette, list[k], colour);
        if (distance < bestDistance) {
            bestDistance = distance;
            best = list[k];
        }
    }
    return best;
}

void EntryNeighbours::Build(const FloatPalette& palette) {
    std::array<std::pair<float, std::uint8_t>, kPaletteSize - 1> others{};
    for (int e = 0; e < kPaletteSize; ++e) {
        std::size_t n = 0;
        for (int o = 0; o < kPaletteSize; ++o) {
            if (o != e) {
                others[n++] = {SquaredDistance(palette, o, palette.Entry(e)), static_cast<std::uint8_t>(o)};
            }
        }
        // Pairs compare by distance, then index: a total order, so the result is deterministic.
        std::partial_sort(others.begin(), others.begin() + kListed, others.end());
        for (std::size_t k = 0; k < kListed; ++k) {
            m_reach[static_cast<std::size_t>(e) * kListed + k] = std::sqrt(others[k].first);
            m_order[static_cast<std::size_t>(e) * kListed + k] = others[k].second;
        }
    }
}

int EntryNeighbours::NearestFew(const FloatPalette& palette, int start, const Rgb<float>& colour, int count,
                                std::uint8_t* entries, float* distances) const {
    count = std::clamp(count, 1, kMaxNeighbours);
    std::array<float, kMaxNeighbours> found{};
    const float startDistance = SquaredDistance(palette, start, colour);
    const float startReach = std::sqrt(startDistance);
    found[0] = startDistance;
    entries[0] = static_cast<std::uint8_t>(start);
    int have = 1;
    // Entries farther than this from the start cannot beat the worst one kept (once `count`
    // are kept); the margin covers single-precision rounding.
    float limit = count == 1 ? (startReach + startReach) * 1.0001f + 1e-3f : 1e30f;
    const std::uint8_t* order = &m_order[static_cast<std::size_t>(start) * kListed];
    const float* reach = &m_reach[static_cast<std::size_t>(start) * kListed];
    // Walk the start's list; should it end before the limit is passed, look at every entry
    // instead (the start and the listed ones again, which changes nothing).
    for (std::size_t k = 0; k < kListed + kPaletteSize; ++k) {
        int entry = 0;
        if (k < kListed) {
            if (reach[k] > limit) {
                break;
            }
            entry = order[k];
        } else {
            entry = static_cast<int>(k - kListed);
            if (entry == start ||
                std::find(order, order + kListed, static_cast<std::uint8_t>(entry)) != order + kListed) {
                continue;
            }
        }
        const float distance = SquaredDistance(palette, entry, colour);
        if (have == count && !(distance < found[static_cast<std::size_t>(have - 1)])) {
            continue;
        }
        int position = have < count ? have : count - 1;
        while (position > 0 && distance < found[static_cast<std::size_t>(position - 1)]) {
            found[static_cast<std::size_t>(position)] = found[static_cast<std::size_t>(position - 1)];
            entries[position] = entries[position - 1];
            --position;
        }
        found[static_cast<std::size_t>(position)] = distance;
        entries[position] = static_cast<std::uint8_t>(entry);
        if (have < count) {
            ++have;
        }
        if (have == count) {
            limit = (startReach + std::sqrt(found[static_cast<std::size_t>(count - 1)])) * 1.0001f + 1e-3f;
        }
    }
    if (distances != nullptr) {
        for (int k = 0; k < have; ++k) {
            distances[k] = found[static_cast<std::size_t>(k)];
        }
    }
    return have;
}

}  // namespace qvx::fit
