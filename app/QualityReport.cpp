/*
 * Turns measured differences and file sizes into the text of the quality box, and works out how
 * large an 8-bit BMP of a given size would be. CQVXDlg::OnQuality calls EightBitBmpBytes first and
 * stores the result in QualityFigures, which QualityReportText then formats without measuring
 * anything itself. The functions share no state, so the report is only as current as the figures
 * passed in.
 */
#include "app/QualityReport.h"

#include <cmath>

#include "platform/Translate.h"

using qvx::Arg;
using qvx::FormatFixed;
using qvx::GroupThousands;
using qvx::Tr;

namespace {

// File header, information header and colour table in front of the rows.
constexpr std::uint64_t kBmpHeadBytes = 14 + 40 + 256 * 4;

// An infinite PSNR means no difference at all; it is shown without the dB unit.
std::string Decibels(double psnr) {
    return std::isinf(psnr) ? qvx::FormatPsnr(psnr) : Arg(Tr("QualityReport", "%1 dB"), {qvx::FormatPsnr(psnr)});
}

}  // namespace

std::uint64_t EightBitBmpBytes(int width, int height) {
    // Also keeps a negative size from the casts below, which would turn it into a huge unsigned
    // number.
    if (width <= 0 || height <= 0) {
        return 0;
    }
    // Rows of one byte a pixel, each padded to a multiple of four bytes.
    const std::uint64_t rowBytes = (static_cast<std::uint64_t>(width) + 3) / 4 * 4;
    // For 5 x 2 pixels a row takes (5 + 3) / 4 * 4 = 8 bytes, so the result is 1078 + 8 * 2 =
    // 1094. Both factors are 64-bit, so large pictures do not overflow int.
    return kBmpHeadBytes + rowBytes * static_cast<std::uint64_t>(height);
}

std::string QualityReportText(const QualityFigures& figures) {
    const qvx::PictureDifference& d = figures.difference;
    std::string text = Arg(Tr("QualityReport", "Source against current picture, %1 x %2 pixels"),
                           {std::to_string(figures.width), std::to_string(figures.height)}) +
                       "\n\n";
    // A picture with transparency is compared on its alpha too.
    text += d.alphaCompared ? Arg(Tr("QualityReport", "PSNR (RGBA): %1"), {Decibels(d.Psnr())}) + "\n"
                            : Arg(Tr("QualityReport", "PSNR (RGB): %1"), {Decibels(d.Psnr())}) + "\n";
    text += Arg(Tr("QualityReport", "PSNR red: %1"), {Decibels(d.ChannelPsnr(0))}) + "\n";
    text += Arg(Tr("QualityReport", "PSNR green: %1"), {Decibels(d.ChannelPsnr(1))}) + "\n";
    text += Arg(Tr("QualityReport", "PSNR blue: %1"), {Decibels(d.ChannelPsnr(2))}) + "\n";
    // Channel 3 is read only when alpha was compared, the same condition that picks the RGBA label
    // above.
    if (d.alphaCompared) {
        text += Arg(Tr("QualityReport", "PSNR alpha: %1"), {Decibels(d.ChannelPsnr(3))}) + "\n";
    }
    text += Arg(Tr("QualityReport", "SSIM (luma): %1"), {FormatFixed(d.ssim, 4)}) + "\n";
    text += Arg(Tr("QualityReport", "Mean absolute error: %1"), {FormatFixed(d.meanAbsoluteError, 3)}) + "\n";
    text += Arg(Tr("QualityReport", "Largest absolute error: %1"), {std::to_string(d.largestAbsoluteError)}) + "\n";
    const std::string differing = GroupThousands(static_cast<std::uint64_t>(d.differingPixels));
    const std::string pixels = GroupThousands(static_cast<std::uint64_t>(d.pixelCount));
    // Without pixels the share would be 0 / 0, so the counts stand alone. With 1 of 8 differing it
    // reads 12.50%.
    if (d.pixelCount > 0) {
        const double percent = 100.0 * static_cast<double>(d.differingPixels) / static_cast<double>(d.pixelCount);
        text +=
            Arg(Tr("QualityReport", "Differing pixels: %1 of %2 (%3%)"), {differing, pixels, FormatFixed(percent, 2)});
    } else {
        text += Arg(Tr("QualityReport", "Differing pixels: %1 of %2"), {differing, pixels});
    }
    text += "\n\n";
    // Whole 4 x 4 cells only, as the divisions drop any remainder: 640 x 480 gives 160 * 120 =
    // 19,200. The formula in the text below is fixed wording while the total comes from the
    // caller, so a change of file layout has to be made in both.
    const std::uint64_t cells =
        static_cast<std::uint64_t>(figures.width / 4) * static_cast<std::uint64_t>(figures.height / 4);
    text += Arg(Tr("QualityReport", "Data file: %1 bytes (1,024 + 4 x %2 cells)"),
                {GroupThousands(figures.dataFileBytes), GroupThousands(cells)}) +
            "\n";
    text += Arg(Tr("QualityReport", "8-bit BMP: %1 bytes"), {GroupThousands(figures.bmpFileBytes)}) + "\n";
    // Tests whether a size is present, not its value, so an empty file still reads "0 bytes".
    text += figures.sourceFileBytes
                ? Arg(Tr("QualityReport", "Source file: %1 bytes"), {GroupThousands(*figures.sourceFileBytes)})
                : Tr("QualityReport", "Source file: unknown");
    return text;
}
