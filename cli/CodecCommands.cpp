#include "cli/CodecCommands.h"

#include <exception>
#include <string>
#include "cli/ExportCommands.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <tuple>
#include <vector>

#include "cellfile/CellFile.h"
#include "cli/BatchReport.h"
#include "cli/Cli.h"
#include "cli/Messages.h"
#include "cli/PaletteOptions.h"
#include "cli/Streams.h"
#include "codec/Codec.h"
#include "fit/FittedPalette.h"
#include "image/CropToWholeCells.h"
#include "image/PictureCompare.h"
#include "image/TransparentKey.h"

namespace qvx {
namespace {

// Drops the columns and rows past the last whole cell. A picture narrower or lower than one
// cell stays as it is, for the encoder to refuse.
void CropPicture(CommandRun& run, IndexedImage& image) {
    const int width = image.GetWidth();
    const int height = image.GetHeight();
    if (CropToWholeCells(image) && (image.GetWidth() != width || image.GetHeight() != height)) {
        run.Report("Cropped to " + SizeText(image));
    }
}

// The fitted-palette encoder, with the rules the palette options ask for; with -v it also
// reports how close the result is to the picture it came from (source, kept by the caller).
// Returns the encoder's refusal, if any; fit receives what it did.
std::optional<EncodeOutcome> EncodeFitted(const Options& options, CommandRun& run, IndexedImage& image,
                                          CellStore& store, const IndexedImage* source, int threads,
                                          const PaletteRules& rules, const PaletteAlpha* paletteAlpha,
                                          FitOutcome& fit) {
    FitOptions fitOptions;
    fitOptions.threadCount = threads;
    fitOptions.rules = rules;
    fitOptions.dither.enabled = options.dither;
    fitOptions.dither.amount = DitherAmountOf(options.ditherAmount);
    fitOptions.effort = EffortOf(options.effort);
    fitOptions.perceptual = options.perceptual;
    fit = EncodeCellsWithFittedPalette(image, store, fitOptions, paletteAlpha);
    if (!fit.Succeeded()) {
        return fit.outcome;
    }
    run.Report("Encoded " + std::to_string(CellGrid::ForImage(image).CellCount()) + " cells with a fitted palette");
    if (options.verbose && source != nullptr && fit.keyedPixels > 0) {
        // Keyed pixels have no colour to compare: the figure is over the others.
        if (const auto difference = CompareKeptPixels(*source, paletteAlpha, image, kKeyAlphaThreshold)) {
            run.Report("PSNR against the source's pixels with alpha 128 or more: " + FormatPsnr(difference->Psnr()) +
                       " dB");
        }
    } else if (options.verbose && source != nullptr) {
        if (const auto difference = ComparePictures(*source, image)) {
            run.Report("PSNR against the source: " + FormatPsnr(difference->Psnr()) + " dB");
        }
    }
    return std::nullopt;
}

// Encodes the picture into the store with the encoder the options ask for; false after
// saying why the encoder refused it. source is the picture as it was, when one was kept; fit
// receives what the fitted encoder did.
bool EncodeIntoStore(const Options& options, CommandRun& run, const std::string& picturePath, IndexedImage& image,
                     CellStore& store, const IndexedImage* source, int fitThreads, const PaletteAlpha* paletteAlpha,
                     FitOutcome& fit) {
    std::optional<EncodeOutcome> refusal;
    if (options.fitPalette) {
        PaletteRules rules;
        if (!PaletteRulesOf(options, run, rules)) {
            return false;
        }
        refusal = EncodeFitted(options, run, image, store, source, fitThreads, rules, paletteAlpha, fit);
        if (refusal && !fit.rulesProblem.empty()) {
            run.Fail(StreamName(picturePath) + ": " + fit.rulesProblem);
            return false;
        }
    } else if (const EncodeOutcome outcome = EncodeCells(image, store); outcome != EncodeOutcome::Done) {
        refusal = outcome;
    } else {
        run.Report("Encoded " + std::to_string(CellGrid::ForImage(image).CellCount()) + " cells");
    }
    if (refusal) {
        run.Fail(EncoderRefusalMessage(StreamName(picturePath), *refusal, image, options.crop));
        return false;
    }
    return true;
}

bool WriteData(CommandRun& run, const std::string& path, const IndexedImage& image, const CellStore& store) {
    if (path == kStandardStream) {
        if (!WriteStream(run.Out(), CellFileContents(image, store))) {
            run.Fail(kStandardOutputFailed);
            return false;
        }
    } else if (!run.CatchFileError([&] { WriteCellFile(path, image, store); })) {
        return false;
    }
    run.Report("Wrote " + StreamName(path, true) + " (" + std::to_string(CellFileBytes(image)) + " bytes)");
    return true;
}

}  // namespace

bool SizeToDecode(const Options& options, CommandRun& run, int& width, int& height) {
    if (const auto like = options.FileOf("--like")) {
        IndexedImage model;
        if (!run.LoadPicture(*like, model)) {
            return false;
        }
        width = model.GetWidth();
        height = model.GetHeight();
    } else {
        // Checked when the arguments were parsed.
        std::tie(width, height) = *ParseSize(*options.size);
    }
    return true;
}

bool ReadData(CommandRun& run, const std::string& path, const IndexedImage& image, CellStore& store,
              std::optional<std::string>& mismatch) {
    const std::size_t wanted = CellFileBytes(image);
    std::optional<std::uint64_t> length;
    if (path == kStandardStream) {
        // Only as much as the grid needs is kept, as from a file; the rest is counted.
        std::vector<std::uint8_t> bytes;
        length = ReadStream(run.In(), wanted, bytes, kCellFileLengthLimit).length;
        ReadCellBytes(bytes, image, store);
    } else {
        if (!run.CatchFileError([&] { ReadCellFile(path, image, store); })) {
            return false;
        }
        // The length of anything but a regular file (a pipe, a device) is not known.
        struct stat info {};
        if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
            length = static_cast<std::uint64_t>(info.st_size);
        }
    }
    if (length) {
        mismatch = DescribeCellFileMismatch(StreamName(path), *length, image);
    }
    return true;
}

int EncodeOne(const Options& options, CommandRun& run, const EncodeSettings& settings, CodecFigures* figures) {
    const std::string& picturePath = options.RequiredFileOf("PICTURE");
    const std::string& dataPath = options.RequiredFileOf("DATA.qvx");
    IndexedImage image;
    std::optional<PaletteAlpha> paletteAlpha;
    if (!run.LoadPicture(picturePath, image, &paletteAlpha)) {
        return kExitFailure;
    }
    // Told before the encoder runs, which can take a while.
    if (!run.MayReplaceDataOutputs()) {
        return kExitFailure;
    }
    if (options.crop) {
        CropPicture(run, image);
    }
    if (figures != nullptr) {
        figures->width = image.GetWidth();
        figures->height = image.GetHeight();
        figures->depth = image.GetBPP();
    }
    // Counted on the picture taken, before the encoder replaces it with its 8-bit result.
    const std::uint64_t nonOpaquePixels = CountNonOpaquePixels(image, paletteAlpha ? &*paletteAlpha : nullptr);
    // The fitted encoder's -v line compares with the source too.
    std::optional<IndexedImage> source;
    if (settings.measure || (options.fitPalette && options.verbose)) {
        source = image;
    }
    CellStore store;
    FitOutcome fit;
    if (settings.shared != nullptr) {
        image = settings.shared->encoded;
        store = settings.shared->store;
        fit = settings.shared->fit;
    } else if (!EncodeIntoStore(options, run, picturePath, image, store, source ? &*source : nullptr,
                                settings.fitThreads, paletteAlpha ? &*paletteAlpha : nullptr, fit)) {
        return kExitFailure;
    }
    // The entry a picture output shows transparent: the fitted encoder's key, or the one fully
    // transparent entry of a palette picture, whose indices the standard encoder keeps.
    std::optional<int> keyIndex;
    if (options.fitPalette) {
        if (fit.keyIndex >= 0) {
            keyIndex = fit.keyIndex;
        }
    } else if (paletteAlpha) {
        keyIndex = SingleTransparentEntry(*paletteAlpha);
    }
    auto tell = [&] {
        const std::string name = StreamName(picturePath);
        if (options.fitPalette) {
            TellTransparency(options, run, name, fit, nonOpaquePixels);
        } else if (keyIndex) {
            run.Report("Kept entry " + std::to_string(*keyIndex) + " as the transparent key (give --key-index " +
                       std::to_string(*keyIndex) + " to decode or export)");
        } else if (nonOpaquePixels > 0) {
            run.Warn(NonOpaqueWarning(name, nonOpaquePixels));
        }
    };
    std::optional<PictureDifference> difference;
    if (settings.measure && options.fitPalette && fit.keyIndex >= 0) {
        // Keyed pixels show the key, not a colour: the figures are over the others, as with -v.
        difference = CompareKeptPixels(*source, paletteAlpha ? &*paletteAlpha : nullptr, image, kKeyAlphaThreshold);
    } else if (settings.measure) {
        difference = ComparePictures(*source, image);
    }
    if (figures != nullptr) {
        figures->difference = difference;
        figures->dataBytes = CellFileBytes(image);
    }
    if (settings.minPsnr && difference && RgbPsnr(*difference) < *settings.minPsnr) {
        tell();
        return kExitBelowQuality;
    }
    // Both destinations are checked before either is written, so that a bad --bmp path does
    // not leave a data file behind.
    if (!run.CanCreateOutputs()) {
        return kExitFailure;
    }
    // Said only once the outputs are known to be writable, as for decode.
    tell();
    if (!WriteData(run, dataPath, image, store)) {
        return kExitFailure;
    }
    if (settings.shared == nullptr && !WritePaletteOut(options, run, store.m_palette, keyIndex.value_or(-1))) {
        return kExitFailure;
    }
    const auto bmp = options.FileOf("--bmp");
    const PaletteAlpha keyAlpha = KeyAlpha(keyIndex.value_or(-1));
    return !bmp || run.SavePicture(*bmp, image, keyIndex ? &keyAlpha : nullptr) ? kExitOk : kExitFailure;
}

std::optional<std::string> DitherUsageProblem(bool fitPalette, bool dither, bool ditherAmountGiven) {
    if (dither && !fitPalette) {
        return "--dither works with --fit-palette only";
    }
    if (ditherAmountGiven && !dither) {
        return "--dither-amount needs --dither";
    }
    return std::nullopt;
}

std::optional<std::string> EncodeUsageProblem(const Options& options) {
    if (auto problem = DitherUsageProblem(options.fitPalette, options.dither, options.ditherAmount.has_value())) {
        return problem;
    }
    if (auto problem = EffortUsageProblem(options.fitPalette, options.effort.has_value())) {
        return problem;
    }
    if (auto problem = PerceptualUsageProblem(options.fitPalette, options.perceptual, options.dither)) {
        return problem;
    }
    return PaletteUsageProblem(options);
}

std::string CheckDitherAmount(const std::string& text) {
    // The whole text must be the number; "nan" and "inf" are not amounts.
    std::size_t used = 0;
    double value = 0.0;
    try {
        value = std::stod(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used == 0 || used != text.size() || !(value >= 0.0 && value <= 1.0)) {
        return "needs a number from 0 to 1, not " + text;
    }
    return {};
}

double DitherAmountOf(const std::optional<std::string>& text) {
    return text ? std::stod(*text) : 1.0;
}

std::optional<std::string> EffortUsageProblem(bool fitPalette, bool effortGiven) {
    if (effortGiven && !fitPalette) {
        return "--effort works with --fit-palette only";
    }
    return std::nullopt;
}

std::optional<std::string> PerceptualUsageProblem(bool fitPalette, bool perceptual, bool dither) {
    if (perceptual && !fitPalette) {
        return "--perceptual works with --fit-palette only";
    }
    if (perceptual && dither) {
        return "--perceptual does not go with --dither: error diffusion spreads errors in sRGB levels, not in the "
               "perceptual colour space";
    }
    return std::nullopt;
}

std::string CheckEffort(const std::string& text) {
    const bool digits = !text.empty() && text.size() <= 2 &&
                        std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!digits || CheckFitEffort(std::stoi(text))) {
        return "needs a whole number from " + std::to_string(kMinFitEffort) + " to " + std::to_string(kMaxFitEffort) +
               ", not " + text;
    }
    return {};
}

int EffortOf(const std::optional<std::string>& text) {
    return text ? std::stoi(*text) : kDefaultFitEffort;
}

int RunEncode(const Options& options, CommandRun& run) {
    return EncodeOne(options, run, EncodeSettings{}, nullptr);
}

std::optional<std::string> DecodeUsageProblem(const Options& options) {
    if (options.size.has_value() == options.FileOf("--like").has_value()) {
        return "decode needs exactly one of --size WxH and --like PICTURE";
    }
    return std::nullopt;
}

int RunDecode(const Options& options, CommandRun& run) {
    return DecodeOne(options, run, nullptr);
}

int DecodeOne(const Options& options, CommandRun& run, CodecFigures* figures) {
    const std::string& dataPath = options.RequiredFileOf("DATA.qvx");
    const std::string& outPath = options.RequiredFileOf("OUT.bmp");
    int width = 0;
    int height = 0;
    if (!SizeToDecode(options, run, width, height)) {
        return kExitFailure;
    }
    IndexedImage image;
    if (!image.Create(width, height, 8)) {
        return run.Fail(CannotCreatePictureMessage(StreamName(outPath, true), width, height));
    }
    CellStore store;
    std::optional<std::string> mismatch;
    if (!ReadData(run, dataPath, image, store, mismatch)) {
        return kExitFailure;
    }
    if (figures != nullptr) {
        figures->width = width;
        figures->height = height;
        figures->depth = 8;
        struct stat info {};
        if (dataPath != kStandardStream && ::stat(dataPath.c_str(), &info) == 0) {
            figures->dataBytes = static_cast<std::uint64_t>(info.st_size);
        }
    }
    if (mismatch && options.strict) {
        return run.Fail(*mismatch);
    }
    run.Report("Read " + dataPath + " for a " + SizeText(image) + " picture (" +
               std::to_string(CellGrid::ForImage(image).CellCount()) + " cells)");
    if (!run.CanCreateOutputs()) {
        return kExitFailure;
    }
    // Warned only once the output is known to be writable, so that a failure is the one
    // thing said about a command that fails.
    if (mismatch) {
        run.Warn(*mismatch);
    }
    DecodeCells(image, store);
    if (options.previewForm) {
        // The colours a target shows once the palette is stored in that form.
        const PaletteForm& form = *FindPaletteForm(*options.previewForm);
        RgbQuad table[256];
        image.GetColorTable(0, 256, table);
        for (RgbQuad& entry : table) {
            entry = ColourThroughForm(entry, form);
        }
        image.SetColorTable(0, 256, table);
    }
    const std::optional<int> keyIndex =
        options.keyIndex ? std::optional<int>(std::stoi(*options.keyIndex)) : std::nullopt;
    const PaletteAlpha keyAlpha = KeyAlpha(keyIndex.value_or(-1));
    return run.SavePicture(outPath, image, keyIndex ? &keyAlpha : nullptr) ? kExitOk : kExitFailure;
}

}  // namespace qvx
