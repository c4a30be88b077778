// The fitted-palette encoder; the method and its steps are described in FittedPalette.h, and
// the functions below follow them in order.
//
// Inside, a cell's mask is one 16-bit word with slot s in bit 15 - s, as the store's Mask gives
// it, and its pair is a low entry, painted where the mask bit is 0 (the low group), and a high
// entry, painted where it is 1 (the high group). Cells are cut into chunks of kCellsPerChunk
// whatever the thread count.
#include "fit/FittedPalette.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "fit/CellPairs.h"
#include "fit/Colours.h"
#include "fit/Dither.h"
#include "fit/EntryGrid.h"
#include "fit/FitChunks.h"
#include "fit/Perceptual.h"
#include "fit/Relocation.h"
#include "fit/VarianceCut.h"
#include "image/BigBuffer.h"

namespace qvx {
namespace {

using fit::CellColours;
using fit::ChunkRunner;
using fit::ColourBin;
using fit::EntryGrid;
using fit::FloatPalette;
using fit::kPaletteSize;
using fit::Rgb;
using fit::WeightedColour;
using fit::CellDistances;
using fit::DistancesTo;
using fit::GroupSums;
using fit::IsHigh;
using fit::kAllOpaque;
using fit::MaskFromNearer;
using fit::PairChoice;
using IntPalette = fit::ChannelPalette<std::int32_t>;

constexpr std::size_t kCellsPerChunk = 2048;

// Shares of the progress bar.
constexpr double kReadEnd = 0.04;
constexpr double kSplitEnd = 0.10;
constexpr double kMeansEnd = 0.30;
constexpr double kRoundsEnd = 0.97;
constexpr double kDitherEnd = 0.99;
// Of a fit to a sample of the cells, the share of the bar that fitting the sample takes.
constexpr double kSampleEnd = 0.6;

// The colours of many cells, made unset (each is read in before use).
using CellList = BigVector<CellColours>;

// Every cell's mask and pair: entry low[c] paints the clear bits of masks[c], high[c] the set
// bits.
struct CellChoices {
    BigVector<std::uint16_t> masks;
    BigVector<std::uint8_t> low;
    BigVector<std::uint8_t> high;

    explicit CellChoices(std::size_t cellCount) : masks(cellCount, 0), low(cellCount, 0), high(cellCount, 0) {}
};

// Channel sums and pixel count per entry, added up by one worker.
struct EntrySums {
    fit::ChannelPalette<std::int64_t> sum;
    std::array<std::int64_t, kPaletteSize> count{};

    void Add(int entry, const Rgb<std::int64_t>& colour, std::int64_t weight) {
        sum.AddToEntry(entry, colour);
        count[static_cast<std::size_t>(entry)] += weight;
    }
    void Add(const EntrySums& other) {
        for (int e = 0; e < kPaletteSize; ++e) {
            Add(e, other.sum.Entry(e), other.count[static_cast<std::size_t>(e)]);
        }
    }

    // The entries nothing was added to, in index order.
    std::vector<int> Unused() const {
        std::vector<int> unused;
        for (int e = 0; e < kPaletteSize; ++e) {
            if (count[static_cast<std::size_t>(e)] == 0) {
                unused.push_back(e);
            }
        }
        return unused;
    }
};

// What each palette entry is for under the rules: fitted, given (used but never moved) or
// unused (the key, entries past `colours`, given entries past the given palette). Unused
// entries sit far outside the colour cube while the fit runs, so that no nearest-entry search
// returns them while a usable one is left, and get their own colours in the store.
enum class Role : std::uint8_t { Fitted, Given, Unused };

// Far enough from every colour that any colour is nearer, yet small enough that 16 squared
// distances to it add up within 32 bits.
constexpr std::int32_t kFarLevel = 4000;

struct EntryRoles {
    std::array<Role, kPaletteSize> role{};
    // The colours of given and unused entries.
    IntPalette colours;
    // The fitted entries, in index order.
    std::vector<int> fitted;
    int key = -1;
    // No rules at all: the plain fit, step 3 included.
    bool plain = true;

    EntryRoles() {
        for (int e = 0; e < kPaletteSize; ++e) {
            fitted.push_back(e);
        }
    }

    EntryRoles(const PaletteRules& rules, bool keyed) : plain(rules.IsPlain() && !keyed) {
        const int fixedCount = rules.givenCount == 0 ? 0 : (rules.keepEntries ? *rules.keepEntries : rules.givenCount);
        for (int e = 0; e < kPaletteSize; ++e) {
            Role r = e < rules.colours ? Role::Fitted : Role::Unused;
            if (r == Role::Fitted && e < fixedCount) {
                r = Role::Given;
                const RgbQuad& entry = rules.given[static_cast<std::size_t>(e)];
                colours.SetEntry(e, {entry.red, entry.green, entry.blue});
            } else if (r == Role::Fitted && rules.givenCount > 0 && !rules.keepEntries) {
                r = Role::Unused;
            }
            role[static_cast<std::size_t>(e)] = r;
        }
        if (keyed) {
            key = rules.keyIndex;
            role[static_cast<std::size_t>(key)] = Role::Unused;
            colours.SetEntry(key, {rules.keyColour.red, rules.keyColour.green, rules.keyColour.blue});
        }
        for (int e = 0; e < kPaletteSize; ++e) {
            if (role[static_cast<std::size_t>(e)] == Role::Fitted) {
                fitted.push_back(e);
            }
        }
    }

    bool IsFitted(int e) const { return role[static_cast<std::size_t>(e)] == Role::Fitted; }
    bool IsUsable(int e) const { return role[static_cast<std::size_t>(e)] != Role::Unused; }

    // Puts the given entries in their places and the unused ones far away; fitted ones stay.
    template <typename T>
    void PlaceFixed(fit::ChannelPalette<T>& palette) const {
        if (plain) {
            return;
        }
        for (int e = 0; e < kPaletteSize; ++e) {
            const Role r = role[static_cast<std::size_t>(e)];
            if (r == Role::Given) {
                palette.SetEntry(e, colours.Entry(e).template As<T>());
            } else if (r == Role::Unused) {
                palette.SetEntry(e, Rgb<std::int32_t>{kFarLevel, kFarLevel, kFarLevel}.As<T>());
            }
        }
    }

    // The fitted entries among the unused ones of sums, in index order.
    std::vector<int> FittedUnused(const EntrySums& sums) const {
        std::vector<int> unused = sums.Unused();
        std::erase_if(unused, [this](int e) { return !IsFitted(e); });
        return unused;
    }
};

std::size_t ChunkCount(std::size_t cellCount) {
    return (cellCount + kCellsPerChunk - 1) / kCellsPerChunk;
}

std::pair<std::size_t, std::size_t> ChunkCells(std::size_t chunk, std::size_t cellCount) {
    return {chunk * kCellsPerChunk, std::min(cellCount, (chunk + 1) * kCellsPerChunk)};
}

// The nearest integer to sum / count (halves up); sums and counts are not negative.
std::int32_t RoundedMean(std::int64_t sum, std::int64_t count) {
    return static_cast<std::int32_t>((2 * sum + count) / (2 * count));
}

Rgb<std::int32_t> RoundedMean(const Rgb<std::int64_t>& sum, std::int64_t count) {
    return sum.Map([count](std::int64_t channel) { return RoundedMean(channel, count); });
}

Rgb<std::int32_t> RoundedMean(const WeightedColour& colour) {
    return RoundedMean(colour.sum.As<std::int64_t>(), colour.weight);
}

// The squared errors of a cell's low and high group under its mask and pair, over its opaque
// slots.
std::array<std::int32_t, 2> GroupErrors(const CellColours& cell, const IntPalette& palette, std::uint32_t mask, int low,
                                        int high, std::uint32_t opaque = kAllOpaque) {
    std::array<std::int32_t, kCellPixels> toLow{}, toHigh{};
    DistancesTo(cell, palette.Entry(low), toLow.data());
    DistancesTo(cell, palette.Entry(high), toHigh.data());
    std::array<std::int32_t, 2> errors{};
    for (int s = 0; s < kCellPixels; ++s) {
        if (!IsHigh(opaque, s)) {
            continue;
        }
        if (IsHigh(mask, s)) {
            errors[1] += toHigh[static_cast<std::size_t>(s)];
        } else {
            errors[0] += toLow[static_cast<std::size_t>(s)];
        }
    }
    return errors;
}

// The numbers of the `wanted` items with the largest errors, largest first; equal errors go
// by the lower number.
template <typename Error>
std::vector<std::size_t> WorstItems(const std::vector<Error>& errors, std::size_t wanted) {
    std::vector<std::size_t> order(errors.size());
    for (std::size_t k = 0; k < order.size(); ++k) {
        order[k] = k;
    }
    wanted = std::min(wanted, order.size());
    const auto worse = [&errors](std::size_t a, std::size_t b) {
        return errors[a] > errors[b] || (errors[a] == errors[b] && a < b);
    };
    std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(wanted), order.end(), worse);
    order.resize(wanted);
    return order;
}

// Gives the unused entries new places: the first unused entry goes to the worst-fitted item, the
// next to the second worst and so on, as reseed(entry, item) places it, while the items still
// have an error at all. Returns how many entries it placed.
template <typename Error, typename Reseed>
std::size_t ReseedUnused(const std::vector<int>& unused, const std::vector<Error>& errors, Reseed reseed) {
    if (unused.empty()) {
        return 0;
    }
    const std::vector<std::size_t> worst = WorstItems(errors, unused.size());
    std::size_t placed = 0;
    while (placed < worst.size() && errors[worst[placed]] > Error{0}) {
        reseed(unused[placed], worst[placed]);
        ++placed;
    }
    return placed;
}

// --- Reading the picture ----------------------------------------------------------------

// What reading a picture found out about its alpha.
struct AlphaCounts {
    std::uint64_t keyed = 0;  // alpha below 128, under a key
    std::uint64_t soft = 0;   // alpha 1 to 254, under a key
};

// The alpha of a pixel of a picture that has one: from a 32-bit pixel's fourth byte or from
// the palette's alpha.
std::uint8_t PixelAlpha(const IndexedImage& image, const PaletteAlpha* paletteAlpha, int x, int y) {
    if (image.GetBPP() == 32) {
        return image.GetPixelAddress(x, y)[3];
    }
    return (*paletteAlpha)[image.GetPixelIndex(x, y)];
}

// a * colour + (1 - a) * behind, rounded, with a = alpha / 255.
std::uint8_t Composite(std::uint8_t colour, std::uint8_t behind, std::uint8_t alpha) {
    return static_cast<std::uint8_t>((colour * alpha + behind * (255 - alpha) + 127) / 255);
}

// Reads every cell's colours. For a picture with alpha (a 32-bit picture with HasAlpha, a
// palettised one given paletteAlpha) the rules apply: under Flatten the colours are composited
// over the flatten colour; under Key, opaque receives every cell's opaque slots (bits as in a
// mask) and the colour of a transparent pixel is black, so that what the key hides takes no
// part; under Ignore the alpha is left out.
bool ReadCells(const IndexedImage& image, const PaletteAlpha* paletteAlpha, const PaletteRules& rules,
               const CellGrid& grid, ChunkRunner& runner, double from, double to, CellList& cells,
               std::vector<std::uint16_t>& opaque, AlphaCounts& counts) {
    const std::size_t cellCount = grid.CellCount();
    const int depth = image.GetBPP();
    const ColorTable& table = image.ColorTableRef();
    const bool hasAlpha = (depth == 32 && image.HasAlpha()) || (depth <= 8 && paletteAlpha != nullptr);
    const bool keyed = hasAlpha && rules.transparency == TransparencyMode::Key;
    const bool flatten = hasAlpha && rules.transparency == TransparencyMode::Flatten;
    if (keyed) {
        opaque.assign(cellCount, kAllOpaque);
    }
    std::vector<AlphaCounts> chunkCounts(ChunkCount(cellCount));
    const bool finished = runner.Run(ChunkCount(cellCount), from, to, [&](std::size_t chunk, int) {
        const auto [begin, end] = ChunkCells(chunk, cellCount);
        if ((depth == 24 || depth == 32) && !keyed && !flatten) {
            // True colour with nothing to do for alpha: the common case, read without a test per pixel.
            const std::ptrdiff_t step = depth / 8;
            for (std::size_t c = begin; c < end; ++c) {
                const auto [x0, y0] = grid.CornerOf(c);
                CellColours& cell = cells[c];
                for (int j = 0; j < kCellSide; ++j) {
                    const std::uint8_t* pixel = image.GetPixelAddress(x0, y0 + j);
                    for (int i = 0; i < kCellSide; ++i, pixel += step) {
                        cell.SetPixel(static_cast<std::size_t>(kCellSide * i + j), pixel[2], pixel[1], pixel[0]);
                    }
                }
            }
            return;
        }
        AlphaCounts& found = chunkCounts[chunk];
        for (std::size_t c = begin; c < end; ++c) {
            const auto [x0, y0] = grid.CornerOf(c);
            CellColours& cell = cells[c];
            for (int j = 0; j < kCellSide; ++j) {
                const std::uint8_t* row = image.GetPixelAddress(x0, y0 + j);
                for (int i = 0; i < kCellSide; ++i) {
                    const auto slot = static_cast<std::size_t>(kCellSide * i + j);
                    if (depth == 24 || depth == 32) {
                        const std::uint8_t* pixel = row + static_cast<std::ptrdiff_t>(i * (depth / 8));
                        cell.SetPixel(slot, pixel[2], pixel[1], pixel[0]);
                    } else if (depth == 8) {
                        const RgbQuad& entry = table[row[i]];
                        cell.SetPixel(slot, entry.red, entry.green, entry.blue);
                    } else {
                        const std::uint32_t color = image.GetPixel(x0 + i, y0 + j);
                        cell.SetPixel(slot, static_cast<std::uint8_t>(color & 0xFF),
                                      static_cast<std::uint8_t>((color >> 8) & 0xFF),
                                      static_cast<std::uint8_t>((color >> 16) & 0xFF));
                    }
                    if (!keyed && !flatten) {
                        continue;
                    }
                    const std::uint8_t alpha = PixelAlpha(image, paletteAlpha, x0 + i, y0 + j);
                    if (flatten) {
                        const RgbQuad& behind = rules.flattenColour;
                        cell.SetPixel(slot, Composite(cell.red[slot], behind.red, alpha),
                                      Composite(cell.green[slot], behind.green, alpha),
                                      Composite(cell.blue[slot], behind.blue, alpha));
                        continue;
                    }
                    if (alpha > 0 && alpha < 255) {
                        ++found.soft;
                    }
                    if (alpha < kKeyAlphaThreshold) {
                        ++found.keyed;
                        cell.SetPixel(slot, 0, 0, 0);
                        opaque[c] = static_cast<std::uint16_t>(opaque[c] & ~(1u << (kMaskBits - 1 - slot)));
                    }
                }
            }
        }
    });
    for (const AlphaCounts& found : chunkCounts) {
        counts.keyed += found.keyed;
        counts.soft += found.soft;
    }
    if (keyed && counts.keyed == 0) {
        opaque.clear();  // nothing to key: the picture is read as an opaque one
    }
    return finished;
}

// --- Step 1: two groups per cell ----------------------------------------------------------

// How a cell with all its slots opaque is split: by the code path's two-means kernel, or by
// lightness (FitEffort::splitByLightness).
struct CellSplit {
    const fit::CellKernels& kernels;
    bool byLightness = false;
    bool oklab = false;

    CellSplit(const FitEffort& effort, bool oklabLevels, CodePath path)
        : kernels(fit::CellKernelsOf(path)), byLightness(effort.splitByLightness), oklab(oklabLevels) {}

    std::uint16_t Of(const CellColours& cell) const {
        return byLightness ? fit::SplitCellByLightness(cell, oklab) : kernels.splitCell(cell);
    }
};

// Every cell's mask. A cell with transparent slots (opaque, when not empty) has one entry for
// its opaque pixels: they are its high group, and its low group is empty.
bool SplitCells(const CellList& cells, const std::vector<std::uint16_t>& opaque, const CellSplit& split,
                ChunkRunner& runner, CellChoices& choices) {
    const std::size_t cellCount = cells.size();
    return runner.Run(ChunkCount(cellCount), kReadEnd, kSplitEnd, [&](std::size_t chunk, int) {
        const auto [begin, end] = ChunkCells(chunk, cellCount);
        for (std::size_t c = begin; c < end; ++c) {
            const std::uint16_t opaqueSlots = opaque.empty() ? kAllOpaque : opaque[c];
            choices.masks[c] = opaqueSlots == kAllOpaque ? split.Of(cells[c]) : opaqueSlots;
        }
    });
}

// A cell's two groups under its mask, over its opaque slots: low (index 0) and high (1), added
// up by the kernels' code path. They are worked out where they are needed, which costs less
// than keeping them.
std::array<WeightedColour, 2> GroupsOf(const fit::CellKernels& kernels, const CellList& cells,
                                       const std::vector<std::uint16_t>& opaque, const CellChoices& choices,
                                       std::size_t c) {
    return kernels.groupSums(cells[c], choices.masks[c], opaque.empty() ? kAllOpaque : opaque[c]);
}

// Sets a cell's pair from its groups' entries: low for group 0, high for group 1; an empty
// group takes the other's entry (both empty: entry 0, as the choices start).
void SetPairOfGroups(CellChoices& choices, std::size_t c, const std::array<WeightedColour, 2>& groups,
                     const std::array<std::uint8_t, 2>& entries) {
    choices.low[c] = groups[0].weight > 0 ? entries[0] : entries[1];
    choices.high[c] = groups[1].weight > 0 ? entries[1] : entries[0];
}

// --- Step 2: a palette for the group means ------------------------------------------------

// The rounded mean of a group, as 0x00BBGGRR.
std::uint32_t RoundedColour(const WeightedColour& group) {
    const Rgb<std::uint32_t> mean = RoundedMean(group).As<std::uint32_t>();
    return mean.red | (mean.green << 8) | (mean.blue << 16);
}

// The groups of all cells gathered into bins, which the first palette is fitted to instead of
// the groups one by one: exactly by colour when the groups' rounded means take at most as many
// colours as there are entries to fit (the bins are then those colours, ascending as
// 0x00BBGGRR), otherwise by ColourBin::KeyOf, in the order the cells first fill them. Groups of
// weight 0 take no part.
class MeanBins {
public:
    // Gathers the groups; `most` is the number of fitted entries.
    void Gather(const fit::CellKernels& kernels, const CellList& cells, const std::vector<std::uint16_t>& opaque,
                const CellChoices& choices, std::size_t most) {
        m_bins.clear();
        m_exact = FewColours(kernels, cells, opaque, choices, most);
        if (!m_exact.empty()) {
            m_bins.resize(m_exact.size());
            for (std::size_t k = 0; k < m_exact.size(); ++k) {
                const std::uint32_t color = m_exact[k];
                m_bins[k].key = ColourBin::KeyOf({{static_cast<std::int32_t>(color & 0xFF),
                                                   static_cast<std::int32_t>((color >> 8) & 0xFF),
                                                   static_cast<std::int32_t>((color >> 16) & 0xFF)},
                                                  1});
            }
        } else {
            m_binOfKey.Clear();
        }
        for (std::size_t c = 0; c < cells.size(); ++c) {
            for (const WeightedColour& group : GroupsOf(kernels, cells, opaque, choices, c)) {
                if (group.weight == 0) {
                    continue;
                }
                std::uint32_t bin = 0;
                if (!m_exact.empty()) {
                    bin = BinOf(group);
                } else {
                    const std::uint32_t key = ColourBin::KeyOf(group);
                    std::uint32_t& place = m_binOfKey.Place(key);
                    if (place == kNoBin) {
                        place = static_cast<std::uint32_t>(m_bins.size());
                        m_bins.emplace_back().key = key;
                    }
                    bin = place;
                }
                m_bins[bin].Add(group);
            }
        }
    }

    const std::vector<ColourBin>& Bins() const { return m_bins; }

    // The colours of the exact bins, or empty when the bins are not exact.
    const std::vector<std::uint32_t>& ExactColours() const { return m_exact; }

    // The bin of a group of non-zero weight.
    std::uint32_t BinOf(const WeightedColour& group) const {
        if (m_exact.empty()) {
            return m_binOfKey.Find(ColourBin::KeyOf(group));
        }
        const auto at = std::lower_bound(m_exact.begin(), m_exact.end(), RoundedColour(group));
        return static_cast<std::uint32_t>(at - m_exact.begin());
    }

private:
    static constexpr std::uint32_t kNoBin = 0xFFFFFFFF;

    // Per key of ColourBin, a bin number or kNoBin, kept in pages of 8 x 8 x 8 keys made as
    // keys reach them: a fit to a sample fills few of them, and setting up all 2^21 keys
    // would cost more than its gathering.
    class KeyTable {
    public:
        void Clear() {
            m_pageStart.assign(kPages, kNoPage);
            m_slots.clear();
        }
        // The key's slot, made kNoBin when its page is new.
        std::uint32_t& Place(std::uint32_t key) {
            std::uint32_t& start = m_pageStart[PageOf(key)];
            if (start == kNoPage) {
                start = static_cast<std::uint32_t>(m_slots.size());
                m_slots.resize(m_slots.size() + kPageKeys, kNoBin);
            }
            return m_slots[start + OffsetOf(key)];
        }
        // The slot of a key that Place has seen.
        std::uint32_t Find(std::uint32_t key) const { return m_slots[m_pageStart[PageOf(key)] + OffsetOf(key)]; }

    private:
        static constexpr int kPageBits = 3;  // per channel
        static constexpr std::uint32_t kPageKeys = 1u << (3 * kPageBits);
        static constexpr std::size_t kPages = ColourBin::kKeys / kPageKeys;
        static constexpr std::uint32_t kNoPage = 0xFFFFFFFF;
        static constexpr std::uint32_t kLow = (1u << kPageBits) - 1;

        static std::uint32_t Level(std::uint32_t key, int channel) {
            return static_cast<std::uint32_t>(ColourBin::LevelOf(key, channel));
        }
        static std::size_t PageOf(std::uint32_t key) {
            constexpr int kHighBits = ColourBin::kBits - kPageBits;
            return ((Level(key, 0) >> kPageBits) << (2 * kHighBits)) | ((Level(key, 1) >> kPageBits) << kHighBits) |
                   (Level(key, 2) >> kPageBits);
        }
        static std::uint32_t OffsetOf(std::uint32_t key) {
            return ((Level(key, 0) & kLow) << (2 * kPageBits)) | ((Level(key, 1) & kLow) << kPageBits) |
                   (Level(key, 2) & kLow);
        }

        std::vector<std::uint32_t> m_pageStart;
        BigVector<std::uint32_t> m_slots;
    };

    // When the rounded group means take at most `most` (up to 256) colours, those colours in
    // ascending order; otherwise none.
    static std::vector<std::uint32_t> FewColours(const fit::CellKernels& kernels, const CellList& cells,
                                                 const std::vector<std::uint16_t>& opaque, const CellChoices& choices,
                                                 std::size_t most) {
        // An open-addressed set with room for 257 colours at most a quarter full.
        constexpr std::size_t kSlots = 2048;
        constexpr std::uint32_t kFree = 0xFFFFFFFF;
        std::vector<std::uint32_t> slots(kSlots, kFree);
        std::vector<std::uint32_t> colours;
        for (std::size_t c = 0; c < cells.size(); ++c) {
            for (const WeightedColour& group : GroupsOf(kernels, cells, opaque, choices, c)) {
                if (group.weight == 0) {
                    continue;
                }
                const std::uint32_t color = RoundedColour(group);
                std::size_t slot = (color * 2654435761u) % kSlots;
                while (slots[slot] != kFree && slots[slot] != color) {
                    slot = (slot + 1) % kSlots;
                }
                if (slots[slot] == kFree) {
                    slots[slot] = color;
                    colours.push_back(color);
                    if (colours.size() > most) {
                        return {};
                    }
                }
            }
        }
        std::sort(colours.begin(), colours.end());
        return colours;
    }

    std::vector<ColourBin> m_bins;
    std::vector<std::uint32_t> m_exact;
    KeyTable m_binOfKey;
};

// The first palette of the fitted entries: the exact bins' colours, else the bins' cut into
// boxes. Returns how many fitted entries it filled, the first ones in index order; the rest
// are unused.
int FirstEntries(const MeanBins& bins, const EntryRoles& roles, FloatPalette& palette) {
    const std::size_t most = roles.fitted.size();
    if (most == 0) {
        return 0;
    }
    const std::vector<std::uint32_t>& exact = bins.ExactColours();
    if (exact.empty()) {
        FloatPalette cut;
        const int filled = fit::CutIntoBoxes(bins.Bins(), static_cast<int>(most), cut);
        for (int k = 0; k < filled; ++k) {
            palette.SetEntry(roles.fitted[static_cast<std::size_t>(k)], cut.Entry(k));
        }
        return filled;
    }
    int live = 0;
    for (const std::uint32_t color : exact) {
        palette.SetEntry(roles.fitted[static_cast<std::size_t>(live++)],
                         Rgb<std::uint32_t>{color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF}.As<float>());
    }
    return live;
}

struct MeanFit {
    FloatPalette palette;
    std::vector<std::uint8_t> entryOf;  // per bin: the entry it is nearest to
};

// The nearest entry to a bin's mean, for one pass of FitMeans: the first pass searches a grid
// of colour boxes, later ones walk out from the bin's entry of the pass before.
class NearestToMean {
public:
    explicit NearestToMean(CodePath path) : m_grid(path), m_neighbours(path) {}

    // Builds what the pass searches. Returns false when cancelled.
    bool Prepare(const FloatPalette& palette, int pass, const std::vector<std::uint8_t>& occupied, ChunkRunner& runner,
                 double from, double to) {
        m_firstPass = pass == 0;
        if (m_firstPass) {
            return m_grid.Build(palette, 1, occupied, runner, from, to);
        }
        return m_neighbours.Build(palette, runner, from, to);
    }

    // The entry nearest to mean, and its squared distance.
    int Find(const FloatPalette& palette, const Rgb<float>& mean, int previous, float& distance) const {
        if (m_firstPass) {
            const int entry = m_grid.Nearest(palette, mean);
            distance = fit::SquaredDistance(palette, entry, mean);
            return entry;
        }
        std::uint8_t nearest = 0;
        m_neighbours.NearestFew(palette, previous, mean, 1, &nearest, &distance);
        return nearest;
    }

private:
    bool m_firstPass = true;
    EntryGrid m_grid;
    fit::EntryNeighbours m_neighbours;
};

// What one pass of FitMeans found.
struct MeanPass {
    EntrySums sums;             // per entry: the sums of the bins nearest to it
    std::size_t changes = 0;    // bins whose entry changed (all of them in the first pass)
    std::vector<float> errors;  // per bin: weight times squared distance to its entry
};

// Every bin to its nearest entry: the pass's sums, changes and errors. Returns false when
// cancelled.
bool AssignBins(const std::vector<ColourBin>& bins, const std::vector<Rgb<float>>& means, const NearestToMean& nearest,
                int pass, ChunkRunner& runner, double from, double to, MeanFit& fit, MeanPass& result) {
    const std::size_t binCount = bins.size();
    const auto workers = static_cast<std::size_t>(runner.WorkerCount());
    std::vector<EntrySums> sums(workers);
    std::vector<std::size_t> changes(workers);
    const bool finished = runner.Run(ChunkCount(binCount), from, to, [&](std::size_t chunk, int worker) {
        EntrySums& own = sums[static_cast<std::size_t>(worker)];
        const auto [begin, end] = ChunkCells(chunk, binCount);
        for (std::size_t k = begin; k < end; ++k) {
            float distance = 0.0f;
            const int entry = nearest.Find(fit.palette, means[k], fit.entryOf[k], distance);
            if (entry != fit.entryOf[k] || pass == 0) {
                ++changes[static_cast<std::size_t>(worker)];
            }
            fit.entryOf[k] = static_cast<std::uint8_t>(entry);
            result.errors[k] = static_cast<float>(static_cast<double>(bins[k].weight) * distance);
            own.Add(entry, bins[k].sum, bins[k].weight);
        }
    });
    if (!finished) {
        return false;
    }
    result.sums = EntrySums{};
    result.changes = 0;
    for (std::size_t worker = 0; worker < workers; ++worker) {
        result.sums.Add(sums[worker]);
        result.changes += changes[worker];
    }
    return true;
}

// Weighted k-means of the bins' means, at most `passes`, starting from `palette` whose fitted
// entries from the `live`-th on are unused and are placed first. Only fitted entries move.
// Reports progress from `from` to `to`.
bool FitMeans(const std::vector<ColourBin>& bins, int live, const EntryRoles& roles, int passes, int settledShare,
              CodePath path, ChunkRunner& runner, double progressFrom, double progressTo, MeanFit& fit) {
    // 1. The bins' means, and the colour boxes they fall in for the first pass's grid.
    const std::size_t binCount = bins.size();
    std::vector<Rgb<float>> means(binCount);
    std::vector<std::uint8_t> occupied(EntryGrid::kBoxes);
    for (std::size_t k = 0; k < binCount; ++k) {
        means[k] = bins[k].Mean();
        occupied[static_cast<std::size_t>(EntryGrid::BoxOf(means[k]))] = 1;
    }
    // 2. Unused entries start as copies of the first usable entry, which wins every tie
    // against them, so they take no bin and are placed at the worst-fitted bins after the
    // first pass.
    roles.PlaceFixed(fit.palette);
    int first = 0;
    while (first < kPaletteSize && !roles.IsUsable(first)) {
        ++first;
    }
    for (std::size_t k = static_cast<std::size_t>(std::max(live, 1)); k < roles.fitted.size(); ++k) {
        if (roles.fitted[k] > first) {
            fit.palette.SetEntry(roles.fitted[k], fit.palette.Entry(first));
        }
    }
    fit.entryOf.assign(binCount, 0);

    // 3. Passes until the bins settle.
    NearestToMean nearest(path);
    MeanPass result;
    result.errors.resize(binCount);
    passes = std::max(passes, 1);
    const double step = (progressTo - progressFrom) / passes;
    for (int pass = 0; pass < passes; ++pass) {
        // 3a. Every bin to its nearest entry.
        const double from = progressFrom + step * pass;
        if (!nearest.Prepare(fit.palette, pass, occupied, runner, from, from + step * 0.2) ||
            !AssignBins(bins, means, nearest, pass, runner, from + step * 0.2, from + step, fit, result)) {
            return false;
        }
        // 3b. Every entry to the mean of its bins.
        for (int e = 0; e < kPaletteSize; ++e) {
            const std::int64_t count = result.sums.count[static_cast<std::size_t>(e)];
            if (count != 0 && roles.IsFitted(e)) {
                fit.palette.SetEntry(e, fit::PreciseMean(result.sums.sum.Entry(e), count));
            }
        }
        // 3c. Unused entries to the worst-fitted bins; once every bin sits on an entry there
        // is nothing left for them to do.
        const std::size_t placed =
            ReseedUnused(roles.FittedUnused(result.sums), result.errors,
                         [&](int entry, std::size_t k) { fit.palette.SetEntry(entry, means[k]); });
        if (placed == 0 && result.changes * static_cast<std::size_t>(settledShare) < binCount) {
            break;
        }
    }
    return runner.Report(progressTo);
}

IntPalette Rounded(const FloatPalette& palette) {
    IntPalette result;
    for (int e = 0; e < kPaletteSize; ++e) {
        result.SetEntry(e, palette.Entry(e).Map([](float channel) {
            return std::clamp(static_cast<std::int32_t>(channel + 0.5f), 0, 255);
        }));
    }
    return result;
}

// More passes of FitMeans, on the groups themselves instead of their bins, which tells apart
// entries that lie closer together than a bin is wide. Each group starts from its entry in
// choices (low for group 0, high for group 1) and walks out to the nearest; the choices then
// hold the entries of the last pass, and the fitted entries the means of their groups. The
// passes stop once fewer than one group in settledShare changes its entry.
//
// A pass searches only the groups whose entry could have changed: each group keeps by how
// much its entry was nearer than any other when it was last searched (its lead, a distance),
// and every pass takes from it how far its entry and the farthest-moving entry moved since.
// While the lead stays above a margin far larger than single-precision rounding, its entry is
// still strictly the nearest, so the search would find it again. The entries' sums follow the
// groups that change entry, in integers, so they are exact in any order.
bool FitGroupMeans(const CellList& cells, const std::vector<std::uint16_t>& opaque, const EntryRoles& roles, int passes,
                   int settledShare, CodePath path, ChunkRunner& runner, double progressFrom, double progressTo,
                   FloatPalette& palette, CellChoices& choices) {
    constexpr float kSearch = -1.0f;
    constexpr float kMargin = 0.01f;
    const std::size_t cellCount = cells.size();
    const fit::CellKernels& kernels = fit::CellKernelsOf(path);
    const auto workers = static_cast<std::size_t>(runner.WorkerCount());
    const double step = (progressTo - progressFrom) / std::max(passes, 1);
    std::vector<float> lead(2 * cellCount, kSearch);
    std::array<float, kPaletteSize> moved{};
    float farthestMove = 0.0f;
    EntrySums total;
    std::size_t groupCount = 0;
    fit::EntryNeighbours neighbours(path);
    for (int pass = 0; pass < passes; ++pass) {
        const double from = progressFrom + step * pass;
        if (!neighbours.Build(palette, runner, from, from)) {
            return false;
        }
        std::vector<EntrySums> changed(workers);
        std::vector<std::size_t> changes(workers);
        std::vector<std::size_t> counted(workers);
        if (!runner.Run(ChunkCount(cellCount), from, from + step, [&](std::size_t chunk, int worker) {
                const auto w = static_cast<std::size_t>(worker);
                const auto [begin, end] = ChunkCells(chunk, cellCount);
                for (std::size_t c = begin; c < end; ++c) {
                    std::array<std::uint8_t, 2> entries = {choices.low[c], choices.high[c]};
                    std::array<bool, 2> search{};
                    for (std::size_t g = 0; g < 2; ++g) {
                        float& own = lead[2 * c + g];
                        if (own != kSearch) {
                            own -= moved[entries[g]] + farthestMove;
                            search[g] = !(own > kMargin);
                        } else {
                            search[g] = true;
                        }
                    }
                    if (!search[0] && !search[1]) {
                        continue;
                    }
                    const std::array<WeightedColour, 2> groups = GroupsOf(kernels, cells, opaque, choices, c);
                    for (std::size_t g = 0; g < 2; ++g) {
                        if (!search[g] || groups[g].weight == 0) {
                            continue;
                        }
                        std::array<std::uint8_t, 2> nearest{};
                        std::array<float, 2> distances{};
                        const int found =
                            neighbours.NearestFew(palette, entries[g], groups[g].Mean(), 2, nearest.data(), distances.data());
                        lead[2 * c + g] = found < 2 ? 1e30f : std::sqrt(distances[1]) - std::sqrt(distances[0]);
                        const Rgb<std::int64_t> sum = groups[g].sum.As<std::int64_t>();
                        if (pass == 0) {
                            changed[w].Add(nearest[0], sum, groups[g].weight);
                            ++counted[w];
                        } else if (nearest[0] != entries[g]) {
                            changed[w].Add(entries[g], Rgb<std::int64_t>{} - sum, -groups[g].weight);
                            changed[w].Add(nearest[0], sum, groups[g].weight);
                        }
                        if (nearest[0] != entries[g] || pass == 0) {
                            ++changes[w];
                        }
                        entries[g] = nearest[0];
                    }
                    SetPairOfGroups(choices, c, groups, entries);
                }
            })) {
            return false;
        }
        std::size_t changeCount = 0;
        for (std::size_t worker = 0; worker < workers; ++worker) {
            total.Add(changed[worker]);
            changeCount += changes[worker];
            groupCount += counted[worker];
        }
        farthestMove = 0.0f;
        for (int e = 0; e < kPaletteSize; ++e) {
            const std::int64_t count = total.count[static_cast<std::size_t>(e)];
            moved[static_cast<std::size_t>(e)] = 0.0f;
            if (count != 0 && roles.IsFitted(e)) {
                const Rgb<float> mean = fit::PreciseMean(total.sum.Entry(e), count);
                moved[static_cast<std::size_t>(e)] = std::sqrt(fit::SquaredDistance(palette, e, mean));
                farthestMove = std::max(farthestMove, moved[static_cast<std::size_t>(e)]);
                palette.SetEntry(e, mean);
            }
        }
        if (changeCount * static_cast<std::size_t>(settledShare) < groupCount) {
            break;
        }
    }
    return runner.Report(progressTo);
}

// The first palette (rounded to whole levels) and every cell's pair from it: each group takes
// its bin's entry, and an empty group the other group's; then, for pictures whose groups the
// bins merged, passes on the groups themselves. Returns false when cancelled.
bool FirstPalette(const CellList& cells, const std::vector<std::uint16_t>& opaque,
                  const MeanBins& bins, const EntryRoles& roles, const FitEffort& effort, CodePath path, ChunkRunner& runner,
                  IntPalette& palette, CellChoices& choices) {
    const fit::CellKernels& kernels = fit::CellKernelsOf(path);
    MeanFit meanFit;
    const int live = FirstEntries(bins, roles, meanFit.palette);
    const double binsEnd = kSplitEnd + (kMeansEnd - kSplitEnd) * 0.6;
    if (!FitMeans(bins.Bins(), live, roles, effort.meanPasses, effort.settledShare, path, runner, kSplitEnd, binsEnd,
                  meanFit)) {
        return false;
    }
    if (!runner.Run(ChunkCount(cells.size()), binsEnd, binsEnd, [&](std::size_t chunk, int) {
            const auto [begin, end] = ChunkCells(chunk, cells.size());
            for (std::size_t c = begin; c < end; ++c) {
                const std::array<WeightedColour, 2> groups = GroupsOf(kernels, cells, opaque, choices, c);
                std::array<std::uint8_t, 2> entries{};
                for (std::size_t g = 0; g < 2; ++g) {
                    if (groups[g].weight > 0) {
                        entries[g] = meanFit.entryOf[bins.BinOf(groups[g])];
                    }
                }
                SetPairOfGroups(choices, c, groups, entries);
            }
        })) {
        return false;
    }
    if (bins.ExactColours().empty() &&
        !FitGroupMeans(cells, opaque, roles, effort.groupPasses, effort.settledShare, path, runner, binsEnd, kMeansEnd,
                       meanFit.palette, choices)) {
        return false;
    }
    palette = Rounded(meanFit.palette);
    roles.PlaceFixed(palette);
    return true;
}

// --- Step 3: the standard encoder's result as a start -------------------------------------

// The squared error of every cell under its current choices.
bool MeasureChoices(const CellList& cells, const IntPalette& palette, const CellChoices& choices,
                    ChunkRunner& runner, std::uint64_t& error) {
    std::vector<std::uint64_t> perWorker(static_cast<std::size_t>(runner.WorkerCount()));
    const bool finished =
        runner.Run(ChunkCount(cells.size()), kMeansEnd, kMeansEnd, [&](std::size_t chunk, int worker) {
            const auto [begin, end] = ChunkCells(chunk, cells.size());
            std::uint64_t sum = 0;
            for (std::size_t c = begin; c < end; ++c) {
                const std::array<std::int32_t, 2> errors =
                    GroupErrors(cells[c], palette, choices.masks[c], choices.low[c], choices.high[c]);
                sum += static_cast<std::uint64_t>(errors[0]) + static_cast<std::uint64_t>(errors[1]);
            }
            perWorker[static_cast<std::size_t>(worker)] += sum;
        });
    error = 0;
    for (std::uint64_t part : perWorker) {
        error += part;
    }
    return finished;
}

// The standard encoder's palette and choices for an 8-bit picture.
void StandardStart(const IndexedImage& image, std::size_t cellCount, IntPalette& palette, CellChoices& choices) {
    IndexedImage copy = image;
    CellStore store;
    EncodeCells(copy, store);
    for (int e = 0; e < kPaletteSize; ++e) {
        const RgbQuad& entry = store.m_palette[static_cast<std::size_t>(e)];
        palette.SetEntry(e, {entry.red, entry.green, entry.blue});
    }
    for (std::size_t c = 0; c < cellCount; ++c) {
        choices.masks[c] = store.Mask(c);
        choices.low[c] = store.LowIndex(c);
        choices.high[c] = store.HighIndex(c);
    }
}

// Replaces the palette and choices by the standard encoder's when those fit the picture
// better. Returns false when cancelled.
bool PreferStandardStart(const IndexedImage& image, const CellList& cells, ChunkRunner& runner,
                         IntPalette& palette, CellChoices& choices) {
    IntPalette standardPalette;
    CellChoices standardChoices(cells.size());
    StandardStart(image, cells.size(), standardPalette, standardChoices);
    std::uint64_t fittedError = 0;
    std::uint64_t standardError = 0;
    if (!MeasureChoices(cells, palette, choices, runner, fittedError) ||
        !MeasureChoices(cells, standardPalette, standardChoices, runner, standardError)) {
        return false;
    }
    if (standardError < fittedError) {
        palette = standardPalette;
        choices = std::move(standardChoices);
    }
    return true;
}

// --- Step 4: rounds of pair choice and palette update ---------------------------------------

// The order in which a pair's two entries are stored: the darker one is the low entry, as in
// the standard encoder; equal lightness goes by index. A palette of Oklab levels has its
// lightness in the first channel.
bool IsLowEntry(const IntPalette& palette, int a, int b, bool oklab = false) {
    const auto luma = [&palette, oklab](int e) {
        const Rgb<std::int32_t> colour = palette.Entry(e);
        return oklab ? colour.red : 299 * colour.red + 587 * colour.green + 114 * colour.blue;
    };
    return luma(a) < luma(b) || (luma(a) == luma(b) && a < b);
}

// The entries a cell picks its pair from, each once: its current pair first, then the entries
// nearest each group's mean.
struct Candidates {
    static constexpr int kMost = 2 * fit::kMaxNeighbours + 2;
    static_assert(kMost <= fit::kMostCandidates);
    std::array<std::uint8_t, kMost> entries{};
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

// What one round found.
struct RoundResult {
    std::uint64_t error = 0;
    EntrySums sums;  // per entry: the pixels that chose it
};

class PairRounds {
public:
    // opaque: every cell's opaque slots, or empty when all are opaque.
    PairRounds(const CellList& cells, const std::vector<std::uint16_t>& opaque, const EntryRoles& roles,
               ChunkRunner& runner, int candidates, bool oklab, CodePath path)
        : m_cells(cells),
          m_opaque(opaque),
          m_roles(roles),
          m_runner(runner),
          m_candidates(std::clamp(candidates, 1, fit::kMaxNeighbours)),
          m_oklab(oklab),
          m_kernels(fit::CellKernelsOf(path)),
          m_neighbours(fit::FitCodePath(path)) {}

    // One round: every cell's best pair and mask for the palette. Returns false when cancelled.
    bool Choose(const IntPalette& palette, CellChoices& choices, RoundResult& result, double from, double to) {
        const FloatPalette floats = palette.As<float>();
        if (!m_neighbours.Build(floats, m_runner, from, from)) {
            return false;
        }
        const auto workers = static_cast<std::size_t>(m_runner.WorkerCount());
        std::vector<EntrySums> sums(workers);
        std::vector<std::uint64_t> errors(workers);
        const bool finished = m_runner.Run(ChunkCount(m_cells.size()), from, to, [&](std::size_t chunk, int worker) {
            const auto [begin, end] = ChunkCells(chunk, m_cells.size());
            EntrySums& own = sums[static_cast<std::size_t>(worker)];
            std::uint64_t sum = 0;
            for (std::size_t c = begin; c < end; ++c) {
                sum += ChooseCell(c, palette, floats, choices, own);
            }
            errors[static_cast<std::size_t>(worker)] += sum;
        });
        if (!finished) {
            return false;
        }
        result.error = 0;
        result.sums = EntrySums{};
        for (std::size_t worker = 0; worker < workers; ++worker) {
            result.error += errors[worker];
            result.sums.Add(sums[worker]);
        }
        return true;
    }

    // Moves every fitted entry to the rounded mean of the pixels that chose it; a fitted entry
    // no pixel chose moves to the mean of the worse group of one of the worst-fitted cells (by
    // their error under the round's palette), the first unused entry to the worst cell and so
    // on. Returns false when cancelled.
    bool Update(const RoundResult& result, const CellChoices& choices, IntPalette& palette) const {
        const std::vector<int> unused = m_roles.FittedUnused(result.sums);
        std::vector<std::size_t> worst;
        if (!unused.empty() && !WorstCells(palette, choices, unused.size(), worst)) {
            return false;
        }
        for (int e = 0; e < kPaletteSize; ++e) {
            const std::int64_t count = result.sums.count[static_cast<std::size_t>(e)];
            if (count != 0 && m_roles.IsFitted(e)) {
                palette.SetEntry(e, RoundedMean(result.sums.sum.Entry(e), count));
            }
        }
        for (std::size_t k = 0; k < worst.size(); ++k) {
            // The worse group is the one whose pixels are farther from their entry in all.
            const std::size_t c = worst[k];
            const std::uint16_t opaque = OpaqueSlots(c);
            const std::array<std::int32_t, 2> errors =
                GroupErrors(m_cells[c], palette, choices.masks[c], choices.low[c], choices.high[c], opaque);
            const std::array<WeightedColour, 2> groups = GroupSums(m_cells[c], choices.masks[c], opaque);
            palette.SetEntry(unused[k], RoundedMean(groups[errors[1] > errors[0] ? 1 : 0]));
        }
        return true;
    }

private:
    // The (at most) `wanted` cells with the largest squared errors under their choices and the
    // palette, largest first, equal errors by the lower number; cells without error are left
    // out. Each chunk keeps its own worst, so no per-cell list is needed. Returns false when
    // cancelled.
    bool WorstCells(const IntPalette& palette, const CellChoices& choices, std::size_t wanted,
                    std::vector<std::size_t>& worst) const {
        using Scored = std::pair<std::uint32_t, std::size_t>;
        const auto worse = [](const Scored& a, const Scored& b) {
            return a.first > b.first || (a.first == b.first && a.second < b.second);
        };
        const auto keepWorst = [&](std::vector<Scored>& items) {
            const std::size_t keep = std::min(wanted, items.size());
            std::partial_sort(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(keep), items.end(), worse);
            items.resize(keep);
        };
        std::vector<std::vector<Scored>> perChunk(ChunkCount(m_cells.size()));
        if (!m_runner.Run(perChunk.size(), kRoundsEnd, kRoundsEnd, [&](std::size_t chunk, int) {
                const auto [begin, end] = ChunkCells(chunk, m_cells.size());
                std::vector<Scored>& items = perChunk[chunk];
                for (std::size_t c = begin; c < end; ++c) {
                    const std::array<std::int32_t, 2> errors = GroupErrors(
                        m_cells[c], palette, choices.masks[c], choices.low[c], choices.high[c], OpaqueSlots(c));
                    const auto error = static_cast<std::uint32_t>(errors[0] + errors[1]);
                    if (error > 0) {
                        items.emplace_back(error, c);
                    }
                }
                keepWorst(items);
            })) {
            return false;
        }
        std::vector<Scored> all;
        for (const std::vector<Scored>& items : perChunk) {
            all.insert(all.end(), items.begin(), items.end());
        }
        keepWorst(all);
        worst.clear();
        for (const Scored& item : all) {
            worst.push_back(item.second);
        }
        return true;
    }

    // Picks the cell's pair among its current one and the entries nearest its group means,
    // sets its mask, adds its pixels to their entries' sums and returns its squared error.
    std::uint32_t ChooseCell(std::size_t c, const IntPalette& palette, const FloatPalette& floats, CellChoices& choices,
                             EntrySums& sums) const {
        if (const std::uint16_t opaque = OpaqueSlots(c); opaque != kAllOpaque) {
            return ChooseKeyedCell(c, opaque, palette, floats, choices, sums);
        }
        const CellColours& cell = m_cells[c];
        // 1. The candidates.
        const Candidates candidates = CandidatesOf(c, floats, choices);
        // 2. Every candidate's distances to the cell's pixels.
        alignas(64) std::array<CellDistances, Candidates::kMost> distances;
        m_kernels.candidateDistances(cell, palette, candidates.entries.data(), candidates.count, distances.data());
        // 3. The best pair, its darker entry low.
        PairChoice best = m_kernels.bestPair(distances.data(), candidates.count, choices.high[c] != choices.low[c]);
        if (!IsLowEntry(palette, candidates.entries[static_cast<std::size_t>(best.a)],
                        candidates.entries[static_cast<std::size_t>(best.b)], m_oklab)) {
            std::swap(best.a, best.b);
        }
        const std::uint8_t low = candidates.entries[static_cast<std::size_t>(best.a)];
        const std::uint8_t high = candidates.entries[static_cast<std::size_t>(best.b)];
        // 4. Each pixel to the nearer entry.
        const std::uint16_t mask = m_kernels.maskFromNearer(distances[static_cast<std::size_t>(best.a)],
                                                            distances[static_cast<std::size_t>(best.b)]);
        choices.masks[c] = mask;
        choices.low[c] = low;
        choices.high[c] = high;
        // 5. The pixels into their entries' sums, a group at a time.
        const std::array<WeightedColour, 2> groups = m_kernels.groupSums(cell, mask, kAllOpaque);
        for (std::size_t g = 0; g < 2; ++g) {
            if (groups[g].weight != 0) {
                sums.Add(g == 0 ? low : high, groups[g].sum.As<std::int64_t>(), groups[g].weight);
            }
        }
        return static_cast<std::uint32_t>(best.error);
    }

    std::uint16_t OpaqueSlots(std::size_t c) const { return m_opaque.empty() ? kAllOpaque : m_opaque[c]; }

    // A cell with transparent slots: its opaque pixels take the one entry, among its current
    // one and those nearest their mean, with the least squared error over them (another must
    // do strictly better than the current one). The mask marks the opaque slots and both
    // entries of the pair are that one here; the key takes the low place in the store. A cell
    // with no opaque pixel picks nothing.
    std::uint32_t ChooseKeyedCell(std::size_t c, std::uint16_t opaque, const IntPalette& palette,
                                  const FloatPalette& floats, CellChoices& choices, EntrySums& sums) const {
        choices.masks[c] = opaque;
        if (opaque == 0) {
            return 0;
        }
        const CellColours& cell = m_cells[c];
        Candidates candidates;
        candidates.Add(choices.high[c]);
        const WeightedColour group = GroupSums(cell, opaque, opaque)[1];
        std::array<std::uint8_t, fit::kMaxNeighbours> nearest{};
        const int found = m_neighbours.NearestFew(floats, choices.high[c], group.Mean(), m_candidates, nearest.data());
        for (int k = 0; k < found; ++k) {
            if (m_roles.IsUsable(nearest[static_cast<std::size_t>(k)])) {
                candidates.Add(nearest[static_cast<std::size_t>(k)]);
            }
        }
        std::uint8_t best = 0;
        std::int32_t bestError = 0;
        for (int k = 0; k < candidates.count; ++k) {
            const std::uint8_t entry = candidates.entries[static_cast<std::size_t>(k)];
            std::array<std::int32_t, kCellPixels> distances{};
            DistancesTo(cell, palette.Entry(entry), distances.data());
            std::int32_t error = 0;
            for (int s = 0; s < kCellPixels; ++s) {
                if (IsHigh(opaque, s)) {
                    error += distances[static_cast<std::size_t>(s)];
                }
            }
            if (k == 0 || error < bestError) {
                best = entry;
                bestError = error;
            }
        }
        choices.low[c] = best;
        choices.high[c] = best;
        sums.Add(best, group.sum.As<std::int64_t>(), group.weight);
        return static_cast<std::uint32_t>(bestError);
    }

    // The cell's candidates; the search near each group's mean starts from the group's entry.
    Candidates CandidatesOf(std::size_t c, const FloatPalette& floats, const CellChoices& choices) const {
        Candidates candidates;
        candidates.Add(choices.low[c]);
        candidates.Add(choices.high[c]);
        const std::array<WeightedColour, 2> groups = m_kernels.groupSums(m_cells[c], choices.masks[c], kAllOpaque);
        const std::array<std::uint8_t, 2> entries = {choices.low[c], choices.high[c]};
        for (std::size_t g = 0; g < 2; ++g) {
            if (groups[g].weight == 0) {
                continue;
            }
            std::array<std::uint8_t, fit::kMaxNeighbours> nearest{};
            const int found =
                m_neighbours.NearestFew(floats, entries[g], groups[g].Mean(), m_candidates, nearest.data());
            for (int k = 0; k < found; ++k) {
                if (m_roles.IsUsable(nearest[static_cast<std::size_t>(k)])) {
                    candidates.Add(nearest[static_cast<std::size_t>(k)]);
                }
            }
        }
        return candidates;
    }

    const CellList& m_cells;
    const std::vector<std::uint16_t>& m_opaque;
    const EntryRoles& m_roles;
    ChunkRunner& m_runner;
    int m_candidates;
    bool m_oklab;
    const fit::CellKernels& m_kernels;
    fit::EntryNeighbours m_neighbours;
};

// --- The whole encode ----------------------------------------------------------------------

struct Fitted {
    IntPalette palette;
    std::optional<CellChoices> choices;
    std::uint64_t error = 0;
    int rounds = 0;
};

// The cells of a set of pictures, joined one picture after the other.
struct SetCells {
    CellList cells;
    // Every cell's opaque slots, or empty when no pixel of the set is keyed.
    std::vector<std::uint16_t> opaque;
    // Per picture, by its place in the set: its first cell and its cell count.
    std::vector<std::size_t> first;
    std::vector<std::size_t> count;
    AlphaCounts alpha;
    // Whether some picture's colours were composited over the flatten colour.
    bool flattened = false;
};

// The cells' groups under their masks, low at 2c and high at 2c + 1, and the entry that
// paints each. Returns false when cancelled.
bool PaintedGroups(const SetCells& set, const CellChoices& choices, ChunkRunner& runner, double at,
                   std::vector<WeightedColour>& groups, std::vector<std::uint8_t>& entryOf) {
    const std::size_t cellCount = set.cells.size();
    groups.resize(2 * cellCount);
    entryOf.resize(2 * cellCount);
    return runner.Run(ChunkCount(cellCount), at, at, [&](std::size_t chunk, int) {
        const auto [begin, end] = ChunkCells(chunk, cellCount);
        for (std::size_t c = begin; c < end; ++c) {
            const std::uint16_t opaque = set.opaque.empty() ? kAllOpaque : set.opaque[c];
            const std::array<WeightedColour, 2> sums = GroupSums(set.cells[c], choices.masks[c], opaque);
            groups[2 * c] = sums[0];
            groups[2 * c + 1] = sums[1];
            entryOf[2 * c] = choices.low[c];
            entryOf[2 * c + 1] = choices.high[c];
        }
    });
}

// Moves little-used fitted entries to split badly fitted ones (fit/Relocation.h), starting
// from the palette the next round would use. Returns false when cancelled.
bool RelocateFitted(const SetCells& set, const EntryRoles& roles, const CellChoices& choices,
                    const fit::RelocationPass& pass, ChunkRunner& runner, IntPalette& palette, int& moved) {
    std::vector<WeightedColour> groups;
    std::vector<std::uint8_t> entryOf;
    if (!PaintedGroups(set, choices, runner, pass.progress, groups, entryOf)) {
        return false;
    }
    fit::EntryMobility mobility;
    for (int e = 0; e < kPaletteSize; ++e) {
        mobility.usable[static_cast<std::size_t>(e)] = roles.IsUsable(e);
        mobility.movable[static_cast<std::size_t>(e)] = roles.IsFitted(e);
    }
    return fit::RelocateEntries(groups, mobility, pass, runner, palette, entryOf, moved);
}

// Step 4 until a round gains too little; then, at the efforts that ask for it, tries at
// relocating entries, each kept only when the rounds after it end with less error. With
// paletteOnly, for a fit whose cells' pairs go unused, the last round with no try after it is
// not run: it would only choose pairs, and the palette would stay as it is; fitted's choices
// are then those before that round and its error is not measured. Returns false when
// cancelled.
bool RunRounds(const SetCells& set, const EntryRoles& roles, const FitEffort& effort, bool oklab, CodePath path,
               ChunkRunner& runner, CellChoices choices, Fitted& fitted, bool paletteOnly = false) {
    PairRounds rounds(set.cells, set.opaque, roles, runner, effort.candidatesPerGroup, oklab, path);
    const int maxRounds = std::max(effort.maxRounds, 1);
    const int tries = std::max(effort.relocations, 0);
    const int roundsPerTry = std::max(effort.relocationRounds, 1);
    const double step = (kRoundsEnd - kMeansEnd) / (maxRounds + tries * roundsPerTry);
    RoundResult result;
    int roundsRun = 0;
    // Rounds from the palette until one gains too little or `most` have run.
    const auto settle = [&](int most) {
        std::uint64_t previousError = 0;
        for (int round = 1;; ++round) {
            if (paletteOnly && tries == 0 && round == most) {
                return true;
            }
            const double from = kMeansEnd + step * roundsRun;
            if (!rounds.Choose(fitted.palette, choices, result, from, from + step)) {
                return false;
            }
            fitted.rounds = ++roundsRun;
            const bool settled = round > 1 && static_cast<double>(previousError) - static_cast<double>(result.error) <
                                                  effort.minimumGain * static_cast<double>(previousError);
            if (settled || round >= most || result.error == 0) {
                return true;
            }
            if (!rounds.Update(result, choices, fitted.palette)) {
                return false;
            }
            previousError = result.error;
        }
    };
    if (!settle(maxRounds)) {
        return false;
    }
    std::size_t skip = 0;
    for (int attempt = 0; attempt < tries && result.error > 0; ++attempt) {
        const IntPalette keptPalette = fitted.palette;
        const CellChoices keptChoices = choices;
        const RoundResult keptResult = result;
        int moved = 0;
        const fit::RelocationPass pass{effort.relocationMoves, skip, path, kMeansEnd + step * roundsRun};
        if (!rounds.Update(result, choices, fitted.palette) ||
            !RelocateFitted(set, roles, choices, pass, runner, fitted.palette, moved)) {
            return false;
        }
        if (moved > 0 && !settle(roundsPerTry)) {
            return false;
        }
        if (moved > 0 && result.error < keptResult.error) {
            skip = 0;
            continue;
        }
        fitted.palette = keptPalette;
        choices = keptChoices;
        result = keptResult;
        if (moved == 0) {
            break;
        }
        skip += static_cast<std::size_t>(effort.relocationMoves);
    }
    fitted.error = result.error;
    fitted.choices = std::move(choices);
    return runner.Report(kRoundsEnd);
}

// What the fit does at the options' effort.
FitEffort EffortSettingsOf(const FitOptions& options) {
    return options.effortSettings ? *options.effortSettings : FitEffortOf(options.effort);
}

// The last pass with error diffusion (fit/Dither.h), when asked for, and the squared error of
// its result. Returns false when cancelled.
bool DitherFitted(const CellList& cells, const CellGrid& grid, const FitOptions& options,
                  ChunkRunner& runner, Fitted& fitted) {
    if (!options.dither.Active()) {
        return true;
    }
    fit::ColourPlanes planes;
    planes.width = grid.cellsWide * kCellSide;
    planes.height = grid.cellsHigh * kCellSide;
    const std::size_t pixels = static_cast<std::size_t>(planes.width) * static_cast<std::size_t>(planes.height);
    planes.red.resize(pixels);
    planes.green.resize(pixels);
    planes.blue.resize(pixels);
    for (std::size_t c = 0; c < cells.size(); ++c) {
        const auto [x0, y0] = grid.CornerOf(c);
        for (int slot = 0; slot < kCellPixels; ++slot) {
            const auto at = static_cast<std::size_t>(y0 + slot % kCellSide) * static_cast<std::size_t>(planes.width) +
                            static_cast<std::size_t>(x0 + slot / kCellSide);
            const auto s = static_cast<std::size_t>(slot);
            planes.red[at] = cells[c].red[s];
            planes.green[at] = cells[c].green[s];
            planes.blue[at] = cells[c].blue[s];
        }
    }
    CellChoices& choices = *fitted.choices;
    if (!fit::DitherCells(planes, fitted.palette, options.dither.amount, EffortSettingsOf(options).candidatesPerGroup,
                          fit::CellCoding{choices.masks, choices.low, choices.high}, runner, kRoundsEnd, kDitherEnd,
                          options.codePath)) {
        return false;
    }
    fitted.error = 0;
    for (std::size_t c = 0; c < cells.size(); ++c) {
        const std::array<std::int32_t, 2> errors =
            GroupErrors(cells[c], fitted.palette, choices.masks[c], choices.low[c], choices.high[c]);
        fitted.error += static_cast<std::uint64_t>(errors[0]) + static_cast<std::uint64_t>(errors[1]);
    }
    return true;
}

// --- Fitting in Oklab ----------------------------------------------------------------------

// Every cell's colours as Oklab levels (fit/Perceptual.h), reporting progress at `at`. Returns
// false when cancelled.
bool ToOklabLevels(CellList& cells, ChunkRunner& runner, double at) {
    return runner.Run(ChunkCount(cells.size()), at, at, [&](std::size_t chunk, int) {
        const auto [begin, end] = ChunkCells(chunk, cells.size());
        for (std::size_t c = begin; c < end; ++c) {
            for (std::size_t s = 0; s < kCellPixels; ++s) {
                const Rgb<std::uint8_t> level = fit::OklabLevelsOf(cells[c].Pixel(s)).As<std::uint8_t>();
                cells[c].SetPixel(s, level.red, level.green, level.blue);
            }
        }
    });
}

// The roles with the given entries' colours as Oklab levels, for a fit in those.
EntryRoles OklabRoles(const EntryRoles& roles) {
    EntryRoles result = roles;
    for (int e = 0; e < kPaletteSize; ++e) {
        if (roles.IsUsable(e) && !roles.IsFitted(e)) {
            result.colours.SetEntry(e, fit::OklabLevelsOf(roles.colours.Entry(e)));
        }
    }
    return result;
}

// Ends a fit in Oklab levels: the fitted entries go to 8-bit sRGB and the given ones back to
// their colours as given; every cell with all its slots opaque gets its darker entry low and
// its mask anew, each pixel to the entry of its pair nearer in Oklab as stored (the nearer
// one may have moved in the rounding), a tie to the low one; and the fit's error becomes the
// squared error in sRGB levels. cells are the sRGB colours. Returns false when cancelled.
bool OklabFitToSrgb(const CellList& cells, const std::vector<std::uint16_t>& opaque,
                    const EntryRoles& roles, ChunkRunner& runner, Fitted& fitted) {
    IntPalette& palette = fitted.palette;
    std::array<Rgb<double>, kPaletteSize> entryLab{};
    for (int e = 0; e < kPaletteSize; ++e) {
        if (roles.IsFitted(e)) {
            palette.SetEntry(e, fit::SrgbOfOklabLevels(palette.Entry(e)));
        } else if (roles.IsUsable(e)) {
            palette.SetEntry(e, roles.colours.Entry(e));
        }
        if (roles.IsUsable(e)) {
            entryLab[static_cast<std::size_t>(e)] = fit::OklabOf(palette.Entry(e));
        }
    }
    CellChoices& choices = *fitted.choices;
    std::vector<std::uint64_t> errors(static_cast<std::size_t>(runner.WorkerCount()));
    const bool finished = runner.Run(ChunkCount(cells.size()), kRoundsEnd, kRoundsEnd, [&](std::size_t chunk, int worker) {
        const auto [begin, end] = ChunkCells(chunk, cells.size());
        std::uint64_t sum = 0;
        for (std::size_t c = begin; c < end; ++c) {
            const std::uint16_t opaqueSlots = opaque.empty() ? kAllOpaque : opaque[c];
            if (opaqueSlots == kAllOpaque) {
                std::uint8_t low = choices.low[c];
                std::uint8_t high = choices.high[c];
                if (!IsLowEntry(palette, low, high)) {
                    std::swap(low, high);
                }
                std::array<double, kCellPixels> toLow{}, toHigh{};
                for (std::size_t s = 0; s < kCellPixels; ++s) {
                    const Rgb<double> lab = fit::OklabOf(cells[c].Pixel(s));
                    toLow[s] = fit::SquaredDistance(lab, entryLab[low]);
                    toHigh[s] = fit::SquaredDistance(lab, entryLab[high]);
                }
                choices.masks[c] = MaskFromNearer(toLow.data(), toHigh.data());
                choices.low[c] = low;
                choices.high[c] = high;
            }
            const std::array<std::int32_t, 2> cellErrors =
                GroupErrors(cells[c], palette, choices.masks[c], choices.low[c], choices.high[c], opaqueSlots);
            sum += static_cast<std::uint64_t>(cellErrors[0]) + static_cast<std::uint64_t>(cellErrors[1]);
        }
        errors[static_cast<std::size_t>(worker)] += sum;
    });
    fitted.error = 0;
    for (const std::uint64_t part : errors) {
        fitted.error += part;
    }
    return finished;
}

// The nearest entries of cells' group means under a palette. Most are answered by a grid of
// the colour boxes given; a walk from the entry the same group of the cell before took finds
// the rest (neighbouring cells make it a near start), and those whose nearest entry is
// shared, where the walk's order settles which one it is.
class NearestToGroups {
public:
    NearestToGroups(const IntPalette& palette, CodePath path)
        : m_floats(palette.As<float>()), m_grid(path), m_neighbours(path) {}

    // Builds the grid for meanBoxes (EntryGrid::kBoxes flags) and the walk's lists, reporting
    // progress at `at`. Returns false when cancelled.
    bool Build(const std::vector<std::uint8_t>& meanBoxes, ChunkRunner& runner, double at) {
        return m_grid.Build(m_floats, 1, meanBoxes, runner, at, at) && m_neighbours.Build(m_floats, runner, at, at);
    }

    // Each group of non-zero weight's nearest entry into entries, which hold the cell before's.
    void Find(const std::array<WeightedColour, 2>& groups, std::array<std::uint8_t, 2>& entries) const {
        for (std::size_t g = 0; g < 2; ++g) {
            if (groups[g].weight > 0) {
                const Rgb<float> mean = groups[g].Mean();
                if (const int sole = m_grid.SoleNearest(m_floats, mean); sole >= 0) {
                    entries[g] = static_cast<std::uint8_t>(sole);
                } else {
                    m_neighbours.NearestFew(m_floats, entries[g], mean, 1, &entries[g]);
                }
            }
        }
    }

private:
    FloatPalette m_floats;
    EntryGrid m_grid;
    fit::EntryNeighbours m_neighbours;
};

// Every cell's mask (step 1) and its pair from a palette: each group's nearest entry, an empty
// group taking the other's. Returns false when cancelled.
bool NearestPairs(const SetCells& set, const IntPalette& palette, const std::vector<std::uint8_t>& meanBoxes,
                  const CellSplit& split, CodePath path, ChunkRunner& runner, CellChoices& choices) {
    if (!SplitCells(set.cells, set.opaque, split, runner, choices)) {
        return false;
    }
    const fit::CellKernels& kernels = fit::CellKernelsOf(path);
    NearestToGroups nearest(palette, path);
    if (!nearest.Build(meanBoxes, runner, kSplitEnd)) {
        return false;
    }
    return runner.Run(ChunkCount(set.cells.size()), kSplitEnd, kMeansEnd, [&](std::size_t chunk, int) {
        const auto [begin, end] = ChunkCells(chunk, set.cells.size());
        std::array<std::uint8_t, 2> entries{};
        for (std::size_t c = begin; c < end; ++c) {
            const std::array<WeightedColour, 2> groups = GroupsOf(kernels, set.cells, set.opaque, choices, c);
            nearest.Find(groups, entries);
            SetPairOfGroups(choices, c, groups, entries);
        }
    });
}

// The colour boxes (EntryGrid) that the means of the cells' groups under their masks fall in.
std::vector<std::uint8_t> BoxesOfMeans(const SetCells& set, const CellChoices& choices, CodePath path) {
    const fit::CellKernels& kernels = fit::CellKernelsOf(path);
    std::vector<std::uint8_t> boxes(EntryGrid::kBoxes);
    for (std::size_t c = 0; c < set.cells.size(); ++c) {
        for (const WeightedColour& group : GroupsOf(kernels, set.cells, set.opaque, choices, c)) {
            if (group.weight > 0) {
                boxes[static_cast<std::size_t>(EntryGrid::BoxOf(group.Mean()))] = 1;
            }
        }
    }
    return boxes;
}

// The pairs NearestPairs finds, each cell coded with its pair at once, for a level that runs no
// rounds on all cells: one pass over the cells. A cell with all its slots opaque gets its
// darker entry low and each pixel to the nearer entry, a tie to the low one; one with
// transparent slots keeps its one entry. The squared error goes to fitted. Returns false when
// cancelled.
bool CodeNearestPairs(const SetCells& set, const IntPalette& palette, const std::vector<std::uint8_t>& meanBoxes,
                      const CellSplit& split, bool oklab, CodePath path, ChunkRunner& runner, Fitted& fitted) {
    const fit::CellKernels& kernels = fit::CellKernelsOf(path);
    NearestToGroups nearest(palette, path);
    if (!nearest.Build(meanBoxes, runner, kReadEnd)) {
        return false;
    }
    CellChoices choices(set.cells.size());
    std::vector<std::uint64_t> errors(static_cast<std::size_t>(runner.WorkerCount()));
    const bool finished =
        runner.Run(ChunkCount(set.cells.size()), kReadEnd, kRoundsEnd, [&](std::size_t chunk, int worker) {
            const auto [begin, end] = ChunkCells(chunk, set.cells.size());
            std::array<std::uint8_t, 2> entries{};
            std::uint64_t sum = 0;
            for (std::size_t c = begin; c < end; ++c) {
                const CellColours& cell = set.cells[c];
                const std::uint16_t opaque = set.opaque.empty() ? kAllOpaque : set.opaque[c];
                choices.masks[c] = opaque == kAllOpaque ? split.Of(cell) : opaque;
                const std::array<WeightedColour, 2> groups = kernels.groupSums(cell, choices.masks[c], opaque);
                nearest.Find(groups, entries);
                SetPairOfGroups(choices, c, groups, entries);
                if (opaque != kAllOpaque) {
                    const std::array<std::int32_t, 2> cellErrors =
                        GroupErrors(cell, palette, choices.masks[c], choices.low[c], choices.high[c], opaque);
                    sum += static_cast<std::uint64_t>(cellErrors[0]) + static_cast<std::uint64_t>(cellErrors[1]);
                    continue;
                }
                if (!IsLowEntry(palette, choices.low[c], choices.high[c], oklab)) {
                    std::swap(choices.low[c], choices.high[c]);
                }
                // Each pixel goes to the nearer entry.
                const std::array<std::uint8_t, 2> pair{choices.low[c], choices.high[c]};
                std::array<fit::CellDistances, 2> distances;
                kernels.candidateDistances(cell, palette, pair.data(), 2, distances.data());
                choices.masks[c] = kernels.maskFromNearer(distances[0], distances[1]);
                sum += static_cast<std::uint64_t>(fit::PairError(distances[0], distances[1]));
            }
            errors[static_cast<std::size_t>(worker)] += sum;
        });
    if (!finished) {
        return false;
    }
    fitted.error = 0;
    for (const std::uint64_t part : errors) {
        fitted.error += part;
    }
    fitted.choices = std::move(choices);
    return true;
}

// The least sample stride at which a sampled fit keeps the set's cells while it fits the sample.
constexpr std::size_t kCellsStayFromStride = 8;

// Every stride-th cell of a set, with its opaque slots.
SetCells SampleOf(const SetCells& set, std::size_t stride) {
    SetCells sample;
    sample.cells.reserve(set.cells.size() / stride + 1);
    sample.opaque.reserve(set.opaque.empty() ? 0 : set.cells.size() / stride + 1);
    for (std::size_t c = 0; c < set.cells.size(); c += stride) {
        sample.cells.push_back(set.cells[c]);
        if (!set.opaque.empty()) {
            sample.opaque.push_back(set.opaque[c]);
        }
    }
    return sample;
}

// Steps 1 to 4 on the set's cells, with the effort's rounds; standard, when given, is the one
// 8-bit picture whose standard encode step 3 may start from. paletteOnly: as for RunRounds.
// Returns false when cancelled.
bool FitCells(const SetCells& set, const EntryRoles& roles, const FitEffort& effort, bool oklab, CodePath path,
              ChunkRunner& runner, const IndexedImage* standard, Fitted& fitted, bool paletteOnly = false) {
    CellChoices choices(set.cells.size());
    if (!SplitCells(set.cells, set.opaque, CellSplit(effort, oklab, path), runner, choices)) {  // step 1
        return false;
    }
    MeanBins bins;
    bins.Gather(fit::CellKernelsOf(path), set.cells, set.opaque, choices, roles.fitted.size());
    if (bins.Bins().empty()) {
        // Not one opaque pixel: every cell is the key, and there is nothing to fit.
        roles.PlaceFixed(fitted.palette);
        fitted.choices = std::move(choices);
        return runner.Report(kRoundsEnd);
    }
    if (!FirstPalette(set.cells, set.opaque, bins, roles, effort, path, runner, fitted.palette, choices)) {  // step 2
        return false;
    }
    if (standard != nullptr && !PreferStandardStart(*standard, set.cells, runner, fitted.palette, choices)) {  // step 3
        return false;
    }
    return RunRounds(set, roles, effort, oklab, path, runner, std::move(choices), fitted, paletteOnly);  // step 4
}

// The palette from all cells, or on a large set from a sample of them followed by rounds on all
// (FitEffort::sampleStride), and the last pass with dithering when asked for; ditherGrid is the
// grid of the one picture that pass may dither. Returns false when cancelled.
bool Fit(SetCells& set, const EntryRoles& roles, const FitOptions& options, ChunkRunner& runner,
         const IndexedImage* standard, const CellGrid* ditherGrid, const std::function<bool(double)>& readCellsAgain,
         Fitted& fitted) {
    FitEffort effort = EffortSettingsOf(options);
    const auto stride = static_cast<std::size_t>(std::max(effort.sampleStride, 1));
    if (stride == 1 || set.cells.size() < FitEffort::kSampledFrom || standard != nullptr) {
        if (!FitCells(set, roles, effort, options.perceptual, options.codePath, runner, standard, fitted)) {
            return false;
        }
    } else {
        // The colour boxes the sample's group means fall in: the full set's mostly fall in the
        // same.
        std::vector<std::uint8_t> meanBoxes;
        // While a sample of more than an eighth of the cells is fitted, the set's cells give
        // their memory to it and are read again for the work on all cells; a smaller sample
        // and its fit take less than that work on all cells does, so the cells stay.
        const bool readAgain = stride < kCellsStayFromStride;
        {
            const SetCells sample = SampleOf(set, stride);
            if (readAgain) {
                CellList().swap(set.cells);
            }
            runner.MapProgress(0.0, kSampleEnd);
            // Only the sample's palette is taken on: every cell then gets its pair anew.
            if (!FitCells(sample, roles, effort, options.perceptual, options.codePath, runner, nullptr, fitted, true)) {
                return false;
            }
            meanBoxes = BoxesOfMeans(sample, *fitted.choices, options.codePath);
        }
        // The rest of the encode, from reading the cells again to the end, fills the bar's rest.
        runner.MapProgress(kSampleEnd, 1.0);
        if (readAgain && !readCellsAgain(kReadEnd)) {
            return false;
        }
        if (effort.finalRounds == 0) {
            if (!CodeNearestPairs(set, fitted.palette, meanBoxes,
                                  CellSplit(effort, options.perceptual, options.codePath), options.perceptual,
                                  options.codePath, runner, fitted)) {
                return false;
            }
        } else {
            CellChoices choices(set.cells.size());
            if (!NearestPairs(set, fitted.palette, meanBoxes, CellSplit(effort, options.perceptual, options.codePath),
                              options.codePath, runner, choices)) {
                return false;
            }
            effort.maxRounds = effort.finalRounds;
            effort.relocations = 0;
            if (!RunRounds(set, roles, effort, options.perceptual, options.codePath, runner, std::move(choices),
                           fitted)) {
                return false;
            }
        }
    }
    return ditherGrid == nullptr || DitherFitted(set.cells, *ditherGrid, options, runner, fitted);
}

// The refusal of a picture the encoder cannot take, in the order the checks run.
std::optional<EncodeOutcome> Refusal(const IndexedImage& image) {
    if (image.IsNull()) {
        return EncodeOutcome::NoPicture;
    }
    if (image.GetWidth() % kCellSide != 0) {
        return EncodeOutcome::WidthNotMultipleOf4;
    }
    if (image.GetHeight() % kCellSide != 0) {
        return EncodeOutcome::HeightNotMultipleOf4;
    }
    return std::nullopt;
}

// The fitted palette and choices of one picture's cells (from `first` on) as a cell store:
// unused entries take their own colours, and a cell with transparent slots has the key low
// and its opaque pixels' entry high.
CellStore StoreOf(const Fitted& fitted, const EntryRoles& roles, const SetCells& set, std::size_t first,
                  std::size_t cellCount) {
    CellStore store;
    store.EnsureCapacity(cellCount);
    for (int e = 0; e < kPaletteSize; ++e) {
        const Rgb<std::uint8_t> colour =
            (roles.IsUsable(e) ? fitted.palette.Entry(e) : roles.colours.Entry(e)).As<std::uint8_t>();
        store.m_palette[static_cast<std::size_t>(e)] = RgbQuad{colour.blue, colour.green, colour.red, 0};
    }
    const CellChoices& choices = *fitted.choices;
    for (std::size_t c = 0; c < cellCount; ++c) {
        const std::size_t k = first + c;
        const std::uint16_t opaque = set.opaque.empty() ? kAllOpaque : set.opaque[k];
        if (opaque == kAllOpaque) {
            store.SetCell(c, choices.masks[k], choices.low[k], choices.high[k]);
        } else {
            const auto key = static_cast<std::uint8_t>(roles.key);
            store.SetCell(c, opaque, key, opaque == 0 ? key : choices.high[k]);
        }
    }
    return store;
}

// Whether picture a's cells come before picture b's when a set is joined: by cell count, then
// by their colours and opaque slots byte by byte. Pictures that tie hold the same cells, so
// either order joins the same.
bool CellsBefore(const CellList& aCells, const std::vector<std::uint16_t>& aOpaque,
                 const CellList& bCells, const std::vector<std::uint16_t>& bOpaque) {
    if (aCells.size() != bCells.size()) {
        return aCells.size() < bCells.size();
    }
    static_assert(sizeof(CellColours) == 3 * kCellPixels);
    const auto* a = reinterpret_cast<const std::uint8_t*>(aCells.data());
    const auto* b = reinterpret_cast<const std::uint8_t*>(bCells.data());
    const std::size_t bytes = aCells.size() * sizeof(CellColours);
    if (const int order = bytes == 0 ? 0 : std::memcmp(a, b, bytes); order != 0) {
        return order < 0;
    }
    return aOpaque < bOpaque;
}

// Reads every picture's cells and joins them in content order. Returns false when cancelled.
bool ReadSet(std::span<const FitPicture> pictures, const PaletteRules& rules, ChunkRunner& runner, double progressFrom,
             double progressTo, SetCells& set) {
    const std::size_t n = pictures.size();
    std::vector<CellList> cells(n);
    std::vector<std::vector<std::uint16_t>> opaque(n);
    bool keyed = false;
    for (std::size_t p = 0; p < n; ++p) {
        const IndexedImage& image = *pictures[p].image;
        const CellGrid grid = CellGrid::ForImage(image);
        cells[p].resize(grid.CellCount());
        const double share = (progressTo - progressFrom) / static_cast<double>(n);
        const double from = progressFrom + share * static_cast<double>(p);
        const double to = progressFrom + share * static_cast<double>(p + 1);
        if (!ReadCells(image, pictures[p].paletteAlpha, rules, grid, runner, from, to, cells[p], opaque[p],
                       set.alpha)) {
            return false;
        }
        const bool hasAlpha =
            (image.GetBPP() == 32 && image.HasAlpha()) || (image.GetBPP() <= 8 && pictures[p].paletteAlpha != nullptr);
        set.flattened = set.flattened || (hasAlpha && rules.transparency == TransparencyMode::Flatten);
        keyed = keyed || !opaque[p].empty();
    }
    if (keyed) {
        for (std::size_t p = 0; p < n; ++p) {
            if (opaque[p].empty()) {
                opaque[p].assign(cells[p].size(), kAllOpaque);
            }
        }
    }
    std::vector<std::size_t> order(n);
    for (std::size_t p = 0; p < n; ++p) {
        order[p] = p;
    }
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return CellsBefore(cells[a], opaque[a], cells[b], opaque[b]);
    });
    set.first.resize(n);
    set.count.resize(n);
    if (n == 1) {
        set.cells = std::move(cells[0]);
        set.opaque = std::move(opaque[0]);
        set.count[0] = set.cells.size();
        return true;
    }
    for (const std::size_t p : order) {
        set.first[p] = set.cells.size();
        set.count[p] = cells[p].size();
        set.cells.insert(set.cells.end(), cells[p].begin(), cells[p].end());
        set.opaque.insert(set.opaque.end(), opaque[p].begin(), opaque[p].end());
        CellList().swap(cells[p]);
    }
    return true;
}

// Encodes a set the encoder takes. Throws std::bad_alloc when the machine lacks the memory for
// a step; the pictures and the stores change only at the very end, in steps that allocate
// nothing, so until then a failure or a cancel leaves them as they were.
void EncodeTakenSet(std::span<const FitPicture> pictures, const FitOptions& options, FitOutcome& outcome) {
    ChunkRunner runner(options.threadCount, options.progress, options.cancel);
    SetCells set;
    if (!runner.Report(0.0) || !ReadSet(pictures, options.rules, runner, 0.0, kReadEnd, set)) {
        outcome.cancelled = true;
        return;
    }
    const EntryRoles roles(options.rules, !set.opaque.empty());
    bool anyUsable = false;
    for (int e = 0; e < kPaletteSize; ++e) {
        anyUsable = anyUsable || roles.IsUsable(e);
    }
    if (!anyUsable && set.alpha.keyed < static_cast<std::uint64_t>(set.cells.size()) * kCellPixels) {
        outcome.outcome = EncodeOutcome::NoPicture;
        outcome.rulesProblem = "no palette entry is left for the opaque pixels besides the key";
        return;
    }
    const IndexedImage* standard = nullptr;
    if (pictures.size() == 1 && pictures[0].image->GetBPP() == 8 && roles.plain && !set.flattened &&
        !options.perceptual) {
        standard = pictures[0].image;
    }
    // Dithering spreads errors across one picture's neighbouring cells and may pick any entry:
    // it is for one picture under the plain fit only.
    std::optional<CellGrid> ditherGrid;
    if (options.dither.Active()) {
        if (pictures.size() != 1 || !roles.plain) {
            outcome.outcome = EncodeOutcome::NoPicture;
            outcome.rulesProblem = "dithering does not go with a transparent key, a given palette, fewer colours "
                                   "or a shared palette";
            return;
        }
        ditherGrid = CellGrid::ForImage(*pictures[0].image);
    }
    // A fit in Oklab works on the cells' Oklab levels and reads their sRGB colours again for the
    // end. Reading the cells again gives the same colours: the pictures do not change meanwhile.
    const auto readCellsAgain = [&](bool oklab, double at) {
        CellList().swap(set.cells);  // not two copies at once
        SetCells again;
        if (!ReadSet(pictures, options.rules, runner, at, at, again)) {
            return false;
        }
        set.cells = std::move(again.cells);
        return !oklab || ToOklabLevels(set.cells, runner, at);
    };
    std::optional<EntryRoles> oklabRoles;
    if (options.perceptual) {
        oklabRoles = OklabRoles(roles);
        if (!ToOklabLevels(set.cells, runner, kReadEnd)) {
            outcome.cancelled = true;
            return;
        }
    }
    Fitted fitted;
    if (!Fit(set, oklabRoles ? *oklabRoles : roles, options, runner, standard, ditherGrid ? &*ditherGrid : nullptr,
             [&](double at) { return readCellsAgain(options.perceptual, at); }, fitted)) {
        outcome.cancelled = true;
        return;
    }
    if (options.perceptual) {
        if (!readCellsAgain(false, kRoundsEnd) || !OklabFitToSrgb(set.cells, set.opaque, roles, runner, fitted)) {
            outcome.cancelled = true;
            return;
        }
    }

    // The cells' colours are done with: their memory goes to the results.
    CellList().swap(set.cells);
    std::vector<CellStore> results;
    std::vector<IndexedImage> painted(pictures.size());
    for (std::size_t p = 0; p < pictures.size(); ++p) {
        results.push_back(StoreOf(fitted, roles, set, set.first[p], set.count[p]));
        const IndexedImage& image = *pictures[p].image;
        // The picture's size is one that is held already, so only the memory can be missing.
        if (!painted[p].Create(image.GetWidth(), image.GetHeight(), 8)) {
            outcome.outcome = EncodeOutcome::OutOfMemory;
            return;
        }
        DecodeCells(painted[p], results[p]);
    }
    if (!runner.Report(1.0)) {
        outcome.cancelled = true;
        return;
    }

    for (std::size_t p = 0; p < pictures.size(); ++p) {
        CellStore& store = *pictures[p].store;
        const std::size_t cellCount = set.count[p];
        if (store.Capacity() <= cellCount) {
            // Every entry of the store is replaced, and the result is the grid's size: it takes
            // the store's place whole.
            store = std::move(results[p]);
        } else {
            store.m_palette = results[p].m_palette;
            for (std::size_t c = 0; c < cellCount; ++c) {
                store.SetCell(c, results[p].Mask(c), results[p].LowIndex(c), results[p].HighIndex(c));
            }
        }
        *pictures[p].image = std::move(painted[p]);
    }
    outcome.squaredError = fitted.error;
    outcome.rounds = fitted.rounds;
    outcome.keyIndex = roles.key;
    outcome.keyedPixels = set.alpha.keyed;
    outcome.softPixels = set.alpha.soft;
}

}  // namespace

std::string SoftEdgeWarning(const std::string& name, std::uint64_t softPixels) {
    return name + " has " + std::to_string(softPixels) + (softPixels == 1 ? " pixel" : " pixels") +
           " partly transparent (soft edges): the key takes those with alpha below 128 and the others are opaque";
}

void CountKeyAlpha(const IndexedImage& image, const PaletteAlpha* paletteAlpha, std::uint64_t& keyed,
                   std::uint64_t& soft) {
    keyed = 0;
    soft = 0;
    const int depth = image.GetBPP();
    if (!((depth == 32 && image.HasAlpha()) || (depth <= 8 && paletteAlpha != nullptr))) {
        return;
    }
    for (int y = 0; y < image.GetHeight(); ++y) {
        for (int x = 0; x < image.GetWidth(); ++x) {
            const std::uint8_t alpha = PixelAlpha(image, paletteAlpha, x, y);
            keyed += alpha < kKeyAlphaThreshold ? 1 : 0;
            soft += alpha > 0 && alpha < 255 ? 1 : 0;
        }
    }
}

FitEffort FitEffortOf(int effort) {
    // Low levels look at fewer entries per group, fit the palette to fewer of a large picture's
    // cells and stop sooner; high ones fit every cell, search wider and run the rounds until
    // they gain next to nothing. The default, 5, fits a third of a large picture's cells with
    // few passes, which on photographs keeps within a tenth of a dB of the top level at a
    // sixth of its time.
    // Level 1 splits cells by lightness and, on a large picture, takes the palette of the
    // sample's k-means on bins with no rounds, then pairs and codes every cell in one pass: on
    // photographs a third of a dB below the default at a quarter of its time.
    // From 7 on, once the rounds settle, a few tries at relocating entries look for a better
    // optimum nearby. Each try costs about two rounds; on photographs three of them gain
    // about three times what a search of 8 entries per group instead of 4 gains, for about
    // twice its time.
    struct Level {
        int candidates;
        int rounds;
        double gain;
        int meanPasses;
        int groupPasses;
        int sampleStride;
        int finalRounds;
        int relocations = 0;
        bool splitByLightness = false;
    };
    static constexpr std::array<Level, kMaxFitEffort> kLevels = {{
        {1, 1, 0.002, 6, 0, 8, 0, 0, true},
        {1, 3, 0.001, 6, 2, 8, 1},
        {2, 3, 0.001, 8, 4, 4, 1},
        {2, 1, 0.001, 8, 3, 4, 2},
        {2, 1, 0.001, 10, 5, 3, 2},
        {3, 5, 0.0005, 20, 15, 2, 2},
        {4, 8, 0.0002, 30, 20, 1, 2, 1},
        {4, 16, 0.0001, 40, 30, 1, 2, 2},
        {4, 30, 0.00002, 60, 40, 1, 2, 3},
    }};
    const Level& level = kLevels[static_cast<std::size_t>(std::clamp(effort, kMinFitEffort, kMaxFitEffort) - 1)];
    FitEffort settings;
    settings.candidatesPerGroup = level.candidates;
    settings.maxRounds = level.rounds;
    settings.minimumGain = level.gain;
    settings.meanPasses = level.meanPasses;
    settings.groupPasses = level.groupPasses;
    settings.sampleStride = level.sampleStride;
    settings.finalRounds = level.finalRounds;
    settings.relocations = level.relocations;
    settings.splitByLightness = level.splitByLightness;
    return settings;
}

std::optional<std::string> CheckFitEffort(int effort) {
    if (effort < kMinFitEffort || effort > kMaxFitEffort) {
        return "the effort must be " + std::to_string(kMinFitEffort) + " to " + std::to_string(kMaxFitEffort) +
               ", not " + std::to_string(effort);
    }
    return std::nullopt;
}

std::optional<std::string> CheckPaletteRules(const PaletteRules& rules) {
    if (rules.colours < 2 || rules.colours > kPaletteSize) {
        return "--colours must be 2 to 256, not " + std::to_string(rules.colours);
    }
    if (rules.transparency == TransparencyMode::Key && (rules.keyIndex < 0 || rules.keyIndex >= rules.colours)) {
        return "the key index " + std::to_string(rules.keyIndex) + " is not below --colours " +
               std::to_string(rules.colours);
    }
    if (rules.givenCount < 0 || rules.givenCount > kPaletteSize) {
        return "a given palette holds 1 to 256 entries, not " + std::to_string(rules.givenCount);
    }
    if (rules.keepEntries) {
        const int keep = *rules.keepEntries;
        if (rules.givenCount == 0) {
            return "--keep-entries needs a given palette (--palette)";
        }
        if (keep < 0 || keep > rules.givenCount || keep > rules.colours) {
            return "--keep-entries " + std::to_string(keep) + " is more than the " +
                   std::to_string(std::min(rules.givenCount, rules.colours)) + " entries there are to keep";
        }
    }
    return std::nullopt;
}

FitOutcome EncodeSetWithFittedPalette(std::span<const FitPicture> pictures, const FitOptions& options) {
    FitOutcome outcome;
    if (pictures.empty()) {
        outcome.outcome = EncodeOutcome::NoPicture;
        return outcome;
    }
    for (std::size_t p = 0; p < pictures.size(); ++p) {
        if (const std::optional<EncodeOutcome> refusal = Refusal(*pictures[p].image)) {
            outcome.outcome = *refusal;
            outcome.refusedPicture = p;
            return outcome;
        }
    }
    if (std::optional<std::string> problem = CheckFitEffort(options.effort)) {
        outcome.outcome = EncodeOutcome::NoPicture;
        outcome.rulesProblem = std::move(*problem);
        return outcome;
    }
    if (std::optional<std::string> problem = CheckPaletteRules(options.rules)) {
        outcome.outcome = EncodeOutcome::NoPicture;
        outcome.rulesProblem = std::move(*problem);
        return outcome;
    }
    if (options.perceptual && options.dither.Active()) {
        // Error diffusion passes on errors in sRGB levels, which a fit in Oklab does not measure.
        outcome.outcome = EncodeOutcome::NoPicture;
        outcome.rulesProblem = "dithering does not go with perceptual fitting";
        return outcome;
    }
    try {
        EncodeTakenSet(pictures, options, outcome);
    } catch (const std::bad_alloc&) {
        // From any step, on any of the threads: an outcome like the refusals, with the pictures
        // and the stores as they were.
        outcome = FitOutcome{};
        outcome.outcome = EncodeOutcome::OutOfMemory;
    }
    return outcome;
}

FitOutcome EncodeCellsWithFittedPalette(IndexedImage& image, CellStore& store, const FitOptions& options,
                                        const PaletteAlpha* paletteAlpha) {
    const FitPicture picture{&image, &store, paletteAlpha};
    return EncodeSetWithFittedPalette(std::span<const FitPicture>(&picture, 1), options);
}

}  // namespace qvx
