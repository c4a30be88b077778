// The cell data file (.qvx): the palette and the cells of a picture, with no header.
//
// Layout, all single bytes, so the file has no byte order:
//   offset 0           1,024 bytes: the 256 palette entries in index order, each blue, green,
//                      red, reserved, exactly as the cell store holds them
//   offset 1024 + 4n   cell n: its low index (painted where the mask bit is 0), its high index
//                      (painted where it is 1), mask byte 0 (slots 0..7, slot 0 in bit 7) and
//                      mask byte 1 (slots 8..15, slot 8 in bit 7)
// n runs over the cells of the picture in cell order (row by row from the top-left cell, see
// CellStore.h). The file carries no magic number and no dimensions: the reader and the writer
// take the grid from the width and height of the picture they are given, so a complete file is
// 1,024 + 4 * (width / 4) * (height / 4) bytes.
//
// A file shorter than the grid needs is not an error: reading stops at its end and the store
// bytes it does not reach keep their contents. A longer file is read only as far as the grid
// needs. Failures to open, create, read or write raise CFileException (File.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "codec/CellStore.h"
#include "image/ImageFormat.h"
#include "image/IndexedImage.h"

namespace qvx {

inline constexpr std::size_t kPaletteFileBytes = kColorTableSize * sizeof(RgbQuad);
inline constexpr std::size_t kCellFileRecordBytes = 4;

// Length of a complete file for a picture of this size (0 x 0 when empty).
std::size_t CellFileBytes(const IndexedImage& image);

// One byte more than a complete file for the largest picture. A length from here up is told
// as "more than" its cells, so a reader that counts the bytes of a stream may stop counting here.
inline constexpr std::uint64_t kCellFileLengthLimit = kPaletteFileBytes + kCellFileRecordBytes * (kMaxPixels / 16) + 1;

// What to tell the user when a data file's length is not that of a complete file for the
// picture it is read for, naming the file as given and both counts:
//   "x.qvx holds 14,400 cells; a 1920x1080 picture has 129,600"
//   "x.qvx holds 496 cells and 2 bytes; a 124x64 picture has 496"  (a last record cut short)
//   "x.qvx holds 14 bytes, less than its palette of 1,024; a 16x16 picture has 16 cells"
// and "holds more than" from kCellFileLengthLimit up. Nothing when the length is right.
std::optional<std::string> DescribeCellFileMismatch(const std::string& name, std::uint64_t length,
                                                    const IndexedImage& image);

// The format of a file that holds a picture this program reads rather than cell data: it
// starts with the format's signature and decodes as a picture. Nothing for any other file,
// one that cannot be read, or anything but a regular file.
std::optional<ImageFormat> PictureFormatOfFile(const std::string& path);

// Writes the palette and the cells of the picture's grid from store. Cells beyond the store's
// capacity are written as zeros. The file is replaced only when written in full.
void WriteCellFile(const std::string& path, const IndexedImage& image, const CellStore& store);

// Fills the palette and the cells of the picture's grid in store from the file, growing the
// store first when the grid is larger than it.
void ReadCellFile(const std::string& path, const IndexedImage& image, CellStore& store);

// The same two steps on bytes in memory, for data that comes from or goes to a stream:
// CellFileContents gives exactly the bytes WriteCellFile writes, and ReadCellBytes fills the
// store from the bytes of a file by the same rule as ReadCellFile.
std::vector<std::uint8_t> CellFileContents(const IndexedImage& image, const CellStore& store);
void ReadCellBytes(std::span<const std::uint8_t> bytes, const IndexedImage& image, CellStore& store);

}  // namespace qvx
