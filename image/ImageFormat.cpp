/*
 * Gives each ImageFormat a fixed display name. The switch has no default, so a compiler can warn
 * of a format added without one; "unknown" answers values outside the enumeration.
 */
#include "image/ImageFormat.h"

namespace qvx {

const char* ImageFormatName(ImageFormat format) {
    switch (format) {
    case ImageFormat::Bmp:
        return "BMP";
    case ImageFormat::Png:
        return "PNG";
    case ImageFormat::Gif:
        return "GIF";
    case ImageFormat::Jpeg:
        return "JPEG";
    case ImageFormat::Tiff:
        return "TIFF";
    case ImageFormat::Webp:
        return "WebP";
    case ImageFormat::Avif:
        return "AVIF";
    case ImageFormat::Heif:
        return "HEIF";
    }
    return "unknown";
}

}  // namespace qvx
