/*
 * Answers questions about the files of a parsed command line and parses a size. A file is found by
 * the name of its operand, or sorted into inputs and outputs by that operand's use, so each
 * FileArgument must have its operand set before these methods are called.
 */
#include "cli/Options.h"

#include <charconv>
#include <stdexcept>

#include "cli/CommandTable.h"

namespace qvx {

namespace {

// The pointer leads into the vector and is good only until the vector changes; RequiredFileOf
// hands out a reference with the same limit, while FileOf copies the path.
const FileArgument* FindFile(const std::vector<FileArgument>& files, std::string_view operand) {
    for (const FileArgument& file : files) {
        if (file.operand->name == operand) {
            return &file;
        }
    }
    return nullptr;
}

std::vector<std::string> PathsRead(const std::vector<FileArgument>& files, bool read) {
    std::vector<std::string> paths;
    for (const FileArgument& file : files) {
        // One test serves both lists, so a file falls into either Inputs or Outputs and keeps its
        // place in the order.
        if (IsRead(file.operand->use) == read) {
            paths.push_back(file.path);
        }
    }
    return paths;
}

}  // namespace

std::optional<std::string> Options::FileOf(std::string_view operand) const {
    const FileArgument* file = FindFile(files, operand);
    return file != nullptr ? std::optional(file->path) : std::nullopt;
}

const std::string& Options::RequiredFileOf(std::string_view operand) const {
    if (const FileArgument* file = FindFile(files, operand)) {
        return file->path;
    }
    // A handler asked for an operand its row does not declare.
    throw std::logic_error("no file operand " + std::string(operand));
}

std::vector<std::string> Options::Inputs() const {
    return PathsRead(files, true);
}

std::vector<std::string> Options::Outputs() const {
    return PathsRead(files, false);
}

std::optional<std::pair<int, int>> ParseSize(const std::string& text) {
    auto cross = text.find('x');
    if (cross == std::string::npos) {
        return std::nullopt;
    }
    auto parseSide = [](const char* first, const char* last) -> std::optional<int> {
        int value = 0;
        auto [end, ec] = std::from_chars(first, last, value);
        // The whole side must be digits: in "640x480x2" the height part "480x2" stops at the
        // second x and is refused. An empty side or one too large for int gives an error code,
        // which is tested first, so *first is never read from an empty range.
        if (ec != std::errc() || end != last || first == last || value <= 0 || *first == '+') {
            return std::nullopt;
        }
        return value;
    };
    const char* begin = text.data();
    auto width = parseSide(begin, begin + cross);
    auto height = parseSide(begin + cross + 1, begin + text.size());
    if (!width || !height) {
        return std::nullopt;
    }
    return std::pair{*width, *height};
}

}  // namespace qvx
