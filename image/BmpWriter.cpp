// BMP encoding for IndexedImage: a 14-byte file header and a 40-byte info header, then for
// palettised pictures their 2^depth colour-table entries, then uncompressed rows, bottom row
// first, each padded to a multiple of 4 bytes with zeros. Direct-colour pictures are written
// as 24-bit blue, green, red. 2-bit pictures are written as 4 bits per pixel with their four
// colours: few readers accept a 2-bit BMP.
#include "image/BmpFormat.h"

#include <cstring>
#include <limits>

namespace qvx {
namespace {

constexpr std::size_t kFileHeaderSize = 14;
constexpr std::size_t kInfoHeaderSize = 40;

void PutU16(std::uint8_t* p, std::uint32_t value) {
    p[0] = static_cast<std::uint8_t>(value);
    p[1] = static_cast<std::uint8_t>(value >> 8);
}

void PutU32(std::uint8_t* p, std::uint32_t value) {
    PutU16(p, value);
    PutU16(p + 2, value >> 16);
}

// Widens one row of 2-bit indices into 4-bit ones: the same indices, one per nibble. The
// target row starts zeroed, so the bits past the last pixel stay zero.
void WidenTwoBitRow(const std::uint8_t* source, std::uint8_t* target, int width) {
    for (int x = 0; x < width; ++x) {
        const unsigned index = (source[x / 4] >> (6 - 2 * (x % 4))) & 0x3u;
        target[x / 2] |= static_cast<std::uint8_t>(x % 2 == 0 ? index << 4 : index);
    }
}

}  // namespace

int BmpBitsPerPixel(int pictureDepth) {
    if (pictureDepth == 2) {
        return 4;
    }
    return pictureDepth <= 8 ? pictureDepth : 24;
}

std::vector<std::uint8_t> EncodeBmp(const IndexedImage& image) {
    if (image.IsNull()) {
        return {};
    }
    const int sourceDepth = image.GetBPP();
    const bool palettised = sourceDepth <= 8;
    const int depth = BmpBitsPerPixel(sourceDepth);
    const int width = image.GetWidth();
    const int height = image.GetHeight();
    const auto pitch = RowPitch(width, depth);
    const auto pixelBytes = RequiredBytes(width, height, depth);
    if (!pitch || !pixelBytes) {
        return {};
    }
    // Every colour the picture's own depth can index, which for a widened 2-bit picture is
    // fewer than its written depth could; the colours-used field says how many there are.
    const std::size_t paletteEntries = palettised ? (std::size_t{1} << sourceDepth) : 0;
    const std::size_t pixelOffset = kFileHeaderSize + kInfoHeaderSize + paletteEntries * 4;
    // The largest picture we hold is 2^28 pixels, well under the 4 GiB a BMP can describe, but
    // the file's size fields are 32 bits, so check rather than assume.
    if (*pixelBytes > std::numeric_limits<std::uint32_t>::max() - pixelOffset) {
        return {};
    }
    const std::size_t fileSize = pixelOffset + *pixelBytes;

    std::vector<std::uint8_t> out(fileSize, 0);
    std::uint8_t* p = out.data();
    p[0] = 'B';
    p[1] = 'M';
    PutU32(p + 2, static_cast<std::uint32_t>(fileSize));
    PutU32(p + 10, static_cast<std::uint32_t>(pixelOffset));
    std::uint8_t* info = p + kFileHeaderSize;
    PutU32(info, kInfoHeaderSize);
    PutU32(info + 4, static_cast<std::uint32_t>(width));
    PutU32(info + 8, static_cast<std::uint32_t>(height));  // positive: bottom row first
    PutU16(info + 12, 1);                                  // planes
    PutU16(info + 14, static_cast<std::uint32_t>(depth));
    PutU32(info + 16, 0);  // uncompressed
    PutU32(info + 20, static_cast<std::uint32_t>(*pixelBytes));
    PutU32(info + 32, static_cast<std::uint32_t>(paletteEntries));

    std::uint8_t* palette = info + kInfoHeaderSize;
    const ColorTable& table = image.ColorTableRef();
    for (std::size_t i = 0; i < paletteEntries; ++i) {
        palette[4 * i] = table[i].blue;
        palette[4 * i + 1] = table[i].green;
        palette[4 * i + 2] = table[i].red;
        palette[4 * i + 3] = 0;
    }

    const std::size_t rowBits = static_cast<std::size_t>(width) * static_cast<std::size_t>(depth);
    const std::size_t rowBytes = (rowBits + 7) / 8;
    const unsigned tailBits = static_cast<unsigned>(rowBytes * 8 - rowBits);
    std::uint8_t* pixels = p + pixelOffset;
    for (int y = 0; y < height; ++y) {
        std::uint8_t* target = pixels + static_cast<std::size_t>(height - 1 - y) * *pitch;
        const std::uint8_t* source = image.Bits() + static_cast<std::size_t>(y) * image.GetPitch();
        if (sourceDepth == depth) {
            std::memcpy(target, source, rowBytes);
            if (tailBits != 0) {
                target[rowBytes - 1] &= static_cast<std::uint8_t>(0xFFu << tailBits);
            }
        } else if (sourceDepth == 2) {
            WidenTwoBitRow(source, target, width);
        } else if (sourceDepth == 32) {
            for (int x = 0; x < width; ++x) {
                target[3 * x] = source[4 * x];
                target[3 * x + 1] = source[4 * x + 1];
                target[3 * x + 2] = source[4 * x + 2];
            }
        } else {  // 16 bits: expand each pixel through its masks
            for (int x = 0; x < width; ++x) {
                const std::uint32_t color = image.GetPixel(x, y);  // 0x00BBGGRR
                target[3 * x] = static_cast<std::uint8_t>(color >> 16);
                target[3 * x + 1] = static_cast<std::uint8_t>(color >> 8);
                target[3 * x + 2] = static_cast<std::uint8_t>(color);
            }
        }
    }
    return out;
}

}  // namespace qvx
