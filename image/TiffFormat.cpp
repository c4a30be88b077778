// TIFF through libtiff: the first page. Palettised and grey pages keep their samples as
// indices; every other kind goes through libtiff's RGBA reader.
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "image/PictureFormat.h"

namespace qvx {
namespace {

// The largest single allocation libtiff may make for one page (a strip, a tile, a table).
constexpr tmsize_t kMaxSingleAllocation = tmsize_t{1} << 30;

// Rows the RGBA reader converts at a time, as a number of pixels: it needs 4 bytes each.
constexpr std::size_t kRgbaBandPixels = std::size_t{1} << 20;

// The file held in memory, read through libtiff's client procedures, and what went wrong.
struct TiffSource {
    std::span<const std::uint8_t> bytes;
    std::uint64_t position = 0;
    bool ranOut = false;    // libtiff asked for bytes past the end
    bool hadError = false;  // libtiff reported an error
};

tmsize_t ReadProc(thandle_t handle, void* target, tmsize_t wanted) {
    auto* source = static_cast<TiffSource*>(handle);
    if (wanted < 0) {
        return -1;
    }
    const std::uint64_t size = source->bytes.size();
    const std::uint64_t left = source->position < size ? size - source->position : 0;
    const std::uint64_t count = std::min<std::uint64_t>(left, static_cast<std::uint64_t>(wanted));
    if (count < static_cast<std::uint64_t>(wanted)) {
        source->ranOut = true;
    }
    if (count > 0) {
        std::memcpy(target, source->bytes.data() + source->position, static_cast<std::size_t>(count));
    }
    source->position += count;
    return static_cast<tmsize_t>(count);
}

tmsize_t WriteProc(thandle_t, void*, tmsize_t) {
    return -1;
}

toff_t SeekProc(thandle_t handle, toff_t offset, int whence) {
    auto* source = static_cast<TiffSource*>(handle);
    std::uint64_t base = 0;
    switch (whence) {
    case SEEK_SET:
        base = 0;
        break;
    case SEEK_CUR:
        base = source->position;
        break;
    case SEEK_END:
        base = source->bytes.size();
        break;
    default:
        return static_cast<toff_t>(-1);
    }
    // Offsets are unsigned here; a backward seek arrives as a huge value and wraps as intended.
    source->position = base + offset;
    return source->position;
}

int CloseProc(thandle_t) {
    return 0;
}
toff_t SizeProc(thandle_t handle) {
    return static_cast<TiffSource*>(handle)->bytes.size();
}
// No mapping: every read goes through ReadProc, which notices a file that ends early.
int MapProc(thandle_t, void**, toff_t*) {
    return 0;
}
void UnmapProc(thandle_t, void*, toff_t) {}

int OnError(TIFF*, void* user, const char*, const char*, va_list) {
    static_cast<TiffSource*>(user)->hadError = true;
    return 1;  // handled: nothing is printed
}

int OnWarning(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

struct TiffClose {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
using TiffFile = std::unique_ptr<TIFF, TiffClose>;

struct OptionsFree {
    void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};

LoadStatus ReadFailure(const TiffSource& source) {
    return source.ranOut ? LoadStatus::TruncatedData : LoadStatus::CorruptData;
}

// A 16-bit colour-map entry keeps its high byte, as libtiff's own RGBA reader takes it: writers
// store a colour v either as v * 257 or as v << 8, and both come back as v.
std::uint8_t MapEntryTo8Bits(std::uint16_t value, bool eightBitMap) {
    return static_cast<std::uint8_t>(eightBitMap ? value : value >> 8);
}

// Copies the samples of a palettised or grey page of 1, 2, 4 or 8 bits into the picture, rows
// as stored (MSB first), from strips or tiles.
LoadStatus ReadIndexedSamples(TIFF* tiff, const TiffSource& source, IndexedImage& image) {
    const int depth = image.GetBPP();
    const auto width = static_cast<std::size_t>(image.GetWidth());
    const auto height = static_cast<std::uint32_t>(image.GetHeight());
    const std::size_t rowBits = width * static_cast<std::size_t>(depth);
    const std::size_t rowBytes = (rowBits + 7) / 8;
    const unsigned tail = static_cast<unsigned>(rowBytes * 8 - rowBits);
    auto cleanTail = [&](std::uint8_t* row) {
        if (tail != 0) {
            row[rowBytes - 1] &= static_cast<std::uint8_t>(0xFFu << tail);
        }
    };
    if (!TIFFIsTiled(tiff)) {
        const tmsize_t scanline = TIFFScanlineSize(tiff);
        if (scanline <= 0 || static_cast<std::size_t>(scanline) < rowBytes) {
            return LoadStatus::BadHeader;
        }
        std::vector<std::uint8_t> row(static_cast<std::size_t>(scanline));
        for (std::uint32_t y = 0; y < height; ++y) {
            if (TIFFReadScanline(tiff, row.data(), y, 0) < 0) {
                return ReadFailure(source);
            }
            std::uint8_t* target = image.GetPixelAddress(0, static_cast<int>(y));
            std::memcpy(target, row.data(), rowBytes);
            cleanTail(target);
        }
        return LoadStatus::Ok;
    }
    std::uint32_t tileWidth = 0;
    std::uint32_t tileHeight = 0;
    TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tileWidth);
    TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tileHeight);
    const tmsize_t tileBytes = TIFFTileSize(tiff);
    const tmsize_t tileRowBytes = TIFFTileRowSize(tiff);
    // Tile widths are multiples of 16, so every tile starts on a whole byte of the row.
    if (tileWidth == 0 || tileHeight == 0 || tileWidth % 16 != 0 || tileBytes <= 0 || tileRowBytes <= 0 ||
        static_cast<std::uint64_t>(tileRowBytes) * tileHeight > static_cast<std::uint64_t>(tileBytes)) {
        return LoadStatus::BadHeader;
    }
    std::vector<std::uint8_t> tile(static_cast<std::size_t>(tileBytes));
    for (std::uint32_t top = 0; top < height; top += tileHeight) {
        for (std::uint64_t left = 0; left < width; left += tileWidth) {
            if (TIFFReadTile(tiff, tile.data(), static_cast<std::uint32_t>(left), top, 0, 0) < 0) {
                return ReadFailure(source);
            }
            const std::size_t startByte = static_cast<std::size_t>(left) * static_cast<std::size_t>(depth) / 8;
            const std::size_t count = std::min(static_cast<std::size_t>(tileRowBytes), rowBytes - startByte);
            for (std::uint32_t r = 0; r < tileHeight && top + r < height; ++r) {
                std::uint8_t* target = image.GetPixelAddress(0, static_cast<int>(top + r)) + startByte;
                std::memcpy(target, tile.data() + std::size_t{r} * static_cast<std::size_t>(tileRowBytes), count);
            }
        }
    }
    for (std::uint32_t y = 0; y < height; ++y) {
        cleanTail(image.GetPixelAddress(0, static_cast<int>(y)));
    }
    return LoadStatus::Ok;
}

// Any other page through libtiff's RGBA reader, a band of rows at a time.
LoadStatus ReadThroughRgba(TIFF* tiff, const TiffSource& source, std::uint32_t width, std::uint32_t height,
                           IndexedImage& image) {
    char message[1024] = {};
    if (!TIFFRGBAImageOK(tiff, message)) {
        return LoadStatus::UnsupportedColorSpace;
    }
    TIFFRGBAImage reader;
    std::memset(&reader, 0, sizeof reader);
    if (!TIFFRGBAImageBegin(&reader, tiff, 1, message)) {
        return source.ranOut ? LoadStatus::TruncatedData : LoadStatus::UnsupportedColorSpace;
    }
    struct EndReader {
        TIFFRGBAImage* reader;
        ~EndReader() { TIFFRGBAImageEnd(reader); }
    } end{&reader};
    // Rows come as stored, whatever the orientation tag says; the loader turns the picture
    // afterwards, the same way for every kind of page.
    reader.orientation = ORIENTATION_TOPLEFT;
    reader.req_orientation = ORIENTATION_TOPLEFT;
    const bool alpha = reader.alpha != 0;
    if (!image.Create(static_cast<int>(width), static_cast<int>(height), alpha ? 32 : 24)) {
        return CreateFailureStatus(width, height, alpha ? 32 : 24);
    }
    image.SetHasAlpha(alpha);
    const std::uint32_t bandRows = static_cast<std::uint32_t>(std::max<std::size_t>(1, kRgbaBandPixels / width));
    std::vector<std::uint32_t> band(static_cast<std::size_t>(width) * std::min(bandRows, height));
    const std::size_t step = alpha ? 4 : 3;
    for (std::uint32_t top = 0; top < height; top += bandRows) {
        const std::uint32_t rows = std::min(bandRows, height - top);
        reader.row_offset = static_cast<int>(top);
        reader.col_offset = 0;
        if (!TIFFRGBAImageGet(&reader, band.data(), width, rows)) {
            return ReadFailure(source);
        }
        for (std::uint32_t r = 0; r < rows; ++r) {
            std::uint8_t* target = image.GetPixelAddress(0, static_cast<int>(top + r));
            const std::uint32_t* pixels = band.data() + std::size_t{r} * width;
            for (std::uint32_t x = 0; x < width; ++x) {
                const std::uint32_t p = pixels[x];
                std::uint8_t* q = target + x * step;
                unsigned red = TIFFGetR(p);
                unsigned green = TIFFGetG(p);
                unsigned blue = TIFFGetB(p);
                if (alpha) {
                    // The reader gives colours multiplied by alpha; the working image keeps
                    // them apart, as PNG does.
                    const unsigned a = TIFFGetA(p);
                    auto undo = [a](unsigned c) { return a == 0 ? 0u : std::min(255u, (c * 255 + a / 2) / a); };
                    red = undo(red);
                    green = undo(green);
                    blue = undo(blue);
                    q[3] = static_cast<std::uint8_t>(a);
                }
                q[0] = static_cast<std::uint8_t>(blue);
                q[1] = static_cast<std::uint8_t>(green);
                q[2] = static_cast<std::uint8_t>(red);
            }
        }
    }
    return LoadStatus::Ok;
}

}  // namespace

bool IsTiff(std::span<const std::uint8_t> head) {
    if (head.size() < 4) {
        return false;
    }
    const bool little = head[0] == 'I' && head[1] == 'I' && (head[2] == 42 || head[2] == 43) && head[3] == 0;
    const bool big = head[0] == 'M' && head[1] == 'M' && head[2] == 0 && (head[3] == 42 || head[3] == 43);
    return little || big;
}

namespace {

// The page's orientation tag (the same values as EXIF's) and its ICC profile.
void NoteDescription(TIFF* tiff, LoadInfo& info) {
    std::uint16_t orientation = ORIENTATION_TOPLEFT;
    if (TIFFGetField(tiff, TIFFTAG_ORIENTATION, &orientation) && orientation >= 2 && orientation <= 8) {
        info.orientation = orientation;
        info.orientationSource = "EXIF orientation " + std::to_string(orientation);
    }
    std::uint32_t length = 0;
    void* profile = nullptr;
    if (TIFFGetField(tiff, TIFFTAG_ICCPROFILE, &length, &profile) && profile != nullptr && length > 0) {
        const auto* bytes = static_cast<const std::uint8_t*>(profile);
        info.colourProfile.assign(bytes, bytes + length);
    }
}

LoadStatus DecodeFirstPage(TiffSource& source, std::uint64_t maxPixels, IndexedImage& image, LoadInfo* info) {
    std::unique_ptr<TIFFOpenOptions, OptionsFree> options(TIFFOpenOptionsAlloc());
    if (!options) {
        return LoadStatus::OutOfMemory;
    }
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), kMaxSingleAllocation);
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), OnError, &source);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), OnWarning, &source);
    // "m": no memory mapping; "c"/"h" are left as libtiff's defaults.
    TiffFile tiff(TIFFClientOpenExt("picture", "rm", &source, ReadProc, WriteProc, SeekProc, CloseProc, SizeProc,
                                    MapProc, UnmapProc, options.get()));
    if (!tiff) {
        return source.ranOut ? LoadStatus::TruncatedHeader : LoadStatus::BadHeader;
    }
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    if (!TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width) ||
        !TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height) || width == 0 || height == 0) {
        return LoadStatus::BadDimensions;
    }
    if (std::uint64_t{width} * height > maxPixels) {
        return LoadStatus::TooLarge;
    }
    if (info != nullptr) {
        NoteDescription(tiff.get(), *info);
    }
    std::uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_COMPRESSION, &compression);
    if (!TIFFIsCODECConfigured(compression)) {
        return LoadStatus::UnsupportedCompression;
    }
    std::uint16_t bits = 1;
    std::uint16_t samples = 1;
    std::uint16_t photometric = 0;
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
    const bool hasPhotometric = TIFFGetField(tiff.get(), TIFFTAG_PHOTOMETRIC, &photometric) != 0;
    const bool indexedDepth = bits == 1 || bits == 2 || bits == 4 || bits == 8;
    const bool palette = hasPhotometric && photometric == PHOTOMETRIC_PALETTE;
    const bool grey =
        hasPhotometric && (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE);
    if (!(samples == 1 && indexedDepth && (palette || grey))) {
        return ReadThroughRgba(tiff.get(), source, width, height, image);
    }

    ColorTable table{};
    const unsigned entries = 1u << bits;
    if (palette) {
        std::uint16_t* red = nullptr;
        std::uint16_t* green = nullptr;
        std::uint16_t* blue = nullptr;
        if (!TIFFGetField(tiff.get(), TIFFTAG_COLORMAP, &red, &green, &blue) || red == nullptr || green == nullptr ||
            blue == nullptr) {
            return LoadStatus::BadPalette;
        }
        // Some writers store 8-bit values in the 16-bit map; a map with no entry above 255 is
        // taken as such (as libtiff's own RGBA reader does), so that it does not come out black.
        bool eightBitMap = true;
        for (unsigned i = 0; i < entries; ++i) {
            eightBitMap = eightBitMap && red[i] < 256 && green[i] < 256 && blue[i] < 256;
        }
        for (unsigned i = 0; i < entries; ++i) {
            table[i] = RgbQuad{MapEntryTo8Bits(blue[i], eightBitMap), MapEntryTo8Bits(green[i], eightBitMap),
                               MapEntryTo8Bits(red[i], eightBitMap), 0};
        }
    } else {
        const bool whiteIsZero = photometric == PHOTOMETRIC_MINISWHITE;
        for (unsigned i = 0; i < entries; ++i) {
            auto level = static_cast<std::uint8_t>(i * 255 / (entries - 1));
            if (whiteIsZero) {
                level = static_cast<std::uint8_t>(255 - level);
            }
            table[i] = RgbQuad{level, level, level, 0};
        }
    }
    if (!image.Create(static_cast<int>(width), static_cast<int>(height), bits)) {
        return CreateFailureStatus(width, height, bits);
    }
    image.SetColorTable(0, kColorTableSize, table.data());
    return ReadIndexedSamples(tiff.get(), source, image);
}

}  // namespace

LoadStatus DecodeTiff(std::span<const std::uint8_t> file, std::uint64_t maxPixels, IndexedImage& image,
                      LoadInfo* info) {
    image.Destroy();
    TiffSource source{file};
    LoadStatus status = DecodeFirstPage(source, maxPixels, image, info);
    // libtiff gets past some faults by leaving a tag out (a colour map cut off by the end of
    // the file turns a palette page grey): a page it had to read past the end or complain
    // about is not the page the file was meant to hold.
    if (status == LoadStatus::Ok && (source.ranOut || source.hadError)) {
        status = source.ranOut ? LoadStatus::TruncatedData : LoadStatus::CorruptData;
    }
    if (status != LoadStatus::Ok) {
        image.Destroy();
    }
    return status;
}

}  // namespace qvx
