// IndexedImage's Load and Save: from a named file to the working image and back, through the
// format interface.
#include <sys/stat.h>

#include <new>

#include "image/FileIo.h"
#include "image/ImageFiles.h"
#include "image/IndexedImage.h"
#include "image/PictureFormat.h"

namespace qvx {
namespace {

// Folds file errors into the fewer reasons a load reports: a malformed path counts as a file that
// is not there, and a cause without its own case, such as a failed read, becomes FileUnreadable.
LoadStatus LoadStatusFromCause(FileErrorCause cause) {
    switch (cause) {
    case FileErrorCause::None:
        return LoadStatus::Ok;
    case FileErrorCause::NotFound:
    case FileErrorCause::BadPath:
        return LoadStatus::FileNotFound;
    case FileErrorCause::IsFolder:
        return LoadStatus::IsFolder;
    case FileErrorCause::AccessDenied:
        return LoadStatus::AccessDenied;
    case FileErrorCause::TooLarge:
        return LoadStatus::TooLarge;
    case FileErrorCause::OutOfMemory:
        return LoadStatus::OutOfMemory;
    default:
        return LoadStatus::FileUnreadable;
    }
}

}  // namespace

// Tries two routes in turn: LoadPlainIndexed8 straight from the open file, then, if that declines,
// the whole file in memory through DecodePicture.
LoadStatus IndexedImage::Load(const std::string& path, LoadInfo* info, const LoadOptions& options) {
    FileHandle fd;
    struct stat fileInfo {};
    const FileErrorCause cause = OpenForReading(path, fd, fileInfo);
    if (cause != FileErrorCause::None) {
        Destroy();
        return LoadStatusFromCause(cause);
    }
    // The sign is tested before the cast, since a negative size would turn into a huge unsigned
    // one. Whatever fails this test still goes to ReadWholeFile, which gives the reason.
    if (S_ISREG(fileInfo.st_mode) && fileInfo.st_size > 0 &&
        static_cast<std::uint64_t>(fileInfo.st_size) <= kMaxPictureFileBytes) {
        LoadStatus status = LoadStatus::Ok;
        bool loaded = false;
        try {
            loaded = LoadPlainIndexed8(fd.Get(), static_cast<std::uint64_t>(fileInfo.st_size), *this, status, info);
        } catch (const std::bad_alloc&) {
            // Counts as handled, so that running out of memory is reported at once and the second
            // route does not start.
            loaded = true;
            status = LoadStatus::OutOfMemory;
        }
        // False means the file is not of the kind this route takes; status then has no meaning and
        // is ignored.
        if (loaded) {
            if (info != nullptr) {
                info->format = ImageFormat::Bmp;
            }
            if (status != LoadStatus::Ok) {
                Destroy();
            }
            return status;
        }
    }
    // The old picture is released only after the file is read, so that the new picture can
    // take over its memory.
    FileBytes bytes;
    if (const FileErrorCause readCause = ReadWholeFile(fd.Get(), fileInfo, kMaxPictureFileBytes, bytes);
        readCause != FileErrorCause::None) {
        Destroy();
        return LoadStatusFromCause(readCause);
    }
    // The bytes are all in memory by now, so the descriptor is not held during a long decode.
    fd.Close();
    return DecodePicture(bytes.Span(), *this, info, options);
}

SaveStatus IndexedImage::Save(const std::string& path, ImageFormat format) const {
    if (IsNull()) {
        return SaveStatus::EmptyImage;
    }
    const PictureFormat& writer = PictureFormatOf(format);
    // The entry handed back may belong to another format, hence the comparison; a null encode
    // marks a format that can be read but not written.
    if (writer.format != format || writer.encode == nullptr) {
        return SaveStatus::FormatNotWritable;
    }
    std::vector<std::uint8_t> bytes;
    try {
        bytes = writer.encode(*this);
    } catch (const std::bad_alloc&) {
        return SaveStatus(FileErrorCause::OutOfMemory);
    }
    // An encoder signals failure by returning no bytes. Stopping here keeps an empty file from
    // replacing an earlier good one.
    if (bytes.empty()) {
        return SaveStatus(FileErrorCause::IoError);
    }
    return SaveStatus(WriteFileAtomically(path, bytes));
}

}  // namespace qvx
