/*
 * Turns a key index into a palette's alpha and back, and routes pictures to the PNG writer that
 * takes such alpha. Both writing functions use that route only for PNG, non-null alpha and at most
 * 8 bits per pixel; otherwise the format's ordinary writer runs and the alpha is dropped.
 */
#include "image/TransparentKey.h"

#include <cstdint>
#include <new>
#include <vector>

#include "image/FileIo.h"
#include "image/ImageFiles.h"
#include "image/PictureFormat.h"

namespace qvx {

PaletteAlpha KeyAlpha(int keyIndex) {
    PaletteAlpha alpha;
    alpha.fill(255);
    // An index outside the table, such as -1 for no key, leaves every entry opaque.
    if (keyIndex >= 0 && keyIndex < static_cast<int>(alpha.size())) {
        alpha[static_cast<std::size_t>(keyIndex)] = 0;
    }
    return alpha;
}

std::optional<int> SingleTransparentEntry(const PaletteAlpha& alpha) {
    std::optional<int> key;
    for (std::size_t e = 0; e < alpha.size(); ++e) {
        // A second zero fails this test because key is set, then falls to the next one and rejects
        // the palette: 0, 255, 0 gives nothing.
        if (alpha[e] == 0 && !key) {
            key = static_cast<int>(e);
        } else if (alpha[e] != 255) {
            return std::nullopt;
        }
    }
    return key;
}

std::vector<std::uint8_t> EncodeWithEntryAlpha(const IndexedImage& image, ImageFormat format,
                                               const PaletteAlpha* entryAlpha) {
    if (format == ImageFormat::Png && entryAlpha != nullptr && image.GetBPP() <= 8) {
        return EncodePngWithEntryAlpha(image, entryAlpha);
    }
    const PictureFormat& writer = PictureFormatOf(format);
    return writer.encode != nullptr ? writer.encode(image) : std::vector<std::uint8_t>();
}

SaveStatus SaveWithEntryAlpha(const IndexedImage& image, const std::string& path, ImageFormat format,
                              const PaletteAlpha* entryAlpha) {
    if (format != ImageFormat::Png || entryAlpha == nullptr || image.GetBPP() > 8) {
        return image.Save(path, format);
    }
    if (image.IsNull()) {
        return SaveStatus::EmptyImage;
    }
    std::vector<std::uint8_t> bytes;
    try {
        bytes = EncodePngWithEntryAlpha(image, entryAlpha);
    } catch (const std::bad_alloc&) {
        return SaveStatus(FileErrorCause::OutOfMemory);
    }
    // No bytes means encoding failed; returning here leaves the file at path untouched.
    if (bytes.empty()) {
        return SaveStatus(FileErrorCause::IoError);
    }
    return SaveStatus(WriteFileAtomically(path, bytes));
}

}  // namespace qvx
