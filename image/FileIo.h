// Whole-file reading and writing with the causes of failure kept apart, shared by the picture
// files and the data files.
#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "image/FileError.h"

namespace qvx {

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

// Opens a file for reading and tells what it is; a folder is refused with IsFolder.
FileErrorCause OpenForReading(const std::string& path, FileHandle& fd, struct stat& info);

// Runs a read or write system call again for as long as a signal interrupts it, and returns
// its last result.
template <typename Call>
auto RetryOnInterrupt(Call call) {
    auto result = call();
    while (result < 0 && errno == EINTR) {
        result = call();
    }
    return result;
}

// Reads up to count bytes from the file's current position, stopping early only at the end of
// the file; got tells how many arrived. Returns the cause of a read error.
FileErrorCause ReadFully(int fd, std::uint8_t* target, std::size_t count, std::size_t& got);

// The same at a given offset, leaving the file position alone.
FileErrorCause ReadFullyAt(int fd, std::uint8_t* target, std::size_t count, std::uint64_t offset, std::size_t& got);

// The bytes of a whole file, in a buffer that is not cleared before it is filled (a picture
// file may be a gigabyte).
struct FileBytes {
    std::unique_ptr<std::uint8_t[]> data;
    std::size_t size = 0;

    std::span<const std::uint8_t> Span() const { return {data.get(), size}; }
};

// Reads the whole of an open file from its current position, of at most maxBytes; a longer
// file is refused with TooLarge. The size info reports only sizes the first allocation:
// reading runs to the end of the file, so a file that grows or shrinks meanwhile is read as
// it really is. A failed allocation is reported as OutOfMemory.
FileErrorCause ReadWholeFile(int fd, const struct stat& info, std::size_t maxBytes, FileBytes& bytes);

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
