// Reading and writing picture files for IndexedImage.
#pragma once

#include <cstddef>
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
    BadPlanes,
    BadBitFields,
};

const char* LoadStatusText(LoadStatus status);

// Decodes a BMP file held in memory into image. On failure the image is left empty.
//
// Accepted: headers of 12 (OS/2 1.x), 16 and 64 (OS/2 2.x), 40, 52, 56, 108 and 124 bytes;
// palettised 1, 2, 4 and 8 bits uncompressed, 8 bits RLE8 and 4 bits RLE4; 16 and 32 bits
// uncompressed or with bit-field masks; 24 bits uncompressed. Palettised pictures keep their
// depth and indices; 16-bit pixels are kept raw with their masks; 32-bit pixels are stored as
// blue, green, red, 0. Pixel data that ends early, or an RLE stream that stops or leaves the
// picture, leaves the rest of the picture at index or colour 0 and still loads.
LoadStatus DecodeBmp(std::span<const std::uint8_t> file, IndexedImage& image);

// The first bytes of a BMP file that always hold its headers, masks and colour table.
inline constexpr std::size_t kBmpHeadBytes = 4096;

// What the headers of a BMP file say, checked exactly as DecodeBmp checks them.
struct BmpLayout {
    int width = 0;
    int height = 0;
    int bitsPerPixel = 0;
    bool topDown = false;
    // Uncompressed rows of indices or pixels, each padded to 4 bytes as in IndexedImage.
    bool plainRows = false;
    std::uint32_t pixelOffset = 0;
    ColorTable colorTable{};
};

// Reads and checks the headers of a file of fileSize bytes from head, its first
// min(fileSize, kBmpHeadBytes) bytes or more, for callers that read the pixel rows themselves.
// Returns what DecodeBmp would return for the same file before it reads any pixel.
LoadStatus ReadBmpLayout(std::span<const std::uint8_t> head, std::size_t fileSize, BmpLayout& layout);

// Encodes the image as a BMP file: palettised pictures keep their depth and full colour table,
// direct-colour pictures become 24-bit. Returns an empty buffer for an empty image.
std::vector<std::uint8_t> EncodeBmp(const IndexedImage& image);

}  // namespace qvx
