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

void CandidateDistances(const CellColours& cell, const Rgb<std::int32_t>* colours, int count, CellDistances* out) {
    for (int k = 0; k < count; ++k) {
        DistancesTo(cell, colours[k], out[k].data());
    }
}

namespace {

std::uint16_t MaskFromNearerDistances(const CellDistances& toLow, const CellDistances& toHigh) {
    return MaskFromNearer(toLow.data(), toHigh.data());
}

constexpr PairKernels kPortableKernels{CandidateDistances, BestPair, MaskFromNearerDistances, GroupSums};

#ifdef QVX_X86_PATHS
constexpr PairKernels kAvx2Kernels{CandidateDistancesAvx2, BestPairAvx2, MaskFromNearerAvx2, GroupSumsAvx2};
#endif

}  // namespace

CodePath FitCodePath(CodePath path) {
    // Processors with the AVX-512 path have AVX2 as well; the fit's vector code is AVX2 only.
    if ((path == CodePath::Avx2 || path == CodePath::Avx512) && IsCodePathAvailable(CodePath::Avx2)) {
        return CodePath::Avx2;
    }
    return CodePath::Portable;
}

const PairKernels& PairKernelsOf(CodePath path) {
#ifdef QVX_X86_PATHS
    if (FitCodePath(path) == CodePath::Avx2) {
        return kAvx2Kernels;
    }
#endif
    return kPortableKernels;
}

}  // namespace qvx::fit
