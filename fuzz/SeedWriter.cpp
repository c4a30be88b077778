// Writes small starting inputs for the fuzz targets into OUTDIR/bmp, OUTDIR/cells,
// OUTDIR/roundtrip and OUTDIR/picture, each shaped the way its target reads its input, so that the search starts
// from files that reach deep into each reader instead of from random bytes. The BMP target
// also starts from the picture files of the test suite.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <avif/avif.h>
#include <libheif/heif.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include "PictureWriters.h"
#include "DescriptionBlocks.h"
#include "PngChunk.h"
#include "image/ColourProfile.h"
#include "image/ImageFiles.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Every seed goes through here, and an empty buffer is how the makers below report a failed
// library call. The run then stops with exit status 1, so a missing encoder shows up at once and
// not as an empty seed; files saved before that point stay on disk.
void Save(const fs::path& path, const Bytes& bytes) {
    if (bytes.empty()) {
        std::fprintf(stderr, "no bytes were made for %s\n", path.c_str());
        std::exit(1);
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A failed open leaves the stream in a failed state and the write then does nothing, so this
    // one test covers both opening and writing.
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(1);
    }
}

// Byte by byte: GCC 12 warns wrongly about vector::insert at the end of a fresh vector.
void Append(Bytes& b, const Bytes& more) {
    for (std::uint8_t byte : more) {
        b.push_back(byte);
    }
}

// Stores the low 16 bits of v in little-endian order over bytes that must already exist: the
// buffer does not grow here, so callers size it first. Higher bits of v are dropped, which PutU32
// relies on.
void PutU16(Bytes& b, std::size_t at, std::uint32_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// Low half first: 118 (0x76) becomes the bytes 76 00 00 00.
void PutU32(Bytes& b, std::size_t at, std::uint32_t v) {
    PutU16(b, at, v);
    PutU16(b, at + 2, v >> 16);
}

// A WebP of a small varied picture made by libwebp's encoder: lossy or lossless, with or
// without alpha.
Bytes WebpPicture(int width, int height, bool lossless, bool alpha) {
    Bytes rgba(std::size_t(width) * height * 4);
    for (std::size_t i = 0; i < rgba.size(); ++i) {
        // i * 29 alone would repeat every 256 bytes; i / 11 makes the pattern drift, so byte 256
        // holds 23 where byte 0 holds 0.
        rgba[i] = static_cast<std::uint8_t>(i * 29 + i / 11);
    }
    WebPConfig config;
    WebPPicture picture;
    if (!WebPConfigInit(&config) || !WebPPictureInit(&picture)) {
        return {};
    }
    config.lossless = lossless ? 1 : 0;
    picture.width = width;
    picture.height = height;
    // Must be set before the import, because it decides whether the import fills the picture's
    // ARGB buffer, which lossless coding works on, or converts to YUV planes for lossy coding.
    picture.use_argb = lossless ? 1 : 0;
    Bytes rgb;
    // Drops the fourth byte of each pixel, since the import without alpha expects three tightly
    // packed bytes per pixel.
    for (std::size_t i = 0; i < rgba.size(); ++i) {
        if (i % 4 != 3) {
            rgb.push_back(rgba[i]);
        }
    }
    const bool imported = alpha ? WebPPictureImportRGBA(&picture, rgba.data(), width * 4)
                                : WebPPictureImportRGB(&picture, rgb.data(), width * 3);
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    picture.writer = WebPMemoryWrite;
    // WebPMemoryWrite finds its growing buffer through custom_ptr, so both fields have to be in
    // place before WebPEncode runs.
    picture.custom_ptr = &writer;
    Bytes file;
    if (imported && WebPEncode(&config, &picture)) {
        file.assign(writer.mem, writer.mem + writer.size);
    }
    // Runs whether or not the encoding worked. The result was copied into file first, because this
    // frees the memory that writer.mem points to.
    WebPMemoryWriterClear(&writer);
    WebPPictureFree(&picture);
    return file;
}

// A WebP animation of three frames by libwebp's animation writer.
Bytes WebpAnimation(int width, int height) {
    WebPAnimEncoderOptions options;
    WebPConfig config;
    if (!WebPAnimEncoderOptionsInit(&options) || !WebPConfigInit(&config)) {
        return {};
    }
    WebPAnimEncoder* encoder = WebPAnimEncoderNew(width, height, &options);
    if (encoder == nullptr) {
        return {};
    }
    bool ok = true;
    for (int frame = 0; frame < 3 && ok; ++frame) {
        Bytes rgba(std::size_t(width) * height * 4);
        for (std::size_t i = 0; i < rgba.size(); ++i) {
            // Makes each frame differ from the one before: alpha falls from 255 to 195 to 135, and
            // the colour bytes step by 3, 4 and 5.
            rgba[i] = static_cast<std::uint8_t>(i % 4 == 3 ? 255 - frame * 60 : i * (frame + 3));
        }
        WebPPicture picture;
        ok = WebPPictureInit(&picture) != 0;
        picture.width = width;
        picture.height = height;
        picture.use_argb = 1;
        // Each step runs only if the one before it succeeded, and a failure also ends the loop
        // through ok. Frames start at 0, 100 and 200 milliseconds.
        ok = ok && WebPPictureImportRGBA(&picture, rgba.data(), width * 4) &&
             WebPAnimEncoderAdd(encoder, &picture, frame * 100, &config);
        WebPPictureFree(&picture);
    }
    WebPData data;
    // Leaves data empty, so that clearing it further down is valid even when nothing was
    // assembled.
    WebPDataInit(&data);
    Bytes file;
    // The call with a null frame marks the end of the animation; its time of 300 gives the last
    // frame, which began at 200, a length of 100 milliseconds.
    if (ok && WebPAnimEncoderAdd(encoder, nullptr, 300, nullptr) && WebPAnimEncoderAssemble(encoder, &data)) {
        file.assign(data.bytes, data.bytes + data.size);
    }
    WebPDataClear(&data);
    WebPAnimEncoderDelete(encoder);
    return file;
}

// An AVIF of a small varied picture made by libavif's encoder, with a turn and a mirror so
// that the search starts on that path too.
Bytes AvifPicture(int width, int height, bool alpha, bool turned) {
    avifImage* image = avifImageCreate(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), 8,
                                       AVIF_PIXEL_FORMAT_YUV420);
    if (image == nullptr) {
        return {};
    }
    Bytes rgba(std::size_t(width) * height * 4);
    for (std::size_t i = 0; i < rgba.size(); ++i) {
        rgba[i] = static_cast<std::uint8_t>(i * 13 + i / 9);
    }
    avifRGBImage rgb;
    // Takes the size and depth from image, so it has to come before the fields set below. rgb only
    // borrows the pixels of rgba, which must outlive the conversion.
    avifRGBImageSetDefaults(&rgb, image);
    rgb.format = AVIF_RGB_FORMAT_RGBA;
    rgb.pixels = rgba.data();
    rgb.rowBytes = static_cast<std::uint32_t>(width * 4);
    Bytes file;
    if (avifImageRGBToYUV(image, &rgb) == AVIF_RESULT_OK) {
        // The conversion from RGBA also fills an alpha plane. Freeing that plane is what makes the
        // encoder write a file without alpha.
        if (!alpha) {
            avifImageFreePlanes(image, AVIF_PLANES_A);
        }
        if (turned) {
            // The flags make the two properties count; the values alone would be ignored. One
            // quarter turn anticlockwise is three clockwise, and mirror mode 1 exchanges left and
            // right, so OrientationOf in image/AvifFormat.cpp picks the mirrored row at index 3,
            // which is EXIF orientation 7.
            image->transformFlags |= AVIF_TRANSFORM_IROT | AVIF_TRANSFORM_IMIR;
            image->irot.angle = 1;
            image->imir.mode = 1;
        }
        avifEncoder* encoder = avifEncoderCreate();
        avifRWData output = AVIF_DATA_EMPTY;
        if (encoder != nullptr) {
            encoder->maxThreads = 1;
            encoder->speed = AVIF_SPEED_FASTEST;
            // On failure file stays empty, which Save treats as an error. On success the bytes are
            // copied out before output is freed.
            if (avifEncoderWrite(encoder, image, &output) == AVIF_RESULT_OK) {
                file.assign(output.data, output.data + output.size);
            }
            avifRWDataFree(&output);
            avifEncoderDestroy(encoder);
        }
    }
    avifImageDestroy(image);
    return file;
}

// The callback through which libheif hands over the finished file. It appends, so the data may
// come in several pieces, and userdata is the Bytes object that HeicPicture passes to
// heif_context_write.
heif_error AppendHeif(heif_context* /*context*/, const void* data, size_t size, void* userdata) {
    auto* out = static_cast<Bytes*>(userdata);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    for (size_t i = 0; i < size; ++i) {
        out->push_back(bytes[i]);
    }
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, ""};
}

// A HEIC of a small varied picture made by libheif's HEVC encoder.
Bytes HeicPicture(int width, int height, bool alpha) {
    heif_context* context = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    Bytes file;
    // Without an HEVC encoder in the installed libheif this fails and the result is empty, so Save
    // ends the run at plain.heic, before the described pictures are written.
    if (context != nullptr &&
        heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder).code == heif_error_Ok) {
        heif_image* image = nullptr;
        heif_image_create(width, height, heif_colorspace_RGB,
                          alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, &image);
        heif_image_add_plane(image, heif_channel_interleaved, width, height, 8);
        int stride = 0;
        std::uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width * (alpha ? 4 : 3); ++x) {
                // Rows are addressed by the stride libheif reports, which can be larger than the
                // width times the bytes per pixel.
                plane[std::size_t(y) * std::size_t(stride) + std::size_t(x)] =
                    static_cast<std::uint8_t>(x * 11 + y * 7);
            }
        }
        heif_image_handle* handle = nullptr;
        // handle is set only when the encoding succeeds, so it is written out and released only in
        // here.
        if (heif_context_encode_image(context, image, encoder, nullptr, &handle).code == heif_error_Ok) {
            heif_writer writer{1, AppendHeif};
            heif_context_write(context, &writer, &file);
            heif_image_handle_release(handle);
        }
        heif_image_release(image);
        heif_encoder_release(encoder);
    }
    heif_context_free(context);
    return file;
}

// A picture with a varied palette and a diagonal pattern of indices.
qvx::IndexedImage Pattern(int width, int height, int depth) {
    qvx::IndexedImage image;
    image.Create(width, height, depth);
    qvx::ColorTable table{};
    for (std::size_t i = 0; i < table.size(); ++i) {
        table[i] = qvx::RgbQuad{static_cast<std::uint8_t>(i * 7), static_cast<std::uint8_t>(255 - i),
                                static_cast<std::uint8_t>(i * 31), 0};
    }
    image.SetColorTable(0, qvx::kColorTableSize, table.data());
    // Fills stored bytes and not pixels, so one loop serves every depth: at depth 1 a byte holds
    // eight indices, at depth 24 it is one colour component.
    for (std::size_t i = 0; i < image.BitsSize(); ++i) {
        image.Bits()[i] = static_cast<std::uint8_t>(i * 37 + i / 5);
    }
    return image;
}

// A 40-byte-header RLE picture of the given depth (8 or 4) with a 16-entry palette.
Bytes RlePicture(int depth, std::int32_t width, std::int32_t height, const Bytes& stream) {
    // File header, info header and palette: 14 + 40 + 64 = 118, which is also where the RLE stream
    // starts once it is appended.
    const std::size_t offset = 14 + 40 + 16 * 4;
    Bytes b(offset, 0);
    b[0] = 'B';
    b[1] = 'M';
    PutU32(b, 10, static_cast<std::uint32_t>(offset));
    PutU32(b, 14, 40);
    PutU32(b, 18, static_cast<std::uint32_t>(width));
    // A negative height marks rows stored from the top down. The cast keeps its two's complement
    // form, so -4 is stored as 0xFFFFFFFC.
    PutU32(b, 22, static_cast<std::uint32_t>(height));
    PutU16(b, 26, 1);
    PutU16(b, 28, static_cast<std::uint32_t>(depth));
    // The compression field: 1 stands for RLE8 and 2 for RLE4.
    PutU32(b, 30, depth == 8 ? 1 : 2);
    // The number of palette entries present. Left at 0 it would mean the full 256 for an 8-bit
    // picture, and the stream would be taken for palette data.
    PutU32(b, 46, 16);
    for (std::size_t i = 0; i < 16; ++i) {
        // Entries are stored as blue, green, red and a spare byte. Blue rises from 0 to 240 while
        // red falls from 255 to 15, and green stays 0.
        b[54 + 4 * i] = static_cast<std::uint8_t>(i * 16);
        b[54 + 4 * i + 2] = static_cast<std::uint8_t>(255 - i * 16);
    }
    Append(b, stream);
    return b;
}

void WriteBmpSeeds(const fs::path& folder) {
    // EncodeBmp widens depth 2 to 4 bits, so pattern-2.bmp is a 4-bit file; the other depths are
    // written as they are.
    for (int depth : {1, 2, 4, 8, 24}) {
        Save(folder / ("pattern-" + std::to_string(depth) + ".bmp"), qvx::EncodeBmp(Pattern(7, 5, depth)));
    }
    // Runs, an end of line, a literal of odd length, a move, and the end-of-picture escape.
    const Bytes stream = {3, 5, 0, 0, 0, 3, 1, 2, 3, 0, 0, 2, 1, 1, 2, 9, 0, 1};
    // Read as RLE8: three pixels of index 5, next row, the literals 1, 2, 3 with a padding byte, a
    // move by one column and one row to column 4, two pixels of index 9, and the end.
    Save(folder / "rle8.bmp", RlePicture(8, 8, 4, stream));
    // The same bytes read differently as RLE4: three literal pixels fill only two bytes, so the
    // following 3, 0 becomes a run of three pixels of index 0. The move then lands on column 7,
    // and the last run of two reaches past the right edge of the 8-pixel row.
    Save(folder / "rle4.bmp", RlePicture(4, 8, 4, stream));
    Save(folder / "rle8-topdown.bmp", RlePicture(8, 8, -4, stream));

    // The same 8-bit picture behind an OS/2 1.x header: 12-byte header, 3-byte palette entries.
    Bytes os2(14 + 12 + 256 * 3, 0);
    os2[0] = 'B';
    os2[1] = 'M';
    // The pixels follow the palette directly, at 14 + 12 + 768 = 794.
    PutU32(os2, 10, static_cast<std::uint32_t>(os2.size()));
    PutU32(os2, 14, 12);
    // This header has 16-bit size fields. The picture is 4 by 2, so its rows need no padding and
    // the eight bytes appended below are all of its pixels.
    PutU16(os2, 18, 4);
    PutU16(os2, 20, 2);
    PutU16(os2, 22, 1);
    PutU16(os2, 24, 8);
    for (std::size_t i = 0; i < 256 * 3; ++i) {
        os2[26 + i] = static_cast<std::uint8_t>(i);
    }
    Append(os2, {1, 2, 3, 4, 5, 6, 7, 8});
    Save(folder / "os2-8.bmp", os2);
}

// Small files of every picture format, made by our writers (BMP, PNG) and the libraries' own
// (GIF, JPEG, TIFF, WebP, AVIF, HEIC), so that the search starts inside each decoder.
// A WebP with chunks of the extended format added.
Bytes WithWebpChunks(const Bytes& file, const std::vector<std::pair<const char*, Bytes>>& chunks) {
    const WebPData image{file.data(), file.size()};
    // The 1 asks libwebp to copy the data, as it does for each chunk below, so the mux does not
    // depend on the caller's buffers. An empty file, from a failed encoder, gives no mux and so an
    // empty result.
    WebPMux* mux = WebPMuxCreate(&image, 1);
    if (mux == nullptr) {
        return {};
    }
    for (const auto& [name, bytes] : chunks) {
        const WebPData chunk{bytes.data(), bytes.size()};
        WebPMuxSetChunk(mux, name, &chunk, 1);
    }
    WebPData assembled{};
    Bytes out;
    if (WebPMuxAssemble(mux, &assembled) == WEBP_MUX_OK) {
        out.assign(assembled.bytes, assembled.bytes + assembled.size);
    }
    WebPDataClear(&assembled);
    WebPMuxDelete(mux);
    return out;
}

// Pictures that say how they are shown: turned by EXIF or a TIFF tag, in a colour profile.
void WriteDescribedPictureSeeds(const fs::path& folder, const Bytes& rgb) {
    // The numbers are the x and y chromaticities of the red, green and blue primaries, in that
    // order.
    const Bytes profile = qvx::MakeRgbProfile("Seed P3", 0.68, 0.32, 0.265, 0.69, 0.15, 0.06);
    Save(folder / "turned-profiled.tif",
         qvx::test::WriteDescribedTiff(qvx::test::TiffKind::Rgb, 16, 8, rgb, {6, profile}));
    using qvx::test::WithJpegSegment;
    // The bare block goes into the PNG chunk as it is, while a JPEG segment needs the Exif prefix
    // in front of it.
    const Bytes block = qvx::test::ExifBlock(8, false);
    // The inner call adds the colour profile as an APP2 segment (0xE2), the outer one the EXIF
    // block as APP1 (0xE1).
    Save(folder / "turned-profiled.jpg",
         WithJpegSegment(WithJpegSegment(qvx::test::WriteJpeg(16, 8, 3, rgb, 75), 0xE2,
                                         qvx::test::IccSegmentPayload(profile)),
                         0xE1, qvx::test::WithExifPrefix(block)));
    Bytes png = qvx::EncodePng(Pattern(7, 5, 24));
    const Bytes exifChunk = qvx::test::PngChunk("eXIf", block);
    // The PNG signature takes 8 bytes and the IHDR chunk 25 (length 4, type 4, data 13, checksum
    // 4), so offset 33 is just after IHDR and ahead of the palette and image data. The test keeps
    // the insertion inside the buffer if encoding gave nothing.
    if (png.size() > 33) {
        png.insert(png.begin() + 33, exifChunk.begin(), exifChunk.end());
    }
    Save(folder / "turned.png", png);
    Save(folder / "turned-profiled.webp",
         WithWebpChunks(WebpPicture(9, 7, true, false), {{"EXIF", qvx::test::ExifBlock(5, false)}, {"ICCP", profile}}));
}

void WritePictureSeeds(const fs::path& folder) {
    using qvx::test::TiffKind;
    Save(folder / "pattern-8.bmp", qvx::EncodeBmp(Pattern(7, 5, 8)));
    for (int depth : {1, 2, 4, 8, 24}) {
        Save(folder / ("pattern-" + std::to_string(depth) + ".png"), qvx::EncodePng(Pattern(7, 5, depth)));
    }
    // At depth 32 Pattern also fills the fourth byte of each pixel, and the flag below marks those
    // bytes as alpha.
    qvx::IndexedImage withAlpha = Pattern(5, 3, 32);
    withAlpha.SetHasAlpha(true);
    Save(folder / "alpha.png", qvx::EncodePng(withAlpha));

    std::vector<qvx::RgbQuad> colors;
    for (int i = 0; i < 16; ++i) {
        colors.push_back(qvx::RgbQuad{static_cast<std::uint8_t>(i * 16), static_cast<std::uint8_t>(255 - i * 9),
                                      static_cast<std::uint8_t>(i * 5), 0});
    }
    Bytes indices(6 * 5);
    for (std::size_t i = 0; i < indices.size(); ++i) {
        // One index per byte; the remainder keeps each below the 16 colours made above.
        indices[i] = static_cast<std::uint8_t>((i * 7 + i / 6) % 16);
    }
    qvx::test::GifImage frame{1, 1, 6, 5, false, {}, indices};
    Save(folder / "plain.gif", qvx::test::WriteGif(8, 7, colors, 3, {frame}));
    frame.interlaced = true;
    // The local table is the shared one backwards, so using the wrong table shows: index 0 is the
    // shared table's entry 15.
    frame.localColors = std::vector<qvx::RgbQuad>(colors.rbegin(), colors.rend());
    Save(folder / "interlaced-local.gif", qvx::test::WriteGif(6, 5, colors, 0, {frame, frame}));

    // One 16 by 8 picture at one, three and four bytes per pixel: 128, 384 and 512 bytes. The JPEG
    // and TIFF seeds below share these buffers, so their sizes have to change together.
    Bytes grey(16 * 8);
    Bytes rgb(16 * 8 * 3);
    Bytes cmyk(16 * 8 * 4);
    for (std::size_t i = 0; i < grey.size(); ++i) {
        grey[i] = static_cast<std::uint8_t>(i * 13);
    }
    for (std::size_t i = 0; i < rgb.size(); ++i) {
        rgb[i] = static_cast<std::uint8_t>(i * 29 + i / 7);
    }
    for (std::size_t i = 0; i < cmyk.size(); ++i) {
        cmyk[i] = static_cast<std::uint8_t>(255 - i * 3);
    }
    Save(folder / "grey.jpg", qvx::test::WriteJpeg(16, 8, 1, grey, 90));
    Save(folder / "colour.jpg", qvx::test::WriteJpeg(16, 8, 3, rgb, 75));
    Save(folder / "cmyk.jpg", qvx::test::WriteJpeg(16, 8, 4, cmyk, 75));

    // At 4 bits per pixel 16 by 8 pixels take 64 bytes, hence only the first half of grey.
    Save(folder / "palette-4.tif",
         qvx::test::WriteTiff(TiffKind::Palette, 16, 8, 4, Bytes(grey.begin(), grey.begin() + 64), colors, 1));
    Save(folder / "palette-8-lzw.tif", qvx::test::WriteTiff(TiffKind::Palette, 16, 8, 8, grey, colors, 5, 3));
    Save(folder / "grey-tiled.tif", qvx::test::WriteTiff(TiffKind::Grey, 16, 8, 8, grey, {}, 8, 0, 16));
    Save(folder / "rgb-packbits.tif", qvx::test::WriteTiff(TiffKind::Rgb, 16, 8, 8, rgb, {}, 32773, 2));
    // 8 by 8 pixels of four bytes are 256 bytes, the first half of cmyk used as RGBA.
    Save(folder / "rgba.tif",
         qvx::test::WriteTiff(TiffKind::Rgba, 8, 8, 8, Bytes(cmyk.begin(), cmyk.begin() + 256), {}, 1));

    Save(folder / "lossy.webp", WebpPicture(16, 8, false, false));
    Save(folder / "lossy-alpha.webp", WebpPicture(16, 8, false, true));
    Save(folder / "lossless.webp", WebpPicture(9, 7, true, false));
    Save(folder / "lossless-alpha.webp", WebpPicture(9, 7, true, true));
    Save(folder / "animation.webp", WebpAnimation(8, 6));
    Save(folder / "plain.avif", AvifPicture(10, 6, false, false));
    // Odd sides make the half-size 4:2:0 colour planes round up, here to 4 by 3.
    Save(folder / "alpha-turned.avif", AvifPicture(7, 5, true, true));
    Save(folder / "plain.heic", HeicPicture(16, 8, false));
    Save(folder / "alpha.heic", HeicPicture(16, 8, true));
    WriteDescribedPictureSeeds(folder, rgb);
}

void WriteCellSeeds(const fs::path& folder) {
    struct Seed {
        const char* name;
        int width;
        int height;
        std::size_t fileBytes;
    };
    // fileBytes counts what follows the two size bytes: 1024, then 4 for each whole 4 by 4 block.
    // 10 by 6 holds two such blocks and 3 by 3 none. The 8 by 8 seed has 6 bytes where its four
    // blocks would take 16, and the last seed has 100 more than its 4096 blocks take.
    const Seed seeds[] = {
        {"16x16-complete", 16, 16, 1024 + 4 * 16},
        {"10x6-complete", 10, 6, 1024 + 4 * 2},
        {"8x8-short", 8, 8, 1024 + 6},
        {"4x4-palette-only", 4, 4, 1024},
        {"3x3-no-cells", 3, 3, 1030},
        {"256x256-long", 256, 256, 1024 + 4 * 4096 + 100},
    };
    for (const Seed& s : seeds) {
        // Sizes are stored less one, so that 1 to 256 fits a byte: 256 becomes 255.
        Bytes b{static_cast<std::uint8_t>(s.width - 1), static_cast<std::uint8_t>(s.height - 1)};
        for (std::size_t i = 0; i < s.fileBytes; ++i) {
            b.push_back(static_cast<std::uint8_t>(i * 131 + i / 1024));
        }
        Save(folder / s.name, b);
    }
}

void WriteRoundTripSeeds(const fs::path& folder) {
    struct Seed {
        const char* name;
        int width;
        int height;
        std::uint8_t flags;
        int entries;
        int pixels;
    };
    // pixels is the number of index bytes written, not always the area: the first two seeds match
    // theirs, while 47 by 33 has 100 for 1551 pixels and 256 by 256 has 700 for 65536.
    const Seed seeds[] = {
        {"4x4-two-colours", 4, 4, 0, 2, 16},
        {"16x16-grey", 16, 16, 0, 256, 256},
        {"47x33-refused", 47, 33, 1, 16, 100},
        {"256x256-repeating", 256, 256, 0, 64, 700},
    };
    for (const Seed& s : seeds) {
        // A four-byte head, followed by four bytes per colour and one per index, so the first seed
        // is 4 + 8 + 16 = 28 bytes. The entry count is stored less one, as 256 would not fit.
        Bytes b{static_cast<std::uint8_t>(s.width - 1), static_cast<std::uint8_t>(s.height - 1), s.flags,
                static_cast<std::uint8_t>(s.entries - 1)};
        for (int i = 0; i < s.entries; ++i) {
            // Spreads the levels from 0 to just under 255: two entries give 0 and 127, and the
            // second colour is then 127, 42, 128, 0.
            const auto level = static_cast<std::uint8_t>(i * 255 / s.entries);
            Append(b, {level, static_cast<std::uint8_t>(level ^ 0x55), static_cast<std::uint8_t>(255 - level), 0});
        }
        for (int i = 0; i < s.pixels; ++i) {
            // The remainder keeps every index inside the colour table just written.
            b.push_back(static_cast<std::uint8_t>((i * 13 + i / 7) % s.entries));
        }
        Save(folder / s.name, b);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
        return 2;
    }
    const fs::path root = argv[1];
    for (const char* target : {"bmp", "cells", "roundtrip", "picture"}) {
        // Has to come before the writers, since opening a file does not create its folder. Folders
        // that already exist are left as they are, and a repeated run overwrites the seeds of the
        // same name.
        fs::create_directories(root / target);
    }
    WriteBmpSeeds(root / "bmp");
    WriteCellSeeds(root / "cells");
    WriteRoundTripSeeds(root / "roundtrip");
    WritePictureSeeds(root / "picture");
    return 0;
}
