// How one colour channel held in a bit field of a pixel becomes an 8-bit value. Used by the
// BMP reader for 32-bit pictures with masks and by the working image for 16-bit pixels.
#pragma once

#include <bit>
#include <cstdint>

namespace qvx {

// A field narrower than 8 bits repeats its bits, so that its largest value maps to 255; a
// wider one is scaled with rounding, which gives back the exact 8-bit value a writer scaled up
// to a wide field. An empty mask gives 0.
class ChannelScale {
public:
    explicit constexpr ChannelScale(std::uint32_t mask) : m_mask(mask) {
        if (mask == 0) {
            return;
        }
        m_shift = std::countr_zero(mask);
        m_fieldMax = mask >> m_shift;
        // The width up to the field's highest bit, so that even a mask with gaps cannot give a
        // value beyond fieldMax.
        m_bits = std::bit_width(m_fieldMax);
    }

    constexpr std::uint8_t Scale(std::uint32_t pixel) const {
        if (m_mask == 0) {
            return 0;
        }
        const std::uint32_t value = (pixel & m_mask) >> m_shift;
        if (m_bits >= 8) {
            return static_cast<std::uint8_t>((std::uint64_t{value} * 255 + m_fieldMax / 2) / m_fieldMax);
        }
        std::uint32_t result = 0;
        int filled = 0;
        while (filled < 8) {
            result = (result << m_bits) | value;
            filled += m_bits;
        }
        return static_cast<std::uint8_t>(result >> (filled - 8));
    }

private:
    std::uint32_t m_mask = 0;
    int m_shift = 0;
    int m_bits = 0;
    std::uint32_t m_fieldMax = 0;
};

}  // namespace qvx
