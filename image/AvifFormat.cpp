// AVIF through libavif, which finds the primary picture in the file's boxes and has one of
// Debian's AV1 decoders decode it. libavif leaves the turning and mirroring a file asks for
// (its irot and imir properties) to the caller; they are applied here, after the conversion
// to blue, green, red.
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

// Where a pixel of the turned and mirrored picture comes from in the decoded one (width by
// height): first the turn, a quarter anticlockwise per step, then the mirror.
struct Orientation {
    int quarterTurns = 0;  // anticlockwise, 0 to 3
    int mirror = -1;       // -1 none, 0 top and bottom exchanged, 1 left and right exchanged
};

void SourceOf(const Orientation& orientation, int width, int height, int x, int y, int& sx, int& sy) {
    const bool swapped = orientation.quarterTurns % 2 == 1;
    const int turnedWidth = swapped ? height : width;
    const int turnedHeight = swapped ? width : height;
    if (orientation.mirror == 0) {
        y = turnedHeight - 1 - y;
    } else if (orientation.mirror == 1) {
        x = turnedWidth - 1 - x;
    }
    switch (orientation.quarterTurns) {
    case 1:
        sx = width - 1 - y;
        sy = x;
        break;
    case 2:
        sx = width - 1 - x;
        sy = height - 1 - y;
        break;
    case 3:
        sx = y;
        sy = height - 1 - x;
        break;
    default:
        sx = x;
        sy = y;
        break;
    }
}

}  // namespace

bool IsAvif(std::span<const std::uint8_t> head) {
    const avifROData data{head.data(), head.size()};
    return avifPeekCompatibleFileType(&data) != AVIF_FALSE;
}

LoadStatus DecodeAvif(std::span<const std::uint8_t> file, std::uint64_t maxPixels, IndexedImage& image,
                      LoadInfo* /*info*/) {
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
    const int bytesPerPixel = depth / 8;

    Orientation orientation;
    if ((decoded->transformFlags & AVIF_TRANSFORM_IROT) != 0) {
        orientation.quarterTurns = decoded->irot.angle % 4;
    }
    if ((decoded->transformFlags & AVIF_TRANSFORM_IMIR) != 0) {
        orientation.mirror = decoded->imir.mode == 0 ? 0 : 1;
    }
    const bool swapped = orientation.quarterTurns % 2 == 1;
    const auto outWidth = static_cast<int>(swapped ? height : width);
    const auto outHeight = static_cast<int>(swapped ? width : height);
    if (!image.Create(outWidth, outHeight, depth)) {
        return CreateFailureStatus(outWidth, outHeight, depth);
    }
    image.SetHasAlpha(alpha);

    const bool turned = orientation.quarterTurns != 0 || orientation.mirror != -1;
    avifRGBImage rgb;
    avifRGBImageSetDefaults(&rgb, decoded);
    rgb.format = alpha ? AVIF_RGB_FORMAT_BGRA : AVIF_RGB_FORMAT_BGR;
    rgb.depth = 8;
    std::vector<std::uint8_t> stored;
    if (turned) {
        stored.resize(std::size_t{width} * height * bytesPerPixel);
        rgb.pixels = stored.data();
        rgb.rowBytes = width * static_cast<std::uint32_t>(bytesPerPixel);
    } else {
        rgb.pixels = image.GetPixelAddress(0, 0);
        rgb.rowBytes = static_cast<std::uint32_t>(image.GetPitch());
    }
    if (const avifResult result = avifImageYUVToRGB(decoded, &rgb); result != AVIF_RESULT_OK) {
        image.Destroy();
        return StatusFromAvif(result);
    }
    if (turned) {
        for (int y = 0; y < outHeight; ++y) {
            std::uint8_t* row = image.GetPixelAddress(0, y);
            for (int x = 0; x < outWidth; ++x) {
                int sx = 0;
                int sy = 0;
                SourceOf(orientation, static_cast<int>(width), static_cast<int>(height), x, y, sx, sy);
                std::memcpy(row + std::size_t(x) * bytesPerPixel,
                            stored.data() + (std::size_t(sy) * width + std::size_t(sx)) * bytesPerPixel,
                            std::size_t(bytesPerPixel));
            }
        }
    }
    return LoadStatus::Ok;
}

}  // namespace qvx
