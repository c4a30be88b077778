// The BMP format, read and written by our own code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "image/ImageStatus.h"
#include "image/IndexedImage.h"

namespace qvx {

// True when the bytes start with the BMP signature "BM".
bool IsBmp(std::span<const std::uint8_t> head);

// Decodes a BMP file held in memory into image. On failure the image is left empty.
//
// Accepted: headers of 12 (OS/2 1.x), 16 and 64 (OS/2 2.x), 40, 52, 56, 108 and 124 bytes;
// palettised 1, 2, 4 and 8 bits uncompressed, 8 bits RLE8 and 4 bits RLE4; 16 and 32 bits
// uncompressed or with bit-field masks; 24 bits uncompressed. Palettised pictures keep their
// depth and indices; 16-bit pixels are kept raw with their masks; 32-bit pixels are stored as
// blue, green, red, 0. Pixel data that ends early, or an RLE stream that stops or leaves the
// picture, leaves the rest of the picture at index or colour 0 and still loads; info then
// gets a warning naming the rows that were missing.
LoadStatus DecodeBmp(std::span<const std::uint8_t> file, IndexedImage& image, LoadInfo* info = nullptr);

// The bits per pixel EncodeBmp writes for a picture of this depth: 1, 4 and 8 as they are, 2
// widened to 4 (other programs seldom read 2-bit BMPs), direct colour as 24.
int BmpBitsPerPixel(int pictureDepth);

// Encodes the image as a BMP file of BmpBitsPerPixel bits: palettised pictures keep their
// indices and the 2^depth colour-table entries their own depth can index, direct-colour
// pictures become 24-bit. Returns an empty buffer for an empty image.
std::vector<std::uint8_t> EncodeBmp(const IndexedImage& image);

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

// How far the pixel data of a BMP reached: whole rows in the order they are stored, and the
// pixels of the next stored row that it still holds.
struct StoredRowsRead {
    std::size_t completeRows = 0;
    std::size_t pixelsInNextRow = 0;
};

// Adds to info the warnings for the rows the data did not reach, numbered from the top as
// the picture shows them; nothing when every row was read.
void WarnAboutMissingRows(const IndexedImage& image, bool topDown, StoredRowsRead read, LoadInfo* info);

// Loads an uncompressed 8-bit BMP from an open file by reading its rows straight into the
// picture, so that the picture is the only large allocation; DecodeBmp gives the same picture
// (and the same warnings) from the whole file. Returns false, having changed nothing, for
// every other kind of file, which then takes the whole-file path.
bool LoadPlainIndexed8(int fd, std::uint64_t fileSize, IndexedImage& image, LoadStatus& status, LoadInfo* info);

}  // namespace qvx
