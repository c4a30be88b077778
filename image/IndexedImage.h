// The working image: an in-memory picture of 1, 2, 4, 8, 16, 24 or 32 bits per pixel with a
// 256-entry colour table.
//
// Coordinates have their origin at the top-left corner: x counts columns from the left, y rows
// from the top. Rows are stored top-down, each padded to a multiple of 4 bytes. Palettised
// pixels (1, 2, 4 and 8 bits) are colour-table indices, packed most significant bits first;
// 16-bit pixels are little-endian words read through three bit masks; 24-bit pixels are blue,
// green, red bytes; 32-bit pixels are blue, green, red bytes and a fourth byte that is either
// unused (0) or, for pictures that carry transparency, alpha.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "image/BigBuffer.h"
#include "image/ImageFormat.h"
#include "image/ImageStatus.h"

namespace qvx {

// One colour-table entry, in the order the entries are stored in files.
struct RgbQuad {
    std::uint8_t blue = 0;
    std::uint8_t green = 0;
    std::uint8_t red = 0;
    std::uint8_t reserved = 0;

    friend bool operator==(const RgbQuad&, const RgbQuad&) = default;
};
static_assert(sizeof(RgbQuad) == 4);

inline constexpr std::size_t kColorTableSize = 256;
using ColorTable = std::array<RgbQuad, kColorTableSize>;

// Bit masks that place red, green and blue inside a 16-bit pixel.
struct BitFields {
    std::uint32_t red = 0x7C00;
    std::uint32_t green = 0x03E0;
    std::uint32_t blue = 0x001F;

    friend bool operator==(const BitFields&, const BitFields&) = default;
};

// Largest picture the utility holds: 2^28 pixels (a 16384 x 16384 square). At 32 bits per
// pixel that is 1 GiB, which is as much as we are prepared to allocate for one picture.
inline constexpr std::uint64_t kMaxPixels = std::uint64_t{1} << 28;

// Bytes of one padded row and of the whole pixel buffer for a picture of this size and depth,
// or nothing when the size is not positive, over kMaxPixels or the depth is not supported.
std::optional<std::size_t> RowPitch(std::int64_t width, int bitsPerPixel);
std::optional<std::size_t> RequiredBytes(std::int64_t width, std::int64_t height, int bitsPerPixel);

// Why IndexedImage::Create failed for a picture of this size and depth, as a decoder reports
// it: TooLarge when RequiredBytes refuses the size, OutOfMemory when the size was within our
// limits and the machine did not give the memory.
LoadStatus CreateFailureStatus(std::int64_t width, std::int64_t height, int bitsPerPixel);

// Returns 0x00BBGGRR for a colour-table entry.
constexpr std::uint32_t PackColor(const RgbQuad& entry) {
    return std::uint32_t{entry.red} | (std::uint32_t{entry.green} << 8) | (std::uint32_t{entry.blue} << 16);
}

class IndexedImage {
public:
    IndexedImage() = default;

    // Load and Save, the two that touch files, are defined in IndexedImageLoadSave.cpp.

    // Loads a picture file: BMP, PNG, GIF, JPEG, TIFF, WebP, AVIF or HEIC, told apart by their
    // first bytes.
    // Returns LoadStatus::Ok (0) on success; on failure the reason, and the image is left
    // empty. info, when given, receives the format and any warnings (see ImageFiles.h for
    // what each format becomes).
    // The options choose whether the file's orientation and colour profile are applied (see
    // DecodePicture in ImageFiles.h).
    LoadStatus Load(const std::string& path, LoadInfo* info = nullptr, const LoadOptions& options = {});

    // Writes the picture as BMP or PNG. Returns SaveStatus::Ok (0) on success. The file is
    // written in full to a temporary file beside the target and then renamed over it, so a
    // failed save leaves an earlier file of that name as it was.
    SaveStatus Save(const std::string& path, ImageFormat format) const;

    bool IsNull() const { return m_bits.empty(); }
    void Destroy();

    // A blank picture: every colour-table entry zero, every pixel zero. Replaces what the
    // image held. Returns false (and leaves the image empty) for an unsupported depth or a
    // size that is not positive or too large, or when the memory for it cannot be had.
    bool Create(int width, int height, int bitsPerPixel);

    int GetWidth() const { return m_width; }
    int GetHeight() const { return m_height; }
    int GetBPP() const { return m_bitsPerPixel; }
    // Bytes from one row to the next; 0 when empty.
    std::size_t GetPitch() const { return m_pitch; }

    // Copies count entries starting at first; entries beyond the table are not touched.
    void GetColorTable(unsigned first, unsigned count, RgbQuad* table) const;
    void SetColorTable(unsigned first, unsigned count, const RgbQuad* table);
    const ColorTable& ColorTableRef() const { return m_colorTable; }

    // The pixel's colour as 0x00BBGGRR. Callers pass 0 <= x < width and 0 <= y < height.
    std::uint32_t GetPixel(int x, int y) const;

    // The colour-table index of a pixel of a 1, 2, 4 or 8-bit picture; 0 at other depths.
    unsigned GetPixelIndex(int x, int y) const;

    // Address of the byte that holds the pixel (for depths below 8 the byte holding it, for
    // depths above 8 its first byte). Callers pass coordinates inside the picture.
    std::uint8_t* GetPixelAddress(int x, int y);
    const std::uint8_t* GetPixelAddress(int x, int y) const;

    // Whether the fourth byte of each 32-bit pixel is an alpha value (0 transparent, 255
    // opaque) rather than unused. False for every other depth and after Create.
    bool HasAlpha() const { return m_hasAlpha; }
    void SetHasAlpha(bool hasAlpha) { m_hasAlpha = hasAlpha && m_bitsPerPixel == 32; }

    // Masks of a 16-bit picture; unused at other depths.
    const BitFields& GetBitFields() const { return m_bitFields; }
    void SetBitFields(const BitFields& fields) { m_bitFields = fields; }

    // The raw pixel buffer, height rows of GetPitch() bytes, top row first.
    std::uint8_t* Bits() { return m_bits.data(); }
    const std::uint8_t* Bits() const { return m_bits.data(); }
    std::size_t BitsSize() const { return m_bits.size(); }

private:
    int m_width = 0;
    int m_height = 0;
    int m_bitsPerPixel = 0;
    std::size_t m_pitch = 0;
    BigVector<std::uint8_t> m_bits;
    ColorTable m_colorTable{};
    BitFields m_bitFields{};
    bool m_hasAlpha = false;
};

}  // namespace qvx
