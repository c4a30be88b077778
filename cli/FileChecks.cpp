#include "cli/FileChecks.h"

#include <sys/stat.h>

#include <filesystem>
#include <utility>

#include "cli/Messages.h"
#include "cli/Streams.h"
#include "image/BmpFormat.h"
#include "image/FileIo.h"
#include "image/PictureFormat.h"

namespace qvx {
namespace {

// Two names of a file that does not exist yet, such as "out.bmp" and "./out.bmp".
bool SamePathText(const std::string& first, const std::string& second) {
    if (first == kStandardStream || second == kStandardStream) {
        return false;
    }
    std::error_code ignored;
    return std::filesystem::absolute(first, ignored).lexically_normal() ==
           std::filesystem::absolute(second, ignored).lexically_normal();
}

// The device and inode of an existing file; nothing for "-" or a missing file.
std::optional<std::pair<dev_t, ino_t>> FileIdentity(const std::string& path) {
    struct stat info {};
    if (path == kStandardStream || ::stat(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    return std::pair{info.st_dev, info.st_ino};
}

}  // namespace

std::optional<std::string> FindSharedFile(const std::vector<std::string>& inputs,
                                          const std::vector<std::string>& outputs) {
    for (std::size_t k = 0; k < outputs.size(); ++k) {
        const auto output = FileIdentity(outputs[k]);
        for (const std::string& input : inputs) {
            if (output && FileIdentity(input) == output) {
                return OutputIsInputMessage(outputs[k], input);
            }
        }
        for (std::size_t j = 0; j < k; ++j) {
            if ((output && FileIdentity(outputs[j]) == output) || SamePathText(outputs[j], outputs[k])) {
                return OutputsAreOneFileMessage(outputs[j], outputs[k]);
            }
        }
    }
    return std::nullopt;
}

std::optional<ImageFormat> PictureFormatHeld(const std::string& path) {
    struct stat info {};
    if (path == kStandardStream || ::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    const FileReadResult head = ReadFilePrefix(path, kBmpHeadBytes, true);
    const PictureFormat* format = head.cause == FileErrorCause::None ? RecognisePictureFormat(head.bytes) : nullptr;
    if (format == nullptr) {
        return std::nullopt;
    }
    // A BMP is known by two letters only, which a data file's first palette entry may also
    // hold (blue 66, green 77); its headers must hold up too.
    BmpLayout layout;
    if (format->format == ImageFormat::Bmp &&
        ReadBmpLayout(head.bytes, static_cast<std::size_t>(info.st_size), layout) != LoadStatus::Ok) {
        return std::nullopt;
    }
    return format->format;
}

}  // namespace qvx
