// HEIC files made by libheif's own encoder (its HEVC encoder plugin), read back through the
// picture loader: size, depth, colours within the lossy codec's reach, alpha, and cut or
// broken copies refused as damaged.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <libheif/heif.h>

#include "image/ColourProfile.h"
#include "image/ImageFiles.h"
#include "image/IndexedImage.h"
#include "image/PictureFormat.h"
#include "tests/support/LossyDifference.h"

namespace qvx {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::LargestDifference;

constexpr int kWidth = 64;
constexpr int kHeight = 48;

// A smooth picture that differs in both directions, red, green, blue, alpha.
Bytes Source(int width, int height) {
    Bytes rgba(std::size_t(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = &rgba[(std::size_t(y) * width + x) * 4];
            // Runs from 0 at the left edge to 255 at the right: x = 63 of 64 gives 63 * 255 / 63.
            // A width or height of 1 would divide by zero.
            p[0] = static_cast<std::uint8_t>(x * 255 / (width - 1));
            p[1] = static_cast<std::uint8_t>(y * 255 / (height - 1));
            // Falls from 200 to 137 over 64 columns, so it does not wrap at this width.
            p[2] = static_cast<std::uint8_t>(200 - x);
            p[3] = static_cast<std::uint8_t>(x < width / 2 ? 255 : 100);
        }
    }
    return rgba;
}

// libheif calls this with a piece of the finished file. The userdata is the pointer handed to
// heif_context_write, so the pieces gather in that vector in call order.
heif_error AppendTo(heif_context* /*context*/, const void* data, size_t size, void* userdata) {
    auto* out = static_cast<Bytes*>(userdata);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, ""};
}

// The file, or nothing when this machine's libheif has no HEVC encoder.
// How the file describes its colours: an ICC profile. (Debian 12's libheif writes code points
// given for the output as unspecified, so those are tested through AVIF files.)
struct Colours {
    // Empty means that no profile is attached to the picture.
    Bytes profile;
};

// The source holds four bytes per pixel whether or not alpha is kept. The result is empty without
// an encoder and also when encoding fails, and the tests take an empty result as their cue to
// skip.
Bytes EncodeHeic(const Bytes& rgba, int width, int height, bool alpha, const Colours& colours = {}) {
    heif_context* context = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    Bytes file;
    if (heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder).code == heif_error_Ok) {
        heif_encoder_set_lossy_quality(encoder, 95);
        heif_image* image = nullptr;
        heif_image_create(width, height, heif_colorspace_RGB,
                          alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, &image);
        heif_image_add_plane(image, heif_channel_interleaved, width, height, 8);
        // libheif may pad its rows, so the row start is reckoned from the stride it reports and
        // not from the width.
        int stride = 0;
        std::uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
        const int bytesPerPixel = alpha ? 4 : 3;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                // Copying three bytes out of four drops the alpha when the target is RGB.
                std::copy_n(&rgba[(std::size_t(y) * width + x) * 4], bytesPerPixel,
                            plane + std::size_t(y) * stride + std::size_t(x) * bytesPerPixel);
            }
        }
        if (!colours.profile.empty()) {
            heif_image_set_raw_color_profile(image, "prof", colours.profile.data(), colours.profile.size());
        }
        heif_image_handle* handle = nullptr;
        if (heif_context_encode_image(context, image, encoder, nullptr, &handle).code == heif_error_Ok) {
            // Encoding has added the picture to the context; the file bytes come into being with
            // the write. The 1 is the version of the writer structure.
            heif_writer writer{1, AppendTo};
            EXPECT_EQ(heif_context_write(context, &writer, &file).code, heif_error_Ok);
            heif_image_handle_release(handle);
        }
        // Both exist just inside this branch, so they are released here, while the context is
        // freed on either path.
        heif_image_release(image);
        heif_encoder_release(encoder);
    }
    heif_context_free(context);
    return file;
}

TEST(HeifFiles, ColoursDescribedByAProfileAreConvertedToSrgb) {
    const Bytes source = Source(kWidth, kHeight);
    struct Case {
        const char* name;
        Colours colours;
        const char* change;
    };
    const Case cases[] = {
        {"no description", {}, nullptr},
        {"a profile", {MakeRgbProfile("Wide HEIC", 0.68, 0.32, 0.265, 0.69, 0.15, 0.06)},
         "converted from Wide HEIC to sRGB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes file = EncodeHeic(source, kWidth, kHeight, false, c.colours);
        if (file.empty()) {
            GTEST_SKIP() << "libheif has no HEVC encoder here";
        }
        // Both pictures come from the same encoded bytes, so the codec's loss is equal in both and
        // a difference can come just from the colour conversion.
        IndexedImage stored;
        ASSERT_EQ(DecodePicture(file, stored, nullptr, {.keepColours = true}), LoadStatus::Ok);
        IndexedImage image;
        LoadInfo info;
        ASSERT_EQ(DecodePicture(file, image, &info), LoadStatus::Ok);
        if (c.change == nullptr) {
            EXPECT_TRUE(info.changes.empty());
            EXPECT_EQ(std::memcmp(image.Bits(), stored.Bits(), image.BitsSize()), 0);
        } else {
            EXPECT_EQ(info.changes, std::vector<std::string>{c.change});
            EXPECT_NE(std::memcmp(image.Bits(), stored.Bits(), image.BitsSize()), 0);
        }
    }
}

TEST(HeifFiles, PicturesWithAndWithoutAlphaLoadWithTheirSizeDepthAndColours) {
    const Bytes source = Source(kWidth, kHeight);
    for (bool alpha : {false, true}) {
        SCOPED_TRACE(alpha ? "with alpha" : "without alpha");
        const Bytes file = EncodeHeic(source, kWidth, kHeight, alpha);
        if (file.empty()) {
            GTEST_SKIP() << "libheif has no HEVC encoder here";
        }
        // HEIC and AVIF share a container, so the two checks must tell them apart by more than the
        // container.
        ASSERT_TRUE(IsHeif(file));
        ASSERT_FALSE(IsAvif(file));
        IndexedImage image;
        ASSERT_EQ(DecodeHeif(file, kMaxPixels, image, nullptr), LoadStatus::Ok);
        EXPECT_EQ(image.GetWidth(), kWidth);
        EXPECT_EQ(image.GetHeight(), kHeight);
        EXPECT_EQ(image.GetBPP(), alpha ? 32 : 24);
        EXPECT_EQ(image.HasAlpha(), alpha);
        // The codec is lossy even at quality 95, so a difference of up to 16 is allowed.
        EXPECT_LE(LargestDifference(image, source, alpha), 16);
    }
}

TEST(HeifFiles, TheSizeLimitAndDamageAreRefused) {
    const Bytes file = EncodeHeic(Source(kWidth, kHeight), kWidth, kHeight, false);
    if (file.empty()) {
        GTEST_SKIP() << "libheif has no HEVC encoder here";
    }
    IndexedImage image;
    // 64 * 48 - 1 is 3071, one less than the picture's 3072 pixels, which tests the limit at its
    // edge.
    EXPECT_EQ(DecodeHeif(file, kWidth * kHeight - 1, image, nullptr), LoadStatus::TooLarge);
    EXPECT_TRUE(image.IsNull());
    // Cut at many places from the signature on (every length would take long with the decoder).
    for (std::size_t length = 12; length < file.size(); length += 1 + length / 16) {
        // The step grows with the length: 12, 13, 14, 15, 16, 18, 20 and so on up to 32, then 35.
        SCOPED_TRACE(length);
        const LoadStatus status = DecodeHeif(std::span(file.data(), length), kMaxPixels, image, nullptr);
        // rfind at position 0 is a starts-with test. A cut may be reported under different
        // statuses as long as the reason begins this way.
        ASSERT_EQ(std::string(LoadFailureReason(status)).rfind("damaged: ", 0), 0u) << LoadStatusText(status);
        ASSERT_TRUE(image.IsNull());
    }
}

}  // namespace
}  // namespace qvx
