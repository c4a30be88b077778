#include "codec/NearestIndexFinder.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstddef>

namespace qvx {
namespace {

// Squared distance from a component value to the nearest and the farthest value of [low, high].
constexpr std::int32_t NearSquare(int value, int low, int high) {
    const int gap = value < low ? low - value : (value > high ? value - high : 0);
    return gap * gap;
}
constexpr std::int32_t FarSquare(int value, int low, int high) {
    const int gap = std::max(value > low ? value - low : low - value, value > high ? value - high : high - value);
    return gap * gap;
}

}  // namespace

NearestIndexFinder::NearestIndexFinder(const ColorTable& palette)
    : m_coarse(std::size_t{1} << (3 * kCoarseBits)), m_fine(std::size_t{1} << (3 * kFineBits)) {
    // The first entry of each distinct colour, in index order: sort (colour, index) keys, keep
    // the first of each run of equal colours, then walk the entries in index order.
    std::array<std::uint32_t, kColorTableSize> keys{};
    for (std::size_t index = 0; index < kColorTableSize; ++index) {
        keys[index] = (PackColor(palette[index]) << 8) | static_cast<std::uint32_t>(index);
    }
    std::sort(keys.begin(), keys.end());
    std::array<bool, kColorTableSize> keep{};
    for (std::size_t k = 0; k < kColorTableSize; ++k) {
        keep[keys[k] & 0xFFu] = k == 0 || (keys[k] >> 8) != (keys[k - 1] >> 8);
    }
    m_pool.reserve(kColorTableSize * 4);
    for (std::size_t index = 0; index < kColorTableSize; ++index) {
        if (keep[index]) {
            const RgbQuad& entry = palette[index];
            m_pool.push_back(Candidate{entry.red, entry.green, entry.blue, static_cast<std::uint8_t>(index)});
        }
    }
    m_distinctCount = static_cast<std::uint32_t>(m_pool.size());
}

NearestIndexFinder::BoxList NearestIndexFinder::Filter(std::uint32_t sourceStart, std::uint32_t sourceCount,
                                                       int lowRed, int lowGreen, int lowBlue, int side) {
    const int highRed = lowRed + side - 1;
    const int highGreen = lowGreen + side - 1;
    const int highBlue = lowBlue + side - 1;

    std::int32_t bound = INT32_MAX;
    for (std::uint32_t k = 0; k < sourceCount; ++k) {
        const Candidate& c = m_pool[sourceStart + k];
        const std::int32_t far = FarSquare(c.red, lowRed, highRed) + FarSquare(c.green, lowGreen, highGreen) +
                                 FarSquare(c.blue, lowBlue, highBlue);
        bound = std::min(bound, far);
    }

    // The list is appended to the pool it is read from, so make room first and read by index.
    // Growth doubles, as push_back's would, so that building many boxes stays linear.
    if (m_pool.capacity() - m_pool.size() < sourceCount) {
        m_pool.reserve(std::max(m_pool.size() + sourceCount, 2 * m_pool.capacity()));
    }
    const auto start = static_cast<std::uint32_t>(m_pool.size());
    for (std::uint32_t k = 0; k < sourceCount; ++k) {
        const Candidate c = m_pool[sourceStart + k];
        const std::int32_t near = NearSquare(c.red, lowRed, highRed) + NearSquare(c.green, lowGreen, highGreen) +
                                  NearSquare(c.blue, lowBlue, highBlue);
        if (near <= bound) {
            m_pool.push_back(c);
        }
    }
    const auto count = static_cast<std::uint32_t>(m_pool.size()) - start;
    assert(count >= 1);  // the entry that sets the bound always passes
    return BoxList{start, count};
}

NearestIndexFinder::BoxList NearestIndexFinder::BuildCoarse(int red, int green, int blue) {
    const int box = ((red >> kCoarseShift) << (2 * kCoarseBits)) | ((green >> kCoarseShift) << kCoarseBits) |
                    (blue >> kCoarseShift);
    BoxList& list = m_coarse[static_cast<std::size_t>(box)];
    if (list.count == 0) {
        constexpr int kSide = 1 << kCoarseShift;
        list = Filter(0, m_distinctCount, red & -kSide, green & -kSide, blue & -kSide, kSide);
    }
    return list;
}

NearestIndexFinder::BoxList NearestIndexFinder::BuildFine(int red, int green, int blue) {
    const BoxList coarse = BuildCoarse(red, green, blue);
    constexpr int kSide = 1 << kFineShift;
    const BoxList list = Filter(coarse.start, coarse.count, red & -kSide, green & -kSide, blue & -kSide, kSide);
    const int box = ((red >> kFineShift) << (2 * kFineBits)) | ((green >> kFineShift) << kFineBits) |
                    (blue >> kFineShift);
    m_fine[static_cast<std::size_t>(box)] = list;
    return list;
}

}  // namespace qvx
