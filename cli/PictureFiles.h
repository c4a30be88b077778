// Pictures as qvx-cli reads and writes them: loading from a file or from bytes with what the
// loader noticed, and the output format a name asks for.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "image/ImageFiles.h"
#include "image/ImageFormat.h"
#include "image/IndexedImage.h"

namespace qvx {

// What loading a picture gave besides the picture.
struct PictureLoad {
    LoadStatus status = LoadStatus::Ok;
    // The file's format, for reports ("PNG").
    std::string formatName;
    // Things wrong with a file that still loaded, one sentence each.
    std::vector<std::string> warnings;
    // The alpha of a palettised picture's entries, when its file gave some transparency.
    std::optional<PaletteAlpha> paletteAlpha;
    // What was done to the stored pixels ("turned 90 degrees clockwise (EXIF orientation 6)").
    std::vector<std::string> changes;
};

PictureLoad LoadPictureFile(const std::string& path, IndexedImage& image, const LoadOptions& options = {});
PictureLoad LoadPictureBytes(std::span<const std::uint8_t> bytes, IndexedImage& image,
                             const LoadOptions& options = {});

// The format a picture written under this name gets, chosen by the name's ending (letter case
// aside); nothing for an ending this program does not write. Standard output ("-") gets BMP.
std::optional<ImageFormat> OutputFormatFor(const std::string& path);

// The endings OutputFormatFor accepts, for messages: ".bmp or .png".
std::string OutputEndings();

// The bytes of the picture in a format OutputFormatFor gives; empty when it cannot be encoded.
std::vector<std::uint8_t> EncodePicture(const IndexedImage& image, ImageFormat format);

}  // namespace qvx
