// Pictures shown as their files describe them: turned the right way up by their orientation
// (EXIF in JPEG, PNG, TIFF and WebP files), and converted to sRGB from their colour profile.
// Fixtures are written by libjpeg, libtiff, libwebp and our PNG writer, with the EXIF block,
// the profile chunk or the tag put in as each format stores it.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <lcms2.h>
#include <webp/encode.h>
#include <webp/mux.h>
#include <zlib.h>

#include "image/ColourProfile.h"
#include "image/ImageFiles.h"
#include "image/IndexedImage.h"
#include "image/Orientation.h"
#include "tests/support/DescriptionBlocks.h"
#include "tests/support/LossyDifference.h"
#include "tests/support/PictureWriters.h"
#include "tests/support/PngChunk.h"

namespace qvx {
namespace {

using test::Bytes;
using test::ExifBlock;
using test::WithExifPrefix;

// Red, green, blue, alpha samples of a picture, row by row.
struct Samples {
    int width = 0;
    int height = 0;
    // Four bytes per pixel with no padding between rows, so the size is width * height * 4; At and
    // Rgb rely on that.
    Bytes rgba;

    // x and y must lie inside the picture. In one 48 pixels wide, (2, 1) starts at byte (48 + 2) *
    // 4 = 200.
    const std::uint8_t* At(int x, int y) const { return &rgba[(std::size_t(y) * width + x) * 4]; }
    std::uint8_t* At(int x, int y) { return &rgba[(std::size_t(y) * width + x) * 4]; }

    // Copies the first three bytes of each four and leaves alpha out, which gives the tight rows
    // of width * 3 bytes that the WebP encoder is told to expect.
    Bytes Rgb() const {
        Bytes rgb;
        for (std::size_t k = 0; k < rgba.size(); k += 4) {
            rgb.insert(rgb.end(), rgba.begin() + std::ptrdiff_t(k), rgba.begin() + std::ptrdiff_t(k + 3));
        }
        return rgb;
    }
};

// The upright picture: 6 x 4 blocks of 8 x 8 pixels, each block its own flat colour, so that
// every turn and mirror gives another picture, and JPEG's blocks stay flat.
Samples Upright() {
    Samples picture{48, 32, Bytes(48 * 32 * 4)};
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            const int bx = x / 8;
            const int by = y / 8;
            std::uint8_t* p = picture.At(x, y);
            // The factors keep each sample within a byte: bx runs to 5 and by to 3, so red ends at
            // 245, green at 240, and blue falls from 230 to 15.
            p[0] = static_cast<std::uint8_t>(20 + 45 * bx);
            p[1] = static_cast<std::uint8_t>(30 + 70 * by);
            p[2] = static_cast<std::uint8_t>(230 - 25 * bx - 30 * by);
            p[3] = 255;
        }
    }
    return picture;
}

// What a camera stores for an upright picture when it writes this orientation: the stored
// pixel (sx, sy) of a stored picture sw x sh is shown at the place this returns.
void ShownAt(int orientation, int sw, int sh, int sx, int sy, int& x, int& y) {
    // Orientations 2 to 4 keep the picture's shape, 5 to 8 exchange its axes. For 6 and a stored
    // 32 x 48 picture, stored (0, 0) is shown at (47, 0) and (31, 0) at (47, 31): the top row
    // becomes the right column, a quarter turn clockwise.
    switch (orientation) {
    case 2: x = sw - 1 - sx; y = sy; break;
    case 3: x = sw - 1 - sx; y = sh - 1 - sy; break;
    case 4: x = sx; y = sh - 1 - sy; break;
    case 5: x = sy; y = sx; break;
    case 6: x = sh - 1 - sy; y = sx; break;
    case 7: x = sh - 1 - sy; y = sw - 1 - sx; break;
    case 8: x = sy; y = sw - 1 - sx; break;
    default: x = sx; y = sy; break;
    }
}

// Works backwards: for each stored pixel it asks ShownAt where that pixel will be seen and fetches
// the colour from there. Loading the result with the same orientation must then give back the
// upright picture.
Samples StoredFor(const Samples& upright, int orientation) {
    // From 5 on, the stored width is the upright height: 32 x 48 is stored for 48 x 32.
    const bool exchanged = orientation >= 5;
    Samples stored{exchanged ? upright.height : upright.width, exchanged ? upright.width : upright.height,
                   Bytes(upright.rgba.size())};
    for (int sy = 0; sy < stored.height; ++sy) {
        for (int sx = 0; sx < stored.width; ++sx) {
            int x = 0;
            int y = 0;
            // ShownAt takes the stored size; with the upright size the quarter turns would point
            // at the wrong pixels.
            ShownAt(orientation, stored.width, stored.height, sx, sy, x, y);
            std::memcpy(stored.At(sx, sy), upright.At(x, y), 4);
        }
    }
    return stored;
}

// Turns RGBA samples into a picture with blue first, at 32 bits with alpha or at 24 bits, where
// the samples' alpha is dropped.
IndexedImage TrueColour(const Samples& samples, bool alpha) {
    IndexedImage image;
    EXPECT_TRUE(image.Create(samples.width, samples.height, alpha ? 32 : 24));
    image.SetHasAlpha(alpha);
    for (int y = 0; y < samples.height; ++y) {
        // The address is asked for on each row because picture rows can be padded, while the
        // pixels within a row follow each other directly.
        std::uint8_t* row = image.GetPixelAddress(0, y);
        for (int x = 0; x < samples.width; ++x) {
            const std::uint8_t* s = samples.At(x, y);
            std::uint8_t* p = row + x * (alpha ? 4 : 3);
            p[0] = s[2];
            p[1] = s[1];
            p[2] = s[0];
            if (alpha) {
                p[3] = s[3];
            }
        }
    }
    return image;
}

// A PNG with extra chunks put in right after its header chunk.
Bytes PngWith(const IndexedImage& image, const std::vector<Bytes>& chunks) {
    Bytes file = EncodePng(image);
    // 8 bytes of signature, 12 of length, type and checksum for the header chunk, and its 13 bytes
    // of data make 33. PNG wants iCCP ahead of the palette and the image data, and this place
    // ensures that.
    constexpr std::size_t kAfterHeader = 8 + 12 + 13;
    // Each insertion goes in at the same offset and pushes the earlier ones back, so going from
    // last to first leaves the chunks in the order given.
    for (auto chunk = chunks.rbegin(); chunk != chunks.rend(); ++chunk) {
        file.insert(file.begin() + kAfterHeader, chunk->begin(), chunk->end());
    }
    return file;
}

// Packs a profile as PNG stores it: a name, the zero byte that ends it, a zero for the zlib
// method, then the compressed profile. The chunk's name differs from the profile's own, so a
// message with the latter must have read the profile itself.
Bytes IccpChunk(const Bytes& profile) {
    // compressBound gives the worst case for the buffer; compress2 then overwrites size with the
    // length used, and the resize trims the rest.
    uLongf size = compressBound(static_cast<uLong>(profile.size()));
    Bytes packed(size);
    EXPECT_EQ(compress2(packed.data(), &size, profile.data(), static_cast<uLong>(profile.size()), 9), Z_OK);
    packed.resize(size);
    Bytes data = {'t', 'e', 's', 't', 0, 0};
    data.insert(data.end(), packed.begin(), packed.end());
    return test::PngChunk("iCCP", data);
}

// A lossless WebP with chunks of the extended format added by libwebpmux.
Bytes WebpWith(const Samples& samples, const std::vector<std::pair<const char*, Bytes>>& chunks) {
    std::uint8_t* encoded = nullptr;
    const Bytes rgb = samples.Rgb();
    const std::size_t size =
        WebPEncodeLosslessRGB(rgb.data(), samples.width, samples.height, samples.width * 3, &encoded);
    EXPECT_GT(size, 0u);
    const WebPData image{encoded, size};
    // The 1 makes the mux copy the encoded image, so the encoder's buffer can be released at once.
    WebPMux* mux = WebPMuxCreate(&image, 1);
    WebPFree(encoded);
    for (const auto& [name, bytes] : chunks) {
        const WebPData chunk{bytes.data(), bytes.size()};
        EXPECT_EQ(WebPMuxSetChunk(mux, name, &chunk, 1), WEBP_MUX_OK);
    }
    WebPData assembled{};
    EXPECT_EQ(WebPMuxAssemble(mux, &assembled), WEBP_MUX_OK);
    // Copied out before WebPDataClear frees the buffer that the mux library allocated.
    Bytes file(assembled.bytes, assembled.bytes + assembled.size);
    WebPDataClear(&assembled);
    WebPMuxDelete(mux);
    return file;
}

// One file format as the tests use it: how far a sample may be off after loading, and two ways to
// write a file. withOrientation only records the number, so its samples must already be rearranged
// by StoredFor; withProfile likewise expects samples already converted by InProfile.
struct Writer {
    const char* name;
    int tolerance;  // JPEG is lossy
    std::function<Bytes(const Samples&, int orientation)> withOrientation;
    std::function<Bytes(const Samples&, const Bytes& profile)> withProfile;
};

// The formats that the orientation and profile tests loop over; one added here is picked up by
// both. The second argument of ExifBlock changes with the orientation, so PNG, JPEG and WebP each
// see both of its values across the eight.
std::vector<Writer> Writers() {
    return {
        {"PNG", 0,
         [](const Samples& s, int o) {
             return PngWith(TrueColour(s, false), {test::PngChunk("eXIf", ExifBlock(o, o % 2 == 0))});
         },
         [](const Samples& s, const Bytes& profile) { return PngWith(TrueColour(s, false), {IccpChunk(profile)}); }},
        {"JPEG", 4,
         [](const Samples& s, int o) {
             // 0xE1 is JPEG's APP1 segment, where EXIF data sits behind a prefix of its own; PNG
             // and WebP get the block without it.
             return test::WithJpegSegment(test::WriteJpeg(s.width, s.height, 3, s.Rgb(), 100), 0xE1,
                             WithExifPrefix(ExifBlock(o, o % 2 == 1)));
         },
         [](const Samples& s, const Bytes& profile) {
             // 0xE2 is APP2, the segment that carries ICC profiles in a JPEG.
             return test::WithJpegSegment(test::WriteJpeg(s.width, s.height, 3, s.Rgb(), 100), 0xE2,
                                         test::IccSegmentPayload(profile));
         }},
        {"TIFF", 0,
         [](const Samples& s, int o) {
             // TIFF has an orientation tag of its own, so no EXIF block is needed; the empty
             // braces are an empty profile.
             return test::WriteDescribedTiff(test::TiffKind::Rgb, s.width, s.height, s.Rgb(),
                                             {static_cast<std::uint16_t>(o), {}});
         },
         [](const Samples& s, const Bytes& profile) {
             // Orientation 1 leaves the picture as stored, so only the profile can change it.
             return test::WriteDescribedTiff(test::TiffKind::Rgb, s.width, s.height, s.Rgb(), {1, profile});
         }},
        {"WebP", 0, [](const Samples& s, int o) { return WebpWith(s, {{"EXIF", ExifBlock(o, o > 4)}}); },
         [](const Samples& s, const Bytes& profile) { return WebpWith(s, {{"ICCP", profile}}); }},
    };
}

TEST(Orientation, EveryOrientationOfEveryFormatComesOutUpright) {
    const Samples upright = Upright();
    for (const Writer& writer : Writers()) {
        for (int orientation = 1; orientation <= 8; ++orientation) {
            SCOPED_TRACE(std::string(writer.name) + ", orientation " + std::to_string(orientation));
            const Samples stored = StoredFor(upright, orientation);
            const Bytes file = writer.withOrientation(stored, orientation);
            IndexedImage image;
            LoadInfo info;
            ASSERT_EQ(DecodePicture(file, image, &info), LoadStatus::Ok);
            ASSERT_EQ(image.GetWidth(), upright.width);
            ASSERT_EQ(image.GetHeight(), upright.height);
            EXPECT_LE(test::LargestDifference(image, upright.rgba, false), writer.tolerance);
            // Orientation 1 needs no turn and must not be reported. The others give one entry
            // each, for 6 "turned 90 degrees clockwise (EXIF orientation 6)".
            if (orientation == 1) {
                EXPECT_TRUE(info.changes.empty());
            } else {
                ASSERT_EQ(info.changes.size(), 1u);
                EXPECT_EQ(info.changes[0],
                          DescribeOrientation(orientation) + " (EXIF orientation " + std::to_string(orientation) + ")");
            }

            // Kept as stored on request.
            IndexedImage asStored;
            ASSERT_EQ(DecodePicture(file, asStored, nullptr, {.keepOrientation = true}), LoadStatus::Ok);
            ASSERT_EQ(asStored.GetWidth(), stored.width);
            EXPECT_LE(test::LargestDifference(asStored, stored.rgba, false), writer.tolerance);
        }
    }
}

TEST(Orientation, TheWordsForEachTurn) {
    EXPECT_EQ(DescribeOrientation(1), "");
    EXPECT_EQ(DescribeOrientation(3), "turned 180 degrees");
    EXPECT_EQ(DescribeOrientation(6), "turned 90 degrees clockwise");
    EXPECT_EQ(DescribeOrientation(8), "turned 90 degrees anticlockwise");
}

TEST(Orientation, PalettisedAndPackedPicturesTurnByTheirIndices) {
    for (const int depth : {1, 4, 8}) {
        SCOPED_TRACE("depth " + std::to_string(depth));
        IndexedImage stored;
        ASSERT_TRUE(stored.Create(5, 3, depth));
        // Largest index at this depth: 1, 15 or 255.
        const unsigned top = (1u << depth) - 1;
        for (int y = 0; y < 3; ++y) {
            for (int x = 0; x < 5; ++x) {
                const unsigned index = static_cast<unsigned>(x * 3 + y) % (top + 1);
                std::uint8_t* byte = stored.GetPixelAddress(x, y);
                // The leftmost pixel takes the highest bits: at depth 4, x = 0 gives a shift of 4
                // and x = 1 gives 0; at depth 1, x = 0 gives 7. The index is ORed in to keep its
                // neighbours in the same byte, which needs the zeroed pixels of a fresh picture.
                const int shift = depth == 8 ? 0 : 8 - depth * (x % (8 / depth) + 1);
                *byte = static_cast<std::uint8_t>(*byte | (index << shift));
            }
        }
        const RgbQuad entry{1, 2, 3, 0};
        // One entry that is not black gives the table comparison below something to find; at depth
        // 1 it is entry 7 % 2 = 1.
        stored.SetColorTable(7 % (top + 1), 1, &entry);
        // TurnUpright works in place, so a copy is turned and stored remains to compare with.
        IndexedImage turned = stored;
        ASSERT_TRUE(TurnUpright(turned, 6));
        ASSERT_EQ(turned.GetWidth(), 3);
        ASSERT_EQ(turned.GetHeight(), 5);
        EXPECT_EQ(turned.GetBPP(), depth);
        EXPECT_EQ(turned.ColorTableRef(), stored.ColorTableRef());
        for (int sy = 0; sy < 3; ++sy) {
            for (int sx = 0; sx < 5; ++sx) {
                int x = 0;
                int y = 0;
                // A 5 x 3 picture becomes 3 x 5, and stored (4, 0) must be found at (2, 4). Five
                // pixels do not fill whole bytes at depths 1 and 4, so a turn that moved bytes
                // instead of pixels would fail here.
                ShownAt(6, 5, 3, sx, sy, x, y);
                EXPECT_EQ(turned.GetPixelIndex(x, y), stored.GetPixelIndex(sx, sy)) << sx << "," << sy;
            }
        }
    }
}

TEST(Orientation, BlocksThatNameNoOrientationAreIgnored) {
    EXPECT_EQ(ReadExifOrientation(ExifBlock(6, false)), 6);
    EXPECT_EQ(ReadExifOrientation(WithExifPrefix(ExifBlock(7, true))), 7);
    // Orientations run from 1 to 8, so the values just outside on either side are refused.
    EXPECT_FALSE(ReadExifOrientation(ExifBlock(9, false)));
    EXPECT_FALSE(ReadExifOrientation(ExifBlock(0, true)));
    EXPECT_FALSE(ReadExifOrientation(Bytes{}));
    Bytes cut = ExifBlock(6, false);
    // The TIFF header inside an EXIF block takes 8 bytes and a directory entry 12, so 12 bytes
    // cannot hold a whole entry.
    cut.resize(12);
    EXPECT_FALSE(ReadExifOrientation(cut));
    // These bytes begin with neither of the TIFF byte order marks, II and MM.
    EXPECT_FALSE(ReadExifOrientation(Bytes(40, 0xFF)));
}

// A profile with Display P3's primaries and a gamma of 2.2: wider than sRGB, so the same
// samples mean other colours.
Bytes WideProfile() {
    // The numbers are the x and y chromaticities of red, green and blue. The tests below look for
    // this name in the messages, so the two must change together.
    return MakeRgbProfile("Wide Test P3", 0.680, 0.320, 0.265, 0.690, 0.150, 0.060);
}

// The upright picture's colours as a file in the wide profile stores them.
Samples InProfile(const Samples& srgb, const Bytes& profile) {
    cmsHPROFILE from = cmsCreate_sRGBProfile();
    cmsHPROFILE to = cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size()));
    // Goes from sRGB to the given profile, the reverse of what loading does. The flag carries
    // alpha through unchanged, which the alpha test relies on.
    cmsHTRANSFORM transform = cmsCreateTransform(from, TYPE_RGBA_8, to, TYPE_RGBA_8, INTENT_PERCEPTUAL, cmsFLAGS_COPY_ALPHA);
    Samples stored = srgb;
    // The count is in pixels, not bytes.
    cmsDoTransform(transform, srgb.rgba.data(), stored.rgba.data(), static_cast<cmsUInt32Number>(srgb.width * srgb.height));
    cmsDeleteTransform(transform);
    cmsCloseProfile(to);
    cmsCloseProfile(from);
    return stored;
}

// Includes alpha. Both pictures must have the same size, since the loop runs by the first one's
// samples.
int LargestSampleDifference(const Samples& a, const Samples& b) {
    int largest = 0;
    for (std::size_t k = 0; k < a.rgba.size(); ++k) {
        largest = std::max(largest, std::abs(int{a.rgba[k]} - int{b.rgba[k]}));
    }
    return largest;
}

TEST(ColourProfiles, APictureInAnotherProfileLoadsAsItsSrgbOriginal) {
    const Samples original = Upright();
    const Bytes profile = WideProfile();
    ASSERT_FALSE(profile.empty());
    const Samples stored = InProfile(original, profile);
    // The stored samples are far from the original, so only the conversion brings them back.
    ASSERT_GT(LargestSampleDifference(stored, original), 20);
    for (const Writer& writer : Writers()) {
        SCOPED_TRACE(writer.name);
        const Bytes file = writer.withProfile(stored, profile);
        IndexedImage image;
        LoadInfo info;
        ASSERT_EQ(DecodePicture(file, image, &info), LoadStatus::Ok);
        // Converting to the wide profile and back rounds to 8 bits each time, hence 3 even for the
        // lossless formats. JPEG's own error also passes through the conversion, so its limit is 4
        // * 2 + 3 = 11.
        EXPECT_LE(test::LargestDifference(image, original.rgba, false), writer.tolerance * 2 + 3);
        EXPECT_EQ(info.changes, std::vector<std::string>{"converted from Wide Test P3 to sRGB"});
        EXPECT_TRUE(info.warnings.empty());

        IndexedImage asStored;
        // With keepColours the same file must give the stored samples, so only the format's own
        // tolerance applies.
        ASSERT_EQ(DecodePicture(file, asStored, nullptr, {.keepColours = true}), LoadStatus::Ok);
        EXPECT_LE(test::LargestDifference(asStored, stored.rgba, false), writer.tolerance);
    }
}

TEST(ColourProfiles, AlphaIsKeptThroughTheConversion) {
    Samples original = Upright();
    for (std::size_t k = 3; k < original.rgba.size(); k += 4) {
        // Bytes 3, 7 and 11 get 21, 49 and 77, and so on modulo 256, so neighbouring pixels differ
        // in alpha and a constant or shifted alpha would show.
        original.rgba[k] = static_cast<std::uint8_t>(k * 7);
    }
    const Bytes profile = WideProfile();
    const Samples stored = InProfile(original, profile);
    IndexedImage image;
    ASSERT_EQ(DecodePicture(PngWith(TrueColour(stored, true), {IccpChunk(profile)}), image), LoadStatus::Ok);
    ASSERT_EQ(image.GetBPP(), 32);
    ASSERT_TRUE(image.HasAlpha());
    EXPECT_LE(test::LargestDifference(image, original.rgba, true), 3);
}

TEST(ColourProfiles, AnSrgbProfileLeavesThePixelsAlone) {
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsUInt32Number size = 0;
    // With a null buffer lcms2 only reports the size needed; the second call writes the profile.
    ASSERT_TRUE(cmsSaveProfileToMem(srgb, nullptr, &size));
    Bytes profile(size);
    ASSERT_TRUE(cmsSaveProfileToMem(srgb, profile.data(), &size));
    cmsCloseProfile(srgb);

    const Samples original = Upright();
    IndexedImage image;
    LoadInfo info;
    ASSERT_EQ(DecodePicture(PngWith(TrueColour(original, false), {IccpChunk(profile)}), image, &info), LoadStatus::Ok);
    // Must match exactly, without the 3 allowed after a real conversion.
    EXPECT_EQ(test::LargestDifference(image, original.rgba, false), 0);
    EXPECT_TRUE(info.changes.empty());
    EXPECT_TRUE(info.warnings.empty());
}

TEST(ColourProfiles, APalettisedPictureKeepsItsTableAndIsWarned) {
    IndexedImage palettised;
    ASSERT_TRUE(palettised.Create(8, 4, 8));
    // One entry for each of the 8 x 4 pixels, in reading order. i * 8 ends at 248 and 255 - i * 8
    // at 7, so no cast wraps and no two entries are equal.
    for (unsigned i = 0; i < 32; ++i) {
        const RgbQuad entry{static_cast<std::uint8_t>(i * 8), static_cast<std::uint8_t>(255 - i * 8), 200, 0};
        palettised.SetColorTable(i, 1, &entry);
        *palettised.GetPixelAddress(static_cast<int>(i % 8), static_cast<int>(i / 8)) = static_cast<std::uint8_t>(i);
    }
    IndexedImage image;
    LoadInfo info;
    ASSERT_EQ(DecodePicture(PngWith(palettised, {IccpChunk(WideProfile())}), image, &info), LoadStatus::Ok);
    ASSERT_EQ(image.GetBPP(), 8);
    for (unsigned i = 0; i < 32; ++i) {
        // Indices and entries are checked apart, since a reordered table could show the same
        // colours with other indices.
        EXPECT_EQ(image.GetPixelIndex(static_cast<int>(i % 8), static_cast<int>(i / 8)), i);
        EXPECT_EQ(image.ColorTableRef()[i], palettised.ColorTableRef()[i]);
    }
    EXPECT_TRUE(info.changes.empty());
    ASSERT_EQ(info.warnings.size(), 1u);
    EXPECT_NE(info.warnings[0].find("Wide Test P3"), std::string::npos) << info.warnings[0];
}

TEST(ColourProfiles, ABrokenProfileGivesAWarningAndThePixelsAsStored) {
    const Samples original = Upright();
    Bytes cut = WideProfile();
    cut.resize(cut.size() / 2);
    Bytes garbage(600, 0x5A);
    // The chunk around the profile is well formed both times; only the profile inside is bad, once
    // broken off halfway and once 600 equal bytes. Neither may stop the picture from loading.
    for (const Bytes& profile : {cut, garbage}) {
        IndexedImage image;
        LoadInfo info;
        ASSERT_EQ(DecodePicture(PngWith(TrueColour(original, false), {IccpChunk(profile)}), image, &info),
                  LoadStatus::Ok);
        EXPECT_EQ(test::LargestDifference(image, original.rgba, false), 0);
        EXPECT_TRUE(info.changes.empty());
        ASSERT_EQ(info.warnings.size(), 1u);
        EXPECT_NE(info.warnings[0].find("damaged"), std::string::npos) << info.warnings[0];
    }
}

TEST(ColourProfiles, CodePointsOfAvifAndHeicFiles) {
    const Samples original = Upright();
    const Bytes profile = WideProfile();
    // A case is converted, left alone with a warning, or left alone silently; converted and warned
    // are never both true here.
    struct Case {
        ColourCodes codes;
        bool converted;
        bool warned;
    };
    const Case cases[] = {
        {{1, 13}, false, false},  // sRGB
        {{2, 2}, false, false},   // unspecified
        {{12, 13}, true, false},  // Display P3
        {{9, 1}, true, false},    // BT.2020 with BT.709's transfer
        {{9, 16}, false, true},   // PQ: not converted
        {{99, 13}, false, true},  // unknown primaries
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("primaries " + std::to_string(c.codes.primaries) + ", transfer " + std::to_string(c.codes.transfer));
        // A fresh picture for each case, because ApplyColourCodes changes the pixels in place.
        IndexedImage image = TrueColour(original, false);
        const ProfileOutcome outcome = ApplyColourCodes(image, c.codes);
        EXPECT_EQ(!outcome.change.empty(), c.converted);
        EXPECT_EQ(!outcome.warning.empty(), c.warned);
        // Pixels may differ only where a conversion was reported; with a warning they stay as they
        // were.
        EXPECT_EQ(test::LargestDifference(image, original.rgba, false) > 0, c.converted);
    }
    // Display P3 by its code points converts as the profile with its primaries does (which
    // has a gamma of 2.2 in place of sRGB's curve, so only near).
    IndexedImage byCodes = TrueColour(InProfile(original, profile), false);
    EXPECT_EQ(ApplyColourCodes(byCodes, {12, 4}).change, "converted from Display P3 to sRGB");
    // InProfile stored these samples for the wide profile, so reading them by the code points has
    // to bring the original back.
    EXPECT_LE(test::LargestDifference(byCodes, original.rgba, false), 3);
}

}  // namespace
}  // namespace qvx
