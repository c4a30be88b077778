// PNG through libspng: decoding (samples taken as stored, then placed in the working image's
// layout) and encoding.
#include <spng.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "image/ImageFiles.h"
#include "image/Orientation.h"
#include "image/PictureFormat.h"

namespace qvx {
namespace {

constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// Room for the text, profile and other ancillary chunks that libspng keeps while decoding; a
// file cannot make it keep more.
constexpr std::size_t kChunkCacheLimit = std::size_t{64} << 20;

// An interlaced picture arrives in seven passes, so its rows are gathered whole before they
// are placed; this bounds that buffer (a 2^28-pixel RGBA picture of 16-bit samples would need
// 2 GiB).
constexpr std::size_t kMaxInterlacedBytes = std::size_t{1} << 30;

// Frees the context on each of the many early returns in the decoder and the encoder, and when an
// exception passes through.
struct ContextFree {
    void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
using Context = std::unique_ptr<spng_ctx, ContextFree>;

// Meant for real errors only: 0 and SPNG_EOI, which ends a good decode, would both fall to the
// default and be reported as corrupt data. Callers test for them first.
LoadStatus StatusFromSpng(int error) {
    switch (error) {
    case SPNG_EMEM:
        return LoadStatus::OutOfMemory;
    // The two user limits are those DecodePng sets on the context.
    case SPNG_EUSER_WIDTH:
    case SPNG_EUSER_HEIGHT:
    case SPNG_ECHUNK_LIMITS:
    case SPNG_EOVERFLOW:
        return LoadStatus::TooLarge;
    case SPNG_EWIDTH:
    case SPNG_EHEIGHT:
        return LoadStatus::BadDimensions;
    case SPNG_EBIT_DEPTH:
    case SPNG_ECOLOR_TYPE:
    case SPNG_ECOMPRESSION_METHOD:
    case SPNG_EFILTER_METHOD:
    case SPNG_EINTERLACE_METHOD:
    case SPNG_EIHDR_SIZE:
    case SPNG_ENOIHDR:
        return LoadStatus::BadHeader;
    case SPNG_ECHUNK_CRC:
        return LoadStatus::BadChecksum;
    case SPNG_EOF:
    case SPNG_EIDAT_TOO_SHORT:
        return LoadStatus::TruncatedData;
    case SPNG_ENOPLTE:
    case SPNG_EPLTE_IDX:
    case SPNG_EDUP_PLTE:
        return LoadStatus::BadPalette;
    default:
        return LoadStatus::CorruptData;
    }
}

// Rounds to the nearest level rather than dropping the low byte: 128 gives 0 but 129 gives 1. The
// largest input, 65535, makes a sum of 16744192, well within 32 bits.
std::uint8_t To8Bits(unsigned sample16) {
    return static_cast<std::uint8_t>((sample16 * 255u + 32767u) / 65535u);
}

// Samples per pixel as stored in the file. The default serves greyscale; rows of indexed pictures
// are copied by Place before it asks.
int ChannelsOf(int colorType) {
    switch (colorType) {
    case SPNG_COLOR_TYPE_TRUECOLOR:
        return 3;
    case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA:
        return 2;
    case SPNG_COLOR_TYPE_TRUECOLOR_ALPHA:
        return 4;
    default:
        return 1;
    }
}

// Places one decoded row (samples as stored, 16-bit ones in host order) in picture row y.
class RowPlacer {
public:
    // Only references are kept, so the header and the image must outlive the placer, and the image
    // must have been created before Place is called.
    RowPlacer(const spng_ihdr& ihdr, IndexedImage& image) : m_ihdr(ihdr), m_image(image) {}

    void Place(const std::uint8_t* source, std::size_t y) const {
        std::uint8_t* target = m_image.Bits() + y * m_image.GetPitch();
        const std::size_t width = m_ihdr.width;
        if (m_image.GetBPP() <= 8) {
            // Pixels of up to 8 bits are packed alike in the file and the image, so whole bytes
            // are copied. Ten 1-bit pixels take 10 bits in 2 bytes, which leaves a tail of 6 and a
            // mask of 0xC0 for the last byte.
            const std::size_t rowBits = width * m_ihdr.bit_depth;
            const std::size_t rowBytes = (rowBits + 7) / 8;
            std::memcpy(target, source, rowBytes);
            // The bits after the last pixel are left clean, as every picture here keeps them.
            if (const unsigned tail = static_cast<unsigned>(rowBytes * 8 - rowBits); tail != 0) {
                target[rowBytes - 1] &= static_cast<std::uint8_t>(0xFFu << tail);
            }
            return;
        }
        const int channels = ChannelsOf(m_ihdr.color_type);
        const bool wide = m_ihdr.bit_depth == 16;
        auto sample = [&](std::size_t x, int channel) -> std::uint8_t {
            // Counts samples, not bytes; for 16-bit samples the offset is doubled below.
            const std::size_t at = x * static_cast<std::size_t>(channels) + static_cast<std::size_t>(channel);
            if (!wide) {
                return source[at];
            }
            std::uint16_t value;
            // Copied rather than read through a cast pointer, because a byte buffer promises no
            // alignment for 16-bit values.
            std::memcpy(&value, source + 2 * at, 2);
            return To8Bits(value);
        };
        const std::size_t step = static_cast<std::size_t>(m_image.GetBPP() / 8);
        for (std::size_t x = 0; x < width; ++x) {
            std::uint8_t* p = target + x * step;
            switch (m_ihdr.color_type) {
            case SPNG_COLOR_TYPE_GRAYSCALE:
                // Only 16-bit greyscale gets here, since shallower grey is kept as indices and was
                // copied above.
                p[0] = p[1] = p[2] = sample(x, 0);
                break;
            case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA:
                p[0] = p[1] = p[2] = sample(x, 0);
                p[3] = sample(x, 1);
                break;
            case SPNG_COLOR_TYPE_TRUECOLOR:
                // The file stores red first and the image blue first, so the outer two samples
                // change places.
                p[0] = sample(x, 2);
                p[1] = sample(x, 1);
                p[2] = sample(x, 0);
                break;
            default:  // RGBA
                p[0] = sample(x, 2);
                p[1] = sample(x, 1);
                p[2] = sample(x, 0);
                p[3] = sample(x, 3);
                break;
            }
        }
    }

private:
    const spng_ihdr& m_ihdr;
    IndexedImage& m_image;
};

}  // namespace

bool IsPng(std::span<const std::uint8_t> head) {
    // The length is tested first so that memcmp does not read past a short or empty head.
    return head.size() >= sizeof kSignature && std::memcmp(head.data(), kSignature, sizeof kSignature) == 0;
}

namespace {

// The orientation of an eXIf chunk and the profile of an iCCP chunk; both may come after the
// picture data, so they are asked for once the file is read to its end.
void NoteDescription(spng_ctx* ctx, LoadInfo& info) {
    // A getter that fails, as it does when the chunk is absent, leaves info as it was; a missing
    // description is not an error.
    if (spng_exif exif{}; spng_get_exif(ctx, &exif) == 0 && exif.data != nullptr) {
        NoteExifOrientation({reinterpret_cast<const std::uint8_t*>(exif.data), exif.length}, info);
    }
    if (spng_iccp iccp{}; spng_get_iccp(ctx, &iccp) == 0 && iccp.profile != nullptr) {
        const auto* profile = reinterpret_cast<const std::uint8_t*>(iccp.profile);
        // The context owns the profile's memory, so the bytes are copied before it is freed.
        info.colourProfile.assign(profile, profile + iccp.profile_len);
    }
}

}  // namespace

// Goes from limits and header to palette, start of decoding, picture memory, rows and finally the
// rest of the file, so that most refusals cost no picture memory. Indexed colour and grey of up to
// 8 bits keep their depth and get a colour table; 16-bit grey and truecolour become 24 bits, and
// both types with alpha become 32. The image is emptied first and destroyed again on later
// failures, so a failed decode leaves no partial picture.
LoadStatus DecodePng(std::span<const std::uint8_t> file, std::uint64_t maxPixels, IndexedImage& image, LoadInfo* info) {
    image.Destroy();
    Context ctx(spng_ctx_new(0));
    if (!ctx) {
        return LoadStatus::OutOfMemory;
    }
    // Neither side may exceed the pixel limit; their product is checked below.
    spng_set_image_limits(ctx.get(), static_cast<std::uint32_t>(kMaxPixels), static_cast<std::uint32_t>(kMaxPixels));
    spng_set_chunk_limits(ctx.get(), file.size(), kChunkCacheLimit);
    if (int error = spng_set_png_buffer(ctx.get(), file.data(), file.size()); error != 0) {
        return StatusFromSpng(error);
    }
    spng_ihdr ihdr{};
    if (int error = spng_get_ihdr(ctx.get(), &ihdr); error != 0) {
        // A file that ends within the header gets a status of its own instead of the general one
        // for truncated data.
        return error == SPNG_EOF ? LoadStatus::TruncatedHeader : StatusFromSpng(error);
    }
    // Multiplied in 64 bits: 65536 by 65536 would wrap to 0 in 32 bits and pass.
    if (std::uint64_t{ihdr.width} * ihdr.height > maxPixels) {
        return LoadStatus::TooLarge;
    }

    int depth = 0;
    ColorTable table{};
    switch (ihdr.color_type) {
    case SPNG_COLOR_TYPE_INDEXED: {
        depth = ihdr.bit_depth;
        spng_plte plte{};
        if (int error = spng_get_plte(ctx.get(), &plte); error != 0) {
            // This error means the chunk is absent, which for an indexed picture is a palette
            // fault; the general mapping would call it corrupt data.
            return error == SPNG_ECHUNKAVAIL ? LoadStatus::BadPalette : StatusFromSpng(error);
        }
        // Entries beyond those the file lists stay black from the table's initialisation.
        for (std::uint32_t i = 0; i < plte.n_entries && i < kColorTableSize; ++i) {
            table[i] = RgbQuad{plte.entries[i].blue, plte.entries[i].green, plte.entries[i].red, 0};
        }
        // The indices and colours are kept as they are; the entries' alpha is only reported.
        if (spng_trns trns{}; info != nullptr && spng_get_trns(ctx.get(), &trns) == 0) {
            PaletteAlpha alpha;
            // The chunk may list fewer entries than the palette has, and those it leaves out are
            // opaque.
            alpha.fill(255);
            bool anyTransparent = false;
            for (std::uint32_t i = 0; i < trns.n_type3_entries && i < kColorTableSize; ++i) {
                alpha[i] = trns.type3_alpha[i];
                anyTransparent = anyTransparent || alpha[i] != 255;
            }
            // A table that is opaque throughout is not reported, so paletteAlpha keeps the value
            // it had.
            if (anyTransparent) {
                info->paletteAlpha = alpha;
            }
        }
        break;
    }
    case SPNG_COLOR_TYPE_GRAYSCALE:
        if (ihdr.bit_depth <= 8) {
            depth = ihdr.bit_depth;
            // Grey becomes a palettised picture with an even ramp from 0 to 255: with 2 bits top
            // is 3 and the levels are 0, 85, 170 and 255.
            const unsigned top = (1u << depth) - 1;
            for (unsigned i = 0; i <= top; ++i) {
                const auto level = static_cast<std::uint8_t>(i * 255 / top);
                table[i] = RgbQuad{level, level, level, 0};
            }
        } else {
            depth = 24;
        }
        break;
    case SPNG_COLOR_TYPE_TRUECOLOR:
        depth = 24;
        break;
    default:
        depth = 32;
        break;
    }

    std::size_t imageBytes = 0;
    if (int error = spng_decoded_image_size(ctx.get(), SPNG_FMT_PNG, &imageBytes); error != 0) {
        return StatusFromSpng(error);
    }
    // The size is that of the samples as stored, so a 100 by 50 RGBA picture of 16-bit samples has
    // 40000 bytes and rows of 800. A height of 0 was already refused with the header.
    const std::size_t rowBytes = imageBytes / ihdr.height;
    const bool interlaced = ihdr.interlace_method != 0;
    if (interlaced && imageBytes > kMaxInterlacedBytes) {
        return LoadStatus::TooLarge;
    }
    // With the progressive flag and no buffer this only prepares the decoder; the rows are fetched
    // one at a time in the loop below.
    if (int error = spng_decode_image(ctx.get(), nullptr, 0, SPNG_FMT_PNG, SPNG_DECODE_PROGRESSIVE); error != 0) {
        return StatusFromSpng(error);
    }
    if (!image.Create(static_cast<int>(ihdr.width), static_cast<int>(ihdr.height), depth)) {
        return CreateFailureStatus(ihdr.width, ihdr.height, depth);
    }
    image.SetColorTable(0, kColorTableSize, table.data());
    // Follows from the colour type alone, so it is set even if every alpha value turns out to be
    // 255.
    image.SetHasAlpha(depth == 32);

    // Plain files are placed row by row; interlaced ones revisit rows, so they are gathered.
    std::vector<std::uint8_t> rows(interlaced ? imageBytes : rowBytes);
    const RowPlacer placer(ihdr, image);
    int error = 0;
    do {
        spng_row_info row{};
        // Asked before each row is decoded, because interlaced rows do not simply count upwards
        // and the target depends on the number.
        error = spng_get_row_info(ctx.get(), &row);
        if (error != 0) {
            break;
        }
        // A later pass adds its pixels to a row already partly filled, so each interlaced row
        // needs its own lasting place in the buffer.
        std::uint8_t* target = rows.data() + (interlaced ? std::size_t{row.row_num} * rowBytes : 0);
        error = spng_decode_row(ctx.get(), target, rowBytes);
        // SPNG_EOI arrives together with the last row, whose samples are good, so that row is
        // placed too.
        if ((error == 0 || error == SPNG_EOI) && !interlaced) {
            placer.Place(target, row.row_num);
        }
    } while (error == 0);
    // SPNG_EOI is the only good way out of the loop; anything else means rows are missing.
    if (error != SPNG_EOI) {
        image.Destroy();
        return StatusFromSpng(error);
    }
    // The picture is complete, but the chunks after it (the rest of the last IDAT with its
    // checksum, IEND) are read only when asked for: asking for the text chunks reads the file
    // to its end, so a damaged or missing ending is found too.
    std::uint32_t texts = 0;
    error = spng_get_text(ctx.get(), nullptr, &texts);
    // SPNG_ECHUNKAVAIL only says that the file has no text, which is no fault.
    if (error != 0 && error != SPNG_ECHUNKAVAIL) {
        image.Destroy();
        return StatusFromSpng(error);
    }
    // Placed only now, so the work is spared when the file's ending proves damaged.
    if (interlaced) {
        for (std::size_t y = 0; y < ihdr.height; ++y) {
            placer.Place(rows.data() + y * rowBytes, y);
        }
    }
    if (info != nullptr) {
        NoteDescription(ctx.get(), *info);
    }
    return LoadStatus::Ok;
}

std::vector<std::uint8_t> EncodePng(const IndexedImage& image) {
    // Without entry alpha no tRNS chunk is written, so a palettised picture comes out fully
    // opaque.
    return EncodePngWithEntryAlpha(image, nullptr);
}

// Gives an empty vector for an empty picture and for any libspng failure. Header, palette and tRNS
// must be set before encoding starts, and the rows then follow from top to bottom. entryAlpha
// matters only for palettised pictures.
std::vector<std::uint8_t> EncodePngWithEntryAlpha(const IndexedImage& image, const PaletteAlpha* entryAlpha) {
    if (image.IsNull()) {
        return {};
    }
    Context ctx(spng_ctx_new(SPNG_CTX_ENCODER));
    if (!ctx) {
        return {};
    }
    spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);

    const int sourceDepth = image.GetBPP();
    const bool palettised = sourceDepth <= 8;
    // A 32-bit picture without HasAlpha is written as plain truecolour and its fourth bytes are
    // dropped.
    const bool alpha = sourceDepth == 32 && image.HasAlpha();
    spng_ihdr ihdr{};
    ihdr.width = static_cast<std::uint32_t>(image.GetWidth());
    ihdr.height = static_cast<std::uint32_t>(image.GetHeight());
    ihdr.bit_depth = static_cast<std::uint8_t>(palettised ? sourceDepth : 8);
    ihdr.color_type = static_cast<std::uint8_t>(palettised ? SPNG_COLOR_TYPE_INDEXED
                                                : alpha    ? SPNG_COLOR_TYPE_TRUECOLOR_ALPHA
                                                           : SPNG_COLOR_TYPE_TRUECOLOR);
    if (spng_set_ihdr(ctx.get(), &ihdr) != 0) {
        return {};
    }
    if (palettised) {
        // Every entry the depth can index, so that the table comes back whole.
        spng_plte plte{};
        plte.n_entries = 1u << sourceDepth;
        const ColorTable& table = image.ColorTableRef();
        for (std::uint32_t i = 0; i < plte.n_entries; ++i) {
            plte.entries[i] = spng_plte_entry{table[i].red, table[i].green, table[i].blue, 255};
        }
        if (spng_set_plte(ctx.get(), &plte) != 0) {
            return {};
        }
        if (entryAlpha != nullptr) {
            // tRNS lists entries up to the last one that is not opaque; the rest are opaque.
            spng_trns trns{};
            // With alphas 255, 0, 255, 128 and then only 255, the count ends at 4. If all are
            // opaque it stays 0 and the chunk is left out.
            for (std::uint32_t i = 0; i < plte.n_entries; ++i) {
                trns.type3_alpha[i] = (*entryAlpha)[i];
                if ((*entryAlpha)[i] != 255) {
                    trns.n_type3_entries = i + 1;
                }
            }
            if (trns.n_type3_entries > 0 && spng_set_trns(ctx.get(), &trns) != 0) {
                return {};
            }
        }
    }
    // Only starts the encoder, as the rows are handed over below; the finalize flag has the end of
    // the file written after the last one.
    if (spng_encode_image(ctx.get(), nullptr, 0, SPNG_FMT_PNG, SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE) != 0) {
        return {};
    }

    const auto width = static_cast<std::size_t>(image.GetWidth());
    const std::size_t channels = palettised ? 0 : (alpha ? 4 : 3);
    // The exact packed length without the padding a picture row may have: 10 pixels of 4 bits take
    // 5 bytes, and 10 of 24 bits take 30.
    const std::size_t rowBytes =
        palettised ? (width * static_cast<std::size_t>(sourceDepth) + 7) / 8 : width * channels;
    std::vector<std::uint8_t> row(rowBytes);
    for (int y = 0; y < image.GetHeight(); ++y) {
        const std::uint8_t* source = image.Bits() + static_cast<std::size_t>(y) * image.GetPitch();
        if (palettised) {
            std::memcpy(row.data(), source, rowBytes);
        } else if (sourceDepth == 16) {
            // 16-bit pixels pack their channels across bytes, so GetPixel unpacks them.
            for (std::size_t x = 0; x < width; ++x) {
                const std::uint32_t color = image.GetPixel(static_cast<int>(x), y);  // 0x00BBGGRR
                row[3 * x] = static_cast<std::uint8_t>(color);
                row[3 * x + 1] = static_cast<std::uint8_t>(color >> 8);
                row[3 * x + 2] = static_cast<std::uint8_t>(color >> 16);
            }
        } else {
            // The steps of source and target can differ: 32 bits without alpha reads 4 bytes and
            // writes 3 for each pixel.
            const std::size_t step = static_cast<std::size_t>(sourceDepth / 8);
            for (std::size_t x = 0; x < width; ++x) {
                const std::uint8_t* p = source + x * step;
                std::uint8_t* q = row.data() + x * channels;
                q[0] = p[2];
                q[1] = p[1];
                q[2] = p[0];
                if (alpha) {
                    q[3] = p[3];
                }
            }
        }
        const int error = spng_encode_row(ctx.get(), row.data(), rowBytes);
        // SPNG_EOI is expected with the last row and counts as success only there.
        if (error != 0 && !(error == SPNG_EOI && y == image.GetHeight() - 1)) {
            return {};
        }
    }
    int error = 0;
    std::size_t length = 0;
    // The buffer comes from malloc and now belongs to this function, so every path below frees it.
    void* encoded = spng_get_png_buffer(ctx.get(), &length, &error);
    if (encoded == nullptr || error != 0) {
        std::free(encoded);
        return {};
    }
    std::vector<std::uint8_t> bytes;
    // The copy may run out of memory and throw; the buffer is freed before the exception goes on.
    try {
        bytes.assign(static_cast<const std::uint8_t*>(encoded), static_cast<const std::uint8_t*>(encoded) + length);
    } catch (...) {
        std::free(encoded);
        throw;
    }
    std::free(encoded);
    return bytes;
}

}  // namespace qvx
