/*
 * Turns load and save results into fixed English phrases. Of the two functions for loads, one
 * words the status for logs and the other for the user; both expand the shared damage list, each
 * with its own case macro. A save result is worded from its refusal first and its file error
 * second. Every pointer returned is to a string literal, so callers may keep it and must not free
 * it.
 */
#include "image/ImageStatus.h"

namespace qvx {

// The damage texts are written out whole in LoadFailureReason (it returns fixed strings); this
// macro keeps the two lists from drifting apart.
#define QVX_DAMAGE_TEXTS(X)                                    \
    X(TruncatedHeader, "headers are cut short")                \
    X(TruncatedData, "picture data is cut short")              \
    X(BadHeader, "invalid header values")                      \
    X(BadDimensions, "width or height is zero or invalid")     \
    X(TooLarge, "picture is larger than 2^28 pixels or 1 GiB") \
    X(BadPalette, "invalid colour table")                      \
    X(BadOffset, "pixel data offset outside the file")         \
    X(BadPlanes, "plane count is not 1")                       \
    X(BadBitFields, "invalid colour bit masks")                \
    X(BadChecksum, "checksum mismatch")                        \
    X(CorruptData, "compressed picture data is corrupt")       \
    X(NoPicture, "the file holds no picture")

const char* LoadStatusText(LoadStatus status) {
    switch (status) {
    case LoadStatus::Ok:
        return "loaded";
    case LoadStatus::FileNotFound:
        return "file not found";
    case LoadStatus::IsFolder:
        return "the name is a folder";
    case LoadStatus::AccessDenied:
        return "permission denied";
    case LoadStatus::FileUnreadable:
        return "file could not be read";
    case LoadStatus::UnknownFormat:
        return "not a picture format this program reads";
    case LoadStatus::UnsupportedHeader:
        return "unsupported BMP header size";
    case LoadStatus::UnsupportedDepth:
        return "unsupported bit depth";
    case LoadStatus::UnsupportedCompression:
        return "unsupported compression";
    case LoadStatus::UnsupportedColorSpace:
        return "unsupported colour model";
#define QVX_TEXT_CASE(name, text) \
    case LoadStatus::name:        \
        return text;
        // Becomes one case per entry, so X(BadPlanes, "plane count is not 1") turns into a case
        // for LoadStatus::BadPlanes that returns that text. A new damage status needs only a line
        // in the list.
        QVX_DAMAGE_TEXTS(QVX_TEXT_CASE)
#undef QVX_TEXT_CASE
    case LoadStatus::OutOfMemory:
        return "out of memory";
    }
    return "unknown error";
}

const char* LoadFailureReason(LoadStatus status) {
    switch (status) {
    case LoadStatus::Ok:
        return "";
    case LoadStatus::FileNotFound:
        return "no such file";
    case LoadStatus::IsFolder:
        return "is a folder";
    case LoadStatus::AccessDenied:
        return "permission denied";
    case LoadStatus::FileUnreadable:
        return "damaged: the file could not be read";
    // A variant of a format we read that we do not decode is, to the user, a format this
    // program does not read; LoadStatusText tells which part.
    case LoadStatus::UnknownFormat:
    case LoadStatus::UnsupportedHeader:
    case LoadStatus::UnsupportedDepth:
    case LoadStatus::UnsupportedCompression:
    case LoadStatus::UnsupportedColorSpace:
        return "not a picture format this program reads";
// The compiler joins the two adjacent literals, giving "damaged: plane count is not 1" without
// building a string at run time. This works only while the list holds plain literals.
#define QVX_REASON_CASE(name, text) \
    case LoadStatus::name:          \
        return "damaged: " text;
        QVX_DAMAGE_TEXTS(QVX_REASON_CASE)
#undef QVX_REASON_CASE
    case LoadStatus::OutOfMemory:
        // Kept out of the damage list, as the shortage is the machine's and the file may be sound.
        return "not enough memory to load it";
    }
    // Reached only by a number that is no LoadStatus; with no default label, the compiler can warn
    // of an enumerator left out above.
    return "damaged";
}

#undef QVX_DAMAGE_TEXTS

const char* SaveStatusText(SaveStatus status) {
    // The refusal has to be looked at first: a refused save carries the cause None, which the
    // second switch would report as "saved".
    switch (status.GetRefusal()) {
    case SaveStatus::Refusal::EmptyImage:
        return "there is no picture to save";
    case SaveStatus::Refusal::FormatNotWritable:
        return "this program cannot write that format";
    case SaveStatus::Refusal::None:
        break;
    }
    switch (status.GetCause()) {
    case FileErrorCause::None:
        return "saved";
    // The file itself need not exist before a save, so not found points to the path leading to it.
    case FileErrorCause::NotFound:
    case FileErrorCause::BadPath:
        return "the name or a folder on the way is not valid";
    case FileErrorCause::AccessDenied:
        return "permission denied";
    case FileErrorCause::IsFolder:
        return "the name is a folder";
    case FileErrorCause::DiskFull:
        return "the disk is full";
    case FileErrorCause::OutOfMemory:
        return "not enough memory to write it";
    // These two share the general text below, as would a cause added later without a case of its
    // own.
    case FileErrorCause::TooLarge:
    case FileErrorCause::IoError:
        break;
    }
    return "the file could not be written";
}

}  // namespace qvx
