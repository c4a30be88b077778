// The pieces by which files say how they are shown, put together by hand: a bare EXIF block
// naming an orientation, JPEG marker segments (APP1 EXIF, APP2 ICC profile) spliced in after the
// start of a written JPEG. For the orientation and profile tests and the fuzz seeds.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <vector>

namespace qvx::test {

// A bare EXIF block (a TIFF header and one directory) holding only the orientation, in either
// byte order, as PNG's eXIf and WebP's EXIF chunks store it.
inline std::vector<std::uint8_t> ExifBlock(int orientation, bool bigEndian) {
    std::vector<std::uint8_t> block;
    auto put16 = [&](unsigned v) {
        const auto hi = static_cast<std::uint8_t>(v >> 8);
        const auto lo = static_cast<std::uint8_t>(v);
        block.push_back(bigEndian ? hi : lo);
        block.push_back(bigEndian ? lo : hi);
    };
    auto put32 = [&](std::uint32_t v) {
        bigEndian ? (put16(v >> 16), put16(v & 0xFFFF)) : (put16(v & 0xFFFF), put16(v >> 16));
    };
    block.push_back(bigEndian ? 'M' : 'I');
    block.push_back(bigEndian ? 'M' : 'I');
    put16(42);
    put32(8);       // the first directory follows the header
    put16(1);       // one entry
    put16(0x0112);  // Orientation
    put16(3);       // SHORT
    put32(1);       // one value, held in the entry
    put16(static_cast<unsigned>(orientation));
    put16(0);
    put32(0);  // no next directory
    return block;
}

// The block behind the "Exif\0\0" prefix, as JPEG's APP1 segment holds it.
inline std::vector<std::uint8_t> WithExifPrefix(const std::vector<std::uint8_t>& block) {
    const std::uint8_t prefix[6] = {'E', 'x', 'i', 'f', 0, 0};
    std::vector<std::uint8_t> prefixed(sizeof prefix + block.size());
    std::copy(std::begin(prefix), std::end(prefix), prefixed.begin());
    std::copy(block.begin(), block.end(), prefixed.begin() + sizeof prefix);
    return prefixed;
}

// An ICC profile as one APP2 segment holds it: "ICC_PROFILE\0", chunk 1 of 1.
inline std::vector<std::uint8_t> IccSegmentPayload(const std::vector<std::uint8_t>& profile) {
    const std::uint8_t header[14] = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0, 1, 1};
    std::vector<std::uint8_t> payload(sizeof header + profile.size());
    std::copy(std::begin(header), std::end(header), payload.begin());
    std::copy(profile.begin(), profile.end(), payload.begin() + sizeof header);
    return payload;
}

// A JPEG with a marker segment put in right after its start-of-image marker.
inline std::vector<std::uint8_t> WithJpegSegment(std::vector<std::uint8_t> file, std::uint8_t marker,
                                                 const std::vector<std::uint8_t>& payload) {
    if (file.size() < 2) {
        return file;
    }
    std::vector<std::uint8_t> segment = {0xFF, marker, static_cast<std::uint8_t>((payload.size() + 2) >> 8),
                                         static_cast<std::uint8_t>(payload.size() + 2)};
    segment.insert(segment.end(), payload.begin(), payload.end());
    file.insert(file.begin() + 2, segment.begin(), segment.end());
    return file;
}

}  // namespace qvx::test
