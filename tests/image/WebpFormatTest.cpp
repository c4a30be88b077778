// WebP files made by libwebp's own encoder (lossy and lossless, with and without alpha, an
// animation), read back through the picture loader; cut and broken copies are refused.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include "image/ImageFiles.h"
#include "image/IndexedImage.h"
#include "image/PictureFormat.h"
#include "tests/support/LossyDifference.h"

namespace qvx {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using test::LargestDifference;

// Width and height differ, so swapping them would show. Both are odd, so the half-size colour
// planes of a lossy file must also cover a last unpaired column and row.
constexpr int kWidth = 37;
constexpr int kHeight = 23;

// A smooth red, green, blue, alpha picture that differs in both directions, so that a lossy
// encoder keeps it close and a flipped or shifted decoding would show.
Bytes SourceRgba(int width, int height) {
    Bytes rgba(std::size_t(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = &rgba[(std::size_t(y) * width + x) * 4];
            // Width and height must be at least 2, or this and the next line divide by zero. Red
            // runs from 0 at the left edge to 255 at the right.
            p[0] = static_cast<std::uint8_t>(x * 255 / (width - 1));
            p[1] = static_cast<std::uint8_t>(y * 255 / (height - 1));
            p[2] = static_cast<std::uint8_t>(128 + (x - y) * 2);
            // Nothing wraps at 37 by 23: alpha falls from 255 to 255 - 58 * 3 = 81, and blue stays
            // between 84 and 200.
            p[3] = static_cast<std::uint8_t>(255 - (x + y) * 3);
        }
    }
    return rgba;
}

// Encodes in memory: settings, then the pixels, then the writer, and last a copy of the finished
// file. With alpha false the encoder is handed plain RGB, so the file has no alpha at all, not
// even an opaque one.
Bytes EncodeWebp(const Bytes& rgba, int width, int height, bool lossless, bool alpha) {
    WebPConfig config;
    EXPECT_TRUE(WebPConfigInit(&config));
    config.lossless = lossless ? 1 : 0;
    // For a lossless file quality sets only the effort spent on compression, so 75 loses nothing.
    config.quality = lossless ? 75.0f : 95.0f;
    // Keeps the encoder from changing the colours under fully transparent pixels.
    config.exact = 1;
    WebPPicture picture;
    EXPECT_TRUE(WebPPictureInit(&picture));
    picture.width = width;
    picture.height = height;
    // Must be set before the import, which converts the pixels to ARGB or to YUV according to it.
    // Going through YUV would already lose colours that the lossless case expects back exactly.
    picture.use_argb = lossless ? 1 : 0;
    Bytes packed;
    if (alpha) {
        EXPECT_TRUE(WebPPictureImportRGBA(&picture, rgba.data(), width * 4));
    } else {
        // Copies the first three of every four bytes, which drops alpha; a row is then width * 3
        // bytes.
        for (std::size_t i = 0; i < rgba.size(); i += 4) {
            packed.insert(packed.end(), rgba.begin() + std::ptrdiff_t(i), rgba.begin() + std::ptrdiff_t(i + 3));
        }
        EXPECT_TRUE(WebPPictureImportRGB(&picture, packed.data(), width * 3));
    }
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &writer;
    EXPECT_TRUE(WebPEncode(&config, &picture));
    // Copied out first, since clearing the writer frees its memory.
    Bytes file(writer.mem, writer.mem + writer.size);
    WebPMemoryWriterClear(&writer);
    WebPPictureFree(&picture);
    return file;
}

// An animation of flat frames of the given colours (red, green, blue), lossless.
Bytes EncodeAnimation(int width, int height, const std::vector<std::array<std::uint8_t, 3>>& colours) {
    WebPAnimEncoderOptions options;
    EXPECT_TRUE(WebPAnimEncoderOptionsInit(&options));
    WebPAnimEncoder* encoder = WebPAnimEncoderNew(width, height, &options);
    EXPECT_NE(encoder, nullptr);
    WebPConfig config;
    EXPECT_TRUE(WebPConfigInit(&config));
    config.lossless = 1;
    // In milliseconds, the moment each frame starts; three frames start at 0, 100 and 200.
    int timestamp = 0;
    for (const auto& colour : colours) {
        Bytes rgba(std::size_t(width) * height * 4);
        for (std::size_t i = 0; i < rgba.size(); i += 4) {
            rgba[i] = colour[0];
            rgba[i + 1] = colour[1];
            rgba[i + 2] = colour[2];
            rgba[i + 3] = 255;
        }
        WebPPicture frame;
        EXPECT_TRUE(WebPPictureInit(&frame));
        frame.width = width;
        frame.height = height;
        frame.use_argb = 1;
        EXPECT_TRUE(WebPPictureImportRGBA(&frame, rgba.data(), width * 4));
        EXPECT_TRUE(WebPAnimEncoderAdd(encoder, &frame, timestamp, &config));
        // The encoder is done with the picture once it has been added, so each frame is freed
        // within its own turn.
        WebPPictureFree(&frame);
        timestamp += 100;
    }
    // The null frame says that no more follow, and its timestamp ends the last one: 300 for three
    // frames. It has to come before the assembly.
    EXPECT_TRUE(WebPAnimEncoderAdd(encoder, nullptr, timestamp, nullptr));
    WebPData data;
    WebPDataInit(&data);
    EXPECT_TRUE(WebPAnimEncoderAssemble(encoder, &data));
    // The assembled data belongs to the library, so it is copied before it is cleared.
    Bytes file(data.bytes, data.bytes + data.size);
    WebPDataClear(&data);
    WebPAnimEncoderDelete(encoder);
    return file;
}

TEST(WebpFiles, EachKindLoadsWithItsSizeDepthColoursAndAlpha) {
    struct Case {
        const char* name;
        bool lossless;
        bool alpha;
        int tolerance;
    };
    // Lossless files must give back every value exactly. Lossy ones may be off by up to 24, as
    // quantising and the halved colour resolution shift values.
    const Case cases[] = {
        {"lossy", false, false, 24},
        {"lossy with alpha", false, true, 24},
        {"lossless", true, false, 0},
        {"lossless with alpha", true, true, 0},
    };
    const Bytes source = SourceRgba(kWidth, kHeight);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes file = EncodeWebp(source, kWidth, kHeight, c.lossless, c.alpha);
        ASSERT_TRUE(IsWebp(file));
        IndexedImage image;
        LoadInfo info;
        ASSERT_EQ(DecodeWebp(file, kMaxPixels, image, &info), LoadStatus::Ok);
        EXPECT_TRUE(info.warnings.empty());
        EXPECT_EQ(image.GetWidth(), kWidth);
        EXPECT_EQ(image.GetHeight(), kHeight);
        // The depth follows from alpha alone, whether the file is lossy or lossless.
        EXPECT_EQ(image.GetBPP(), c.alpha ? 32 : 24);
        EXPECT_EQ(image.HasAlpha(), c.alpha);
        EXPECT_LE(LargestDifference(image, source, c.alpha), c.tolerance);
    }
}

TEST(WebpFiles, AnAnimationGivesItsFirstFrameWithAWarning) {
    // The second frame is the first with red and blue exchanged and the third differs from both,
    // so taking a wrong frame shows in the pixels.
    const Bytes file = EncodeAnimation(12, 9, {{200, 30, 10}, {10, 30, 200}, {10, 200, 30}});
    IndexedImage image;
    LoadInfo info;
    ASSERT_EQ(DecodeWebp(file, kMaxPixels, image, &info), LoadStatus::Ok);
    ASSERT_EQ(image.GetWidth(), 12);
    ASSERT_EQ(image.GetHeight(), 9);
    for (int y = 0; y < 9; ++y) {
        for (int x = 0; x < 12; ++x) {
            const std::uint8_t* pixel = image.GetPixelAddress(x, y);
            // Stored blue first, so the frame's 200, 30, 10 is read back as 10, 30, 200.
            ASSERT_EQ(pixel[0], 10);
            ASSERT_EQ(pixel[1], 30);
            ASSERT_EQ(pixel[2], 200);
        }
    }
    EXPECT_EQ(info.warnings, std::vector<std::string>{"an animation of 3 frames; only the first frame is loaded"});
}

TEST(WebpFiles, TheSizeIsCheckedAgainstTheLimitFromTheHeader) {
    const Bytes file = EncodeWebp(SourceRgba(kWidth, kHeight), kWidth, kHeight, true, false);
    IndexedImage image;
    // The limit is inclusive: the picture has 37 * 23 = 851 pixels, so 850 refuses it and 851 lets
    // it through. The same image object then loads normally after the refusal.
    EXPECT_EQ(DecodeWebp(file, kWidth * kHeight - 1, image, nullptr), LoadStatus::TooLarge);
    EXPECT_TRUE(image.IsNull());
    EXPECT_EQ(DecodeWebp(file, kWidth * kHeight, image, nullptr), LoadStatus::Ok);
}

TEST(WebpFiles, TheContentDecidesTheFormatNotTheName) {
    const fs::path path = fs::path(::testing::TempDir()) / "webp-named-as.png";
    const Bytes file = EncodeWebp(SourceRgba(kWidth, kHeight), kWidth, kHeight, true, true);
    {
        // The inner block closes the stream, which writes out its buffer, before Load opens the
        // file.
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    }
    IndexedImage image;
    LoadInfo info;
    // Not an ASSERT, so that a failure still reaches the removal of the file at the end.
    EXPECT_EQ(image.Load(path.string(), &info), LoadStatus::Ok);
    EXPECT_EQ(info.format, ImageFormat::Webp);
    EXPECT_STREQ(ImageFormatName(ImageFormat::Webp), "WebP");
    fs::remove(path);
}

// Cuts every kind of file at each length first, then changes single bytes in whole files. Either
// way the image must be left null.
TEST(WebpFiles, CutAndBrokenFilesAreRefusedAsDamaged) {
    const Bytes source = SourceRgba(kWidth, kHeight);
    struct Kind {
        const char* name;
        Bytes file;
    };
    const Kind kinds[] = {
        {"lossy", EncodeWebp(source, kWidth, kHeight, false, false)},
        {"lossy with alpha", EncodeWebp(source, kWidth, kHeight, false, true)},
        {"lossless", EncodeWebp(source, kWidth, kHeight, true, true)},
        {"animation", EncodeAnimation(8, 8, {{1, 2, 3}, {4, 5, 6}})},
    };
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        // Every length from the bare signature to one byte short.
        for (std::size_t length = 12; length < kind.file.size(); ++length) {
            SCOPED_TRACE(length);
            IndexedImage image;
            const LoadStatus status = DecodeWebp(std::span(kind.file.data(), length), kMaxPixels, image, nullptr);
            // Searching backwards from position 0 can match only at the very start, so a result of
            // 0 means the reason begins with this text.
            ASSERT_EQ(std::string(LoadFailureReason(status)).rfind("damaged: ", 0), 0u) << LoadStatusText(status);
            ASSERT_TRUE(image.IsNull());
        }
    }

    // Broken in the container and in each bitstream's own header.
    struct Broken {
        const char* name;
        Bytes file;
        std::size_t at;
        std::uint8_t value;
        LoadStatus status;
    };
    const Bytes lossy = kinds[0].file;
    const Bytes lossless = EncodeWebp(source, kWidth, kHeight, true, false);
    // The offsets below hold only if the bitstream's chunk comes first: its tag at 12, its size at
    // 16 and its data from 20. An extended file would have a VP8X chunk here, so the layout is
    // checked before any byte is changed.
    ASSERT_EQ(std::memcmp(lossy.data() + 12, "VP8 ", 4), 0);
    ASSERT_EQ(std::memcmp(lossless.data() + 12, "VP8L", 4), 0);
    // Byte 16 is the low byte of the chunk's size. A lossy frame has a three-byte tag before its
    // start code, hence 20 + 3 = 23, while the lossless signature is the first data byte, at 20.
    const Broken broken[] = {
        {"chunk longer than its container", lossy, 16, 0xFF, LoadStatus::BadHeader},
        {"lossy start code", lossy, 23, 0x00, LoadStatus::BadHeader},
        {"lossless signature", lossless, 20, 0x00, LoadStatus::BadHeader},
    };
    for (const Broken& b : broken) {
        SCOPED_TRACE(b.name);
        Bytes file = b.file;
        file[b.at] = b.value;
        IndexedImage image;
        EXPECT_EQ(DecodeWebp(file, kMaxPixels, image, nullptr), b.status);
        EXPECT_TRUE(image.IsNull());
    }
}

}  // namespace
}  // namespace qvx
