// The picture file formats this program reads, and which of them it writes.
#pragma once

namespace qvx {

// The formats Load reads, chosen by the file's first bytes, never its name. BMP and PNG can
// also be written.
enum class ImageFormat { Bmp, Png, Gif, Jpeg, Tiff, Webp, Avif, Heif };

// The name Save is given for a BMP file, as the working image's callers write it.
inline constexpr ImageFormat ImageFormatBMP = ImageFormat::Bmp;

// "BMP", "PNG", "GIF", "JPEG", "TIFF", "WebP", "AVIF" or "HEIF".
const char* ImageFormatName(ImageFormat format);

}  // namespace qvx
