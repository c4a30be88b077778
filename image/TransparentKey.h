// A transparent key: one palette entry that stands for "no pixel here". The data file has no
// room for it, so it travels beside the data as an entry number; pictures written with it are
// PNG files whose palette marks that entry transparent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "image/ImageFormat.h"
#include "image/ImageStatus.h"
#include "image/IndexedImage.h"

namespace qvx {

// Every entry opaque but the key, which is fully transparent.
PaletteAlpha KeyAlpha(int keyIndex);

// The one fully transparent entry of a palette whose other entries are all opaque; nothing for
// any other palette.
std::optional<int> SingleTransparentEntry(const PaletteAlpha& alpha);

// Save, with the entries' alpha kept when a palettised picture is written as PNG; any other
// picture or format is saved as Save saves it. entryAlpha may be null.
SaveStatus SaveWithEntryAlpha(const IndexedImage& image, const std::string& path, ImageFormat format,
                              const PaletteAlpha* entryAlpha);

// The file's bytes as SaveWithEntryAlpha writes them, for a stream.
std::vector<std::uint8_t> EncodeWithEntryAlpha(const IndexedImage& image, ImageFormat format,
                                               const PaletteAlpha* entryAlpha);

}  // namespace qvx
