// PLACEHOLDER: replaced by the real BMP reader.
#include "image/ImageFiles.h"
namespace qvx {
LoadStatus DecodeBmp(std::span<const std::uint8_t>, IndexedImage& image) {
    image.Destroy();
    return LoadStatus::NotBmp;
}
}  // namespace qvx
