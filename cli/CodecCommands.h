// The commands that run the codec: encode a picture into a data file, decode one into a picture.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "cli/CommandRun.h"
#include "cli/Options.h"
#include "codec/CellStore.h"
#include "fit/FittedPalette.h"
#include "image/PictureCompare.h"

namespace qvx {

// The status of an encode whose result fell below the PSNR asked for; nothing was written.
inline constexpr int kExitBelowQuality = 99;

// A picture a batch has encoded already, with the palette shared by its set: what the run
// writes instead of encoding.
struct SharedEncode {
    IndexedImage encoded;
    CellStore store;
    FitOutcome fit;
};

// What a batch asks of one encode beyond the options of a single run.
struct EncodeSettings {
    // Threads for the fitted encoder; 0 takes every core.
    int fitThreads = 0;
    // Compare the result with its source, for the figures and the quality gate.
    bool measure = false;
    // Write nothing, and return kExitBelowQuality, when the PSNR falls below this.
    std::optional<double> minPsnr;
    // The picture's result from its set's shared palette, or null to encode it here.
    const SharedEncode* shared = nullptr;
};

// What one encode or decode found, for a batch's report.
struct CodecFigures {
    int width = 0;
    int height = 0;
    // Bits per pixel of the picture read (the source for encode, 8 for decode).
    int depth = 0;
    // The result against its source, when measured.
    std::optional<PictureDifference> difference;
    // The data file's length: written by encode, read by decode.
    std::uint64_t dataBytes = 0;
};

// Encodes the picture named by options into its outputs, as RunEncode does, with a batch's
// settings; figures, when given, receive what was found along the way.
int EncodeOne(const Options& options, CommandRun& run, const EncodeSettings& settings, CodecFigures* figures);

// Decodes as RunDecode does; figures, when given, receive the size and the data's length.
int DecodeOne(const Options& options, CommandRun& run, CodecFigures* figures);

int RunEncode(const Options& options, CommandRun& run);

// --dither and --dither-amount belong to the fitted encoder, and the amount to --dither.
std::optional<std::string> DitherUsageProblem(bool fitPalette, bool dither, bool ditherAmountGiven);
std::optional<std::string> EncodeUsageProblem(const Options& options);
// The check of --dither-amount's value: a number from 0 to 1.
std::string CheckDitherAmount(const std::string& text);
// The amount --dither-amount gives, or 1 without it; the text has passed CheckDitherAmount.
double DitherAmountOf(const std::optional<std::string>& text);
// --effort belongs to the fitted encoder.
std::optional<std::string> EffortUsageProblem(bool fitPalette, bool effortGiven);
// --perceptual belongs to the fitted encoder and does not go with --dither.
std::optional<std::string> PerceptualUsageProblem(bool fitPalette, bool perceptual, bool dither);
// The check of --effort's value: a whole number from 1 to 9.
std::string CheckEffort(const std::string& text);
// The level --effort gives, or the fitted encoder's default without it; the text has passed
// CheckEffort.
int EffortOf(const std::optional<std::string>& text);

// The size a data file is read for: that of the --like picture, or --size. False after saying
// why the --like picture did not load.
bool SizeToDecode(const Options& options, CommandRun& run, int& width, int& height);

// Reads the data file into the store. mismatch receives what is wrong with the file's length
// when it is not that of a complete file for the picture.
bool ReadData(CommandRun& run, const std::string& path, const IndexedImage& image, CellStore& store,
              std::optional<std::string>& mismatch);

// decode takes the picture's size from exactly one of --size and --like.
std::optional<std::string> DecodeUsageProblem(const Options& options);
int RunDecode(const Options& options, CommandRun& run);

}  // namespace qvx
