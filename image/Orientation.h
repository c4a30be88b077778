// Turning a picture the right way up: the eight EXIF orientations, read with libexif, and
// the turn and mirror that undo each.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "image/IndexedImage.h"

namespace qvx {

// How a picture is stored, as EXIF numbers it: 1 as it is shown, 2 mirrored left to right,
// 3 upside down, 4 mirrored top to bottom, 5 to 8 with rows and columns exchanged.
using ExifOrientation = int;

// The orientation an EXIF block names, or nothing when it names none, names a value outside
// 1 to 8, or cannot be read. The block may start with "Exif\0\0" (as JPEG stores it) or be a
// bare TIFF-header block (as PNG's eXIf chunk and WebP's EXIF chunk store it).
std::optional<ExifOrientation> ReadExifOrientation(std::span<const std::uint8_t> exif);

// Notes the orientation an EXIF block names in info (orientation and where it came from), when
// it names one other than 1.
void NoteExifOrientation(std::span<const std::uint8_t> exif, LoadInfo& info);

// What showing a picture stored in this orientation does to it, for the user:
// "turned 90 degrees clockwise", "mirrored left to right", ...; empty for 1.
std::string DescribeOrientation(ExifOrientation orientation);

// The picture shown the right way up: a new picture of the same depth, colour table, masks and
// alpha, with width and height exchanged for orientations 5 to 8. Returns false, leaving the
// picture as it was, when the memory for the turned one cannot be had. Orientation 1 or a value
// outside 1 to 8 leaves the picture alone.
bool TurnUpright(IndexedImage& image, ExifOrientation orientation);

}  // namespace qvx
