// Fuzz target: picture decoding of every format on arbitrary bytes.
//
// Whatever the bytes, DecodePicture must return without reading or writing outside its
// buffers or the libraries' ones, and Load of the same bytes as a file must give the same
// status and the same picture. A picture it accepts must be consistent (size within the limit,
// a buffer of the size its depth needs) and must survive a PNG write and read, and a BMP write
// and read, unchanged.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "fuzz/FuzzSupport.h"
#include "fuzz/PictureChecks.h"
#include "image/ImageFiles.h"
#include "image/PictureFormat.h"

namespace {

using namespace qvx;

// Pictures up to this many pixels are decoded; the decoders' own limit (kMaxPixels) would let
// a file of a few bytes ask for a gigabyte of zeros, which only slows the search down. Larger
// claims are refused by the same checks, against this lower limit.
constexpr std::uint64_t kFuzzMaxPixels = std::uint64_t{1} << 20;
// The pixel-by-pixel checks and the write and read back are for pictures up to this size: on
// a large one they would take seconds under the sanitizers and teach the search nothing new.
constexpr std::uint64_t kRoundTripMaxPixels = std::uint64_t{1} << 16;

bool SameImage(const IndexedImage& a, const IndexedImage& b) {
    return a.GetWidth() == b.GetWidth() && a.GetHeight() == b.GetHeight() && a.GetBPP() == b.GetBPP() &&
           a.BitsSize() == b.BitsSize() && a.ColorTableRef() == b.ColorTableRef() && a.HasAlpha() == b.HasAlpha() &&
           (a.BitsSize() == 0 || std::memcmp(a.Bits(), b.Bits(), a.BitsSize()) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> file(data, size);
    IndexedImage image;
    LoadInfo info;
    const LoadStatus status = DecodePictureWithin(file, kFuzzMaxPixels, image, &info);
    if (status != LoadStatus::Ok) {
        QVX_FUZZ_CHECK(image.IsNull() && image.GetWidth() == 0 && image.GetBPP() == 0,
                       "a refused file left a picture behind");
        QVX_FUZZ_CHECK(LoadFailureReason(status)[0] != '\0', "a failure without a reason");
    }
    QVX_FUZZ_CHECK(status != LoadStatus::UnknownFormat || RecognisePictureFormat(file) == nullptr,
                   "a recognised file was called unknown");

    // Load reads the same bytes from a file; pictures over the fuzzing limit would be decoded
    // there in full, so they are left out, as is a picture the memory ran short for, which a
    // second try may or may not get.
    if (status != LoadStatus::TooLarge && status != LoadStatus::OutOfMemory) {
        static fuzz::MemoryFile memoryFile;
        memoryFile.Fill(file);
        IndexedImage loaded;
        LoadInfo loadedInfo;
        QVX_FUZZ_CHECK(loaded.Load(memoryFile.Path(), &loadedInfo) == status, "Load and DecodePicture disagree");
        QVX_FUZZ_CHECK(SameImage(loaded, image), "Load and DecodePicture give different pictures");
        QVX_FUZZ_CHECK(loadedInfo.warnings == info.warnings, "Load and DecodePicture give different warnings");
    }
    if (status != LoadStatus::Ok) {
        return 0;
    }

    const int width = image.GetWidth();
    const int height = image.GetHeight();
    QVX_FUZZ_CHECK(width > 0 && height > 0, "accepted picture has no size");
    QVX_FUZZ_CHECK(static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) <= kFuzzMaxPixels,
                   "accepted picture is over the pixel limit");
    const auto needed = RequiredBytes(width, height, image.GetBPP());
    QVX_FUZZ_CHECK(needed && *needed == image.BitsSize(), "pixel buffer does not match size and depth");
    QVX_FUZZ_CHECK(RecognisePictureFormat(file) != nullptr && RecognisePictureFormat(file)->format == info.format,
                   "the reported format is not the recognised one");

    if (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > kRoundTripMaxPixels) {
        return 0;
    }
    std::uint32_t mix = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            mix ^= image.GetPixel(x, y);
        }
    }
    (void)mix;

    // Written as PNG and as BMP and read back, the picture must come back unchanged.
    const std::vector<std::uint8_t> png = EncodePng(image);
    QVX_FUZZ_CHECK(!png.empty(), "an accepted picture could not be written as PNG");
    IndexedImage fromPng;
    QVX_FUZZ_CHECK(DecodePicture(png, fromPng) == LoadStatus::Ok, "a written PNG was refused");
    QVX_FUZZ_CHECK(fuzz::SamePicture(image, fromPng), "a written PNG read back differently");
    QVX_FUZZ_CHECK(fromPng.HasAlpha() == image.HasAlpha(), "a written PNG lost or gained alpha");
    const std::vector<std::uint8_t> bmp = EncodeBmp(image);
    IndexedImage fromBmp;
    QVX_FUZZ_CHECK(DecodeBmp(bmp, fromBmp) == LoadStatus::Ok, "a written BMP was refused");
    QVX_FUZZ_CHECK(fuzz::SameAsWrittenBmp(image, fromBmp), "a written BMP read back differently");
    return 0;
}
