/*
 * Carries out the commands that describe, convert and compare pictures. Each handler takes its
 * file names from Options and loads its pictures through CommandRun, and a failed load ends it
 * with kExitFailure before it writes a result. Comparison figures come from ComparePictures and go
 * to the run's output as JSON or as text, both built from the same PictureDifference.
 */
#include "cli/PictureCommands.h"

#include <optional>
#include <ostream>

#include "cli/Cli.h"
#include "cli/Messages.h"
#include "cli/Streams.h"
#include "image/PictureCompare.h"

namespace qvx {
namespace {

// The figures as one JSON object. PSNR of equal pictures is infinite, which JSON numbers
// cannot hold: it is the string "inf" there, as in the text.
void WriteComparisonJson(std::ostream& out, const IndexedImage& picture, const PictureDifference& difference) {
    // A finite figure stays a bare JSON number. The test relies on FormatPsnr spelling infinity
    // exactly "inf"; another spelling would go out unquoted and break the JSON.
    auto psnr = [](double value) {
        const std::string text = FormatPsnr(value);
        return text == "inf" ? "\"inf\"" : text;
    };
    const bool alpha = difference.alphaCompared;
    // The overall figure is named after the channels it covers, so that a reader of "rgb"
    // never mistakes a figure that includes alpha for one of the colours alone.
    out << "{\"width\": " << picture.GetWidth() << ", \"height\": " << picture.GetHeight() << ", \"psnr\": {\""
        << (alpha ? "rgba" : "rgb") << "\": " << psnr(difference.Psnr())
        << ", \"red\": " << psnr(difference.ChannelPsnr(0)) << ", \"green\": " << psnr(difference.ChannelPsnr(1))
        << ", \"blue\": " << psnr(difference.ChannelPsnr(2));
    // The key is absent, not null, when alpha was not compared, so it appears exactly when the
    // overall figure is named "rgba".
    if (alpha) {
        out << ", \"alpha\": " << psnr(difference.ChannelPsnr(3));
    }
    out << "}, \"ssim\": " << FormatFixed(difference.ssim, 6) << ", \"mean_absolute_error\": " << FormatFixed(difference.meanAbsoluteError, 4)
        << ", \"largest_absolute_error\": " << difference.largestAbsoluteError
        << ", \"differing_pixels\": " << difference.differingPixels << ", \"pixels\": " << difference.pixelCount
        << "}\n";
}

// SSIM is rounded to four decimals here but six in the JSON, so 0.99996 reads 1.0000 here and
// 0.999960 there.
void WriteComparisonText(std::ostream& out, const PictureDifference& difference) {
    out << "PSNR: " << FormatPsnr(difference.Psnr()) << " dB (red " << FormatPsnr(difference.ChannelPsnr(0))
        << ", green " << FormatPsnr(difference.ChannelPsnr(1)) << ", blue " << FormatPsnr(difference.ChannelPsnr(2))
        << (difference.alphaCompared ? ", alpha " + FormatPsnr(difference.ChannelPsnr(3)) : std::string()) << ")\n"
        << "SSIM (luma): " << FormatFixed(difference.ssim, 4) << "\n"
        << "Mean absolute error: " << FormatFixed(difference.meanAbsoluteError, 4) << "\n"
        << "Largest absolute error: " << difference.largestAbsoluteError << "\n"
        << "Differing pixels: " << difference.differingPixels << " of " << difference.pixelCount << "\n";
}

}  // namespace

int RunInfo(const Options& options, CommandRun& run) {
    IndexedImage image;
    if (!run.LoadPicture(options.RequiredFileOf("PICTURE"), image)) {
        return kExitFailure;
    }
    // A 640 by 480 picture of 8 bits prints as "640x480 8bpp".
    run.Out() << image.GetWidth() << 'x' << image.GetHeight() << ' ' << image.GetBPP() << "bpp\n";
    return kExitOk;
}

int RunConvert(const Options& options, CommandRun& run) {
    const std::string& outPath = options.RequiredFileOf("OUT.bmp");
    IndexedImage image;
    if (!run.LoadPicture(options.RequiredFileOf("PICTURE"), image)) {
        return kExitFailure;
    }
    // The order matters: SavePicture is reached only when CanCreateOutputs agrees, and both come
    // after the load, so an input that fails to load leads to no output.
    return run.CanCreateOutputs() && run.SavePicture(outPath, image) ? kExitOk : kExitFailure;
}

int RunCompare(const Options& options, CommandRun& run) {
    const std::string& firstPath = options.RequiredFileOf("PICTURE1");
    const std::string& secondPath = options.RequiredFileOf("PICTURE2");
    IndexedImage first;
    IndexedImage second;
    if (!run.LoadPicture(firstPath, first) || !run.LoadPicture(secondPath, second)) {
        return kExitFailure;
    }
    const std::optional<PictureDifference> difference = ComparePictures(first, second);
    // No result is taken to mean that the sizes differ; the message gets both names, with "-"
    // turned into "standard input".
    if (!difference) {
        return run.Fail(SizesDifferMessage(StreamName(firstPath), first, StreamName(secondPath), second));
    }
    if (options.json) {
        WriteComparisonJson(run.Out(), first, *difference);
    } else {
        WriteComparisonText(run.Out(), *difference);
    }
    // Success means that the comparison ran, not that the pictures match: a script has to read the
    // figures.
    return kExitOk;
}

}  // namespace qvx
