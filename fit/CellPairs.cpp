#include "fit/CellPairs.h"

#include <algorithm>

namespace qvx::fit {

std::array<WeightedColour, 2> GroupSums(const CellColours& cell, std::uint32_t mask, std::uint32_t opaque) {
    Rgb<std::int32_t> whole;
    std::int32_t count = 0;
    WeightedColour high;
    for (int s = 0; s < kCellPixels; ++s) {
        if (!IsHigh(opaque, s)) {
            continue;
        }
        const Rgb<std::int32_t> pixel = cell.Pixel(static_cast<std::size_t>(s));
        whole += pixel;
        ++count;
        if (IsHigh(mask, s)) {
            high.sum += pixel;
            high.weight += 1;
        }
    }
    const WeightedColour low{whole - high.sum, count - high.weight};
    return {low, high};
}

namespace {

// The slot of the first pixel farthest from the colour.
int FarthestSlot(const CellColours& cell, const Rgb<float>& colour) {
    std::array<float, kCellPixels> distances{};
    DistancesTo(cell, colour, distances.data());
    int farthest = 0;
    for (int s = 1; s < kCellPixels; ++s) {
        if (distances[static_cast<std::size_t>(s)] > distances[static_cast<std::size_t>(farthest)]) {
            farthest = s;
        }
    }
    return farthest;
}

}  // namespace

// Two-means clustering of the cell's colours. It starts from two distant pixels: A, the
// first pixel farthest from the cell's mean, and B, the first pixel farthest from A; the
// pixels nearer B than A form the high group. Then, until nothing changes (at most a few
// passes), every pixel joins the group whose mean is nearer, the low group on a tie.
std::uint16_t SplitCell(const CellColours& cell) {
    const Rgb<float> mean = GroupSums(cell, 0)[0].Mean();
    const Rgb<std::int32_t> a = cell.Pixel(static_cast<std::size_t>(FarthestSlot(cell, mean)));
    const Rgb<std::int32_t> b = cell.Pixel(static_cast<std::size_t>(FarthestSlot(cell, a.As<float>())));
    if (a == b) {
        return 0;  // one colour
    }
    std::array<float, kCellPixels> toLow{}, toHigh{};
    DistancesTo(cell, a.As<float>(), toLow.data());
    DistancesTo(cell, b.As<float>(), toHigh.data());
    std::uint16_t mask = 0;
    for (int pass = 0;; ++pass) {
        const std::uint16_t next = MaskFromNearer(toLow.data(), toHigh.data());
        if (next == mask || pass == kMostSplitPasses) {
            break;
        }
        const std::array<WeightedColour, 2> groups = GroupSums(cell, next);
        if (groups[0].weight == 0 || groups[1].weight == 0) {
            break;
        }
        mask = next;
        DistancesTo(cell, groups[0].Mean(), toLow.data());
        DistancesTo(cell, groups[1].Mean(), toHigh.data());
    }
    return mask;
}

std::int32_t PairError(const CellDistances& a, const CellDistances& b) {
    std::int32_t error = 0;
    for (std::size_t s = 0; s < kCellPixels; ++s) {
        error += std::min(a[s], b[s]);
    }
    return error;
}

PairChoice BestPair(const CellDistances* distances, int count, bool currentIsTwo) {
    PairChoice best{0, count > 1 && currentIsTwo ? 1 : 0, 0};
    best.error = PairError(distances[best.a], distances[best.b]);
    for (int a = 0; a < count; ++a) {
        for (int b = a; b < count; ++b) {
            const std::int32_t error = PairError(distances[a], distances[b]);
            if (error < best.error) {
                best = PairChoice{a, b, error};
            }
        }
    }
    return best;
}

void CandidateDistances(const CellColours& cell, const ChannelPalette<std::int32_t>& palette,
                        const std::uint8_t* entries, int count, CellDistances* out) {
    for (int k = 0; k < count; ++k) {
        DistancesTo(cell, palette.Entry(entries[k]), out[k].data());
    }
}

namespace {

std::uint16_t MaskFromNearerDistances(const CellDistances& toLow, const CellDistances& toHigh) {
    return MaskFromNearer(toLow.data(), toHigh.data());
}

constexpr CellKernels kPortableKernels{CandidateDistances, BestPair, MaskFromNearerDistances, GroupSums, SplitCell};

#ifdef QVX_X86_PATHS
constexpr CellKernels kAvx2Kernels{CandidateDistancesAvx2, BestPairAvx2, MaskFromNearerAvx2, GroupSumsAvx2,
                                   SplitCellAvx2};
#endif

}  // namespace

CodePath FitCodePath(CodePath path) {
    // Processors with the AVX-512 path have AVX2 as well; the fit's vector code is AVX2 only.
    if ((path == CodePath::Avx2 || path == CodePath::Avx512) && IsCodePathAvailable(CodePath::Avx2)) {
        return CodePath::Avx2;
    }
    return CodePath::Portable;
}

const CellKernels& CellKernelsOf([[maybe_unused]] CodePath path) {
#ifdef QVX_X86_PATHS
    if (FitCodePath(path) == CodePath::Avx2) {
        return kAvx2Kernels;
    }
#endif
    return kPortableKernels;
}

}  // namespace qvx::fit
