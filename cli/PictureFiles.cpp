/*
 * Loads pictures from a path or from memory, and chooses and runs the encoder for output. Both
 * loaders pass their LoadInfo through FromInfo, so callers get the same PictureLoad either way. On
 * the output side kOutputFormats decides which endings are accepted and which are listed in
 * messages, while EncodePicture has its own switch over the formats.
 */
#include "cli/PictureFiles.h"

#include <cstring>

#include "cli/Streams.h"

namespace qvx {
namespace {

struct OutputFormat {
    // Must be in lower case, since EndsWithIgnoringCase lowers only the path's letters.
    const char* ending;
    ImageFormat format;
};

constexpr OutputFormat kOutputFormats[] = {
    {".bmp", ImageFormat::Bmp},
    {".png", ImageFormat::Png},
};

bool EndsWithIgnoringCase(const std::string& text, const char* ending) {
    const std::size_t length = std::strlen(ending);
    // Without this check the unsigned subtraction below would wrap round for a text shorter than
    // the ending.
    if (text.size() < length) {
        return false;
    }
    for (std::size_t k = 0; k < length; ++k) {
        const char c = text[text.size() - length + k];
        const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        if (lower != ending[k]) {
            return false;
        }
    }
    return true;
}

// Moves the warnings and changes out of info, so the caller must not read them there afterwards.
// After a failed load only the status is set.
PictureLoad FromInfo(LoadStatus status, LoadInfo& info) {
    PictureLoad load;
    load.status = status;
    if (status == LoadStatus::Ok) {
        load.formatName = ImageFormatName(info.format);
        load.warnings = std::move(info.warnings);
        load.paletteAlpha = info.paletteAlpha;
        load.changes = std::move(info.changes);
    }
    return load;
}

}  // namespace

PictureLoad LoadPictureFile(const std::string& path, IndexedImage& image, const LoadOptions& options) {
    LoadInfo info;
    const LoadStatus status = image.Load(path, &info, options);
    return FromInfo(status, info);
}

PictureLoad LoadPictureBytes(std::span<const std::uint8_t> bytes, IndexedImage& image, const LoadOptions& options) {
    LoadInfo info;
    const LoadStatus status = DecodePicture(bytes, image, &info, options);
    return FromInfo(status, info);
}

std::optional<ImageFormat> OutputFormatFor(const std::string& path) {
    if (path == kStandardStream) {
        return ImageFormat::Bmp;
    }
    for (const OutputFormat& output : kOutputFormats) {
        if (EndsWithIgnoringCase(path, output.ending)) {
            return output.format;
        }
    }
    return std::nullopt;
}

std::string OutputEndings() {
    std::string endings;
    for (const OutputFormat& output : kOutputFormats) {
        if (!endings.empty()) {
            endings += " or ";
        }
        endings += output.ending;
    }
    return endings;
}

std::vector<std::uint8_t> EncodePicture(const IndexedImage& image, ImageFormat format) {
    switch (format) {
    case ImageFormat::Bmp:
        return EncodeBmp(image);
    case ImageFormat::Png:
        return EncodePng(image);
    // A row added to kOutputFormats needs a case above, or its pictures come out as no bytes.
    default:
        return {};
    }
}

}  // namespace qvx
