// The results of loading and saving pictures, with their texts.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "image/ImageFormat.h"

namespace qvx {

// Why a picture did not load. Ok (0) is success; every other value is a failure.
enum class LoadStatus : int {
    Ok = 0,
    // The file itself.
    FileNotFound,    // no such file, or a folder on the way is missing
    IsFolder,        // the name is a folder
    AccessDenied,    // permission refused
    FileUnreadable,  // any other input/output error
    // Content this program does not read.
    UnknownFormat,           // no format this program reads starts this way
    UnsupportedHeader,       // a BMP header size we do not read
    UnsupportedDepth,        // a bit depth the format allows but we do not read
    UnsupportedCompression,  // a compression method we do not read
    UnsupportedColorSpace,   // a colour model we do not read
    // Damaged content.
    TruncatedHeader,  // the headers end early
    TruncatedData,    // the picture data ends early
    BadHeader,        // header values the format does not allow
    BadDimensions,    // width or height zero or negative
    TooLarge,         // more than 2^28 pixels, or more memory than the machine gives
    BadPalette,       // a colour table that cannot be right
    BadOffset,        // the pixel data would start outside the file
    BadPlanes,        // a BMP plane count other than 1
    BadBitFields,     // colour masks that are not one run of bits inside the pixel
    BadChecksum,      // a stored checksum does not match the data
    CorruptData,      // the compressed picture data cannot be decoded
    NoPicture,        // the file holds no picture at all
};

// A short description of the status, for logs and verbose output.
const char* LoadStatusText(LoadStatus status);

// The reason a user is told: "no such file", "is a folder", "permission denied", "not a
// picture format this program reads", or "damaged: " and what is wrong. Empty for Ok.
const char* LoadFailureReason(LoadStatus status);

// What else a load found out, for callers that want to tell the user.
// The alpha of each of the 256 colour-table entries.
using PaletteAlpha = std::array<std::uint8_t, 256>;

struct LoadInfo {
    // The format the file's first bytes name; meaningful once the file was recognised, also
    // when its content then turned out damaged.
    ImageFormat format = ImageFormat::Bmp;
    // Things the user should know about a picture that did load, such as rows that were
    // missing from the file.
    std::vector<std::string> warnings;
    // For a palettised picture whose file makes some entries transparent (a PNG's tRNS chunk,
    // a GIF's transparent colour): each entry's alpha, 0 transparent to 255 opaque. The
    // picture keeps its indices and colours only, so this is what says its transparency was
    // left behind. Nothing when every entry is opaque.
    std::optional<PaletteAlpha> paletteAlpha;
};

// Why a picture was not saved. Ok (0) is success. An earlier file of the name is untouched
// whatever the failure.
enum class SaveStatus : int {
    Ok = 0,
    EmptyImage,         // nothing to save
    FormatNotWritable,  // this format can be read but not written
    BadPath,            // an empty name, or a folder on the way is missing
    AccessDenied,       // permission refused, or a special file in the way
    IsFolder,           // the name is a folder
    DiskFull,           // no space left, or a file size limit reached
    WriteFailed,        // any other input/output error
};

const char* SaveStatusText(SaveStatus status);

}  // namespace qvx
