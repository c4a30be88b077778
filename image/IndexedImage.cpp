/*
 * Holds a picture as one block of rows, top row first, with its colour table and bit masks beside
 * it. RowPitch and RequiredBytes check and compute sizes; Create depends on them before it
 * allocates, and CreateFailureStatus asks again to explain a failure. GetPixelAddress finds the
 * byte that GetPixelIndex and GetPixel then read, so these need a created image and a position
 * inside it.
 */
#include "image/IndexedImage.h"

#include <algorithm>
#include <cassert>
#include <new>

#include "image/ChannelScale.h"

namespace qvx {
namespace {

bool IsSupportedDepth(int bitsPerPixel) {
    switch (bitsPerPixel) {
    case 1:
    case 2:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32:
        return true;
    default:
        return false;
    }
}

}  // namespace

std::optional<std::size_t> RowPitch(std::int64_t width, int bitsPerPixel) {
    if (width <= 0 || static_cast<std::uint64_t>(width) > kMaxPixels || !IsSupportedDepth(bitsPerPixel)) {
        return std::nullopt;
    }
    // width <= 2^28 and bits <= 32, so this product stays below 2^33.
    std::uint64_t rowBits = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(bitsPerPixel);
    // Rounds each row up to whole 32-bit words: 5 pixels at 24 bits are 120 bits, (120 + 31) / 32
    // = 4 words, so 16 bytes.
    return static_cast<std::size_t>((rowBits + 31) / 32 * 4);
}

std::optional<std::size_t> RequiredBytes(std::int64_t width, std::int64_t height, int bitsPerPixel) {
    auto pitch = RowPitch(width, bitsPerPixel);
    // Dividing the limit avoids a product that could overflow. The pitch is tested first because
    // RowPitch refuses a width of zero, which would otherwise be the divisor here.
    if (!pitch || height <= 0 || static_cast<std::uint64_t>(height) > kMaxPixels / static_cast<std::uint64_t>(width)) {
        return std::nullopt;
    }
    // pitch < 2^31 and height <= 2^28, so the product fits in 64 bits.
    return static_cast<std::size_t>(static_cast<std::uint64_t>(*pitch) * static_cast<std::uint64_t>(height));
}

// Any size RequiredBytes refuses gives TooLarge, zero and negative ones included, so callers rule
// those out beforehand, as DecodeHeif does.
LoadStatus CreateFailureStatus(std::int64_t width, std::int64_t height, int bitsPerPixel) {
    return RequiredBytes(width, height, bitsPerPixel) ? LoadStatus::OutOfMemory : LoadStatus::TooLarge;
}

void IndexedImage::Destroy() {
    m_width = 0;
    m_height = 0;
    m_bitsPerPixel = 0;
    m_pitch = 0;
    // The swap hands the old buffer to a temporary that frees it at once; clear() would normally
    // keep the memory.
    BigVector<std::uint8_t>().swap(m_bits);
    m_colorTable = ColorTable{};
    m_bitFields = BitFields{};
    m_hasAlpha = false;
}

bool IndexedImage::Create(int width, int height, int bitsPerPixel) {
    Destroy();
    auto bytes = RequiredBytes(width, height, bitsPerPixel);
    if (!bytes) {
        return false;
    }
    // A picture within the pixel limit can still be more than this machine will give us; that
    // is a picture we cannot hold, reported like any other, not the end of the program.
    try {
        m_bits.assign(*bytes, 0);
    } catch (const std::bad_alloc&) {
        Destroy();
        return false;
    }
    // Set only once the pixels exist, so a failed Create leaves an empty image and not a size
    // without bits.
    m_width = width;
    m_height = height;
    m_bitsPerPixel = bitsPerPixel;
    m_pitch = *RowPitch(width, bitsPerPixel);
    return true;
}

void IndexedImage::GetColorTable(unsigned first, unsigned count, RgbQuad* table) const {
    // Stops at the end of the colour table: with 256 entries, first 250 and count 10 copy six, and
    // table[6] onwards stays as it was.
    for (unsigned k = 0; k < count && first + k < kColorTableSize; ++k) {
        table[k] = m_colorTable[first + k];
    }
}

void IndexedImage::SetColorTable(unsigned first, unsigned count, const RgbQuad* table) {
    for (unsigned k = 0; k < count && first + k < kColorTableSize; ++k) {
        m_colorTable[first + k] = table[k];
    }
}

std::uint8_t* IndexedImage::GetPixelAddress(int x, int y) {
    assert(x >= 0 && x < m_width && y >= 0 && y < m_height);
    // Below 8 bits this is the byte that holds the pixel: x = 5 at 4 bits gives 5 * 4 / 8 = 2, the
    // third byte of the row.
    return m_bits.data() + static_cast<std::size_t>(y) * m_pitch +
           static_cast<std::size_t>(x) * static_cast<std::size_t>(m_bitsPerPixel) / 8;
}

const std::uint8_t* IndexedImage::GetPixelAddress(int x, int y) const {
    // The other overload only computes an address and changes nothing, so the cast lets both share
    // one formula.
    return const_cast<IndexedImage*>(this)->GetPixelAddress(x, y);
}

unsigned IndexedImage::GetPixelIndex(int x, int y) const {
    const std::uint8_t byte = *GetPixelAddress(x, y);
    switch (m_bitsPerPixel) {
    case 1:
    case 2:
    case 4: {
        // Sub-byte pixels are packed most significant bits first.
        const int shift = 8 - m_bitsPerPixel - (x * m_bitsPerPixel) % 8;
        // At 2 bits and x = 5 the shift is 8 - 2 - 10 % 8 = 4, and the mask 3 keeps the pixel's
        // two bits.
        return (byte >> shift) & ((1u << m_bitsPerPixel) - 1u);
    }
    case 8:
        return byte;
    default:
        return 0;
    }
}

std::uint32_t IndexedImage::GetPixel(int x, int y) const {
    const std::uint8_t* p = GetPixelAddress(x, y);
    switch (m_bitsPerPixel) {
    case 1:
    case 2:
    case 4:
    case 8:
        return PackColor(m_colorTable[GetPixelIndex(x, y)]);
    case 16: {
        // The low byte comes first, whatever the machine's byte order; the masks then pick each
        // channel out of the value.
        std::uint32_t value = std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8);
        return std::uint32_t{ChannelScale(m_bitFields.red).Scale(value)} |
               (std::uint32_t{ChannelScale(m_bitFields.green).Scale(value)} << 8) |
               (std::uint32_t{ChannelScale(m_bitFields.blue).Scale(value)} << 16);
    }
    case 24:
    case 32:
        // Stored blue first but returned with red lowest: bytes 10, 20, 30 give 0x000A141E. The
        // alpha byte of a 32-bit pixel is left out.
        return std::uint32_t{p[2]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[0]} << 16);
    default:
        return 0;
    }
}

}  // namespace qvx
