// The text of the "Quality..." box: how far the current picture is from its source, and how
// large its files are.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "image/PictureCompare.h"

struct QualityFigures {
    int width = 0;
    int height = 0;
    qvx::PictureDifference difference;
    std::uint64_t dataFileBytes = 0;               // the .qvx file: palette and four bytes a cell
    std::uint64_t bmpFileBytes = 0;                // the picture as an 8-bit BMP
    std::optional<std::uint64_t> sourceFileBytes;  // nothing when the file's size is unknown
};

// Bytes of an uncompressed 8-bit BMP of this size with its full 256-entry colour table.
std::uint64_t EightBitBmpBytes(int width, int height);

std::string QualityReportText(const QualityFigures& figures);
