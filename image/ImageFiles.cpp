#include "image/ImageFiles.h"

#include "image/FileIo.h"

namespace qvx {
namespace {

// The largest BMP we read: the pixels of the largest picture we hold at 32 bits, plus room for
// headers, palette and masks. Anything longer cannot be a picture we would accept.
constexpr std::size_t kMaxBmpFileBytes = static_cast<std::size_t>(kMaxPixels * 4 + (1u << 20));

}  // namespace

const char* LoadStatusText(LoadStatus status) {
    switch (status) {
    case LoadStatus::Ok: return "loaded";
    case LoadStatus::FileNotFound: return "file not found";
    case LoadStatus::FileUnreadable: return "file could not be read";
    case LoadStatus::NotBmp: return "not a BMP file";
    case LoadStatus::TruncatedHeader: return "BMP headers are truncated";
    case LoadStatus::UnsupportedHeader: return "unsupported BMP header size";
    case LoadStatus::UnsupportedDepth: return "unsupported bit depth";
    case LoadStatus::UnsupportedCompression: return "unsupported compression";
    case LoadStatus::BadDimensions: return "width or height is zero or invalid";
    case LoadStatus::TooLarge: return "picture is larger than 2^28 pixels";
    case LoadStatus::BadPalette: return "invalid colour table";
    case LoadStatus::BadOffset: return "pixel data offset outside the file";
    case LoadStatus::BadPlanes: return "plane count is not 1";
    case LoadStatus::BadBitFields: return "invalid colour bit masks";
    }
    return "unknown error";
}

int IndexedImage::Load(const std::string& path) {
    Destroy();
    FileReadResult file = ReadFilePrefix(path, kMaxBmpFileBytes, false);
    switch (file.cause) {
    case FileErrorCause::None:
        break;
    case FileErrorCause::NotFound:
    case FileErrorCause::BadPath:
        return static_cast<int>(LoadStatus::FileNotFound);
    case FileErrorCause::TooLarge:
        return static_cast<int>(LoadStatus::TooLarge);
    default:
        return static_cast<int>(LoadStatus::FileUnreadable);
    }
    LoadStatus status = DecodeBmp(file.bytes, *this);
    if (status != LoadStatus::Ok) {
        Destroy();
    }
    return static_cast<int>(status);
}

int IndexedImage::Save(const std::string& path, ImageFormat format) const {
    if (IsNull() || format != ImageFormat::Bmp) {
        return -1;
    }
    std::vector<std::uint8_t> bytes = EncodeBmp(*this);
    if (bytes.empty()) {
        return -1;
    }
    FileErrorCause cause = WriteFileAtomically(path, bytes);
    return cause == FileErrorCause::None ? 0 : static_cast<int>(cause);
}

}  // namespace qvx
