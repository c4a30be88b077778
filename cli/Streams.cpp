/*
 * Reads a byte stream in chunks, writes one out whole, and gives "-" a readable name for messages.
 */
#include "cli/Streams.h"

#include <algorithm>

namespace qvx {

std::string StreamName(const std::string& path, bool output) {
    if (path == kStandardStream) {
        return output ? "standard output" : "standard input";
    }
    return path;
}

StreamRead ReadStream(std::istream& in, std::size_t keep, std::vector<std::uint8_t>& bytes, std::uint64_t countLimit) {
    StreamRead result;
    bytes.clear();
    // Without a count limit, reading stops just past what is kept: enough to tell whether the
    // stream held more.
    const std::uint64_t limit = countLimit > keep ? countLimit : std::uint64_t{keep} + 1;
    char chunk[65536];
    while (result.length < limit && in) {
        // Never asks for more than the limit: with keep 10 and no countLimit that is 11 bytes, and
        // an eleventh byte makes complete false.
        const auto want = static_cast<std::streamsize>(std::min<std::uint64_t>(sizeof chunk, limit - result.length));
        in.read(chunk, want);
        // A short last read sets the stream's fail state but still delivers bytes, so the count
        // decides here, not the state.
        const auto got = static_cast<std::size_t>(in.gcount());
        if (got == 0) {
            break;
        }
        // Bytes past keep are counted but dropped.
        if (bytes.size() < keep) {
            const std::size_t kept = std::min(got, keep - bytes.size());
            bytes.insert(bytes.end(), chunk, chunk + kept);
        }
        result.length += got;
    }
    result.complete = result.length <= keep;
    return result;
}

bool WriteStream(std::ostream& out, std::span<const std::uint8_t> bytes) {
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Flushing first lets errors from buffered writes show in the state tested below.
    out.flush();
    return static_cast<bool>(out);
}

}  // namespace qvx
