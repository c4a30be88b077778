#include "image/ImageFiles.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "image/FileIo.h"

namespace qvx {
namespace {

// The largest BMP we read: the pixels of the largest picture we hold at 32 bits, plus room for
// headers, palette and masks. Anything longer cannot be a picture we would accept.
constexpr std::size_t kMaxBmpFileBytes = static_cast<std::size_t>(kMaxPixels * 4 + (1u << 20));

// The bytes of the file being read. It grows by doubling only when a file turns out longer than
// its reported size; each load has its own and gives it back when done.
struct ReadBuffer {
    std::unique_ptr<std::uint8_t[]> data;
    std::size_t capacity = 0;

    void Reserve(std::size_t bytes, std::size_t keep) {
        if (bytes <= capacity) {
            return;
        }
        std::unique_ptr<std::uint8_t[]> larger(new std::uint8_t[bytes]);
        if (keep != 0) {
            std::memcpy(larger.get(), data.get(), keep);
        }
        data = std::move(larger);
        capacity = bytes;
    }
};

class FileHandle {
public:
    explicit FileHandle(int fd) : m_fd(fd) {}
    ~FileHandle() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    int Get() const { return m_fd; }

private:
    int m_fd;
};

// Reads a whole file of at most maxBytes into buffer and sets size; a longer file is refused
// with TooLarge. The file's reported size only sizes the first read: reading runs to the end
// of the file, so a file that grows or shrinks meanwhile is read as it really is.
FileErrorCause ReadWholeFile(const std::string& path, std::size_t maxBytes, ReadBuffer& buffer, std::size_t& size) {
    size = 0;
    if (path.empty()) {
        return FileErrorCause::BadPath;
    }
    FileHandle fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.Get() < 0) {
        return CauseFromErrno(errno, false);
    }
    struct stat info {};
    if (::fstat(fd.Get(), &info) != 0) {
        return CauseFromErrno(errno, false);
    }
    if (S_ISDIR(info.st_mode)) {
        return FileErrorCause::IsDirectory;
    }
    // One byte beyond the limit tells a file that is too long from one that fits exactly.
    const std::size_t limit = maxBytes + 1;
    std::size_t want = std::size_t{1} << 16;
    if (S_ISREG(info.st_mode) && info.st_size > 0) {
        const auto reported = static_cast<std::uint64_t>(info.st_size);
        if (reported > maxBytes) {
            return FileErrorCause::TooLarge;
        }
        want = static_cast<std::size_t>(reported) + 1;
    }
    buffer.Reserve(std::min(want, limit), 0);
    while (true) {
        if (size == buffer.capacity) {
            if (buffer.capacity >= limit) {
                return FileErrorCause::TooLarge;
            }
            buffer.Reserve(std::min(buffer.capacity * 2, limit), size);
        }
        const ssize_t got = ::read(fd.Get(), buffer.data.get() + size, buffer.capacity - size);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            const int error = errno;
            size = 0;
            return CauseFromErrno(error, false);
        }
        if (got == 0) {
            break;
        }
        size += static_cast<std::size_t>(got);
    }
    if (size > maxBytes) {
        size = 0;
        return FileErrorCause::TooLarge;
    }
    return FileErrorCause::None;
}

}  // namespace

const char* LoadStatusText(LoadStatus status) {
    switch (status) {
    case LoadStatus::Ok: return "loaded";
    case LoadStatus::FileNotFound: return "file not found";
    case LoadStatus::FileUnreadable: return "file could not be read";
    case LoadStatus::NotBmp: return "not a BMP file";
    case LoadStatus::TruncatedHeader: return "BMP headers are truncated";
    case LoadStatus::UnsupportedHeader: return "unsupported BMP header size";
    case LoadStatus::UnsupportedDepth: return "unsupported bit depth";
    case LoadStatus::UnsupportedCompression: return "unsupported compression";
    case LoadStatus::BadDimensions: return "width or height is zero or invalid";
    case LoadStatus::TooLarge: return "picture is larger than 2^28 pixels";
    case LoadStatus::BadPalette: return "invalid colour table";
    case LoadStatus::BadOffset: return "pixel data offset outside the file";
    case LoadStatus::BadPlanes: return "plane count is not 1";
    case LoadStatus::BadBitFields: return "invalid colour bit masks";
    }
    return "unknown error";
}

int IndexedImage::Load(const std::string& path) {
    ReadBuffer buffer;
    std::size_t size = 0;
    // The old picture is released only after the file is read, so that the new picture can
    // take over its memory.
    FileErrorCause cause = FileErrorCause::None;
    try {
        cause = ReadWholeFile(path, kMaxBmpFileBytes, buffer, size);
    } catch (const std::bad_alloc&) {
        cause = FileErrorCause::TooLarge;
    }
    LoadStatus status = LoadStatus::Ok;
    switch (cause) {
    case FileErrorCause::None:
        try {
            status = DecodeBmp(std::span<const std::uint8_t>(buffer.data.get(), size), *this);
        } catch (const std::bad_alloc&) {
            // Sizes are bounded before allocating, but the machine may still lack the memory.
            status = LoadStatus::TooLarge;
        }
        break;
    case FileErrorCause::NotFound:
    case FileErrorCause::BadPath:
        status = LoadStatus::FileNotFound;
        break;
    case FileErrorCause::TooLarge:
        status = LoadStatus::TooLarge;
        break;
    default:
        status = LoadStatus::FileUnreadable;
        break;
    }
    if (status != LoadStatus::Ok) {
        Destroy();
    }
    return static_cast<int>(status);
}

int IndexedImage::Save(const std::string& path, ImageFormat format) const {
    if (IsNull() || format != ImageFormat::Bmp) {
        return -1;
    }
    std::vector<std::uint8_t> bytes = EncodeBmp(*this);
    if (bytes.empty()) {
        return -1;
    }
    FileErrorCause cause = WriteFileAtomically(path, bytes);
    return cause == FileErrorCause::None ? 0 : static_cast<int>(cause);
}

}  // namespace qvx
