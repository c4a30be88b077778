// Whole-file reading and writing with the causes of failure kept apart, shared by the picture
// files and the data files.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace qvx {

enum class FileErrorCause {
    None,
    NotFound,      // the file (when reading) does not exist
    BadPath,       // the name is empty, or a folder on the way does not exist or is not a folder
    AccessDenied,  // permission refused
    IsDirectory,   // the name is a folder
    DiskFull,      // no space left or the file size limit reached while writing
    TooLarge,      // the file is larger than the reader accepts
    Generic,       // any other input/output error
};

// Maps an errno value from opening, reading or writing to a cause.
FileErrorCause CauseFromErrno(int error, bool writing);

// An open file descriptor, closed when the handle goes.
class FileHandle {
public:
    FileHandle() = default;
    explicit FileHandle(int fd) : m_fd(fd) {}
    ~FileHandle() { Close(); }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    int Get() const { return m_fd; }
    void Reset(int fd) {
        Close();
        m_fd = fd;
    }
    // Closes the descriptor now; returns what close() returned (0 when nothing was open).
    int Close();

private:
    int m_fd = -1;
};

// Opens a file for reading and tells what it is; a folder is refused with IsDirectory.
FileErrorCause OpenForReading(const std::string& path, FileHandle& fd, struct stat& info);

struct FileReadResult {
    FileErrorCause cause = FileErrorCause::None;
    std::vector<std::uint8_t> bytes;
};

// Reads at most maxBytes from the start of a regular file. A longer file is cut at maxBytes
// when allowLonger is true and refused with TooLarge otherwise.
FileReadResult ReadFilePrefix(const std::string& path, std::size_t maxBytes, bool allowLonger);

// Checks that the file could be created or replaced: the name is usable, it is not a folder
// or a special file, an existing file and its folder are writable, and the folder exists. So a
// save fails at once, before any data is produced, for the reasons known in advance.
FileErrorCause CheckCreatable(const std::string& path);

// Writes data to a temporary file in the target's folder, flushes it to disk and renames it
// over the target. On failure the temporary file is removed and an earlier file of that name
// is left exactly as it was. An existing target keeps its permission bits.
FileErrorCause WriteFileAtomically(const std::string& path, std::span<const std::uint8_t> data);

}  // namespace qvx
