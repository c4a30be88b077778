// AVIF files made by libavif's own encoder, read back through the picture loader: size,
// depth, colours within the lossy codec's reach, alpha, the turns and mirrors a file asks for,
// and cut or broken copies refused as damaged.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <avif/avif.h>
#include <gtest/gtest.h>

#include "image/ColourProfile.h"
#include "image/ImageFiles.h"
#include "image/IndexedImage.h"
#include "image/PictureFormat.h"
#include "tests/support/LossyDifference.h"

namespace qvx {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::LargestDifference;

// Red, green, blue, alpha of a picture whose halves and quarters differ: the left half is
// dark and the right light, the top red and the bottom blue, so any turn or mirror shows.
Bytes Asymmetric(int width, int height) {
    // Widening width to size_t first makes the whole product run in size_t, so it cannot overflow
    // int.
    Bytes rgba(std::size_t(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = &rgba[(std::size_t(y) * width + x) * 4];
            // Integer halves: for the 24 x 16 picture used below, x 0 to 11 is left and y 0 to 7
            // is top.
            const bool top = y < height / 2;
            const bool left = x < width / 2;
            // The quarters come out as (120, 30, 20, 255) top left, (240, 200, 20, 128) top right,
            // (20, 30, 120, 255) bottom left and (20, 200, 240, 128) bottom right. Any two differ
            // by at least 100 in some colour channel.
            p[0] = top ? (left ? 120 : 240) : 20;
            p[1] = left ? 30 : 200;
            p[2] = top ? 20 : (left ? 120 : 240);
            p[3] = left ? 255 : 128;
        }
    }
    return rgba;
}

// The same value goes to EncodeAvif, which only records it in the file, and to Transformed, which
// applies it to the samples, so the two must read its fields alike. The defaults ask for no
// change.
struct Transform {
    int quarterTurns = 0;  // anticlockwise
    int mirror = -1;       // -1 none, 0 top and bottom exchanged, 1 left and right exchanged
};

// How the file describes its colours: H.273 code points, or an ICC profile when one is given.
struct Colours {
    // In H.273 the value 2 means unspecified, so by default the file makes no claim about its
    // colours.
    int primaries = 2;
    int transfer = 2;
    Bytes profile;
};

// Encodes RGBA samples at 8 bits with full-resolution chroma, so the sharp borders between the
// quarters are not smeared by colour subsampling. The transform is stored as a property and the
// samples stay unturned; turning them is left to the reader.
Bytes EncodeAvif(const Bytes& rgba, int width, int height, bool alpha, Transform transform = {},
                 const Colours& colours = {}) {
    avifImage* image = avifImageCreate(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), 8,
                                       AVIF_PIXEL_FORMAT_YUV444);
    image->colorPrimaries = static_cast<avifColorPrimaries>(colours.primaries);
    image->transferCharacteristics = static_cast<avifTransferCharacteristics>(colours.transfer);
    if (!colours.profile.empty()) {
        avifImageSetProfileICC(image, colours.profile.data(), colours.profile.size());
    }
    avifRGBImage rgb;
    // The defaults are taken from the image and include a pixel format, so the format has to be
    // chosen after this call.
    avifRGBImageSetDefaults(&rgb, image);
    rgb.format = alpha ? AVIF_RGB_FORMAT_RGBA : AVIF_RGB_FORMAT_RGB;
    Bytes packed;
    // Without alpha every fourth byte is dropped: the 1536 bytes of a 24 x 16 picture become 1152.
    for (std::size_t i = 0; i < rgba.size(); ++i) {
        if (alpha || i % 4 != 3) {
            packed.push_back(rgba[i]);
        }
    }
    // The pointer is borrowed, not copied. It is taken after the last push_back, since growth
    // would move the buffer, and packed must live until the conversion below is done.
    rgb.pixels = packed.data();
    // Rows are packed without padding: 96 bytes with alpha and 72 without at width 24.
    rgb.rowBytes = static_cast<std::uint32_t>(width * (alpha ? 4 : 3));
    EXPECT_EQ(avifImageRGBToYUV(image, &rgb), AVIF_RESULT_OK);
    // The angle counts only when its flag is set too; the same holds for the mirror below.
    if (transform.quarterTurns != 0) {
        image->transformFlags |= AVIF_TRANSFORM_IROT;
        image->irot.angle = static_cast<std::uint8_t>(transform.quarterTurns);
    }
    if (transform.mirror != -1) {
        image->transformFlags |= AVIF_TRANSFORM_IMIR;
        image->imir.mode = static_cast<std::uint8_t>(transform.mirror);
    }
    avifEncoder* encoder = avifEncoderCreate();
    encoder->maxThreads = 1;
    encoder->speed = AVIF_SPEED_FASTEST;
    // Low quantizers keep the colour loss small enough for kTolerance, and alpha is coded without
    // quantizer loss.
    encoder->minQuantizer = 0;
    encoder->maxQuantizer = 10;
    encoder->minQuantizerAlpha = AVIF_QUANTIZER_LOSSLESS;
    encoder->maxQuantizerAlpha = AVIF_QUANTIZER_LOSSLESS;
    avifRWData output = AVIF_DATA_EMPTY;
    EXPECT_EQ(avifEncoderWrite(encoder, image, &output), AVIF_RESULT_OK);
    // The bytes must be copied out before the encoder's buffer is freed on the next line.
    Bytes file(output.data, output.data + output.size);
    avifRWDataFree(&output);
    avifEncoderDestroy(encoder);
    avifImageDestroy(image);
    return file;
}

// The picture as a viewer shows it after the transform: turned, then mirrored.
Bytes Transformed(const Bytes& rgba, int width, int height, Transform transform, int& outWidth, int& outHeight) {
    Bytes turned = rgba;
    int w = width;
    int h = height;
    for (int step = 0; step < transform.quarterTurns; ++step) {
        // A quarter turn anticlockwise: the right column becomes the top row.
        Bytes next(turned.size());
        // The turned picture is h wide and w tall, hence the exchanged loop bounds. Its pixel (x,
        // y) comes from column w - 1 - y, row x: in a 24 x 16 picture the new (0, 0) is the old
        // (23, 0), the top right corner.
        for (int y = 0; y < w; ++y) {
            for (int x = 0; x < h; ++x) {
                std::memcpy(&next[(std::size_t(y) * h + x) * 4], &turned[(std::size_t(x) * w + (w - 1 - y)) * 4], 4);
            }
        }
        // Samples and sizes change together, because the next step indexes turned with the new w.
        // One or three steps give 16 x 24, two give 24 x 16 again.
        turned = next;
        std::swap(w, h);
    }
    Bytes mirrored(turned.size());
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // The mirror works on the turned picture, so its axes are those of the result. With
            // mirror -1 both coordinates pass through and this is a plain copy.
            const int sx = transform.mirror == 1 ? w - 1 - x : x;
            const int sy = transform.mirror == 0 ? h - 1 - y : y;
            std::memcpy(&mirrored[(std::size_t(y) * w + x) * 4], &turned[(std::size_t(sy) * w + sx) * 4], 4);
        }
    }
    outWidth = w;
    outHeight = h;
    return mirrored;
}

// Width and height differ so that a missing quarter turn already shows in the size.
constexpr int kWidth = 24;
constexpr int kHeight = 16;
// Well below the difference of 100 between the quarters, so codec loss passes but a misplaced
// quarter does not.
constexpr int kTolerance = 12;

TEST(AvifFiles, PicturesWithAndWithoutAlphaLoadWithTheirSizeDepthAndColours) {
    const Bytes source = Asymmetric(kWidth, kHeight);
    for (bool alpha : {false, true}) {
        SCOPED_TRACE(alpha ? "with alpha" : "without alpha");
        const Bytes file = EncodeAvif(source, kWidth, kHeight, alpha);
        ASSERT_TRUE(IsAvif(file));
        IndexedImage image;
        LoadInfo info;
        ASSERT_EQ(DecodeAvif(file, kMaxPixels, image, &info), LoadStatus::Ok);
        EXPECT_EQ(image.GetWidth(), kWidth);
        EXPECT_EQ(image.GetHeight(), kHeight);
        EXPECT_EQ(image.GetBPP(), alpha ? 32 : 24);
        EXPECT_EQ(image.HasAlpha(), alpha);
        EXPECT_LE(LargestDifference(image, source, alpha), kTolerance);
    }
}

TEST(AvifFiles, ColoursDescribedByCodePointsOrAProfileAreConvertedToSrgb) {
    const Bytes source = Asymmetric(kWidth, kHeight);
    struct Case {
        const char* name;
        Colours colours;
        // Null when the colours are already sRGB and no conversion may be reported.
        const char* change;
    };
    const Case cases[] = {
        {"sRGB code points", {1, 13, {}}, nullptr},
        {"Display P3 code points", {12, 13, {}}, "converted from Display P3 to sRGB"},
        {"a profile", {2, 2, MakeRgbProfile("Wide AVIF", 0.68, 0.32, 0.265, 0.69, 0.15, 0.06)},
         "converted from Wide AVIF to sRGB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes file = EncodeAvif(source, kWidth, kHeight, true, {}, c.colours);
        IndexedImage stored;
        // The same file is decoded with its colours kept and then with the default conversion.
        // Both start from identical bytes, so codec loss cancels out and the results can be
        // compared exactly, without a tolerance.
        ASSERT_EQ(DecodePicture(file, stored, nullptr, {.keepColours = true}), LoadStatus::Ok);
        IndexedImage image;
        LoadInfo info;
        ASSERT_EQ(DecodePicture(file, image, &info), LoadStatus::Ok);
        ASSERT_TRUE(image.HasAlpha());
        if (c.change == nullptr) {
            EXPECT_TRUE(info.changes.empty());
            EXPECT_EQ(std::memcmp(image.Bits(), stored.Bits(), image.BitsSize()), 0);
        } else {
            EXPECT_EQ(info.changes, std::vector<std::string>{c.change});
            // Wider primaries: the same samples are more saturated colours in sRGB, and alpha
            // stays as stored.
            EXPECT_NE(std::memcmp(image.Bits(), stored.Bits(), image.BitsSize()), 0);
            // One row is enough to meet both alpha values, 255 on the left and 128 on the right.
            for (int x = 0; x < kWidth; ++x) {
                EXPECT_EQ(image.GetPixelAddress(x, 0)[3], stored.GetPixelAddress(x, 0)[3]);
            }
        }
    }
}

TEST(AvifFiles, TheTurnsAndMirrorsTheFileAsksForAreApplied) {
    const Bytes source = Asymmetric(kWidth, kHeight);
    // Each turn alone, each mirror alone, then two pairs of both, where applying them in the wrong
    // order would show.
    const Transform transforms[] = {{1, -1}, {2, -1}, {3, -1}, {0, 0}, {0, 1}, {1, 0}, {3, 1}};
    for (const Transform& t : transforms) {
        SCOPED_TRACE(std::to_string(t.quarterTurns) + " quarter turns, mirror " + std::to_string(t.mirror));
        int width = 0;
        int height = 0;
        const Bytes expected = Transformed(source, kWidth, kHeight, t, width, height);
        IndexedImage image;
        ASSERT_EQ(DecodePicture(EncodeAvif(source, kWidth, kHeight, true, t), image), LoadStatus::Ok);
        ASSERT_EQ(image.GetWidth(), width);
        ASSERT_EQ(image.GetHeight(), height);
        EXPECT_LE(LargestDifference(image, expected, true), kTolerance);
    }
}

TEST(AvifFiles, TheSizeLimitAndDamageAreRefused) {
    const Bytes file = EncodeAvif(Asymmetric(kWidth, kHeight), kWidth, kHeight, true);
    IndexedImage image;
    // The picture has 384 pixels and the limit here is 383, one too few.
    EXPECT_EQ(DecodeAvif(file, kWidth * kHeight - 1, image, nullptr), LoadStatus::TooLarge);
    EXPECT_TRUE(image.IsNull());

    for (std::size_t length = 12; length < file.size(); ++length) {
        SCOPED_TRACE(length);
        const LoadStatus status = DecodeAvif(std::span(file.data(), length), kMaxPixels, image, nullptr);
        // rfind from position 0 can match only at the start, so this asks for the prefix "damaged:
        // ". Every cut from 12 bytes up to one byte short must be reported this way.
        ASSERT_EQ(std::string(LoadFailureReason(status)).rfind("damaged: ", 0), 0u) << LoadStatusText(status);
        ASSERT_TRUE(image.IsNull());
    }
    // The meta box's size made larger than the file.
    Bytes broken = file;
    const auto meta = std::search(broken.begin(), broken.end(), std::begin("meta"), std::end("meta") - 1);
    ASSERT_NE(meta, broken.end());
    *(meta - 4) = 0x7F;
    // A box's size is the four big-endian bytes before its type, so a first byte of 0x7F claims at
    // least 0x7F000000 bytes.
    const LoadStatus status = DecodeAvif(broken, kMaxPixels, image, nullptr);
    EXPECT_EQ(std::string(LoadFailureReason(status)).rfind("damaged: ", 0), 0u) << LoadStatusText(status);
}

}  // namespace
}  // namespace qvx
