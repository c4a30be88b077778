// Pieces of PNG files put together by hand, for files the libraries' writers would not make
// (a header that claims a huge picture, a chunk added to a written file).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace qvx::test {

// Writes value at b[at], most significant byte first, as PNG stores its numbers.
inline void PutBigEndian32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
    }
}

// The CRC-32 of the PNG format (and zlib), bit by bit.
inline std::uint32_t PngCrc32(const std::uint8_t* data, std::size_t size) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

// A whole chunk: the data's length, the four-letter type, the data and the checksum of type
// and data.
inline std::vector<std::uint8_t> PngChunk(std::string_view type, const std::vector<std::uint8_t>& data) {
    std::vector<std::uint8_t> chunk(12 + data.size());
    PutBigEndian32(chunk, 0, static_cast<std::uint32_t>(data.size()));
    std::memcpy(chunk.data() + 4, type.data(), 4);
    std::memcpy(chunk.data() + 8, data.data(), data.size());
    PutBigEndian32(chunk, 8 + data.size(), PngCrc32(chunk.data() + 4, 4 + data.size()));
    return chunk;
}

}  // namespace qvx::test
