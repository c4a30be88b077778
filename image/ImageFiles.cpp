// Decoding a picture file held in memory: the format its first bytes name decodes it, inside
// the pixel limit.
#include "image/ImageFiles.h"

#include <algorithm>
#include <new>

#include "image/ColourProfile.h"
#include "image/Orientation.h"
#include "image/PictureFormat.h"

namespace qvx {
namespace {

// Shows the decoded picture as the file means it: the right way up, in sRGB.
LoadStatus ApplyFileDescription(IndexedImage& image, LoadInfo& info, const LoadOptions& options) {
    if (!options.keepColours) {
        ProfileOutcome outcome;
        if (!info.colourProfile.empty()) {
            outcome = ApplyColourProfile(image, info.colourProfile);
        } else if (info.colourCodes) {
            outcome = ApplyColourCodes(image, *info.colourCodes);
        }
        if (!outcome.change.empty()) {
            info.changes.push_back(std::move(outcome.change));
        }
        if (!outcome.warning.empty()) {
            info.warnings.push_back(std::move(outcome.warning));
        }
    }
    if (!options.keepOrientation && info.orientation != 1) {
        if (!TurnUpright(image, info.orientation)) {
            return LoadStatus::OutOfMemory;
        }
        std::string change = DescribeOrientation(info.orientation);
        if (!change.empty()) {
            info.changes.push_back(change + " (" + info.orientationSource + ")");
        }
    }
    return LoadStatus::Ok;
}

}  // namespace

LoadStatus DecodePicture(std::span<const std::uint8_t> bytes, IndexedImage& image, LoadInfo* info,
                         const LoadOptions& options) {
    return DecodePictureWithin(bytes, kMaxPixels, image, info, options);
}

LoadStatus DecodePictureWithin(std::span<const std::uint8_t> bytes, std::uint64_t maxPixels, IndexedImage& image,
                               LoadInfo* info, const LoadOptions& options) {
    image.Destroy();
    // The decoders report the orientation and colours they find; they are applied here.
    LoadInfo ownInfo;
    if (info == nullptr) {
        info = &ownInfo;
    }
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
        if (status == LoadStatus::Ok) {
            status = ApplyFileDescription(image, *info, options);
        }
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
