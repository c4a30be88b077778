// The results of loading and saving pictures, with their texts.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "image/FileError.h"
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
    TooLarge,         // over our limit: more than 2^28 pixels, or a file longer than any picture
    BadPalette,       // a colour table that cannot be right
    BadOffset,        // the pixel data would start outside the file
    BadPlanes,        // a BMP plane count other than 1
    BadBitFields,     // colour masks that are not one run of bits inside the pixel
    BadChecksum,      // a stored checksum does not match the data
    CorruptData,      // the compressed picture data cannot be decoded
    NoPicture,        // the file holds no picture at all
    // The machine.
    OutOfMemory,  // within our limits, but the memory for the picture or the file was not there
};

// A short description of the status, for logs and verbose output.
const char* LoadStatusText(LoadStatus status);

// The reason a user is told: "no such file", "is a folder", "permission denied", "not a
// picture format this program reads", or "damaged: " and what is wrong. Empty for Ok.
const char* LoadFailureReason(LoadStatus status);

// What else a load found out, for callers that want to tell the user.
// The alpha of each of the 256 colour-table entries.
using PaletteAlpha = std::array<std::uint8_t, 256>;

// The colour description an AVIF or HEIC file may give instead of a profile: the code points
// of ITU-T H.273 for the primaries and the transfer function.
struct ColourCodes {
    int primaries = 2;  // 2: unspecified
    int transfer = 2;

    friend bool operator==(const ColourCodes&, const ColourCodes&) = default;
};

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

    // How the file says its pixels are to be shown, applied after decoding unless the caller
    // asks for the pixels as stored (LoadOptions):
    // the EXIF orientation (1 to 8, 1 as stored) and where it was found ("EXIF orientation 6"),
    int orientation = 1;
    std::string orientationSource;
    // an embedded ICC profile, or else an AVIF or HEIC file's colour code points.
    std::vector<std::uint8_t> colourProfile;
    std::optional<ColourCodes> colourCodes;
    // What was done to the stored pixels, one phrase each, for verbose output: "turned 90
    // degrees clockwise (EXIF orientation 6)", "converted from Display P3 to sRGB".
    std::vector<std::string> changes;
};

// What a caller wants of a load besides the picture.
struct LoadOptions {
    // Leave the pixels as stored instead of turning them the way the file's orientation says.
    bool keepOrientation = false;
    // Leave the colours as stored instead of converting them from the file's profile to sRGB.
    bool keepColours = false;
};

// What Save did: Ok when the file was written; otherwise one of two refusals made before any
// file is touched, or the cause the file gave, from the same list of causes the data file
// reports (FileError.h). An earlier file of the name is untouched whatever the failure.
class SaveStatus {
public:
    enum class Refusal { None, EmptyImage, FormatNotWritable };

    static const SaveStatus Ok;
    static const SaveStatus EmptyImage;         // nothing to save
    static const SaveStatus FormatNotWritable;  // this format can be read but not written

    constexpr SaveStatus() = default;
    constexpr explicit SaveStatus(Refusal refusal) : m_refusal(refusal) {}
    // The file could not be written for this cause (None is Ok).
    constexpr explicit SaveStatus(FileErrorCause cause) : m_cause(cause) {}

    constexpr Refusal GetRefusal() const { return m_refusal; }
    constexpr FileErrorCause GetCause() const { return m_cause; }

    friend constexpr bool operator==(const SaveStatus&, const SaveStatus&) = default;

private:
    Refusal m_refusal = Refusal::None;
    FileErrorCause m_cause = FileErrorCause::None;
};

inline constexpr SaveStatus SaveStatus::Ok{};
inline constexpr SaveStatus SaveStatus::EmptyImage{SaveStatus::Refusal::EmptyImage};
inline constexpr SaveStatus SaveStatus::FormatNotWritable{SaveStatus::Refusal::FormatNotWritable};

// Why a save failed, as qvx-cli puts it after the file's name: "the disk is full",
// "permission denied", and so on. "saved" for Ok.
const char* SaveStatusText(SaveStatus status);

}  // namespace qvx
