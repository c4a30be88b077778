#include "app/QualityReport.h"

#include <cmath>

using qvx::FormatFixed;
using qvx::GroupThousands;

namespace {

// File header, information header and colour table in front of the rows.
constexpr std::uint64_t kBmpHeadBytes = 14 + 40 + 256 * 4;

std::string Decibels(double psnr) {
    return std::isinf(psnr) ? qvx::FormatPsnr(psnr) : qvx::FormatPsnr(psnr) + " dB";
}

}  // namespace

std::uint64_t EightBitBmpBytes(int width, int height) {
    if (width <= 0 || height <= 0) {
        return 0;
    }
    // Rows of one byte a pixel, each padded to a multiple of four bytes.
    const std::uint64_t rowBytes = (static_cast<std::uint64_t>(width) + 3) / 4 * 4;
    return kBmpHeadBytes + rowBytes * static_cast<std::uint64_t>(height);
}

std::string QualityReportText(const QualityFigures& figures) {
    const qvx::PictureDifference& d = figures.difference;
    std::string text = "Source against current picture, " + std::to_string(figures.width) + " x " +
                       std::to_string(figures.height) + " pixels\n\n";
    text += "PSNR (RGB): " + Decibels(d.Psnr()) + "\n";
    text += "PSNR red: " + Decibels(d.ChannelPsnr(0)) + "\n";
    text += "PSNR green: " + Decibels(d.ChannelPsnr(1)) + "\n";
    text += "PSNR blue: " + Decibels(d.ChannelPsnr(2)) + "\n";
    text += "Mean absolute error: " + FormatFixed(d.meanAbsoluteError, 3) + "\n";
    text += "Largest absolute error: " + std::to_string(d.largestAbsoluteError) + "\n";
    text += "Differing pixels: " + GroupThousands(static_cast<std::uint64_t>(d.differingPixels)) + " of " +
            GroupThousands(static_cast<std::uint64_t>(d.pixelCount));
    if (d.pixelCount > 0) {
        text += " (" +
                FormatFixed(100.0 * static_cast<double>(d.differingPixels) / static_cast<double>(d.pixelCount), 2) +
                "%)";
    }
    text += "\n\n";
    const std::uint64_t cells =
        static_cast<std::uint64_t>(figures.width / 4) * static_cast<std::uint64_t>(figures.height / 4);
    text += "Data file: " + GroupThousands(figures.dataFileBytes) + " bytes (1,024 + 4 x " + GroupThousands(cells) +
            " cells)\n";
    text += "8-bit BMP: " + GroupThousands(figures.bmpFileBytes) + " bytes\n";
    text += "Source file: " +
            (figures.sourceFileBytes ? GroupThousands(*figures.sourceFileBytes) + " bytes" : std::string("unknown"));
    return text;
}
