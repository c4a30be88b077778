// PLACEHOLDER: replaced by the real BMP writer.
#include "image/ImageFiles.h"
namespace qvx {
std::vector<std::uint8_t> EncodeBmp(const IndexedImage&) { return {}; }
}  // namespace qvx
