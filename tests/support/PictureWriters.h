// Picture files made with the libraries' own writers (giflib, libjpeg, libtiff), for the tests
// of our decoders and for the fuzz targets' starting inputs. Each returns the whole file, or
// nothing when the library refused.
#pragma once

#include <cstdint>
#include <vector>

#include "image/IndexedImage.h"

namespace qvx::test {

using Bytes = std::vector<std::uint8_t>;

struct GifImage {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    bool interlaced = false;
    std::vector<RgbQuad> localColors;  // empty: the image uses the global table
    Bytes indices;                     // width x height, row by row from the top
    int transparentIndex = -1;         // given in a graphic control block before the image; -1 none
};

// A GIF89a file with a logical screen, a global colour table (may be empty) and its images.
Bytes WriteGif(int screenWidth, int screenHeight, const std::vector<RgbQuad>& globalColors, int background,
               const std::vector<GifImage>& images);

// A baseline JPEG of 1 (grey), 3 (RGB, stored as YCbCr) or 4 (CMYK, stored inverted as Adobe
// does) components; samples interleaved, row by row from the top. Full-resolution chroma.
Bytes WriteJpeg(int width, int height, int components, const Bytes& samples, int quality);

enum class TiffKind { Palette, Grey, Rgb, Rgba };

// A one-page TIFF of the given kind, bits per sample and compression (a libtiff COMPRESSION_
// value); samples packed as stored (most significant bits first), row by row from the top.
// Palette pages take 2^bits colour-map entries from colors, scaled to 16 bits. rowsPerStrip 0
// means one strip; tileSize > 0 writes tiles of that size instead of strips.
Bytes WriteTiff(TiffKind kind, int width, int height, int bits, const Bytes& samples,
                const std::vector<RgbQuad>& colors, int compression, int rowsPerStrip = 0, int tileSize = 0);

// A palette TIFF's colour map as stored: 2^bits 16-bit entries for each of red, green, blue.
struct TiffColorMap {
    std::vector<std::uint16_t> red;
    std::vector<std::uint16_t> green;
    std::vector<std::uint16_t> blue;
};

// A one-page uncompressed palette TIFF in one strip with the colour map exactly as given, for
// the maps other writers make (entries v << 8, or 8-bit values).
Bytes WritePaletteTiff(int width, int height, int bits, const Bytes& samples, const TiffColorMap& map);

// What a page may say about how it is shown: its orientation tag (1 to 8, as EXIF numbers
// them) and an ICC profile.
struct TiffDescription {
    std::uint16_t orientation = 1;
    Bytes profile;
};

// A one-page uncompressed 8-bit grey, RGB or RGBA TIFF with that description.
Bytes WriteDescribedTiff(TiffKind kind, int width, int height, const Bytes& samples,
                         const TiffDescription& description);

}  // namespace qvx::test
