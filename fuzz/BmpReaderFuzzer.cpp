// Fuzz target: the BMP reader on arbitrary bytes.
//
// Whatever the bytes, DecodeBmp must return without reading or writing outside its buffers,
// and Load of the same bytes as a file must give the same status and the same picture byte for
// byte (it reads some files row by row instead of whole).
// A picture it accepts must be consistent (size within the limit, a buffer of the size its
// depth needs) and must survive a write and a second read unchanged. Small 8-bit pictures
// also go through the encoder and the decoder, which gives the codec real pictures of every
// shape.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "codec/Codec.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/PictureChecks.h"
#include "image/ImageFiles.h"

namespace {

using namespace qvx;

// Pictures up to this many pixels are decoded; the reader's own limit (kMaxPixels) would let
// a file of a few bytes ask for a gigabyte of zeros, which only slows the search down.
constexpr std::uint64_t kFuzzMaxPixels = std::uint64_t{1} << 22;
constexpr std::uint64_t kCodecMaxPixels = std::uint64_t{1} << 16;

std::uint32_t U32At(std::span<const std::uint8_t> b, std::size_t at) {
    return std::uint32_t{b[at]} | (std::uint32_t{b[at + 1]} << 8) | (std::uint32_t{b[at + 2]} << 16) |
           (std::uint32_t{b[at + 3]} << 24);
}

// The pixel count the headers claim, read the way the reader reads it; 0 when the file is too
// short to say.
std::uint64_t ClaimedPixels(std::span<const std::uint8_t> file) {
    if (file.size() < 26) {
        return 0;
    }
    if (U32At(file, 14) == 12) {
        return std::uint64_t{static_cast<std::uint16_t>(U32At(file, 18))} * (U32At(file, 18) >> 16);
    }
    auto magnitude = [](std::uint32_t raw) {
        const std::int64_t value = static_cast<std::int32_t>(raw);
        return static_cast<std::uint64_t>(value < 0 ? -value : value);
    };
    return magnitude(U32At(file, 18)) * magnitude(U32At(file, 22));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> file(data, size);
    const std::uint64_t claimed = ClaimedPixels(file);
    if (claimed > kFuzzMaxPixels && claimed <= kMaxPixels) {
        return 0;
    }

    IndexedImage image;
    const LoadStatus status = DecodeBmp(file, image);
    if (!IsBmp(file)) {
        // Load would read it as whichever other format it may be; the picture target covers that.
        QVX_FUZZ_CHECK(status == LoadStatus::UnknownFormat && image.IsNull(), "a file without the signature was read");
        return 0;
    }

    static fuzz::MemoryFile memoryFile;
    memoryFile.Fill(file);
    IndexedImage loaded;
    QVX_FUZZ_CHECK(loaded.Load(memoryFile.Path()) == status, "Load and DecodeBmp disagree on the status");
    QVX_FUZZ_CHECK(loaded.GetWidth() == image.GetWidth() && loaded.GetHeight() == image.GetHeight() &&
                       loaded.GetBPP() == image.GetBPP() && loaded.BitsSize() == image.BitsSize() &&
                       loaded.ColorTableRef() == image.ColorTableRef() && loaded.GetBitFields() == image.GetBitFields(),
                   "Load and DecodeBmp give different pictures");
    QVX_FUZZ_CHECK(image.BitsSize() == 0 || std::memcmp(loaded.Bits(), image.Bits(), image.BitsSize()) == 0,
                   "Load and DecodeBmp give different pixels");
    if (claimed > kMaxPixels) {
        QVX_FUZZ_CHECK(status != LoadStatus::Ok, "a picture over the pixel limit was accepted");
    }
    if (status != LoadStatus::Ok) {
        QVX_FUZZ_CHECK(image.IsNull() && image.GetWidth() == 0 && image.GetBPP() == 0,
                       "a refused file left a picture behind");
        return 0;
    }

    const int width = image.GetWidth();
    const int height = image.GetHeight();
    QVX_FUZZ_CHECK(width > 0 && height > 0, "accepted picture has no size");
    QVX_FUZZ_CHECK(static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) <= kMaxPixels,
                   "accepted picture is over the pixel limit");
    const auto needed = RequiredBytes(width, height, image.GetBPP());
    QVX_FUZZ_CHECK(needed && *needed == image.BitsSize(), "pixel buffer does not match size and depth");

    // Every pixel must be readable where the image says it is.
    std::uint32_t mix = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            mix ^= image.GetPixel(x, y);
        }
    }
    (void)mix;

    // Written and read back, the picture must come back unchanged.
    const std::vector<std::uint8_t> written = EncodeBmp(image);
    QVX_FUZZ_CHECK(!written.empty(), "an accepted picture could not be written");
    IndexedImage reread;
    QVX_FUZZ_CHECK(DecodeBmp(written, reread) == LoadStatus::Ok, "a written picture was refused");
    QVX_FUZZ_CHECK(fuzz::SameAsWrittenBmp(image, reread), "a written picture read back differently");

    if (image.GetBPP() == 8 &&
        static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) <= kCodecMaxPixels) {
        CellStore store;
        if (EncodeCells(image, store) == EncodeOutcome::Done) {
            IndexedImage decoded;
            QVX_FUZZ_CHECK(decoded.Create(width, height, 8), "blank picture");
            DecodeCells(decoded, store);
            QVX_FUZZ_CHECK(fuzz::SamePicture(image, decoded), "decoding differs from the encoded picture");
        }
    }
    return 0;
}
