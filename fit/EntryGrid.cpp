#include "fit/EntryGrid.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "fit/CellPairs.h"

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
    // Per axis and box level, every entry's squared distances to the nearest and the farthest
    // point of the box's interval on that axis: a box's distances are three of them added.
    constexpr std::size_t kAxisTable = static_cast<std::size_t>(kSide) * kPaletteSize;
    std::vector<double> nearestOnAxis(3 * kAxisTable);
    std::vector<double> farthestOnAxis(3 * kAxisTable);
    for (std::size_t axis = 0; axis < 3; ++axis) {
        const float* values = axis == 0 ? palette.red.data() : axis == 1 ? palette.green.data() : palette.blue.data();
        for (std::size_t level = 0; level < kSide; ++level) {
            const double low = static_cast<double>(level * kBoxSide);
            for (std::size_t e = 0; e < kPaletteSize; ++e) {
                const std::size_t at = axis * kAxisTable + level * kPaletteSize + e;
                AxisDistances(values[e], low, low + kBoxSide, nearestOnAxis[at], farthestOnAxis[at]);
            }
        }
    }
    const std::size_t chunks = (boxes.size() + kBoxesPerChunk - 1) / kBoxesPerChunk;
    const bool finished = runner.Run(chunks, from, to, [&](std::size_t chunk, int) {
        std::array<double, kPaletteSize> nearest{};
        std::array<double, kPaletteSize> farthest{};
        std::array<double, kPaletteSize> ranked{};
        const std::size_t end = std::min(boxes.size(), (chunk + 1) * kBoxesPerChunk);
        for (std::size_t k = chunk * kBoxesPerChunk; k < end; ++k) {
            const int box = boxes[k];
            const auto row = [box](std::size_t axis, int level) {
                return axis * kAxisTable + static_cast<std::size_t>(level) * kPaletteSize;
            };
            const std::size_t red = row(0, box / (kSide * kSide));
            const std::size_t green = row(1, box / kSide % kSide);
            const std::size_t blue = row(2, box % kSide);
            for (std::size_t e = 0; e < kPaletteSize; ++e) {
                nearest[e] = nearestOnAxis[red + e] + nearestOnAxis[green + e] + nearestOnAxis[blue + e];
                farthest[e] = farthestOnAxis[red + e] + farthestOnAxis[green + e] + farthestOnAxis[blue + e];
            }
            double kept = 0.0;
            if (keep == 1) {
                kept = *std::min_element(farthest.begin(), farthest.end());
            } else {
                ranked = farthest;
                std::nth_element(ranked.begin(), ranked.begin() + (keep - 1), ranked.end());
                kept = ranked[static_cast<std::size_t>(keep - 1)];
            }
            // Queries measure in single precision; the margin covers its rounding many times.
            const double reach = kept * (1.0 + 1e-5) + 1e-3;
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
    if (!finished || m_path == CodePath::Portable) {
        return finished;
    }
    // The vector queries read the listed entries' colours straight through: for each box its
    // reds, greens and blues, each run padded to whole vectors.
    std::size_t total = 0;
    for (const int box : boxes) {
        m_colourStart[static_cast<std::size_t>(box)] = static_cast<std::uint32_t>(total);
        total += 3 * PaddedCount(m_counts[static_cast<std::size_t>(box)]);
    }
    m_listColours.assign(total, 0.0f);
    for (const int box : boxes) {
        const std::size_t count = m_counts[static_cast<std::size_t>(box)];
        const std::size_t padded = PaddedCount(count);
        const std::uint8_t* list = &m_lists[static_cast<std::size_t>(box) * kPaletteSize];
        float* colours = &m_listColours[m_colourStart[static_cast<std::size_t>(box)]];
        for (std::size_t k = 0; k < count; ++k) {
            colours[k] = palette.red[list[k]];
            colours[padded + k] = palette.green[list[k]];
            colours[2 * padded + k] = palette.blue[list[k]];
        }
    }
    return true;
}

EntryGrid::EntryGrid(CodePath path) : m_path(FitCodePath(path)) {
    if (m_path != CodePath::Portable) {
        m_colourStart.resize(kBoxes);
    }
}

int EntryGrid::Nearest(const FloatPalette& palette, const Rgb<float>& colour) const {
    return ScanBox(palette, BoxOf(colour), colour).entry;
}

int EntryGrid::SoleNearest(const FloatPalette& palette, const Rgb<float>& colour) const {
    const auto inRange = [](float value) { return value >= 0.0f && value < 256.0f; };
    if (!inRange(colour.red) || !inRange(colour.green) || !inRange(colour.blue)) {
        return -1;
    }
    const int box = BoxOf(colour);
    if (m_counts[static_cast<std::size_t>(box)] == 0) {
        return -1;  // not built
    }
    const BoxAnswer answer = ScanBox(palette, box, colour);
    return answer.sole ? answer.entry : -1;
}

EntryGrid::BoxAnswer EntryGrid::ScanBox(const FloatPalette& palette, int box, const Rgb<float>& colour) const {
#ifdef QVX_X86_PATHS
    if (m_path == CodePath::Avx2) {
        return ScanBoxAvx2(box, colour);
    }
#endif
    // The list is in index order, so keeping the first of equal distances keeps the lowest entry.
    const std::uint8_t* list = &m_lists[static_cast<std::size_t>(box) * kPaletteSize];
    const int count = m_counts[static_cast<std::size_t>(box)];
    BoxAnswer answer{list[0], true};
    float bestDistance = SquaredDistance(palette, answer.entry, colour);
    for (int k = 1; k < count; ++k) {
        const float distance = SquaredDistance(palette, list[k], colour);
        if (distance < bestDistance) {
            bestDistance = distance;
            answer = {list[k], true};
        } else if (distance == bestDistance) {
            answer.sole = false;
        }
    }
    return answer;
}

namespace {

// A search's entries kept so far, nearest first, and how far along the start's list the walk
// must go: entries farther than `limit` from the start cannot beat the farthest one kept (once
// `count` are kept); the margin covers single-precision rounding.
struct Kept {
    std::array<float, kMaxNeighbours> found{};
    std::uint8_t* entries = nullptr;
    int count = 1;
    int have = 1;
    float startReach = 0.0f;
    float limit = 0.0f;

    Kept(std::uint8_t* entriesOut, int wanted, int start, float startDistance)
        : entries(entriesOut), count(wanted), startReach(std::sqrt(startDistance)) {
        found[0] = startDistance;
        entries[0] = static_cast<std::uint8_t>(start);
        limit = count == 1 ? EntryNeighbours::WalkLimit(startReach, startReach) : 1e30f;
    }

    bool Full() const { return have == count; }
    float Farthest() const { return found[static_cast<std::size_t>(count - 1)]; }

    // Keeps the entry when fewer than `count` are kept or it is strictly nearer than the
    // farthest one kept; it goes after those at an equal distance.
    void Offer(int entry, float distance) {
        if (Full() && !(distance < Farthest())) {
            return;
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
        if (Full()) {
            limit = EntryNeighbours::WalkLimit(startReach, std::sqrt(Farthest()));
        }
    }

    // Offers every entry not flagged in `walked` (the start and its listed entries, one bit per
    // entry), in index order: the search once the start's list ended before the limit was
    // passed.
    void OfferUnlisted(const FloatPalette& palette, const std::uint64_t* walked, const Rgb<float>& colour) {
        for (int entry = 0; entry < kPaletteSize; ++entry) {
            if (((walked[entry / 64] >> (entry % 64)) & 1u) == 0) {
                Offer(entry, SquaredDistance(palette, entry, colour));
            }
        }
    }

#ifdef QVX_X86_PATHS
    // OfferUnlisted with the distances of eight entries measured at once; an entry not below
    // the farthest one kept is passed over, as Offer would pass it over.
    QVX_TARGET_AVX2 void OfferUnlistedAvx2(const FloatPalette& palette, const std::uint64_t* walked,
                                           const Rgb<float>& colour) {
        const __m256 red = _mm256_set1_ps(colour.red);
        const __m256 green = _mm256_set1_ps(colour.green);
        const __m256 blue = _mm256_set1_ps(colour.blue);
        for (std::size_t block = 0; block < kPaletteSize; block += 8) {
            unsigned lanes = ~static_cast<unsigned>(walked[block / 64] >> (block % 64)) & 0xFFu;
            if (lanes == 0) {
                continue;
            }
            const __m256 dr = _mm256_sub_ps(red, _mm256_loadu_ps(&palette.red[block]));
            const __m256 dg = _mm256_sub_ps(green, _mm256_loadu_ps(&palette.green[block]));
            const __m256 db = _mm256_sub_ps(blue, _mm256_loadu_ps(&palette.blue[block]));
            const __m256 measured =
                _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(dr, dr), _mm256_mul_ps(dg, dg)), _mm256_mul_ps(db, db));
            if (Full()) {
                lanes &= static_cast<unsigned>(
                    _mm256_movemask_ps(_mm256_cmp_ps(measured, _mm256_set1_ps(Farthest()), _CMP_LT_OQ)));
            }
            if (lanes == 0) {
                continue;
            }
            alignas(32) std::array<float, 8> blockDistances;
            _mm256_store_ps(blockDistances.data(), measured);
            for (; lanes != 0; lanes &= lanes - 1) {
                const int lane = std::countr_zero(lanes);
                Offer(static_cast<int>(block) + lane, blockDistances[static_cast<std::size_t>(lane)]);
            }
        }
    }
#endif

    int Finish(float* distances) const {
        if (distances != nullptr) {
            for (int k = 0; k < have; ++k) {
                distances[k] = found[static_cast<std::size_t>(k)];
            }
        }
        return have;
    }
};

#ifdef QVX_X86_PATHS
// Squared distances from one entry to all, eight at a time, as SquaredDistance measures them.
QVX_TARGET_AVX2 void DistancesFromEntryAvx2(const FloatPalette& palette, int entry, float* distances) {
    const Rgb<float> from = palette.Entry(entry);
    const __m256 red = _mm256_set1_ps(from.red);
    const __m256 green = _mm256_set1_ps(from.green);
    const __m256 blue = _mm256_set1_ps(from.blue);
    for (std::size_t o = 0; o < kPaletteSize; o += 8) {
        const __m256 dr = _mm256_sub_ps(red, _mm256_loadu_ps(&palette.red[o]));
        const __m256 dg = _mm256_sub_ps(green, _mm256_loadu_ps(&palette.green[o]));
        const __m256 db = _mm256_sub_ps(blue, _mm256_loadu_ps(&palette.blue[o]));
        const __m256 sum = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(dr, dr), _mm256_mul_ps(dg, dg)), _mm256_mul_ps(db, db));
        _mm256_storeu_ps(distances + o, sum);
    }
}

// The keys (distance bits above the index) of the `wanted` entries nearest to entry e, in
// ascending order, from every entry's distance to e: the ones Build's sort of all keys puts
// first. The wanted-th least distance is found by halving an interval of bit patterns (the
// bits of distances, which are not negative, order as their values), the keys below it and the
// first ones at it are gathered in index order, and each goes to the place its rank gives.
QVX_TARGET_AVX2 void NearestKeysAvx2(const float* distances, int e, std::size_t wanted, std::uint64_t* keys) {
    constexpr std::size_t kVectors = kPaletteSize / 8;
    constexpr std::int32_t kInfinityBits = 0x7F800000;
    alignas(32) std::array<std::int32_t, kPaletteSize> bits;
    std::memcpy(bits.data(), distances, sizeof bits);
    bits[static_cast<std::size_t>(e)] = kInfinityBits;  // not its own neighbour
    __m256i lanes[kVectors];
    for (std::size_t v = 0; v < kVectors; ++v) {
        lanes[v] = _mm256_load_si256(reinterpret_cast<const __m256i*>(bits.data() + 8 * v));
    }
    // The least bit pattern with at least `wanted` distances at or below it.
    std::int32_t low = 0;
    std::int32_t high = kInfinityBits;
    while (low < high) {
        const std::int32_t middle = low + (high - low) / 2;
        const __m256i above = _mm256_set1_epi32(middle + 1);
        // Four running counts, so that the adds do not wait on each other.
        __m256i count0 = _mm256_setzero_si256();
        __m256i count1 = _mm256_setzero_si256();
        __m256i count2 = _mm256_setzero_si256();
        __m256i count3 = _mm256_setzero_si256();
        for (std::size_t v = 0; v < kVectors; v += 4) {
            count0 = _mm256_sub_epi32(count0, _mm256_cmpgt_epi32(above, lanes[v]));
            count1 = _mm256_sub_epi32(count1, _mm256_cmpgt_epi32(above, lanes[v + 1]));
            count2 = _mm256_sub_epi32(count2, _mm256_cmpgt_epi32(above, lanes[v + 2]));
            count3 = _mm256_sub_epi32(count3, _mm256_cmpgt_epi32(above, lanes[v + 3]));
        }
        const __m256i count = _mm256_add_epi32(_mm256_add_epi32(count0, count1), _mm256_add_epi32(count2, count3));
        const __m128i four = _mm_add_epi32(_mm256_castsi256_si128(count), _mm256_extracti128_si256(count, 1));
        const __m128i two = _mm_add_epi32(four, _mm_unpackhi_epi64(four, four));
        const auto atOrBelow = static_cast<std::size_t>(_mm_cvtsi128_si32(two) + _mm_extract_epi32(two, 1));
        if (atOrBelow >= wanted) {
            high = middle;
        } else {
            low = middle + 1;
        }
    }
    const std::int32_t last = low;
    // The keys below the last distance taken, and the first ones at it, in index order.
    std::size_t below = 0;
    const __m256i lastLanes = _mm256_set1_epi32(last);
    for (const __m256i& v : lanes) {
        below += static_cast<std::size_t>(
            std::popcount(static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(lastLanes, v))))));
    }
    std::array<std::uint64_t, kPaletteSize> chosen;
    std::size_t taken = 0;
    std::size_t atLast = wanted - below;
    for (std::size_t v = 0; v < kVectors; ++v) {
        const auto isBelow = static_cast<unsigned>(
            _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(lastLanes, lanes[v]))));
        auto isLast = static_cast<unsigned>(
            _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(lastLanes, lanes[v]))));
        unsigned take = isBelow;
        for (; isLast != 0 && atLast > 0; isLast &= isLast - 1, --atLast) {
            take |= isLast & (0u - isLast);
        }
        for (; take != 0; take &= take - 1) {
            const std::size_t o = 8 * v + static_cast<std::size_t>(std::countr_zero(take));
            chosen[taken++] = (static_cast<std::uint64_t>(static_cast<std::uint32_t>(bits[o])) << 8) | o;
        }
    }
    // Keys are distinct (their indices differ), so the ranks are a permutation. The keys stay
    // below 2^40, so signed 64-bit comparisons order them.
    const std::size_t vectors = (wanted + 3) / 4;
    for (std::size_t k = wanted; k < vectors * 4; ++k) {
        chosen[k] = ~std::uint64_t{0} >> 1;  // above every key: counts for none
    }
    for (std::size_t k = 0; k < wanted; ++k) {
        const __m256i key = _mm256_set1_epi64x(static_cast<long long>(chosen[k]));
        __m256i rank = _mm256_setzero_si256();
        for (std::size_t v = 0; v < vectors; ++v) {
            const __m256i others = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(chosen.data() + 4 * v));
            rank = _mm256_sub_epi64(rank, _mm256_cmpgt_epi64(key, others));
        }
        const __m128i two = _mm_add_epi64(_mm256_castsi256_si128(rank), _mm256_extracti128_si256(rank, 1));
        const auto place = static_cast<std::size_t>(_mm_cvtsi128_si64(two) + _mm_extract_epi64(two, 1));
        keys[place] = chosen[k];
    }
}
#endif

}  // namespace

EntryNeighbours::EntryNeighbours(CodePath path) : m_path(FitCodePath(path)) {
    if (m_path != CodePath::Portable) {
        m_listedColours.resize(kPaletteSize * 3 * kListed);
    }
}

#ifdef QVX_X86_PATHS
// A box's list eight entries at a time, their colours as Build copied them. Each lane keeps
// the first of its least distances and whether another of its entries was as near; the
// lanes' list positions rise, so of the lanes holding the least distance the one with the
// lowest entry has it first in the list.
QVX_TARGET_AVX2 EntryGrid::BoxAnswer EntryGrid::ScanBoxAvx2(int box, const Rgb<float>& colour) const {
    const std::uint8_t* list = &m_lists[static_cast<std::size_t>(box) * kPaletteSize];
    const int count = m_counts[static_cast<std::size_t>(box)];
    const __m256 red = _mm256_set1_ps(colour.red);
    const __m256 green = _mm256_set1_ps(colour.green);
    const __m256 blue = _mm256_set1_ps(colour.blue);
    const __m256 infinity = _mm256_set1_ps(std::numeric_limits<float>::infinity());
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    __m256 best = infinity;
    __m256 tied = _mm256_setzero_ps();
    __m256i bestEntry = _mm256_setzero_si256();
    // A box's list has room for every entry and its colours are padded to whole vectors, so
    // eight can always be read.
    static_assert(kPaletteSize % 8 == 0);
    const float* colours = &m_listColours[m_colourStart[static_cast<std::size_t>(box)]];
    const std::size_t padded = PaddedCount(static_cast<std::size_t>(count));
    for (int k = 0; k < count; k += 8) {
        const __m256i entries = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(list + k)));
        const float* at = colours + k;
        const __m256 dr = _mm256_sub_ps(red, _mm256_loadu_ps(at));
        const __m256 dg = _mm256_sub_ps(green, _mm256_loadu_ps(at + padded));
        const __m256 db = _mm256_sub_ps(blue, _mm256_loadu_ps(at + 2 * padded));
        __m256 distance =
            _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(dr, dr), _mm256_mul_ps(dg, dg)), _mm256_mul_ps(db, db));
        // Past the list's end the lanes take part as infinitely far.
        const __m256i inList = _mm256_cmpgt_epi32(_mm256_set1_epi32(count - k), lanes);
        distance = _mm256_blendv_ps(infinity, distance, _mm256_castsi256_ps(inList));
        const __m256 nearer = _mm256_cmp_ps(distance, best, _CMP_LT_OQ);
        const __m256 asNear = _mm256_cmp_ps(distance, best, _CMP_EQ_OQ);
        // A nearer entry clears the lane's tie; one as near (never an infinite one) sets it.
        tied = _mm256_or_ps(_mm256_andnot_ps(nearer, tied), _mm256_and_ps(asNear, _mm256_castsi256_ps(inList)));
        best = _mm256_blendv_ps(best, distance, nearer);
        bestEntry =
            _mm256_castps_si256(_mm256_blendv_ps(_mm256_castsi256_ps(bestEntry), _mm256_castsi256_ps(entries), nearer));
    }
    alignas(32) std::array<float, 8> distances{};
    alignas(32) std::array<std::int32_t, 8> entries{};
    const auto tiedLanes = static_cast<unsigned>(_mm256_movemask_ps(tied));
    _mm256_store_ps(distances.data(), best);
    _mm256_store_si256(reinterpret_cast<__m256i*>(entries.data()), bestEntry);
    std::size_t nearest = 0;
    for (std::size_t lane = 1; lane < 8; ++lane) {
        if (distances[lane] < distances[nearest] ||
            (distances[lane] == distances[nearest] && entries[lane] < entries[nearest])) {
            nearest = lane;
        }
    }
    bool sole = ((tiedLanes >> nearest) & 1u) == 0;
    for (std::size_t lane = 0; lane < 8; ++lane) {
        sole = sole && (lane == nearest || distances[lane] != distances[nearest]);
    }
    return {entries[nearest], sole};
}
#endif

void EntryNeighbours::Build(const FloatPalette& palette) {
    BuildLists(palette, 0, kPaletteSize);
}

bool EntryNeighbours::Build(const FloatPalette& palette, ChunkRunner& runner, double from, double to) {
    constexpr int kEntriesPerChunk = 32;
    return runner.Run(kPaletteSize / kEntriesPerChunk, from, to, [&](std::size_t chunk, int) {
        const int first = static_cast<int>(chunk) * kEntriesPerChunk;
        BuildLists(palette, first, first + kEntriesPerChunk);
    });
}

void EntryNeighbours::BuildLists(const FloatPalette& palette, int firstEntry, int endEntry) {
    std::array<float, kPaletteSize> distances{};
    // Each other entry as its distance's bits above its index: distances are not negative, so
    // the keys order as (distance, index) pairs do, a total order that makes the lists
    // deterministic.
    std::array<std::uint64_t, kPaletteSize - 1> others{};
    for (int e = firstEntry; e < endEntry; ++e) {
#ifdef QVX_X86_PATHS
        if (m_path == CodePath::Avx2) {
            DistancesFromEntryAvx2(palette, e, distances.data());
            NearestKeysAvx2(distances.data(), e, kListed, others.data());
        } else
#endif
        {
            for (int o = 0; o < kPaletteSize; ++o) {
                distances[static_cast<std::size_t>(o)] = SquaredDistance(palette, o, palette.Entry(e));
            }
            std::size_t n = 0;
            for (int o = 0; o < kPaletteSize; ++o) {
                if (o != e) {
                    const auto bits = std::bit_cast<std::uint32_t>(distances[static_cast<std::size_t>(o)]);
                    others[n++] = (static_cast<std::uint64_t>(bits) << 8) | static_cast<std::uint64_t>(o);
                }
            }
            std::nth_element(others.begin(), others.begin() + (kListed - 1), others.end());
            std::sort(others.begin(), others.begin() + kListed);
        }
        const std::size_t first = static_cast<std::size_t>(e) * kListed;
        std::uint64_t* walked = &m_walked[static_cast<std::size_t>(e) * kWalkedWords];
        std::fill(walked, walked + kWalkedWords, 0);
        walked[e / 64] |= std::uint64_t{1} << (e % 64);
        for (std::size_t k = 0; k < kListed; ++k) {
            const auto entry = static_cast<std::uint8_t>(others[k] & 0xFF);
            m_reach[first + k] = std::sqrt(std::bit_cast<float>(static_cast<std::uint32_t>(others[k] >> 8)));
            m_order[first + k] = entry;
            walked[entry / 64] |= std::uint64_t{1} << (entry % 64);
            if (!m_listedColours.empty()) {
                float* colours = &m_listedColours[3 * first];
                colours[k] = palette.red[entry];
                colours[kListed + k] = palette.green[entry];
                colours[2 * kListed + k] = palette.blue[entry];
            }
        }
    }
}

int EntryNeighbours::Walk(const FloatPalette& palette, int start, const Rgb<float>& colour, int count,
                          std::uint8_t* entries, float* distances) const {
#ifdef QVX_X86_PATHS
    if (m_path == CodePath::Avx2) {
        return NearestFewAvx2(palette, start, colour, count, entries, distances);
    }
#endif
    return NearestFewPortable(palette, start, colour, count, entries, distances);
}

int EntryNeighbours::NearestFewPortable(const FloatPalette& palette, int start, const Rgb<float>& colour, int count,
                                        std::uint8_t* entries, float* distances) const {
    Kept kept(entries, std::clamp(count, 1, kMaxNeighbours), start, SquaredDistance(palette, start, colour));
    const std::uint8_t* order = &m_order[static_cast<std::size_t>(start) * kListed];
    const float* reach = &m_reach[static_cast<std::size_t>(start) * kListed];
    // Walk the start's list; should it end before the limit is passed, look at every other
    // entry too.
    for (std::size_t k = 0; k < kListed; ++k) {
        if (reach[k] > kept.limit) {
            return kept.Finish(distances);
        }
        kept.Offer(order[k], SquaredDistance(palette, order[k], colour));
    }
    kept.OfferUnlisted(palette, &m_walked[static_cast<std::size_t>(start) * kWalkedWords], colour);
    return kept.Finish(distances);
}

#ifdef QVX_X86_PATHS
// The walk of NearestFewPortable with the distances of eight listed entries measured at once.
// An entry whose distance is not below the farthest one kept changes nothing and is passed
// over; the limit only falls and the reaches only rise along the list, so checking the limit
// at the entries that are offered, at each block's start and at the list's last entry stops
// the walk exactly where the one-entry walk stops.
QVX_TARGET_AVX2 int EntryNeighbours::NearestFewAvx2(const FloatPalette& palette, int start, const Rgb<float>& colour,
                                                   int count, std::uint8_t* entries, float* distances) const {
    static_assert(kListed % 8 == 0);
    Kept kept(entries, std::clamp(count, 1, kMaxNeighbours), start, SquaredDistance(palette, start, colour));
    const std::size_t first = static_cast<std::size_t>(start) * kListed;
    const std::uint8_t* order = &m_order[first];
    const float* reach = &m_reach[first];
    const float* listed = &m_listedColours[3 * first];
    const __m256 red = _mm256_set1_ps(colour.red);
    const __m256 green = _mm256_set1_ps(colour.green);
    const __m256 blue = _mm256_set1_ps(colour.blue);
    std::size_t lastOffered = kListed;  // none yet
    for (std::size_t block = 0; block < kListed; block += 8) {
        if (reach[block] > kept.limit) {
            return kept.Finish(distances);
        }
        const __m256 dr = _mm256_sub_ps(red, _mm256_loadu_ps(listed + block));
        const __m256 dg = _mm256_sub_ps(green, _mm256_loadu_ps(listed + kListed + block));
        const __m256 db = _mm256_sub_ps(blue, _mm256_loadu_ps(listed + 2 * kListed + block));
        const __m256 measured =
            _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(dr, dr), _mm256_mul_ps(dg, dg)), _mm256_mul_ps(db, db));
        alignas(32) std::array<float, 8> blockDistances;
        _mm256_store_ps(blockDistances.data(), measured);
        unsigned lanes = 0xFF;
        if (kept.Full()) {
            lanes = static_cast<unsigned>(
                _mm256_movemask_ps(_mm256_cmp_ps(measured, _mm256_set1_ps(kept.Farthest()), _CMP_LT_OQ)));
        }
        for (; lanes != 0; lanes &= lanes - 1) {
            const std::size_t k = block + static_cast<std::size_t>(std::countr_zero(lanes));
            if (reach[k] > kept.limit) {
                return kept.Finish(distances);
            }
            kept.Offer(order[k], blockDistances[k - block]);
            lastOffered = k;
        }
    }
    if (lastOffered != kListed - 1 && reach[kListed - 1] > kept.limit) {
        return kept.Finish(distances);
    }
    kept.OfferUnlistedAvx2(palette, &m_walked[static_cast<std::size_t>(start) * kWalkedWords], colour);
    return kept.Finish(distances);
}
#endif

}  // namespace qvx::fit
