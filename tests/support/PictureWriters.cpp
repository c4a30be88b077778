/*
 * Builds GIF, JPEG and TIFF files in memory by driving giflib, libjpeg and libtiff and collecting
 * their output in a byte vector. The GIF and TIFF paths hand the library callbacks that write into
 * a local buffer, while the JPEG path lets the library allocate the buffer and copies it out. A
 * failed library call that is checked ends in an empty result. The three TIFF entry points differ
 * only in the colour map, layout and description they pass to one shared page writer. In the GIF
 * and TIFF paths the output is complete only once the library's close call has run, so it is
 * returned after that.
 */
#include "PictureWriters.h"

#include <gif_lib.h>
#include <tiffio.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

namespace qvx::test {
namespace {

// giflib's output callback: UserData is the vector given to EGifOpen. Returning the full count
// tells giflib that nothing was cut short.
int AppendGifBytes(GifFileType* gif, const GifByteType* data, int count) {
    auto* out = static_cast<Bytes*>(gif->UserData);
    out->insert(out->end(), data, data + count);
    return count;
}

// A colour map of the next power of two at or above the entries' count, padded with black.
ColorMapObject* MakeMap(const std::vector<RgbQuad>& colors) {
    // GifMakeMapObject accepts only powers of two, hence the doubling: 1 colour gives 2 entries, 3
    // give 4 and 5 give 8.
    int count = 2;
    while (count < static_cast<int>(colors.size())) {
        count *= 2;
    }
    std::vector<GifColorType> entries(static_cast<std::size_t>(count), GifColorType{0, 0, 0});
    for (std::size_t i = 0; i < colors.size(); ++i) {
        entries[i] = GifColorType{colors[i].red, colors[i].green, colors[i].blue};
    }
    // The entries are copied into the new map, so the local vector may go. The caller owns the map
    // and frees it with GifFreeMapObject.
    return GifMakeMapObject(count, entries.data());
}

// Every row order a GIF image may be written in: plain, or the four interlace passes.
std::vector<int> RowOrder(int height, bool interlaced) {
    std::vector<int> rows;
    if (!interlaced) {
        for (int y = 0; y < height; ++y) {
            rows.push_back(y);
        }
        return rows;
    }
    // For a height of 10 the passes give rows 0 8, then 4, then 2 6, then 1 3 5 7 9, so each row
    // comes exactly once. In a low image a pass may add nothing.
    const int start[4] = {0, 4, 2, 1};
    const int step[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass) {
        for (int y = start[pass]; y < height; y += step[pass]) {
            rows.push_back(y);
        }
    }
    return rows;
}

// An in-memory file with a read and write position. It needs random access because libtiff goes
// back to fill in offsets it has already written. The position may lie past the end after a seek.
struct TiffSink {
    Bytes bytes;
    std::uint64_t position = 0;
};

tmsize_t TiffRead(thandle_t handle, void* target, tmsize_t count) {
    auto* sink = static_cast<TiffSink*>(handle);
    // At or past the end nothing is left and the read returns 0; near the end it returns a short
    // count, as a file would.
    const std::uint64_t left = sink->position < sink->bytes.size() ? sink->bytes.size() - sink->position : 0;
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, static_cast<std::uint64_t>(count)));
    std::memcpy(target, sink->bytes.data() + sink->position, n);
    sink->position += n;
    return static_cast<tmsize_t>(n);
}

tmsize_t TiffWrite(thandle_t handle, void* data, tmsize_t count) {
    auto* sink = static_cast<TiffSink*>(handle);
    const std::uint64_t end = sink->position + static_cast<std::uint64_t>(count);
    // Writing inside the existing bytes overwrites them and keeps the size. Writing past the end
    // grows the vector and fills any gap with zeros: with 8 bytes held, 2 bytes written at
    // position 10 give a size of 12, with bytes 8 and 9 zero.
    if (end > sink->bytes.size()) {
        sink->bytes.resize(static_cast<std::size_t>(end));
    }
    std::memcpy(sink->bytes.data() + sink->position, data, static_cast<std::size_t>(count));
    sink->position = end;
    return count;
}

toff_t TiffSeek(thandle_t handle, toff_t offset, int whence) {
    auto* sink = static_cast<TiffSink*>(handle);
    const std::uint64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? sink->position : sink->bytes.size();
    // toff_t is unsigned, so a negative offset arrives wrapped and the addition wraps it back: -4
    // from the end of 100 bytes gives 96.
    sink->position = base + offset;
    return sink->position;
}

// Nothing to release: the sink belongs to WriteTiffPage and must outlive TIFFClose, which still
// writes through it.
int TiffCloseProc(thandle_t) {
    return 0;
}
toff_t TiffSize(thandle_t handle) {
    return static_cast<TiffSink*>(handle)->bytes.size();
}
// Returning 0 says the file cannot be mapped, so libtiff uses the read and seek callbacks instead.
int TiffMap(thandle_t, void**, toff_t*) {
    return 0;
}
void TiffUnmap(thandle_t, void*, toff_t) {}

// The manager must stay the first member: JpegFail gets only a pointer to it and casts that back
// to the whole struct to reach the jump buffer.
struct JpegFailure {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

// Replaces libjpeg's default handler, which would end the process. It must not return, as libjpeg
// does not expect to go on after an error.
[[noreturn]] void JpegFail(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<JpegFailure*>(cinfo->err)->jump, 1);
}

// The setjmp region holds C objects only; the output is copied into a Bytes by the caller.
bool CompressJpeg(int width, int height, int components, const std::uint8_t* samples, int quality, unsigned char** out,
                  unsigned long* size) {
    jpeg_compress_struct cinfo;
    JpegFailure failure;
    // Zeroed before setjmp, so that jpeg_destroy_compress finds a null memory manager if creation
    // itself fails.
    std::memset(&cinfo, 0, sizeof cinfo);
    cinfo.err = jpeg_std_error(&failure.manager);
    failure.manager.error_exit = JpegFail;
    if (setjmp(failure.jump) != 0) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, out, size);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = components;
    // Must be set before jpeg_set_defaults, which picks the stored colour space from it: RGB input
    // becomes YCbCr.
    cinfo.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 3 ? JCS_RGB : JCS_CMYK;
    jpeg_set_defaults(&cinfo);
    // TRUE holds the quantisation values to 255, the limit for baseline files.
    jpeg_set_quality(&cinfo, quality, TRUE);
    // The defaults halve the chroma of YCbCr in both directions; factors of 1 keep all components
    // at full resolution. This has to follow jpeg_set_defaults, which would overwrite it.
    for (int c = 0; c < cinfo.num_components; ++c) {
        cinfo.comp_info[c].h_samp_factor = 1;
        cinfo.comp_info[c].v_samp_factor = 1;
    }
    jpeg_start_compress(&cinfo, TRUE);
    // jpeg_write_scanlines advances next_scanline, which both ends the loop and selects the source
    // row.
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(samples + static_cast<std::size_t>(cinfo.next_scanline) *
                                                          static_cast<std::size_t>(width * components));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

}  // namespace

Bytes WriteGif(int screenWidth, int screenHeight, const std::vector<RgbQuad>& globalColors, int background,
               const std::vector<GifImage>& images) {
    Bytes out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, AppendGifBytes, &error);
    if (gif == nullptr) {
        return {};
    }
    // Asks for the GIF89a signature even if no image has a control block. It must come before the
    // screen descriptor, since that call writes the header.
    EGifSetGifVersion(gif, true);
    ColorMapObject* global = globalColors.empty() ? nullptr : MakeMap(globalColors);
    bool ok = EGifPutScreenDesc(gif, screenWidth, screenHeight, 8, background, global) != GIF_ERROR;
    // giflib took its own copy of the map, so ours is freed whether or not the call succeeded.
    GifFreeMapObject(global);
    for (const GifImage& image : images) {
        if (image.transparentIndex >= 0) {
            // Flags (transparency bit set), a delay of 0 and the transparent colour's index.
            const GifByteType control[4] = {0x01, 0, 0, static_cast<GifByteType>(image.transparentIndex)};
            // A graphic control block applies to the image that follows it, so it goes out before
            // the descriptor. Once ok is false, later writes are skipped by the short circuit, but
            // the maps are still freed.
            ok = ok && EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, control) != GIF_ERROR;
        }
        ColorMapObject* local = image.localColors.empty() ? nullptr : MakeMap(image.localColors);
        ok = ok && EGifPutImageDesc(gif, image.left, image.top, image.width, image.height, image.interlaced, local) !=
                       GIF_ERROR;
        GifFreeMapObject(local);
        Bytes row(static_cast<std::size_t>(image.width));
        // giflib stores lines in the order they arrive, even for an interlaced image, so the
        // interlace order has to be produced here. Each line goes through a copy because
        // EGifPutLine may change its buffer.
        for (int y : RowOrder(image.height, image.interlaced)) {
            std::memcpy(row.data(), image.indices.data() + static_cast<std::size_t>(y) * row.size(), row.size());
            ok = ok && EGifPutLine(gif, row.data(), image.width) != GIF_ERROR;
        }
        // giflib 5.2.1 keeps a copy of an image's local table and loses it (a leak) when the
        // next image has none; the image is written, so the copy is given back here.
        GifFreeMapObject(gif->Image.ColorMap);
        gif->Image.ColorMap = nullptr;
    }
    // The close call stands first so that it runs even after a failure: it writes the trailer and
    // frees the handle.
    ok = EGifCloseFile(gif, &error) != GIF_ERROR && ok;
    return ok ? out : Bytes{};
}

Bytes WriteJpeg(int width, int height, int components, const Bytes& samples, int quality) {
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    Bytes out;
    if (CompressJpeg(width, height, components, samples.data(), quality, &buffer, &size)) {
        out.assign(buffer, buffer + size);
    }
    // libjpeg allocated the buffer with malloc, so it is released with free, after the bytes have
    // been copied.
    std::free(buffer);
    return out;
}

namespace {

// A TIFF page of the given kind; palette pages take map as their colour map.
Bytes WriteTiffPage(TiffKind kind, int width, int height, int bits, const Bytes& samples, const TiffColorMap* map,
                    int compression, int rowsPerStrip, int tileSize, const TiffDescription* description = nullptr) {
    TiffSink sink;
    TIFF* tiff = TIFFClientOpen("fixture", "w", &sink, TiffRead, TiffWrite, TiffSeek, TiffCloseProc, TiffSize, TiffMap,
                                TiffUnmap);
    if (tiff == nullptr) {
        return {};
    }
    const int channels = kind == TiffKind::Rgb ? 3 : kind == TiffKind::Rgba ? 4 : 1;
    // TIFFSetField takes variable arguments and cannot convert them, so the casts must match the
    // type libtiff reads for each tag.
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(width));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(height));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, static_cast<std::uint16_t>(bits));
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, static_cast<std::uint16_t>(channels));
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, static_cast<std::uint16_t>(compression));
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC,
                 kind == TiffKind::Palette ? PHOTOMETRIC_PALETTE
                 : kind == TiffKind::Grey  ? PHOTOMETRIC_MINISBLACK
                                           : PHOTOMETRIC_RGB);
    // With no description neither tag is written. A default description still writes orientation
    // 1, but no profile.
    if (description != nullptr) {
        TIFFSetField(tiff, TIFFTAG_ORIENTATION, description->orientation);
        if (!description->profile.empty()) {
            TIFFSetField(tiff, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(description->profile.size()),
                         description->profile.data());
        }
    }
    if (kind == TiffKind::Rgba) {
        // Marks the fourth sample as alpha that is not multiplied into the colours. The samples
        // per pixel must already be set, as libtiff checks the extra count against them.
        const std::uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    if (kind == TiffKind::Palette) {
        // libtiff reads 2^bits entries from each array without knowing their lengths, so a missing
        // map or a wrong size is turned away first: 4 bits need exactly 16 entries per colour.
        const std::size_t entries = std::size_t{1} << bits;
        if (map == nullptr || map->red.size() != entries || map->green.size() != entries ||
            map->blue.size() != entries) {
            TIFFClose(tiff);
            return {};
        }
        TIFFSetField(tiff, TIFFTAG_COLORMAP, map->red.data(), map->green.data(), map->blue.data());
    }
    // Rows are packed and rounded up to whole bytes: 5 grey pixels of 4 bits are 20 bits, so 3
    // bytes.
    const std::size_t rowBytes = (static_cast<std::size_t>(width) * static_cast<std::size_t>(bits * channels) + 7) / 8;
    bool ok = true;
    if (tileSize > 0) {
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, static_cast<std::uint32_t>(tileSize));
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, static_cast<std::uint32_t>(tileSize));
        const std::size_t tileRowBytes = static_cast<std::size_t>(TIFFTileRowSize(tiff));
        Bytes tile(static_cast<std::size_t>(TIFFTileSize(tiff)));
        const std::size_t bitsPerPixel = static_cast<std::size_t>(bits * channels);
        for (int top = 0; top < height && ok; top += tileSize) {
            for (int left = 0; left < width && ok; left += tileSize) {
                // Tiles at the right and bottom edges are stored at full size; clearing leaves
                // zeros outside the picture rather than samples of the previous tile.
                std::fill(tile.begin(), tile.end(), 0);
                // TIFF tile sides are multiples of 16, so a tile starts on a whole byte even at 1
                // bit per pixel. For 8-bit grey, width 20 and tile size 16, the second tile starts
                // at byte 16 and copies min(16, 20 - 16) = 4 bytes a row.
                const std::size_t start = static_cast<std::size_t>(left) * bitsPerPixel / 8;
                const std::size_t count = std::min(tileRowBytes, rowBytes - start);
                for (int r = 0; r < tileSize && top + r < height; ++r) {
                    std::memcpy(tile.data() + static_cast<std::size_t>(r) * tileRowBytes,
                                samples.data() + static_cast<std::size_t>(top + r) * rowBytes + start, count);
                }
                ok = TIFFWriteTile(tiff, tile.data(), static_cast<std::uint32_t>(left), static_cast<std::uint32_t>(top),
                                   0, 0) >= 0;
            }
        }
    } else {
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(rowsPerStrip > 0 ? rowsPerStrip : height));
        Bytes row(rowBytes);
        for (int y = 0; y < height && ok; ++y) {
            // Written from a copy, since libtiff takes a mutable buffer and may alter it while
            // encoding. Rows go in order from the top, as compressed strips require.
            std::memcpy(row.data(), samples.data() + static_cast<std::size_t>(y) * rowBytes, rowBytes);
            ok = TIFFWriteScanline(tiff, row.data(), static_cast<std::uint32_t>(y), 0) >= 0;
        }
    }
    // Closing flushes the last strip or tile and writes the directory, so the sink is read only
    // afterwards.
    TIFFClose(tiff);
    return ok ? sink.bytes : Bytes{};
}

}  // namespace

Bytes WriteTiff(TiffKind kind, int width, int height, int bits, const Bytes& samples,
                const std::vector<RgbQuad>& colors, int compression, int rowsPerStrip, int tileSize) {
    TiffColorMap map;
    if (kind == TiffKind::Palette) {
        // Too few colours leave the remaining entries black, and colours past 2^bits are ignored,
        // so the map always has the size WriteTiffPage demands.
        const std::size_t entries = std::size_t{1} << bits;
        map.red.assign(entries, 0);
        map.green.assign(entries, 0);
        map.blue.assign(entries, 0);
        for (std::size_t i = 0; i < entries && i < colors.size(); ++i) {
            // Times 257 repeats the byte in both halves and spans the full 16-bit range: 255
            // becomes 65535 and 0x12 becomes 0x1212.
            map.red[i] = static_cast<std::uint16_t>(colors[i].red * 257);
            map.green[i] = static_cast<std::uint16_t>(colors[i].green * 257);
            map.blue[i] = static_cast<std::uint16_t>(colors[i].blue * 257);
        }
    }
    return WriteTiffPage(kind, width, height, bits, samples, &map, compression, rowsPerStrip, tileSize);
}

Bytes WritePaletteTiff(int width, int height, int bits, const Bytes& samples, const TiffColorMap& map) {
    // The map goes through unscaled; one whose arrays do not each hold 2^bits entries gives an
    // empty result. The two zeros choose a single strip and no tiles.
    return WriteTiffPage(TiffKind::Palette, width, height, bits, samples, &map, COMPRESSION_NONE, 0, 0);
}

Bytes WriteDescribedTiff(TiffKind kind, int width, int height, const Bytes& samples,
                         const TiffDescription& description) {
    // No colour map is passed, so the Palette kind gives an empty result here.
    return WriteTiffPage(kind, width, height, 8, samples, nullptr, COMPRESSION_NONE, 0, 0, &description);
}

}  // namespace qvx::test
