// The one small interface every picture file format offers, and the list of them. Load and
// DecodePicture ask it which format a file is in; Save asks it for a format's writer.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "image/ImageFormat.h"
#include "image/ImageStatus.h"
#include "image/IndexedImage.h"

namespace qvx {

struct PictureFormat {
    ImageFormat format;
    // True when the file's first bytes are this format's signature.
    bool (*recognise)(std::span<const std::uint8_t> head);
    // Decodes a whole file held in memory. On failure the image is left empty. The picture's
    // size is checked against maxPixels (kMaxPixels, or less for the fuzz targets) from the
    // headers before any picture memory is allocated; a larger one is refused with TooLarge.
    LoadStatus (*decode)(std::span<const std::uint8_t> file, std::uint64_t maxPixels, IndexedImage& image,
                         LoadInfo* info);
    // Encodes a picture as a whole file, or gives nothing for an empty picture; null for
    // formats we read only.
    std::vector<std::uint8_t> (*encode)(const IndexedImage& image);
};

// The format whose signature the bytes start with, or null.
const PictureFormat* RecognisePictureFormat(std::span<const std::uint8_t> head);

// The entry of a format.
const PictureFormat& PictureFormatOf(ImageFormat format);

// The decoders and encoders of the formats other than BMP, each in its own file.
bool IsPng(std::span<const std::uint8_t> head);
LoadStatus DecodePng(std::span<const std::uint8_t> file, std::uint64_t maxPixels, IndexedImage& image, LoadInfo* info);
bool IsGif(std::span<const std::uint8_t> head);
LoadStatus DecodeGif(std::span<const std::uint8_t> file, std::uint64_t maxPixels, IndexedImage& image, LoadInfo* info);
bool IsJpeg(std::span<const std::uint8_t> head);
LoadStatus DecodeJpeg(std::span<const std::uint8_t> file, std::uint64_t maxPixels, IndexedImage& image, LoadInfo* info);
bool IsTiff(std::span<const std::uint8_t> head);
LoadStatus DecodeTiff(std::span<const std::uint8_t> file, std::uint64_t maxPixels, IndexedImage& image, LoadInfo* info);
bool IsAvif(std::span<const std::uint8_t> head);
LoadStatus DecodeAvif(std::span<const std::uint8_t> file, std::uint64_t maxPixels, IndexedImage& image, LoadInfo* info);
bool IsHeif(std::span<const std::uint8_t> head);
LoadStatus DecodeHeif(std::span<const std::uint8_t> file, std::uint64_t maxPixels, IndexedImage& image, LoadInfo* info);
bool IsWebp(std::span<const std::uint8_t> head);
LoadStatus DecodeWebp(std::span<const std::uint8_t> file, std::uint64_t maxPixels, IndexedImage& image, LoadInfo* info);

}  // namespace qvx
