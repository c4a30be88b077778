// Reading and writing picture files for IndexedImage.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "image/IndexedImage.h"

namespace qvx {

// Why a picture did not load. 0 is success; every other value is a failure status of Load.
enum class LoadStatus : int {
    Ok = 0,
    FileNotFound,
    FileUnreadable,
    NotBmp,
    TruncatedHeader,
    UnsupportedHeader,
    UnsupportedDepth,
    UnsupportedCompression,
    BadDimensions,
    TooLarge,
    BadPalette,
    BadOffset,
};

const char* LoadStatusText(LoadStatus status);

// Decodes a BMP file held in memory into image. On failure the image is left empty.
LoadStatus DecodeBmp(std::span<const std::uint8_t> file, IndexedImage& image);

// Encodes the image as a BMP file: palettised pictures keep their depth and full colour table,
// direct-colour pictures become 24-bit. Returns an empty buffer for an empty image.
std::vector<std::uint8_t> EncodeBmp(const IndexedImage& image);

}  // namespace qvx
