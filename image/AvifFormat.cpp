// AVIF through libavif, which finds the primary picture in the file's boxes and has one of
// Debian's AV1 decoders decode it. libavif leaves the turning and mirroring a file asks for
// (its irot and imir properties) to the caller: they are noted as the EXIF orientation that
// does the same, and the loader applies them with the file's colours.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include <avif/avif.h>

#include "image/PictureFormat.h"

namespace qvx {
namespace {

struct DecoderDeleter {
    void operator()(avifDecoder* decoder) const { avifDecoderDestroy(decoder); }
};

LoadStatus StatusFromAvif(avifResult result) {
    switch (result) {
    case AVIF_RESULT_OK:
        return LoadStatus::Ok;
    case AVIF_RESULT_TRUNCATED_DATA:
        return LoadStatus::TruncatedData;
    case AVIF_RESULT_OUT_OF_MEMORY:
        return LoadStatus::OutOfMemory;
    case AVIF_RESULT_NO_CODEC_AVAILABLE:
    case AVIF_RESULT_NOT_IMPLEMENTED:
        return LoadStatus::UnsupportedCompression;
    case AVIF_RESULT_UNSUPPORTED_DEPTH:
        return LoadStatus::UnsupportedDepth;
    case AVIF_RESULT_NO_CONTENT:
    case AVIF_RESULT_NO_AV1_ITEMS_FOUND:
        return LoadStatus::NoPicture;
    case AVIF_RESULT_INVALID_FTYP:
    case AVIF_RESULT_BMFF_PARSE_FAILED:
    case AVIF_RESULT_ISPE_SIZE_MISMATCH:
    case AVIF_RESULT_COLOR_ALPHA_SIZE_MISMATCH:
    case AVIF_RESULT_INVALID_IMAGE_GRID:
        return LoadStatus::BadHeader;
    default:
        return LoadStatus::CorruptData;
    }
}

// The EXIF orientation that matches the file's turn (irot: quarter turns anticlockwise) and
// mirror (imir, after the turn: mode 0 exchanges top and bottom, 1 left and right), so that the
// loader rights it as it rights any other picture.
int OrientationOf(const avifImage& image) {
    const int quarters = (image.transformFlags & AVIF_TRANSFORM_IROT) != 0 ? image.irot.angle % 4 : 0;
    int clockwise = (4 - quarters) % 4;
    bool mirror = false;
    if ((image.transformFlags & AVIF_TRANSFORM_IMIR) != 0) {
        // Top and bottom exchanged is half a turn more, then left and right exchanged.
        mirror = true;
        if (image.imir.mode == 0) {
            clockwise = (clockwise + 2) % 4;
        }
    }
    // Indexed by clockwise quarter turns; the second half mirrored.
    constexpr int kOrientations[2][4] = {{1, 6, 3, 8}, {2, 5, 4, 7}};
    return kOrientations[mirror ? 1 : 0][clockwise];
}

// The colours the file describes: an ICC profile, or else its code points.
void NoteColours(const avifImage& image, LoadInfo& info) {
    if (image.icc.size > 0 && image.icc.data != nullptr) {
        info.colourProfile.assign(image.icc.data, image.icc.data + image.icc.size);
    } else {
        info.colourCodes = ColourCodes{static_cast<int>(image.colorPrimaries),
                                       static_cast<int>(image.transferCharacteristics)};
    }
}

}  // namespace

bool IsAvif(std::span<const std::uint8_t> head) {
    const avifROData data{head.data(), head.size()};
    return avifPeekCompatibleFileType(&data) != AVIF_FALSE;
}

LoadStatus DecodeAvif(std::span<const std::uint8_t> file, std::uint64_t maxPixels, IndexedImage& image,
                      LoadInfo* info) {
    image.Destroy();
    std::unique_ptr<avifDecoder, DecoderDeleter> decoder(avifDecoderCreate());
    if (!decoder) {
        return LoadStatus::OutOfMemory;
    }
    decoder->maxThreads = 1;
    // The parse reads the size without allocating the picture, and the size is judged here
    // afterwards. libavif's own limit (2^28 pixels, the most it allows) holds beyond ours, and
    // it tells a picture over it as a file it cannot parse.
    decoder->imageSizeLimit = AVIF_DEFAULT_IMAGE_SIZE_LIMIT;
    decoder->ignoreXMP = AVIF_TRUE;
    if (avifDecoderSetIOMemory(decoder.get(), file.data(), file.size()) != AVIF_RESULT_OK) {
        return LoadStatus::OutOfMemory;
    }
    if (const avifResult result = avifDecoderParse(decoder.get()); result != AVIF_RESULT_OK) {
        return StatusFromAvif(result);
    }
    const std::uint32_t width = decoder->image->width;
    const std::uint32_t height = decoder->image->height;
    if (width == 0 || height == 0) {
        return LoadStatus::BadDimensions;
    }
    if (std::uint64_t{width} * height > maxPixels) {
        return LoadStatus::TooLarge;
    }
    if (const avifResult result = avifDecoderNextImage(decoder.get()); result != AVIF_RESULT_OK) {
        return StatusFromAvif(result);
    }
    const avifImage* decoded = decoder->image;
    const bool alpha = decoded->alphaPlane != nullptr;
    const int depth = alpha ? 32 : 24;

    if (!image.Create(static_cast<int>(width), static_cast<int>(height), depth)) {
        return CreateFailureStatus(width, height, depth);
    }
    image.SetHasAlpha(alpha);
    avifRGBImage rgb;
    avifRGBImageSetDefaults(&rgb, decoded);
    rgb.format = alpha ? AVIF_RGB_FORMAT_BGRA : AVIF_RGB_FORMAT_BGR;
    rgb.depth = 8;
    rgb.pixels = image.GetPixelAddress(0, 0);
    rgb.rowBytes = static_cast<std::uint32_t>(image.GetPitch());
    if (const avifResult result = avifImageYUVToRGB(decoded, &rgb); result != AVIF_RESULT_OK) {
        image.Destroy();
        return StatusFromAvif(result);
    }
    if (info != nullptr) {
        if (const int orientation = OrientationOf(*decoded); orientation != 1) {
            info->orientation = orientation;
            info->orientationSource = "AVIF irot and imir";
        }
        NoteColours(*decoded, *info);
    }
    return LoadStatus::Ok;
}

}  // namespace qvx
