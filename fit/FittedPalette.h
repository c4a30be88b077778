// The fitted-palette encoder: turns a picture of any depth into Color Cell data whose 256-entry
// palette is chosen for the cells, not for single pixels.
//
// The standard encoder keeps the picture's own palette and splits each cell at its mean
// luminance. This one instead fits the palette, the colour pairs and the masks together, to
// make the squared colour error of the decoded picture against the source as small as it
// can in reasonable time:
//
//   1. Each cell is split into two groups by a two-means clustering of its 16 colours (started
//      from two distant pixels of the cell), and each group's mean colour and pixel count noted.
//   2. The group means are gathered into bins of 128 levels a side (exactly by colour when
//      they take at most 256 colours, and then those colours are the first palette); a
//      variance-minimising cut of the bins into 256 boxes, weighted by pixel count, gives a
//      first palette, weighted k-means on the bins refines it, and more passes of k-means on
//      the groups themselves tell apart entries closer than a bin is wide.
//   3. An 8-bit source also gets the standard encoder's result as a starting point; the
//      better of the two starts goes into step 4, so on such a picture the result is never
//      worse than the standard encoder's.
//   4. Then rounds of: each cell picks the pair of entries with the least squared error over
//      its 16 pixels, among the few entries nearest each group's mean and its current pair;
//      each pixel takes the nearer of the two (this is the mask); each entry moves to the
//      rounded mean of the pixels that chose it, and an entry no pixel chose moves to the
//      worst-fitted group of the picture. No step can raise the error, and the rounds stop
//      when one gains less than a small fraction. At high efforts a few tries follow, each
//      moving little-used entries to split badly fitted ones and running a couple of rounds;
//      a try is kept only when it ends with less error (Relocation.h).
//   5. With dithering asked for, a last pass codes every cell anew with the fitted palette,
//      spreading each pixel's error to its neighbours (Dither.h).
//
// On a large picture the lower effort levels run steps 1 to 4 on a sample of the cells (every
// n-th), which gives nearly the same palette in a fraction of the time; then every cell is
// split, takes the entries nearest its groups' means, and a round or two of step 4 run on all
// cells (FitEffort::sampleStride). The lowest level splits cells by lightness instead, runs no
// round, and codes each cell with those entries, each pixel taking the nearer.
//
// The output is ordinary Color Cell data: the store holds the palette, masks and pairs, and
// the picture becomes the 8-bit picture that DecodeCells paints from that store.
//
// Deterministic: the same picture gives the same bytes on every run and for every thread
// count. Work is cut into fixed chunks of cells whatever the number of threads, sums are
// integers or are reduced chunk by chunk in chunk order, and every tie has a fixed rule
// (the lower palette index, the lower-numbered candidate, the cell's current pair).
//
// What lives where in this folder (library qvx_fit, built on the codec):
//   FittedPalette  this interface and the steps above, one after the other
//   CellPairs      the per-cell arithmetic of steps 1 and 4: a cell's split, its groups' sums
//                  and the search for its best pair, with their vector versions
//   VarianceCut    step 2's first palette: the weighted group means cut into boxes
//   EntryGrid      the nearest-entry searches of steps 2 and 4: a grid of colour boxes with
//                  the entries each box may need, and each entry's nearest other entries
//   Relocation     step 4's tries at high efforts: entries moved out of a local optimum
//   Dither         step 5: error diffusion, one pass in a fixed order
//   FitChunks      the threads: the work in fixed chunks, progress and cancel
//   Perceptual     Oklab, for a fit in a perceptual colour space (FitOptions::perceptual)
//   Colours.h      what they share: a colour's three channels (Rgb), the palette size, a
//                  palette kept per channel, weighted colours and the squared distance
//   PaletteRules   what a caller may ask beyond the plain fit: a transparent key, flattening,
//                  fewer entries, a given palette and entries kept from it
//
// With rules (FitOptions::rules) the same steps run on the entries the rules leave free:
// entries given are used as they are and never moved, unused ones (the key, those from
// `colours` on) are never picked. A cell with transparent pixels under a key has only one
// entry for its opaque pixels, so in steps 1 and 4 it is one group, and its other entry is the
// key; a cell with no opaque pixel is all key. Step 3 runs only without rules.
//
// A set of pictures is fitted as one: their cells are read one picture after the other, in an
// order that depends only on the pictures' content, so that the set gives the same palette in
// whatever order it is passed.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "codec/CellStore.h"
#include "codec/Codec.h"
#include "codec/CpuDispatch.h"
#include "fit/PaletteRules.h"
#include "image/ImageStatus.h"
#include "fit/DitherOptions.h"
#include "image/IndexedImage.h"

namespace qvx {

inline constexpr int kMinFitEffort = 1;
inline constexpr int kMaxFitEffort = 9;
inline constexpr int kDefaultFitEffort = 5;

// What an effort level does: the search of steps 2 and 4 and when they stop.
struct FitEffort {
    // Entries looked at near each group's mean when a cell picks its pair (1 to 16).
    int candidatesPerGroup = 4;
    // The most rounds of step 4, and the relative gain in squared error below which the
    // rounds stop early.
    int maxRounds = 12;
    double minimumGain = 0.0002;
    // The most passes of step 2's k-means on the bins of group means, which stops earlier once
    // fewer than one bin in settledShare changes its entry; then the most passes on the groups
    // themselves, which stop in the same way.
    int meanPasses = 30;
    int settledShare = 1000;
    int groupPasses = 15;
    // On a set of at least kSampledFrom cells, steps 1 to 4 fit the palette to every
    // sampleStride-th cell only (1: to all of them); then every cell takes its mask and pair
    // from that palette, and finalRounds rounds of step 4 run on all cells (0: the cells keep
    // those pairs, each pixel taking the nearer entry).
    static constexpr std::size_t kSampledFrom = 16384;
    int sampleStride = 1;
    int finalRounds = 2;
    // Step 1 splits each cell by lightness about its mean (fit/CellPairs.h) instead of by
    // two-means clustering: much quicker, and the groups fit less well.
    bool splitByLightness = false;
    // Once the rounds settle: how many times to try moving up to relocationMoves little-used
    // fitted entries to split badly fitted ones (fit/Relocation.h), each try followed by at
    // most relocationRounds rounds and kept only when they end with less error. A try that
    // is not kept is followed by one with other moves. 0 tries: none.
    int relocations = 0;
    int relocationMoves = 4;
    int relocationRounds = 2;
};

// The settings of an effort level from kMinFitEffort to kMaxFitEffort.
FitEffort FitEffortOf(int effort);

// Why an effort level cannot be used, or nothing when it can.
std::optional<std::string> CheckFitEffort(int effort);

struct FitOptions {
    // Threads to use; 0 takes the processor's hardware concurrency. The result does not
    // depend on it.
    int threadCount = 0;

    // Called on the calling thread, often (at least once per chunk of a few thousand cells the
    // calling thread completes, and between steps), with the fraction of the work done,
    // rising from 0 to 1. Returning false cancels the encode, as the flag below does.
    std::function<bool(double fraction)> progress;

    // When set and it becomes true, the encode stops soon (within one chunk of work) and
    // returns with cancelled set; the picture and the store are then as they were.
    const std::atomic<bool>* cancel = nullptr;

    // How hard the fit searches, kMinFitEffort (fastest) to kMaxFitEffort (best); FitEffortOf
    // gives what each level does. Anything else is refused (FitOutcome::rulesProblem).
    int effort = kDefaultFitEffort;
    // Settings that take the place of the effort level's (which must still be valid), to
    // measure what each part of the search is worth; none by default.
    std::optional<FitEffort> effortSettings;

    // Transparency, the number of entries and a given palette; the defaults ask for nothing.
    PaletteRules rules;
    // Error diffusion in a last pass over the cells, with the fitted palette (fit/Dither.h).
    DitherOptions dither;

    // The widest vector code the encoder may use (codec/CpuDispatch.h). A path this build or
    // processor lacks gives way to the next narrower one; the fit's own vector code is AVX2,
    // which the AVX-512 path runs too. The bytes are the same on every path, the portable one
    // included.
    CodePath codePath = FastestCodePath();

    // Fit in a perceptual colour space (Oklab, fit/Perceptual.h) instead of sRGB levels: steps
    // 1, 2 and 4 measure every distance there, step 3 is left out, and at the end the palette
    // goes back to 8-bit sRGB and each cell's mask is set anew by Oklab distance to its pair's
    // colours as stored. The result looks closer to the picture, while its squared error in
    // sRGB levels (FitOutcome::squaredError, PSNR) is often a little larger. Not with
    // dithering, which spreads errors in sRGB levels (refused, FitOutcome::rulesProblem).
    bool perceptual = false;
};

struct FitOutcome {
    // Done; or the refusal: NoPicture, WidthNotMultipleOf4 or HeightNotMultipleOf4, checked
    // in that order; or OutOfMemory when the machine did not give the memory the encode needs.
    // Done with cancelled set means the caller stopped it.
    EncodeOutcome outcome = EncodeOutcome::Done;
    bool cancelled = false;

    // Of a finished encode: the sum over all pixels and channels of the squared difference
    // between the source and the decoded picture, and the rounds of step 4 that ran.
    std::uint64_t squaredError = 0;
    int rounds = 0;

    // Refused because the rules cannot be followed or the effort is out of range (outcome
    // NoPicture, which no picture of the set caused): why.
    std::string rulesProblem;
    // Of a set refused for a picture: which one, by its place in the set.
    std::size_t refusedPicture = 0;

    // The entry that holds the transparent key, or -1 when none was needed; the pixels painted
    // with it (alpha below 128) and, of those and the others, the pixels neither fully
    // transparent nor opaque (alpha 1 to 254), which the key turned hard.
    int keyIndex = -1;
    std::uint64_t keyedPixels = 0;
    std::uint64_t softPixels = 0;

    bool Succeeded() const { return outcome == EncodeOutcome::Done && !cancelled; }
};

// Encodes a picture of any depth whose sides are multiples of 4 (see above). On success the
// store holds the fitted palette (reserved bytes 0) and every cell's masks and pair; it first
// grows to the picture's cell count, and entries past it keep their contents. The picture is
// replaced by an 8-bit picture of the same size whose colour table is the palette and whose
// pixels are what DecodeCells paints from the store. On a refusal, a cancel or a lack of
// memory neither the picture nor the store changes. Memory beyond the picture: at the peak
// about 4 bytes per pixel (the cells' colours, 3, and their choices) and some 20 MB whatever the
// size (the bins of step 2 and the histogram of its cut).
// paletteAlpha gives a palettised picture's entries the alpha its file gave them (LoadInfo);
// a 32-bit picture with HasAlpha carries its own.
FitOutcome EncodeCellsWithFittedPalette(IndexedImage& image, CellStore& store, const FitOptions& options = {},
                                        const PaletteAlpha* paletteAlpha = nullptr);

// The pixels of one picture a key would take (alpha below 128) and those partly transparent
// (alpha 1 to 254), as FitOutcome counts them for a whole set; 0 for a picture without alpha.
void CountKeyAlpha(const IndexedImage& image, const PaletteAlpha* paletteAlpha, std::uint64_t& keyed,
                   std::uint64_t& soft);

// One picture of a set, with the store its cells go to.
struct FitPicture {
    IndexedImage* image = nullptr;
    CellStore* store = nullptr;
    const PaletteAlpha* paletteAlpha = nullptr;
};

// Fits one palette to all the pictures' cells together, each cell weighted as in one picture,
// and encodes every picture with it, as EncodeCellsWithFittedPalette does one. The result
// does not depend on the order of the pictures; a set of one is exactly the single encode.
// A refusal names the first picture refused; then, as on a cancel, nothing changes.
FitOutcome EncodeSetWithFittedPalette(std::span<const FitPicture> pictures, const FitOptions& options = {});

}  // namespace qvx
