#include "fit/CellPairs.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace qvx::fit {

namespace {

// Per mask byte, a word with byte k all ones where bit 7 - k is set: the byte's eight slots
// in the order the channel arrays hold them.
constexpr std::array<std::uint64_t, 256> kSlotBytes = [] {
    std::array<std::uint64_t, 256> table{};
    for (unsigned bits = 0; bits < 256; ++bits) {
        std::array<std::uint8_t, 8> bytes{};
        for (unsigned k = 0; k < 8; ++k) {
            bytes[k] = ((bits >> (7 - k)) & 1u) != 0 ? 0xFF : 0x00;
        }
        table[bits] = std::bit_cast<std::uint64_t>(bytes);
    }
    return table;
}();

std::uint64_t EightBytes(const std::uint8_t* bytes) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

// The sum of a word's eight bytes, added in pairs, then fours, then all.
std::int32_t ByteSum(std::uint64_t word) {
    word = (word & 0x00FF00FF00FF00FFu) + ((word >> 8) & 0x00FF00FF00FF00FFu);
    word = (word & 0x0000FFFF0000FFFFu) + ((word >> 16) & 0x0000FFFF0000FFFFu);
    return static_cast<std::int32_t>((word & 0xFFFFFFFFu) + (word >> 32));
}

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

std::array<WeightedColour, 2> GroupSums(const CellColours& cell, std::uint32_t mask, std::uint32_t opaque) {
    // The flagged bytes are summed eight at a time in one word each: no branch on the mask
    // bits, which follow the picture and defeat a branch predictor.
    const std::uint32_t highBits = mask & opaque;
    const std::uint64_t wholeFirst = kSlotBytes[(opaque >> 8) & 0xFF];
    const std::uint64_t wholeSecond = kSlotBytes[opaque & 0xFF];
    const std::uint64_t highFirst = kSlotBytes[(highBits >> 8) & 0xFF];
    const std::uint64_t highSecond = kSlotBytes[highBits & 0xFF];
    const auto sums = [&](const std::array<std::uint8_t, kCellPixels>& channel, std::int32_t& whole,
                          std::int32_t& high) {
        const std::uint64_t first = EightBytes(channel.data());
        const std::uint64_t second = EightBytes(channel.data() + 8);
        whole = ByteSum(first & wholeFirst) + ByteSum(second & wholeSecond);
        high = ByteSum(first & highFirst) + ByteSum(second & highSecond);
    };
    Rgb<std::int32_t> whole;
    WeightedColour high;
    sums(cell.red, whole.red, high.sum.red);
    sums(cell.green, whole.green, high.sum.green);
    sums(cell.blue, whole.blue, high.sum.blue);
    const int count = std::popcount(opaque & 0xFFFFu);
    high.weight = std::popcount(highBits & 0xFFFFu);
    return {WeightedColour{whole - high.sum, count - high.weight}, high};
}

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

std::uint16_t SplitCellByLightness(const CellColours& cell, bool oklab) {
    std::array<std::int32_t, kCellPixels> lightness{};
    std::int32_t total = 0;
    for (std::size_t s = 0; s < kCellPixels; ++s) {
        lightness[s] = oklab ? cell.red[s] : 299 * cell.red[s] + 587 * cell.green[s] + 114 * cell.blue[s];
        total += lightness[s];
    }
    std::uint16_t mask = 0;
    for (std::size_t s = 0; s < kCellPixels; ++s) {
        // Above the mean: 16 times the pixel's lightness above the total.
        if (static_cast<std::int32_t>(kCellPixels) * lightness[s] > total) {
            mask = static_cast<std::uint16_t>(mask | (1u << (kMaskBits - 1 - s)));
        }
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
