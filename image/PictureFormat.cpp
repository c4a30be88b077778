/*
 * Holds the table of picture formats and finds entries in it, either by a file's first bytes or by
 * format value.
 */
#include "image/PictureFormat.h"

#include <array>

#include "image/BmpFormat.h"
#include "image/ImageFiles.h"

namespace qvx {
namespace {

LoadStatus DecodeBmpEntry(std::span<const std::uint8_t> file, std::uint64_t maxPixels, IndexedImage& image,
                          LoadInfo* info) {
    // DecodeBmp holds to kMaxPixels itself; a lower limit is judged from the checked headers.
    if (maxPixels < kMaxPixels) {
        BmpLayout layout;
        // The sides are widened so that their product is formed in 64 bits. Headers that cannot be
        // read are not judged here: DecodeBmp gets the file and its status is returned.
        if (ReadBmpLayout(file, file.size(), layout) == LoadStatus::Ok &&
            std::uint64_t(layout.width) * std::uint64_t(layout.height) > maxPixels) {
            image.Destroy();
            return LoadStatus::TooLarge;
        }
    }
    return DecodeBmp(file, image, info);
}

// The order matters, as RecognisePictureFormat takes the first entry that claims the bytes.
const std::array<PictureFormat, 8> kFormats = {{
    {ImageFormat::Bmp, IsBmp, DecodeBmpEntry, EncodeBmp},
    {ImageFormat::Png, IsPng, DecodePng, EncodePng},
    {ImageFormat::Gif, IsGif, DecodeGif, nullptr},
    {ImageFormat::Jpeg, IsJpeg, DecodeJpeg, nullptr},
    {ImageFormat::Tiff, IsTiff, DecodeTiff, nullptr},
    {ImageFormat::Webp, IsWebp, DecodeWebp, nullptr},
    {ImageFormat::Avif, IsAvif, DecodeAvif, nullptr},
    // After AVIF, which libheif would claim too.
    {ImageFormat::Heif, IsHeif, DecodeHeif, nullptr},
}};

}  // namespace

const PictureFormat* RecognisePictureFormat(std::span<const std::uint8_t> head) {
    for (const PictureFormat& entry : kFormats) {
        if (entry.recognise(head)) {
            return &entry;
        }
    }
    return nullptr;
}

const PictureFormat& PictureFormatOf(ImageFormat format) {
    for (const PictureFormat& entry : kFormats) {
        if (entry.format == format) {
            return entry;
        }
    }
    // A reference cannot be null, so a format without an entry gets the first one, BMP.
    return kFormats[0];
}

}  // namespace qvx
