/*
 * Reads and writes files through POSIX calls and turns each errno into one of the shared causes.
 * Reading opens the file, looks at its reported size and then loops until the end of the file or a
 * limit, because the reported size can be out of date. Writing checks the target first, fills a
 * temporary file beside it and renames that into place as the last step. Descriptors belong to a
 * FileHandle, which closes them on early returns.
 */
#include "image/FileIo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

namespace qvx {
namespace {

// Gives "." for "a.gif", "/" for "/a.gif" and "x/y" for "x/y/a.gif".
std::string FolderOf(const std::string& path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    if (slash == 0) {
        return "/";
    }
    return path.substr(0, slash);
}

std::string BaseNameOf(const std::string& path) {
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Tests with the effective user and group, as opening the file would. On false, errno holds the
// reason, which CheckCreatable reads straight after.
bool IsWritable(const std::string& path) {
    return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
}

// The mask can be read only by setting it, so a second call puts the old one back.
mode_t CurrentUmask() {
    mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

}  // namespace

FileErrorCause CauseFromErrno(int error, bool writing) {
    switch (error) {
    case 0:
        return FileErrorCause::None;
    case ENOENT:
        // A missing file is an ordinary answer when reading, but when a file is to be created it
        // means that a folder on the way is missing.
        return writing ? FileErrorCause::BadPath : FileErrorCause::NotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
        return FileErrorCause::BadPath;
    case EACCES:
    case EPERM:
    case EROFS:
        return FileErrorCause::AccessDenied;
    case EISDIR:
        return FileErrorCause::IsFolder;
    case ENOSPC:
    case EFBIG:
    case EDQUOT:
        return FileErrorCause::DiskFull;
    default:
        return FileErrorCause::IoError;
    }
}

int FileHandle::Close() {
    int result = 0;
    if (m_fd >= 0) {
        result = ::close(m_fd);
        // Cleared even when close fails, so the destructor cannot close a number that may by then
        // belong to another file.
        m_fd = -1;
    }
    return result;
}

FileErrorCause OpenForReading(const std::string& path, FileHandle& fd, struct stat& info) {
    if (path.empty()) {
        return FileErrorCause::BadPath;
    }
    fd.Reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.Get() < 0) {
        return CauseFromErrno(errno, false);
    }
    // Asking the descriptor rather than the path describes the file that was really opened, even
    // if the name has since been given to another.
    if (::fstat(fd.Get(), &info) != 0) {
        return CauseFromErrno(errno, false);
    }
    // Opening a folder read-only succeeds, so it has to be refused here.
    if (S_ISDIR(info.st_mode)) {
        return FileErrorCause::IsFolder;
    }
    return FileErrorCause::None;
}

namespace {

// Reads until count bytes arrived or the file ended; readAt(target, count, done) reads once,
// at the position done bytes past where this read started.
template <typename ReadOnce>
FileErrorCause ReadUntilFull(std::uint8_t* target, std::size_t count, std::size_t& got, ReadOnce readAt) {
    got = 0;
    // One read may bring less than asked, for example 60 of 100 bytes from a pipe, so only a
    // result of 0 counts as the end. After an error, got still tells how much arrived.
    while (got < count) {
        const ssize_t n = RetryOnInterrupt([&] { return readAt(target + got, count - got, got); });
        if (n < 0) {
            return CauseFromErrno(errno, false);
        }
        if (n == 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    return FileErrorCause::None;
}

}  // namespace

FileErrorCause ReadFully(int fd, std::uint8_t* target, std::size_t count, std::size_t& got) {
    return ReadUntilFull(target, count, got,
                         [fd](std::uint8_t* to, std::size_t size, std::size_t) { return ::read(fd, to, size); });
}

FileErrorCause ReadFullyAt(int fd, std::uint8_t* target, std::size_t count, std::uint64_t offset, std::size_t& got) {
    return ReadUntilFull(target, count, got, [fd, offset](std::uint8_t* to, std::size_t size, std::size_t done) {
        return ::pread(fd, to, size, static_cast<off_t>(offset + done));
    });
}

// Requires maxBytes to be below the largest size_t, because the limit is one more. On failure
// bytes is left empty.
FileErrorCause ReadWholeFile(int fd, const struct stat& info, std::size_t maxBytes, FileBytes& bytes) {
    bytes = FileBytes{};
    // One byte beyond the limit tells a file that is too long from one that fits exactly.
    const std::size_t limit = maxBytes + 1;
    std::size_t capacity = std::size_t{1} << 16;
    if (S_ISREG(info.st_mode) && info.st_size > 0) {
        const auto reported = static_cast<std::uint64_t>(info.st_size);
        if (reported > maxBytes) {
            return FileErrorCause::TooLarge;
        }
        // The extra byte lets the first pass see the end: a file of 1000 bytes gets room for 1001,
        // the read stops at 1000 and no growth is needed.
        capacity = static_cast<std::size_t>(reported) + 1;
    }
    capacity = std::min(capacity, limit);
    try {
        bytes.data.reset(new std::uint8_t[capacity]);
        while (true) {
            if (bytes.size == capacity) {
                // The file is longer than it said: grow by doubling, keeping what was read.
                if (capacity >= limit) {
                    // The buffer is full at maxBytes + 1 bytes, so the file is longer than
                    // allowed.
                    bytes = FileBytes{};
                    return FileErrorCause::TooLarge;
                }
                // With maxBytes 100000, a first buffer of 65536 grows to 100001 rather than
                // 131072.
                const std::size_t larger = std::min(capacity * 2, limit);
                std::unique_ptr<std::uint8_t[]> grown(new std::uint8_t[larger]);
                std::memcpy(grown.get(), bytes.data.get(), bytes.size);
                bytes.data = std::move(grown);
                capacity = larger;
            }
            std::size_t got = 0;
            if (FileErrorCause cause = ReadFully(fd, bytes.data.get() + bytes.size, capacity - bytes.size, got);
                cause != FileErrorCause::None) {
                bytes = FileBytes{};
                return cause;
            }
            bytes.size += got;
            if (bytes.size < capacity) {
                break;  // the end of the file
            }
        }
    } catch (const std::bad_alloc&) {
        bytes = FileBytes{};
        return FileErrorCause::OutOfMemory;
    }
    if (bytes.size > maxBytes) {
        bytes = FileBytes{};
        return FileErrorCause::TooLarge;
    }
    return FileErrorCause::None;
}

FileReadResult ReadFilePrefix(const std::string& path, std::size_t maxBytes, bool allowLonger) {
    FileReadResult result;
    FileHandle fd;
    struct stat info {};
    result.cause = OpenForReading(path, fd, info);
    if (result.cause != FileErrorCause::None) {
        return result;
    }
    // The size is only a hint for the first allocation: the read loop below is what bounds it.
    if (S_ISREG(info.st_mode) && info.st_size > 0) {
        auto size = static_cast<std::uint64_t>(info.st_size);
        if (size > maxBytes && !allowLonger) {
            result.cause = FileErrorCause::TooLarge;
            return result;
        }
        result.bytes.reserve(static_cast<std::size_t>(size < maxBytes ? size : maxBytes));
    }
    std::uint8_t chunk[65536];
    while (result.bytes.size() < maxBytes) {
        const std::size_t want = std::min(maxBytes - result.bytes.size(), sizeof chunk);
        std::size_t got = 0;
        result.cause = ReadFully(fd.Get(), chunk, want, got);
        if (result.cause != FileErrorCause::None) {
            result.bytes.clear();
            return result;
        }
        result.bytes.insert(result.bytes.end(), chunk, chunk + got);
        // ReadFully stops short without an error only at the end of the file.
        if (got < want) {
            return result;  // the end of the file
        }
    }
    if (!allowLonger) {
        // Exactly maxBytes were read: refuse if anything follows.
        std::uint8_t probe = 0;
        std::size_t more = 0;
        if (ReadFully(fd.Get(), &probe, 1, more) == FileErrorCause::None && more > 0) {
            result.cause = FileErrorCause::TooLarge;
            result.bytes.clear();
        }
    }
    return result;
}

FileErrorCause CheckCreatable(const std::string& path) {
    if (path.empty()) {
        return FileErrorCause::BadPath;
    }
    if (path.back() == '/') {
        return FileErrorCause::IsFolder;
    }
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) {
            return FileErrorCause::IsFolder;
        }
        if (!S_ISREG(info.st_mode)) {
            // Devices, pipes and sockets cannot be replaced by a rename.
            return FileErrorCause::AccessDenied;
        }
        // A rename needs only the folder to be writable, so without this test a read-only file
        // would be replaced.
        if (!IsWritable(path)) {
            return CauseFromErrno(errno, true);
        }
    } else if (errno != ENOENT) {
        return CauseFromErrno(errno, true);
    }
    // The new file is made in the target's folder, so the folder must exist and take new files.
    std::string folder = FolderOf(path);
    if (::stat(folder.c_str(), &info) != 0) {
        return CauseFromErrno(errno, true);
    }
    if (!S_ISDIR(info.st_mode)) {
        return FileErrorCause::BadPath;
    }
    if (!IsWritable(folder)) {
        return CauseFromErrno(errno, true);
    }
    return FileErrorCause::None;
}

FileErrorCause WriteFileAtomically(const std::string& path, std::span<const std::uint8_t> data) {
    if (FileErrorCause cause = CheckCreatable(path); cause != FileErrorCause::None) {
        return cause;
    }
    struct stat target {};
    const bool targetExists = ::stat(path.c_str(), &target) == 0;

    // The temporary file must be in the target's folder, since a rename cannot cross file systems.
    // For "pics/a.gif" the pattern is "pics/.a.gif.XXXXXX", and mkostemp writes the chosen name
    // over the X's in this string.
    std::string tempPath = FolderOf(path) + "/." + BaseNameOf(path) + ".XXXXXX";
    int rawFd = ::mkostemp(tempPath.data(), O_CLOEXEC);
    if (rawFd < 0) {
        return CauseFromErrno(errno, true);
    }
    FileHandle fd(rawFd);
    // Takes the error as an argument because closing and unlinking may change errno.
    auto fail = [&](int error) {
        fd.Close();
        ::unlink(tempPath.c_str());
        return CauseFromErrno(error, true);
    };

    // mkostemp creates the file for its owner alone, so the mode has to be set. A new file gets
    // the usual one: with a umask of 022, 0666 becomes 0644.
    mode_t mode = targetExists ? (target.st_mode & 07777) : (0666 & ~CurrentUmask());
    if (::fchmod(fd.Get(), mode) != 0) {
        return fail(errno);
    }
    std::size_t written = 0;
    while (written < data.size()) {
        const ssize_t n =
            RetryOnInterrupt([&] { return ::write(fd.Get(), data.data() + written, data.size() - written); });
        if (n < 0) {
            return fail(errno);
        }
        // A write that takes nothing would keep this loop running for good, so it is treated as a
        // full disk.
        if (n == 0) {
            return fail(ENOSPC);
        }
        written += static_cast<std::size_t>(n);
    }
    // EINVAL and EROFS mean that this kind of file cannot be synced, which is no reason to give up
    // the save.
    if (::fsync(fd.Get()) != 0 && errno != EINVAL && errno != EROFS) {
        return fail(errno);
    }
    // Some file systems report a failed write only on closing, so this must succeed before the
    // rename replaces the old file.
    if (fd.Close() != 0) {
        return fail(errno);
    }
    if (::rename(tempPath.c_str(), path.c_str()) != 0) {
        int error = errno;
        ::unlink(tempPath.c_str());
        return CauseFromErrno(error, true);
    }
    return FileErrorCause::None;
}

}  // namespace qvx
