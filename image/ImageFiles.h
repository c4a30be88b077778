// Picture files in and out of the working image: decoding and encoding in memory, for callers
// that hold the bytes themselves (standard input, tests), beside IndexedImage's Load and Save
// (IndexedImageLoadSave.cpp).
//
// What each file becomes (always top-left origin, colours 0x00BBGGRR, colour-table entries
// blue, green, red, 0, entries the file does not define 0):
//   BMP   as stored: see DecodeBmp in BmpFormat.h.
//   PNG   palette 1/2/4/8 bits: palettised at its depth, indices unchanged, PLTE as the
//         colour table (transparency does not change colours); grey 1/2/4/8 bits:
//         palettised at its depth with an even grey ramp as the table; grey 16 and RGB 8/16
//         bits: 24-bit; grey+alpha and RGBA: 32-bit with alpha. 16-bit samples are rounded to
//         8 bits; gamma and colour profiles do not change values; interlaced files give the
//         same picture as plain ones.
//   GIF   the first image, 8-bit palettised at the logical screen's size with the local
//         colour table if it has one and the global one otherwise; pixels outside the image
//         take the background index.
//   JPEG  24-bit; one-component (grey) files 8-bit with an even grey ramp; CMYK and YCCK
//         files converted to RGB (as Adobe writes them, inverted: 255 means no ink).
//   TIFF  the first page. Palettised 1/2/4/8 bits keep their indices (16-bit colour map
//         entries scaled to 8 bits); grey 1/2/4/8 bits become palettised with a grey ramp
//         (reversed for white-is-zero files); anything else 24-bit, or 32-bit with alpha
//         when the file has an alpha sample, through libtiff's RGBA reader.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "image/BmpFormat.h"
#include "image/ImageStatus.h"
#include "image/IndexedImage.h"

namespace qvx {

// Decodes a whole picture file held in memory, in whichever format its first bytes name. On
// failure the image is left empty. info, when given, receives the format, any warnings and
// what was done to the stored pixels. Unless the options say otherwise, a picture whose file
// gives an orientation is turned the right way up (the EXIF orientation of JPEG, TIFF, PNG and
// WebP files; AVIF's irot and imir; HEIC pictures come turned by libheif), and a true-colour
// picture with a colour profile or colour description is converted to sRGB.
LoadStatus DecodePicture(std::span<const std::uint8_t> bytes, IndexedImage& image, LoadInfo* info = nullptr,
                         const LoadOptions& options = {});

// DecodePicture with a pixel limit below kMaxPixels, which lets the fuzz targets refuse
// pictures that would only slow them down.
LoadStatus DecodePictureWithin(std::span<const std::uint8_t> bytes, std::uint64_t maxPixels, IndexedImage& image,
                               LoadInfo* info, const LoadOptions& options = {});

// Encodes the image as a PNG file (the PNG format's writer, defined in PngFormat.cpp): palettised pictures as a palette
// PNG of their depth with their indices and all 2^depth colour-table entries; 32-bit pictures with alpha as RGBA; every
// other depth as 8-bit RGB. Returns an empty buffer for an empty image.
std::vector<std::uint8_t> EncodePng(const IndexedImage& image);

// EncodePng, with each colour-table entry's alpha (a tRNS chunk) for a palettised picture when
// entryAlpha is given; other pictures are written as EncodePng writes them.
std::vector<std::uint8_t> EncodePngWithEntryAlpha(const IndexedImage& image, const PaletteAlpha* entryAlpha);

// The longest picture file Load reads: the pixels of the largest picture we hold at 32 bits,
// plus room for headers and tables. Anything longer is refused as TooLarge.
inline constexpr std::size_t kMaxPictureFileBytes = static_cast<std::size_t>(kMaxPixels * 4 + (1u << 20));

}  // namespace qvx
