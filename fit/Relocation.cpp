#include "fit/Relocation.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <span>

#include "fit/EntryGrid.h"

namespace qvx::fit {
namespace {

constexpr std::size_t kGroupsPerChunk = 4096;

// Entries looked at for each group of an entry that is taken away, besides the new colours.
constexpr int kNearestOthers = 3;

// Passes of the two-means cut of an entry's groups.
constexpr int kCutPasses = 6;

// The nearest whole colour to sum / weight (halves up); weight is positive, sums not negative.
Rgb<std::int32_t> RoundedMean(const Rgb<std::int64_t>& sum, std::int64_t weight) {
    return sum.Map(
        [weight](std::int64_t channel) { return static_cast<std::int32_t>((2 * channel + weight) / (2 * weight)); });
}

Rgb<std::int32_t> Clamped(const Rgb<double>& colour) {
    return colour.Map(
        [](double channel) { return static_cast<std::int32_t>(std::clamp(std::lround(channel), 0L, 255L)); });
}

// The groups of every entry, in group order: a counting sort of the groups by entry.
class Members {
public:
    Members(const std::vector<WeightedColour>& groups, const std::vector<std::uint8_t>& entryOf) {
        std::array<std::uint32_t, kPaletteSize + 1> counts{};
        for (std::size_t g = 0; g < groups.size(); ++g) {
            if (groups[g].weight != 0) {
                ++counts[entryOf[g] + 1u];
            }
        }
        for (std::size_t e = 0; e < kPaletteSize; ++e) {
            counts[e + 1] += counts[e];
        }
        m_start = counts;
        m_groups.resize(m_start[kPaletteSize]);
        for (std::size_t g = 0; g < groups.size(); ++g) {
            if (groups[g].weight != 0) {
                m_groups[counts[entryOf[g]]++] = static_cast<std::uint32_t>(g);
            }
        }
    }

    std::span<const std::uint32_t> Of(int entry) const {
        const auto e = static_cast<std::size_t>(entry);
        return std::span<const std::uint32_t>(m_groups).subspan(m_start[e], m_start[e + 1] - m_start[e]);
    }

private:
    std::array<std::uint32_t, kPaletteSize + 1> m_start{};
    std::vector<std::uint32_t> m_groups;
};

// Every entry's cost and what its groups would cost at their nearest other usable entry
// (`replaceable` false when some group has none).
struct EntryCosts {
    std::array<std::int64_t, kPaletteSize> own{};
    std::array<std::int64_t, kPaletteSize> without{};
    std::array<bool, kPaletteSize> replaceable{};

    void Add(const EntryCosts& other) {
        for (std::size_t e = 0; e < kPaletteSize; ++e) {
            own[e] += other.own[e];
            without[e] += other.without[e];
            replaceable[e] = replaceable[e] && other.replaceable[e];
        }
    }
};

EntryCosts MakeEntryCosts() {
    EntryCosts costs;
    costs.replaceable.fill(true);
    return costs;
}

// A cut of one entry's groups between two colours.
struct EntryCut {
    Rgb<std::int32_t> stay;   // the entry's colour after the cut (its own when it may not move)
    Rgb<std::int32_t> added;  // the colour of the entry brought in
    std::int64_t saving = 0;  // how much the groups' cost falls
};

// The weighted principal axis of the group means, by power iteration on their scatter, and the
// spread along it (a standard deviation); a zero axis when the means do not differ.
void PrincipalAxis(const std::vector<WeightedColour>& groups, std::span<const std::uint32_t> members,
                   const Rgb<double>& mean, double weight, Rgb<double>& axis, double& spread) {
    std::array<double, 9> scatter{};
    for (const std::uint32_t g : members) {
        const WeightedColour& group = groups[g];
        const double w = group.weight;
        const std::array<double, 3> d = {group.sum.red / w - mean.red, group.sum.green / w - mean.green,
                                         group.sum.blue / w - mean.blue};
        for (std::size_t r = 0; r < 3; ++r) {
            for (std::size_t c = 0; c < 3; ++c) {
                scatter[3 * r + c] += w * d[r] * d[c];
            }
        }
    }
    for (double& value : scatter) {
        value /= weight;
    }
    // Start from the scatter's largest column, which is never orthogonal to the axis sought
    // unless the scatter is zero.
    std::size_t column = 0;
    for (std::size_t c = 1; c < 3; ++c) {
        if (scatter[4 * c] > scatter[4 * column]) {
            column = c;
        }
    }
    std::array<double, 3> v = {scatter[column], scatter[3 + column], scatter[6 + column]};
    double length = 0.0;
    for (int iteration = 0; iteration < 16; ++iteration) {
        length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        if (!(length > 1e-12)) {
            axis = {};
            spread = 0.0;
            return;
        }
        const std::array<double, 3> unit = {v[0] / length, v[1] / length, v[2] / length};
        for (std::size_t r = 0; r < 3; ++r) {
            v[r] = scatter[3 * r] * unit[0] + scatter[3 * r + 1] * unit[1] + scatter[3 * r + 2] * unit[2];
        }
        axis = {unit[0], unit[1], unit[2]};
    }
    // v is now the scatter times the unit axis: its length is the variance along the axis.
    spread = std::sqrt(std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]));
}

// Cuts an entry's groups between two colours by two-means, started either side of their mean
// along their principal axis; an entry that may not move keeps its colour as one of the two.
// `own` is the groups' cost under the entry's colour now. A cut that saves nothing has saving 0.
EntryCut CutEntry(const std::vector<WeightedColour>& groups, std::span<const std::uint32_t> members,
                  const Rgb<std::int32_t>& colour, bool movable, std::int64_t own) {
    EntryCut cut;
    if (members.size() < 2) {
        return cut;
    }
    Rgb<std::int64_t> sum;
    std::int64_t weight = 0;
    for (const std::uint32_t g : members) {
        sum += groups[g].sum.As<std::int64_t>();
        weight += groups[g].weight;
    }
    const auto total = static_cast<double>(weight);
    const Rgb<double> mean = sum.As<double>().Map([total](double channel) { return channel / total; });
    Rgb<double> axis;
    double spread = 0.0;
    PrincipalAxis(groups, members, mean, total, axis, spread);
    // Two-means of a normal spread puts the halves' means about 0.8 deviations either side.
    const double reach = 0.8 * spread;
    const Rgb<double> offset = axis.Map([reach](double channel) { return channel * reach; });
    const Rgb<double> below{mean.red - offset.red, mean.green - offset.green, mean.blue - offset.blue};
    const Rgb<double> above{mean.red + offset.red, mean.green + offset.green, mean.blue + offset.blue};
    Rgb<std::int32_t> stay = Clamped(below);
    Rgb<std::int32_t> added = Clamped(above);
    if (!movable) {
        // The entry stays where it is; the new one goes to the far side of the mean from it.
        const Rgb<double> fromMean = colour.As<double>() - mean;
        const double side = fromMean.red * axis.red + fromMean.green * axis.green + fromMean.blue * axis.blue;
        stay = colour;
        added = Clamped(side > 0.0 ? below : above);
    }
    if (stay == added) {
        return cut;
    }
    std::int64_t cost = 0;
    for (int pass = 0; pass < kCutPasses; ++pass) {
        Rgb<std::int64_t> addedSum;
        std::int64_t addedWeight = 0;
        cost = 0;
        for (const std::uint32_t g : members) {
            const std::int64_t toStay = GroupCost(groups[g], stay);
            const std::int64_t toAdded = GroupCost(groups[g], added);
            if (toAdded < toStay) {
                addedSum += groups[g].sum.As<std::int64_t>();
                addedWeight += groups[g].weight;
                cost += toAdded;
            } else {
                cost += toStay;
            }
        }
        if (addedWeight == 0 || addedWeight == weight) {
            break;
        }
        const Rgb<std::int32_t> nextAdded = RoundedMean(addedSum, addedWeight);
        const Rgb<std::int32_t> nextStay = movable ? RoundedMean(sum - addedSum, weight - addedWeight) : stay;
        if (nextAdded == added && nextStay == stay) {
            break;
        }
        if (pass + 1 == kCutPasses) {
            break;  // cost is that of the colours as they are
        }
        added = nextAdded;
        stay = nextStay;
    }
    if (cost < own) {
        cut.stay = stay;
        cut.added = added;
        cut.saving = own - cost;
    }
    return cut;
}

}  // namespace

std::int64_t GroupCost(const WeightedColour& group, const Rgb<std::int32_t>& colour) {
    const Rgb<std::int64_t> c = colour.As<std::int64_t>();
    const Rgb<std::int64_t> s = group.sum.As<std::int64_t>();
    return group.weight * (c.red * c.red + c.green * c.green + c.blue * c.blue) -
           2 * (c.red * s.red + c.green * s.green + c.blue * s.blue);
}

std::int64_t AssignedCost(const std::vector<WeightedColour>& groups, const std::vector<std::uint8_t>& entryOf,
                          const LevelPalette& palette) {
    std::int64_t cost = 0;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        if (groups[g].weight != 0) {
            cost += GroupCost(groups[g], palette.Entry(entryOf[g]));
        }
    }
    return cost;
}

bool RelocateEntries(const std::vector<WeightedColour>& groups, const EntryMobility& mobility,
                     const RelocationPass& pass, ChunkRunner& runner, LevelPalette& palette,
                     std::vector<std::uint8_t>& entryOf, int& moved) {
    moved = 0;
    // Entries a move changed, which take part in no later move of the pass.
    std::array<bool, kPaletteSize> touched{};
    const Members members(groups, entryOf);
    const FloatPalette floats = palette.As<float>();
    EntryNeighbours neighbours(pass.path);
    if (!neighbours.Build(floats, runner, pass.progress, pass.progress)) {
        return false;
    }
    const auto usable = [&mobility](int e) { return mobility.usable[static_cast<std::size_t>(e)]; };

    // 1. Every entry's cost, and its cost were it gone.
    const auto workers = static_cast<std::size_t>(runner.WorkerCount());
    std::vector<EntryCosts> perWorker(workers, MakeEntryCosts());
    const std::size_t chunks = (groups.size() + kGroupsPerChunk - 1) / kGroupsPerChunk;
    if (!runner.Run(chunks, pass.progress, pass.progress, [&](std::size_t chunk, int worker) {
            EntryCosts& costs = perWorker[static_cast<std::size_t>(worker)];
            const std::size_t end = std::min(groups.size(), (chunk + 1) * kGroupsPerChunk);
            for (std::size_t g = chunk * kGroupsPerChunk; g < end; ++g) {
                const WeightedColour& group = groups[g];
                if (group.weight == 0) {
                    continue;
                }
                const int entry = entryOf[g];
                const auto e = static_cast<std::size_t>(entry);
                costs.own[e] += GroupCost(group, palette.Entry(entry));
                std::array<std::uint8_t, 2> nearest{};
                const int found = neighbours.NearestFew(floats, entry, group.Mean(), 2, nearest.data());
                int other = -1;
                for (int k = 0; k < found && other < 0; ++k) {
                    if (nearest[static_cast<std::size_t>(k)] != entry) {
                        other = nearest[static_cast<std::size_t>(k)];
                    }
                }
                if (other < 0 || !usable(other)) {
                    costs.replaceable[e] = false;
                } else {
                    costs.without[e] += GroupCost(group, palette.Entry(other));
                }
            }
        })) {
        return false;
    }
    EntryCosts costs = MakeEntryCosts();
    for (const EntryCosts& part : perWorker) {
        costs.Add(part);
    }

    // 2. The best cut of every entry's groups.
    std::array<EntryCut, kPaletteSize> cuts{};
    for (int e = 0; e < kPaletteSize; ++e) {
        if (usable(e)) {
            const auto k = static_cast<std::size_t>(e);
            cuts[k] = CutEntry(groups, members.Of(e), palette.Entry(e), mobility.movable[k], costs.own[k]);
        }
    }

    // 3. The entries that may go, least useful first, and the cuts, most saving first.
    std::vector<int> movers;
    std::vector<int> targets;
    for (int e = 0; e < kPaletteSize; ++e) {
        const auto k = static_cast<std::size_t>(e);
        if (mobility.movable[k] && costs.replaceable[k]) {
            movers.push_back(e);
        }
        if (cuts[k].saving > 0) {
            targets.push_back(e);
        }
    }
    const auto utility = [&costs](int e) {
        return costs.without[static_cast<std::size_t>(e)] - costs.own[static_cast<std::size_t>(e)];
    };
    std::stable_sort(movers.begin(), movers.end(), [&](int a, int b) { return utility(a) < utility(b); });
    std::stable_sort(targets.begin(), targets.end(), [&](int a, int b) {
        return cuts[static_cast<std::size_t>(a)].saving > cuts[static_cast<std::size_t>(b)].saving;
    });
    targets.erase(targets.begin(), targets.begin() + static_cast<std::ptrdiff_t>(std::min(pass.skip, targets.size())));

    // 4. The moves.
    std::size_t firstMover = 0;
    std::vector<std::uint8_t> newEntry;
    for (const int target : targets) {
        if (moved >= pass.most) {
            break;
        }
        const auto t = static_cast<std::size_t>(target);
        if (touched[t]) {
            continue;
        }
        while (firstMover < movers.size() && touched[static_cast<std::size_t>(movers[firstMover])]) {
            ++firstMover;
        }
        std::size_t m = firstMover;
        while (m < movers.size() && (movers[m] == target || touched[static_cast<std::size_t>(movers[m])])) {
            ++m;
        }
        if (m == movers.size()) {
            break;
        }
        const int mover = movers[m];
        const auto i = static_cast<std::size_t>(mover);
        const EntryCut& cut = cuts[t];
        // The mover's groups go to the cheapest of the entries nearest them (by the colours
        // before this pass) and the two new colours, with the palette as the move leaves it.
        palette.SetEntry(target, cut.stay);
        palette.SetEntry(mover, cut.added);
        const std::span<const std::uint32_t> leaving = members.Of(mover);
        newEntry.resize(leaving.size());
        for (std::size_t k = 0; k < leaving.size(); ++k) {
            const WeightedColour& group = groups[leaving[k]];
            std::array<std::uint8_t, kNearestOthers + 1> nearest{};
            const int found = neighbours.NearestFew(floats, mover, group.Mean(), kNearestOthers + 1, nearest.data());
            int best = mover;
            std::int64_t bestCost = GroupCost(group, cut.added);
            for (int n = 0; n < found; ++n) {
                const int entry = nearest[static_cast<std::size_t>(n)];
                if (entry == mover || !usable(entry)) {
                    continue;
                }
                const std::int64_t cost = GroupCost(group, palette.Entry(entry));
                if (cost < bestCost || (cost == bestCost && entry < best)) {
                    best = entry;
                    bestCost = cost;
                }
            }
            newEntry[k] = static_cast<std::uint8_t>(best);
        }
        for (const std::uint32_t g : members.Of(target)) {
            entryOf[g] = static_cast<std::uint8_t>(
                GroupCost(groups[g], cut.added) < GroupCost(groups[g], cut.stay) ? mover : target);
        }
        for (std::size_t k = 0; k < leaving.size(); ++k) {
            entryOf[leaving[k]] = newEntry[k];
            touched[newEntry[k]] = true;
        }
        touched[t] = true;
        touched[i] = true;
        ++moved;
    }

    // 5. Every movable entry whose groups changed to their mean.
    if (moved > 0) {
        ChannelPalette<std::int64_t> sums;
        std::array<std::int64_t, kPaletteSize> weights{};
        for (std::size_t g = 0; g < groups.size(); ++g) {
            if (touched[entryOf[g]]) {
                sums.AddToEntry(entryOf[g], groups[g].sum.As<std::int64_t>());
                weights[entryOf[g]] += groups[g].weight;
            }
        }
        for (int e = 0; e < kPaletteSize; ++e) {
            const auto k = static_cast<std::size_t>(e);
            if (touched[k] && mobility.movable[k] && weights[k] > 0) {
                palette.SetEntry(e, RoundedMean(sums.Entry(e), weights[k]));
            }
        }
    }
    return true;
}

}  // namespace qvx::fit
