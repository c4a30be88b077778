// Standard input and output in place of files: "-" as a file name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "image/ImageFiles.h"

namespace qvx {

inline constexpr const char* kStandardStream = "-";
inline constexpr const char* kStandardOutputFailed = "Could not write to standard output";

// The most a picture read from standard input may take: as much as Load reads from a file.
inline constexpr std::size_t kMaxPictureStreamBytes = kMaxPictureFileBytes;

// The name a file goes by in messages: "standard input" or "standard output" for "-" (which
// one depends on the side), the path otherwise.
std::string StreamName(const std::string& path, bool output = false);

struct StreamRead {
    // The stream ended within the bytes kept.
    bool complete = false;
    // Bytes the stream held, counted up to countLimit.
    std::uint64_t length = 0;
};

// Reads a stream to its end (or until countLimit bytes were seen), keeping its first keep
// bytes in bytes. Memory stays bounded by keep, whatever the stream holds.
StreamRead ReadStream(std::istream& in, std::size_t keep, std::vector<std::uint8_t>& bytes,
                      std::uint64_t countLimit = 0);

// Writes bytes to a stream and flushes it; false when the stream failed.
bool WriteStream(std::ostream& out, std::span<const std::uint8_t> bytes);

}  // namespace qvx
