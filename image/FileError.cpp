/*
 * Turns a cause into the sentence shown to the user, first as a template with a marker and then
 * with the path put in its place.
 */
#include "image/FileError.h"

namespace qvx {

// The texts are string literals, so the pointer stays valid and is not to be freed.
const char* FileErrorMessageTemplate(FileErrorCause cause) {
    switch (cause) {
    case FileErrorCause::None:
        return "No error occurred while accessing %1.";
    case FileErrorCause::NotFound:
        return "%1 was not found.";
    case FileErrorCause::BadPath:
        return "%1 is not a valid file name, or its folder does not exist.";
    case FileErrorCause::AccessDenied:
        return "Access to %1 was denied.";
    case FileErrorCause::IsFolder:
        return "%1 is a folder, not a file.";
    case FileErrorCause::DiskFull:
        return "Disk full while accessing %1.";
    case FileErrorCause::TooLarge:
        return "%1 is too large to be read.";
    case FileErrorCause::OutOfMemory:
        return "Out of memory while accessing %1.";
    case FileErrorCause::IoError:
        return "A read or write error occurred on %1.";
    }
    // Reached only by a value outside the enumeration. Having no default label lets the compiler
    // point out a cause added without a sentence.
    return "A read or write error occurred on %1.";
}

std::string FileErrorMessage(FileErrorCause cause, const std::string& path) {
    std::string text = FileErrorMessageTemplate(cause);
    // Only the template's own marker is replaced: a path may hold "%1" itself.
    if (const auto marker = text.find("%1"); marker != std::string::npos) {
        text.replace(marker, 2, path);
    }
    return text;
}

}  // namespace qvx
