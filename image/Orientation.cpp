/*
 * Reads the orientation number from an EXIF block and rebuilds a picture so that its rows and
 * columns are stored the way it is shown. ReadExifOrientation lets through only 1 to 8, and
 * NoteExifOrientation records the result in LoadInfo. The number indexes one table, kRightings,
 * which supplies both the wording for DescribeOrientation and the geometry for TurnUpright.
 * TurnUpright walks the new picture pixel by pixel and asks SourceMap where each one lies in the
 * old.
 */
#include "image/Orientation.h"

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <libexif/exif-data.h>

namespace qvx {
namespace {

constexpr std::uint8_t kExifPrefix[] = {'E', 'x', 'i', 'f', 0, 0};

// Gives back the one reference that exif_data_new hands out, on every way out of
// ReadExifOrientation.
struct ExifDataDeleter {
    void operator()(ExifData* data) const { exif_data_unref(data); }
};

// Each orientation as the turn that rights it, in clockwise quarters, followed by a mirror of
// left and right.
struct Righting {
    int clockwiseQuarters;
    bool mirror;
    const char* description;
};

// Indexed directly by the EXIF number; entry 0 only fills the gap, as EXIF counts from 1. The
// order matters: the turn comes first, then the mirror.
constexpr Righting kRightings[9] = {
    {0, false, ""},
    {0, false, ""},
    {0, true, "mirrored left to right"},
    {2, false, "turned 180 degrees"},
    {2, true, "mirrored top to bottom"},
    {1, true, "turned 90 degrees clockwise and mirrored left to right"},
    {1, false, "turned 90 degrees clockwise"},
    {3, true, "turned 90 degrees anticlockwise and mirrored left to right"},
    {3, false, "turned 90 degrees anticlockwise"},
};

// Also the bounds check for kRightings: callers test this before they index the table.
bool IsTurn(ExifOrientation orientation) {
    return orientation >= 2 && orientation <= 8;
}

// Where the pixel (x, y) of the righted picture comes from in the stored one, width by height.
struct SourceMap {
    Righting righting;
    // Size of the stored picture, not of the righted one.
    int width;
    int height;

    // Runs the righting backwards, so the mirror, applied last, is undone first. For a stored
    // picture 4 wide and 3 high in orientation 6, shown (0, 0) comes from sx = 0, sy = 3 - 1 - 0 =
    // 2, the bottom left corner. In orientation 5 the mirror first makes x = 3 - 1 - 0 = 2, so sy
    // = 0 and the corner stays put.
    void Source(int x, int y, int& sx, int& sy) const {
        const bool exchanged = righting.clockwiseQuarters % 2 == 1;
        const int shownWidth = exchanged ? height : width;
        if (righting.mirror) {
            x = shownWidth - 1 - x;
        }
        switch (righting.clockwiseQuarters) {
        case 1:
            sx = y;
            sy = height - 1 - x;
            break;
        case 2:
            sx = width - 1 - x;
            sy = height - 1 - y;
            break;
        case 3:
            sx = width - 1 - y;
            sy = x;
            break;
        default:
            sx = x;
            sy = y;
            break;
        }
    }
};

// Copies every pixel to its place, whole bytes at a time for depths of 8 bits and more.
template <int BytesPerPixel>
void CopyWholeBytes(const IndexedImage& from, IndexedImage& to, const SourceMap& map) {
    // Going over the target rather than the source fills each target pixel exactly once.
    for (int y = 0; y < to.GetHeight(); ++y) {
        std::uint8_t* row = to.GetPixelAddress(0, y);
        for (int x = 0; x < to.GetWidth(); ++x) {
            int sx = 0;
            int sy = 0;
            map.Source(x, y, sx, sy);
            std::memcpy(row + std::size_t(x) * BytesPerPixel, from.GetPixelAddress(sx, sy), BytesPerPixel);
        }
    }
}

// The same for 1, 2 and 4 bits: indices packed most significant bits first.
void CopyPackedIndices(const IndexedImage& from, IndexedImage& to, const SourceMap& map) {
    const int bits = from.GetBPP();
    const int perByte = 8 / bits;
    const unsigned mask = (1u << bits) - 1;
    for (int y = 0; y < to.GetHeight(); ++y) {
        std::uint8_t* row = to.GetPixelAddress(0, y);
        for (int x = 0; x < to.GetWidth(); ++x) {
            int sx = 0;
            int sy = 0;
            map.Source(x, y, sx, sy);
            const unsigned index = from.GetPixelIndex(sx, sy) & mask;
            // The leftmost pixel takes the highest bits. At 4 bits, x = 0 shifts by 4 and x = 1 by
            // 0; at 1 bit, x = 10 lands in byte 1 with a shift of 8 - (2 + 1) = 5.
            const int shift = 8 - bits * (x % perByte + 1);
            // The OR keeps the neighbours already placed in this byte, and relies on Create having
            // zeroed the pixels.
            row[x / perByte] = static_cast<std::uint8_t>(row[x / perByte] | (index << shift));
        }
    }
}

}  // namespace

std::optional<ExifOrientation> ReadExifOrientation(std::span<const std::uint8_t> exif) {
    // The upper limit also means the size fits the unsigned int that libexif takes.
    if (exif.empty() || exif.size() > 0xFFFFFFu) {
        return std::nullopt;
    }
    // libexif reads a block only behind the "Exif\0\0" prefix, or inside JPEG markers.
    std::vector<std::uint8_t> prefixed;
    if (exif.size() < sizeof kExifPrefix || std::memcmp(exif.data(), kExifPrefix, sizeof kExifPrefix) != 0) {
        prefixed.reserve(sizeof kExifPrefix + exif.size());
        prefixed.assign(std::begin(kExifPrefix), std::end(kExifPrefix));
        prefixed.insert(prefixed.end(), exif.begin(), exif.end());
        // From here exif views the local copy, which therefore has to outlive the parsing below.
        exif = prefixed;
    }
    std::unique_ptr<ExifData, ExifDataDeleter> data(exif_data_new());
    if (!data) {
        return std::nullopt;
    }
    // Only the main directory's orientation is wanted: the maker notes are left unread.
    exif_data_unset_option(data.get(), EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    // Options have to be set before the load, which consults them while parsing.
    exif_data_set_option(data.get(), EXIF_DATA_OPTION_IGNORE_UNKNOWN_TAGS);
    exif_data_set_option(data.get(), EXIF_DATA_OPTION_DONT_CHANGE_MAKER_NOTE);
    exif_data_load_data(data.get(), exif.data(), static_cast<unsigned int>(exif.size()));
    // The entry belongs to data and is not released separately.
    ExifEntry* entry = exif_content_get_entry(data->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
    // The format and size are checked before the value is read, because exif_get_short takes two
    // bytes without knowing how many there are.
    if (entry == nullptr || entry->format != EXIF_FORMAT_SHORT || entry->components < 1 || entry->data == nullptr ||
        entry->size < 2) {
        return std::nullopt;
    }
    // The block states its own byte order: bytes 00 06 are 6 in big-endian order but 1536 in
    // little-endian, which the range check would refuse.
    const int value = exif_get_short(entry->data, exif_data_get_byte_order(data.get()));
    if (value < 1 || value > 8) {
        return std::nullopt;
    }
    return value;
}

void NoteExifOrientation(std::span<const std::uint8_t> exif, LoadInfo& info) {
    const std::optional<ExifOrientation> orientation = ReadExifOrientation(exif);
    // For orientation 1 or none, info keeps what it held.
    if (orientation && *orientation != 1) {
        info.orientation = *orientation;
        info.orientationSource = "EXIF orientation " + std::to_string(*orientation);
    }
}

std::string DescribeOrientation(ExifOrientation orientation) {
    return IsTurn(orientation) ? kRightings[orientation].description : "";
}

bool TurnUpright(IndexedImage& image, ExifOrientation orientation) {
    // Nothing to do counts as success; false is kept for lack of memory.
    if (!IsTurn(orientation) || image.IsNull()) {
        return true;
    }
    const Righting righting = kRightings[orientation];
    const bool exchanged = righting.clockwiseQuarters % 2 == 1;
    const int width = image.GetWidth();
    const int height = image.GetHeight();
    // Built beside the original, so a failure leaves that untouched and no source pixel is
    // overwritten before it is read. Both pictures are in memory until the move.
    IndexedImage turned;
    try {
        if (!turned.Create(exchanged ? height : width, exchanged ? width : height, image.GetBPP())) {
            return false;
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    turned.SetColorTable(0, kColorTableSize, image.ColorTableRef().data());
    turned.SetBitFields(image.GetBitFields());
    // Has to follow Create, which clears the flag and sets the depth that SetHasAlpha checks.
    turned.SetHasAlpha(image.HasAlpha());
    const SourceMap map{righting, width, height};
    switch (image.GetBPP()) {
    case 8:
        CopyWholeBytes<1>(image, turned, map);
        break;
    case 16:
        CopyWholeBytes<2>(image, turned, map);
        break;
    case 24:
        CopyWholeBytes<3>(image, turned, map);
        break;
    case 32:
        CopyWholeBytes<4>(image, turned, map);
        break;
    // Depths 1, 2 and 4, where a pixel has no byte of its own.
    default:
        CopyPackedIndices(image, turned, map);
        break;
    }
    image = std::move(turned);
    return true;
}

}  // namespace qvx
