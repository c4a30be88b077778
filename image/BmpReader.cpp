// BMP decoding for IndexedImage.
//
// Layout of the files we read (all numbers little-endian):
//   file header, 14 bytes: "BM", file size (u32, ignored), two reserved u16, pixel data offset (u32)
//   info header, its size first (u32):
//     12        OS/2 1.x: width u16, height u16, planes u16, bit count u16; palette of 3-byte
//               blue, green, red entries, always 2^depth of them
//     16..64    OS/2 2.x (we accept 16 and 64): width s32, height s32, planes, bit count, then
//               (64 only) the 40-byte Windows fields and 24 OS/2 bytes. Compression 3 and 4
//               mean Huffman 1D and RLE24 here, not bit fields.
//     40        Windows: width s32, height s32 (negative: rows stored top-down), planes u16,
//               bit count u16, compression u32, image size u32, two resolutions s32, colours
//               used u32, colours important u32; with bit fields the red, green, blue (and for
//               compression 6 alpha) masks follow the header
//     52, 56    40 plus the red, green, blue (and alpha) masks inside the header
//     108, 124  V4 and V5: masks inside the header, then colour space data we do not use
//   palette of 4-byte blue, green, red, reserved entries (3-byte for OS/2 1.x)
//   pixel data at the offset: rows padded to 4 bytes, bottom row first unless top-down.
#include "image/BmpFormat.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <string>
#include <utility>

#include "image/ChannelScale.h"

namespace qvx {
namespace {

constexpr std::size_t kFileHeaderSize = 14;

enum class Compression { None, Rle8, Rle4, BitFields };

// Little-endian reads that fail instead of running past the end of the bytes.
class ByteReader {
public:
    ByteReader(std::span<const std::uint8_t> bytes, std::size_t position) : m_bytes(bytes), m_position(position) {}

    bool ReadU16(std::uint16_t& value) {
        if (!Has(2)) {
            return false;
        }
        const std::uint8_t* p = m_bytes.data() + m_position;
        value = static_cast<std::uint16_t>(p[0] | (p[1] << 8));
        m_position += 2;
        return true;
    }

    bool ReadU32(std::uint32_t& value) {
        if (!Has(4)) {
            return false;
        }
        const std::uint8_t* p = m_bytes.data() + m_position;
        value = std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
                (std::uint32_t{p[3]} << 24);
        m_position += 4;
        return true;
    }

    bool ReadS32(std::int32_t& value) {
        std::uint32_t raw = 0;
        if (!ReadU32(raw)) {
            return false;
        }
        value = static_cast<std::int32_t>(raw);
        return true;
    }

    bool Skip(std::size_t count) {
        if (!Has(count)) {
            return false;
        }
        m_position += count;
        return true;
    }

    std::size_t Position() const { return m_position; }

private:
    bool Has(std::size_t count) const { return m_position <= m_bytes.size() && count <= m_bytes.size() - m_position; }

    std::span<const std::uint8_t> m_bytes;
    std::size_t m_position;
};

struct BmpHeader {
    std::uint32_t pixelOffset = 0;
    std::uint32_t headerSize = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;  // rows, always positive once parsed
    bool topDown = false;
    std::uint16_t planes = 0;
    std::uint16_t bitCount = 0;
    std::uint32_t compression = 0;
    std::uint32_t colorsUsed = 0;
    std::array<std::uint32_t, 3> masks{};  // red, green, blue
    bool hasMasksInHeader = false;
};

bool IsOs2Version2(std::uint32_t headerSize) {
    return headerSize == 16 || headerSize == 64;
}

// Reads the file header and the info header, without judging the values.
LoadStatus ParseHeaders(std::span<const std::uint8_t> file, BmpHeader& header) {
    if (file.size() < 2 || file[0] != 'B' || file[1] != 'M') {
        return LoadStatus::UnknownFormat;
    }
    ByteReader reader(file, 10);
    if (!reader.ReadU32(header.pixelOffset) || !reader.ReadU32(header.headerSize)) {
        return LoadStatus::TruncatedHeader;
    }
    switch (header.headerSize) {
    case 12:
    case 16:
    case 40:
    case 52:
    case 56:
    case 64:
    case 108:
    case 124:
        break;
    default:
        return LoadStatus::UnsupportedHeader;
    }
    if (file.size() - kFileHeaderSize < header.headerSize) {
        return LoadStatus::TruncatedHeader;
    }
    // The size check above covers every read below; the results are still checked so that a
    // mistake here cannot read past the file.
    bool ok = true;
    if (header.headerSize == 12) {
        std::uint16_t width = 0;
        std::uint16_t height = 0;
        ok = reader.ReadU16(width) && reader.ReadU16(height) && reader.ReadU16(header.planes) &&
             reader.ReadU16(header.bitCount);
        header.width = width;
        header.height = height;
        return ok ? LoadStatus::Ok : LoadStatus::TruncatedHeader;
    }
    std::int32_t width = 0;
    std::int32_t height = 0;
    ok = reader.ReadS32(width) && reader.ReadS32(height) && reader.ReadU16(header.planes) &&
         reader.ReadU16(header.bitCount);
    header.width = width;
    header.height = height;
    if (ok && header.headerSize >= 40) {
        ok = reader.ReadU32(header.compression) && reader.Skip(12) && reader.ReadU32(header.colorsUsed) &&
             reader.Skip(4);
    }
    if (ok && header.headerSize >= 52 && !IsOs2Version2(header.headerSize)) {
        ok = reader.ReadU32(header.masks[0]) && reader.ReadU32(header.masks[1]) && reader.ReadU32(header.masks[2]);
        header.hasMasksInHeader = true;
    }
    if (header.height < 0) {
        header.topDown = true;
        header.height = -header.height;  // int64, so INT32_MIN negates safely
    }
    return ok ? LoadStatus::Ok : LoadStatus::TruncatedHeader;
}

// Maps the compression field to what we decode; OS/2 2.x gives 3 and 4 other meanings.
bool ClassifyCompression(const BmpHeader& header, Compression& compression) {
    switch (header.compression) {
    case 0:
        compression = Compression::None;
        return true;
    case 1:
        compression = Compression::Rle8;
        return true;
    case 2:
        compression = Compression::Rle4;
        return true;
    case 3:
    case 6:  // bit fields with an alpha mask, which we ignore
        if (IsOs2Version2(header.headerSize)) {
            return false;
        }
        compression = Compression::BitFields;
        return true;
    default:
        return false;
    }
}

bool DepthMatchesCompression(int depth, Compression compression) {
    switch (compression) {
    case Compression::None:
        return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16 || depth == 24 || depth == 32;
    case Compression::Rle8:
        return depth == 8;
    case Compression::Rle4:
        return depth == 4;
    case Compression::BitFields:
        return depth == 16 || depth == 32;
    }
    return false;
}

// A mask must be one run of set bits inside the pixel; an empty mask gives a channel of 0.
bool IsUsableMask(std::uint32_t mask, int depth) {
    if (mask == 0) {
        return true;
    }
    if (depth < 32 && (mask >> depth) != 0) {
        return false;
    }
    std::uint32_t run = mask >> std::countr_zero(mask);
    return (run & (run + 1)) == 0;
}

// Rows of an uncompressed picture. A row cut short by the end of the data keeps the whole
// pixels it holds; later rows stay 0.
StoredRowsRead DecodeUncompressed(std::span<const std::uint8_t> data, const BmpHeader& header,
                                  const std::array<std::uint32_t, 3>& masks, IndexedImage& image) {
    const int depth = image.GetBPP();
    const std::size_t height = static_cast<std::size_t>(header.height);
    const std::size_t pitch = image.GetPitch();  // the file's padded row size too
    const std::size_t rowBits = static_cast<std::size_t>(header.width) * static_cast<std::size_t>(depth);
    const std::size_t rowBytes = (rowBits + 7) / 8;
    const std::size_t pixelBytes = depth >= 8 ? static_cast<std::size_t>(depth) / 8 : 1;
    // Bits of the last byte that lie past the right edge are cleared so that they never
    // carry stray data into a saved file.
    const unsigned tailBits = static_cast<unsigned>(rowBytes * 8 - rowBits);
    const std::uint8_t tailMask = static_cast<std::uint8_t>(0xFFu << tailBits);

    const bool plain32 = masks[0] == 0x00FF0000u && masks[1] == 0x0000FF00u && masks[2] == 0x000000FFu;
    const ChannelScale red(masks[0]);
    const ChannelScale green(masks[1]);
    const ChannelScale blue(masks[2]);

    std::uint8_t* bits = image.Bits();
    StoredRowsRead read;
    for (std::size_t row = 0; row < height; ++row) {
        const std::size_t offset = row * pitch;
        if (offset >= data.size()) {
            break;
        }
        std::size_t available = std::min(rowBytes, data.size() - offset);
        available -= available % pixelBytes;
        const std::uint8_t* source = data.data() + offset;
        std::uint8_t* target = bits + (header.topDown ? row : height - 1 - row) * pitch;
        if (depth == 32) {
            const std::size_t count = available / 4;
            if (plain32) {
                for (std::size_t i = 0; i < count; ++i) {
                    target[4 * i] = source[4 * i];
                    target[4 * i + 1] = source[4 * i + 1];
                    target[4 * i + 2] = source[4 * i + 2];
                    target[4 * i + 3] = 0;
                }
            } else {
                for (std::size_t i = 0; i < count; ++i) {
                    const std::uint8_t* p = source + 4 * i;
                    std::uint32_t pixel = std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) |
                                          (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
                    target[4 * i] = blue.Scale(pixel);
                    target[4 * i + 1] = green.Scale(pixel);
                    target[4 * i + 2] = red.Scale(pixel);
                    target[4 * i + 3] = 0;
                }
            }
        } else {
            std::memcpy(target, source, available);
            if (available == rowBytes && tailBits != 0) {
                target[rowBytes - 1] &= tailMask;
            }
        }
        if (available < rowBytes) {
            read.pixelsInNextRow =
                depth >= 8 ? available / pixelBytes : available * 8 / static_cast<std::size_t>(depth);
            break;
        }
        read.completeRows = row + 1;
    }
    return read;
}

// RLE8 and RLE4: pairs of (count, value) give runs; a zero count introduces an escape:
// 0 end of line, 1 end of picture, 2 a move right and up by the next two bytes, 3..255 that
// many literal pixels padded to an even byte count. Runs past the right edge are clipped; a
// line or move past the last row ends the picture. Every pair consumes at least two bytes and
// every write is clipped to the row, so the work is bounded by the data and the picture size.
// Only a stream that runs out before its end-of-picture escape counts as missing rows: the
// escapes themselves may leave parts of the picture blank on purpose.
StoredRowsRead DecodeRle(std::span<const std::uint8_t> data, const BmpHeader& header, bool fourBit,
                         IndexedImage& image) {
    const std::size_t width = static_cast<std::size_t>(header.width);
    const std::size_t height = static_cast<std::size_t>(header.height);
    const std::size_t pitch = image.GetPitch();
    std::uint8_t* bits = image.Bits();
    const std::uint8_t* in = data.data();
    const std::size_t size = data.size();

    std::size_t position = 0;
    std::size_t x = 0;
    std::size_t row = 0;
    std::uint8_t* line = bits + (header.topDown ? 0 : height - 1) * pitch;
    auto moveToRow = [&](std::size_t newRow) {
        row = newRow;
        if (row < height) {
            line = bits + (header.topDown ? row : height - 1 - row) * pitch;
        }
    };
    auto putNibble = [&](std::size_t column, unsigned index) {
        std::uint8_t& byte = line[column >> 1];
        byte = (column & 1) ? static_cast<std::uint8_t>((byte & 0xF0) | index)
                            : static_cast<std::uint8_t>((byte & 0x0F) | (index << 4));
    };

    bool ended = false;
    while (size - position >= 2) {
        const unsigned count = in[position];
        const unsigned value = in[position + 1];
        position += 2;
        if (count != 0) {
            const std::size_t n = std::min<std::size_t>(count, width - x);
            if (!fourBit) {
                std::memset(line + x, static_cast<int>(value), n);
            } else {
                const unsigned pair[2] = {value >> 4, value & 0x0F};
                for (std::size_t i = 0; i < n; ++i) {
                    putNibble(x + i, pair[i & 1]);
                }
            }
            x += n;
            continue;
        }
        if (value == 0) {  // end of line
            x = 0;
            moveToRow(row + 1);
        } else if (value == 1) {  // end of picture
            ended = true;
            break;
        } else if (value == 2) {  // move
            if (size - position < 2) {
                break;
            }
            x = std::min<std::size_t>(x + in[position], width);
            moveToRow(row + in[position + 1]);
            position += 2;
        } else {  // literal pixels
            const std::size_t literalBytes = fourBit ? (value + 1) / 2 : value;
            const std::size_t available = std::min(literalBytes, size - position);
            const std::uint8_t* literal = in + position;
            if (!fourBit) {
                std::memcpy(line + x, literal, std::min(available, width - x));
                x = std::min<std::size_t>(x + value, width);
            } else {
                const std::size_t n = std::min({static_cast<std::size_t>(value), available * 2, width - x});
                for (std::size_t i = 0; i < n; ++i) {
                    const std::uint8_t byte = literal[i >> 1];
                    putNibble(x + i, (i & 1) ? (byte & 0x0Fu) : (byte >> 4));
                }
                x = std::min<std::size_t>(x + value, width);
            }
            position += std::min(literalBytes + (literalBytes & 1), size - position);
        }
        if (row >= height) {
            break;
        }
    }
    if (ended || row >= height) {
        return StoredRowsRead{height, 0};
    }
    return StoredRowsRead{row, x};
}

// Everything DecodeBmp learns before it touches a pixel.
struct CheckedHeaders {
    BmpHeader header;
    Compression compression = Compression::None;
    std::array<std::uint32_t, 3> masks{};
    ColorTable table{};
};

// Parses and checks the headers, masks and colour table. head holds the first bytes of a file
// that is fileSize bytes long in all; every limit is judged against fileSize, while every
// read stays inside head.
LoadStatus CheckHeaders(std::span<const std::uint8_t> head, std::size_t fileSize, CheckedHeaders& checked) {
    BmpHeader& header = checked.header;
    if (LoadStatus status = ParseHeaders(head, header); status != LoadStatus::Ok) {
        return status;
    }
    if (header.planes != 1) {
        return LoadStatus::BadPlanes;
    }
    if (header.width <= 0 || header.height == 0) {
        return LoadStatus::BadDimensions;
    }
    Compression compression = Compression::None;
    if (!ClassifyCompression(header, compression)) {
        return LoadStatus::UnsupportedCompression;
    }
    checked.compression = compression;
    const int depth = header.bitCount;
    if (!DepthMatchesCompression(depth, Compression::None)) {
        return LoadStatus::UnsupportedDepth;
    }
    if (!DepthMatchesCompression(depth, compression)) {
        return LoadStatus::UnsupportedCompression;
    }
    // Refused before anything is allocated: RequiredBytes caps the pixel count at kMaxPixels.
    if (!RequiredBytes(header.width, header.height, depth)) {
        return LoadStatus::TooLarge;
    }

    // Masks of direct-colour pictures: the format's defaults unless the file gives bit fields.
    std::array<std::uint32_t, 3>& masks = checked.masks;
    if (depth == 16) {
        masks = {0x7C00u, 0x03E0u, 0x001Fu};
    } else if (depth == 32) {
        masks = {0x00FF0000u, 0x0000FF00u, 0x000000FFu};
    }
    std::size_t paletteStart = kFileHeaderSize + header.headerSize;
    if (compression == Compression::BitFields) {
        if (header.hasMasksInHeader) {
            masks = header.masks;
        } else {
            ByteReader reader(head, paletteStart);
            if (!reader.ReadU32(masks[0]) || !reader.ReadU32(masks[1]) || !reader.ReadU32(masks[2])) {
                return LoadStatus::TruncatedHeader;
            }
            paletteStart += header.compression == 6 ? 16 : 12;
        }
        for (std::uint32_t mask : masks) {
            if (!IsUsableMask(mask, depth)) {
                return LoadStatus::BadBitFields;
            }
        }
    }

    // The file's own size field is often wrong, so only the real length bounds the offset.
    if (header.pixelOffset < paletteStart || header.pixelOffset >= fileSize) {
        return LoadStatus::BadOffset;
    }

    if (depth <= 8) {
        const std::size_t entrySize = header.headerSize == 12 ? 3 : 4;
        const std::size_t depthEntries = std::size_t{1} << depth;
        std::size_t claimed = depthEntries;
        if (header.headerSize != 12 && header.colorsUsed != 0) {
            claimed = header.colorsUsed;
            // A count whose entries could not even fit in the file is a corrupt header. A count
            // that fits but exceeds what the depth can index is kept to the indexable entries.
            if (claimed > (fileSize - paletteStart) / entrySize) {
                return LoadStatus::BadPalette;
            }
        }
        // Entries that would overlap the pixel data are not part of the palette.
        const std::size_t room = (header.pixelOffset - paletteStart) / entrySize;
        const std::size_t entries = std::min({claimed, depthEntries, room});
        // Only a head shorter than kBmpHeadBytes of a longer file can miss entries.
        if (paletteStart > head.size() || entries > (head.size() - paletteStart) / entrySize) {
            return LoadStatus::TruncatedHeader;
        }
        const std::uint8_t* p = head.data() + paletteStart;
        for (std::size_t i = 0; i < entries; ++i, p += entrySize) {
            checked.table[i] = RgbQuad{p[0], p[1], p[2], 0};
        }
    }
    return LoadStatus::Ok;
}

// The furthest any header, mask or colour-table read reaches: the largest info header, four
// masks after it and 256 four-byte entries.
static_assert(kFileHeaderSize + 124 + 16 + 256 * 4 <= kBmpHeadBytes);

}  // namespace

LoadStatus ReadBmpLayout(std::span<const std::uint8_t> head, std::size_t fileSize, BmpLayout& layout) {
    layout = BmpLayout{};
    CheckedHeaders checked;
    if (LoadStatus status = CheckHeaders(head, fileSize, checked); status != LoadStatus::Ok) {
        return status;
    }
    layout.width = static_cast<int>(checked.header.width);
    layout.height = static_cast<int>(checked.header.height);
    layout.bitsPerPixel = checked.header.bitCount;
    layout.topDown = checked.header.topDown;
    layout.plainRows = checked.compression == Compression::None;
    layout.pixelOffset = checked.header.pixelOffset;
    layout.colorTable = checked.table;
    return LoadStatus::Ok;
}

bool IsBmp(std::span<const std::uint8_t> head) {
    return head.size() >= 2 && head[0] == 'B' && head[1] == 'M';
}

void WarnAboutMissingRows(const IndexedImage& image, bool topDown, StoredRowsRead read, LoadInfo* info) {
    const auto height = static_cast<std::size_t>(image.GetHeight());
    const auto width = static_cast<std::size_t>(image.GetWidth());
    if (info == nullptr) {
        return;
    }
    if (read.pixelsInNextRow >= width) {
        ++read.completeRows;
        read.pixelsInNextRow = 0;
    }
    if (read.completeRows >= height) {
        return;
    }
    const char* blank = image.GetBPP() <= 8 ? "index 0" : "colour 0 (black)";
    // Stored row s is picture row s in a top-down file and height - 1 - s in a bottom-up one.
    auto pictureRow = [&](std::size_t stored) { return topDown ? stored : height - 1 - stored; };
    std::size_t firstMissing = read.completeRows;
    if (read.pixelsInNextRow > 0) {
        info->warnings.push_back("row " + std::to_string(pictureRow(firstMissing)) + " is cut short after " +
                                 std::to_string(read.pixelsInNextRow) + " pixels; the rest of it is left at " + blank);
        ++firstMissing;
    }
    if (firstMissing >= height) {
        return;
    }
    std::size_t top = pictureRow(firstMissing);
    std::size_t bottom = pictureRow(height - 1);
    if (top > bottom) {
        std::swap(top, bottom);
    }
    if (top == bottom) {
        info->warnings.push_back("row " + std::to_string(top) + " is missing; it is left at " + blank);
    } else {
        info->warnings.push_back("rows " + std::to_string(top) + " to " + std::to_string(bottom) +
                                 " are missing; they are left at " + blank);
    }
}

LoadStatus DecodeBmp(std::span<const std::uint8_t> file, IndexedImage& image, LoadInfo* info) {
    image.Destroy();
    CheckedHeaders checked;
    if (LoadStatus status = CheckHeaders(file, file.size(), checked); status != LoadStatus::Ok) {
        return status;
    }
    const BmpHeader& header = checked.header;
    const Compression compression = checked.compression;
    const int depth = header.bitCount;
    const std::array<std::uint32_t, 3>& masks = checked.masks;
    const ColorTable& table = checked.table;

    if (!image.Create(static_cast<int>(header.width), static_cast<int>(header.height), depth)) {
        return CreateFailureStatus(header.width, header.height, depth);
    }
    image.SetColorTable(0, kColorTableSize, table.data());
    if (depth == 16) {
        image.SetBitFields(BitFields{masks[0], masks[1], masks[2]});
    }

    std::span<const std::uint8_t> data = file.subspan(header.pixelOffset);
    StoredRowsRead read;
    switch (compression) {
    case Compression::None:
    case Compression::BitFields:
        read = DecodeUncompressed(data, header, masks, image);
        break;
    case Compression::Rle8:
        read = DecodeRle(data, header, false, image);
        break;
    case Compression::Rle4:
        read = DecodeRle(data, header, true, image);
        break;
    }
    WarnAboutMissingRows(image, header.topDown, read, info);
    return LoadStatus::Ok;
}

}  // namespace qvx
