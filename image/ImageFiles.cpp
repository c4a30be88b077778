// Decoding a picture file held in memory: the format its first bytes name decodes it, inside
// the pixel limit.
#include "image/ImageFiles.h"

#include <algorithm>
#include <new>

#include "image/PictureFormat.h"

namespace qvx {

LoadStatus DecodePicture(std::span<const std::uint8_t> bytes, IndexedImage& image, LoadInfo* info) {
    return DecodePictureWithin(bytes, kMaxPixels, image, info);
}

LoadStatus DecodePictureWithin(std::span<const std::uint8_t> bytes, std::uint64_t maxPixels, IndexedImage& image,
                               LoadInfo* info) {
    image.Destroy();
    const PictureFormat* format = RecognisePictureFormat(bytes);
    if (format == nullptr) {
        return LoadStatus::UnknownFormat;
    }
    if (info != nullptr) {
        info->format = format->format;
    }
    LoadStatus status = LoadStatus::Ok;
    try {
        status = format->decode(bytes, std::min(maxPixels, kMaxPixels), image, info);
    } catch (const std::bad_alloc&) {
        // Sizes are bounded before allocating, but the machine may still lack the memory.
        status = LoadStatus::OutOfMemory;
    }
    if (status != LoadStatus::Ok) {
        image.Destroy();
    }
    return status;
}

}  // namespace qvx
