#include "image/ImageFiles.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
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

// Reads the whole of an open file, from its current position, of at most maxBytes into buffer
// and sets size; a longer file is refused with TooLarge. The file's reported size only sizes
// the first read: reading runs to the end of the file, so a file that grows or shrinks
// meanwhile is read as it really is.
FileErrorCause ReadWholeFile(int fd, const struct stat& info, std::size_t maxBytes, ReadBuffer& buffer,
                             std::size_t& size) {
    size = 0;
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
        const ssize_t got = ::read(fd, buffer.data.get() + size, buffer.capacity - size);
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

// Reads up to count bytes at offset, stopping early only at the end of the file.
bool ReadAt(int fd, std::uint8_t* target, std::size_t count, std::uint64_t offset, std::size_t& got) {
    got = 0;
    while (got < count) {
        const ssize_t n = ::pread(fd, target + got, count - got, static_cast<off_t>(offset + got));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (n == 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    return true;
}

// Rows handed to one preadv call: within the system's limit on vectors (1024 on Linux) and
// small enough for the stack.
constexpr std::size_t kRowsPerRead = 256;
#ifdef IOV_MAX
static_assert(kRowsPerRead <= IOV_MAX);
#endif

// Loads an uncompressed 8-bit BMP by reading its rows straight into the picture, so that the
// picture is the only large allocation; DecodeBmp gives the same picture from the whole
// file. Returns false, leaving the file position at the start, for every other kind of file
// (and for headers that no longer match the file), which then takes the whole-file path.
bool LoadPlainIndexed8(int fd, std::uint64_t fileSize, IndexedImage& image, LoadStatus& status) {
    // A short file costs nothing to read whole.
    if (fileSize <= kBmpHeadBytes) {
        return false;
    }
    std::array<std::uint8_t, kBmpHeadBytes> head;
    std::size_t got = 0;
    if (!ReadAt(fd, head.data(), head.size(), 0, got) || got != head.size()) {
        return false;
    }
    BmpLayout layout;
    if (ReadBmpLayout(head, static_cast<std::size_t>(fileSize), layout) != LoadStatus::Ok || !layout.plainRows ||
        layout.bitsPerPixel != 8) {
        return false;
    }
    if (!image.Create(layout.width, layout.height, 8)) {
        status = LoadStatus::TooLarge;
        return true;
    }
    image.SetColorTable(0, kColorTableSize, layout.colorTable.data());

    // The file's rows are padded to 4 bytes just as the picture's are, so each stored row
    // lands whole in its picture row; bottom-up files are read into the rows in reverse.
    const auto width = static_cast<std::size_t>(layout.width);
    const auto height = static_cast<std::size_t>(layout.height);
    const std::size_t pitch = image.GetPitch();
    const std::size_t total = pitch * height;
    std::uint8_t* bits = image.Bits();
    auto rowAt = [&](std::size_t storedRow) {
        return bits + (layout.topDown ? storedRow : height - 1 - storedRow) * pitch;
    };
    std::size_t done = 0;
    while (done < total) {
        std::array<iovec, kRowsPerRead> vectors;
        std::size_t count = 0;
        std::size_t within = done % pitch;
        for (std::size_t row = done / pitch; row < height && count < kRowsPerRead; ++row, ++count) {
            vectors[count].iov_base = rowAt(row) + within;
            vectors[count].iov_len = pitch - within;
            within = 0;
        }
        const ssize_t n = ::preadv(fd, vectors.data(), static_cast<int>(count),
                                   static_cast<off_t>(layout.pixelOffset + std::uint64_t{done}));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            status = LoadStatus::FileUnreadable;
            return true;
        }
        if (n == 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (done == 0) {
        // The file no longer reaches its pixel data; the whole-file path judges it afresh.
        image.Destroy();
        return false;
    }
    // Padding past the right edge is zero in the picture whatever the file holds there. Bytes
    // after the end of the data were never written and are still zero, so a row cut short
    // keeps the pixels it holds and later rows stay blank.
    if (pitch > width) {
        for (std::size_t row = 0; row < height && row * pitch < done; ++row) {
            std::memset(rowAt(row) + width, 0, pitch - width);
        }
    }
    status = LoadStatus::Ok;
    return true;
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
    FileHandle fd;
    struct stat info {};
    FileErrorCause cause = OpenForReading(path, fd, info);
    LoadStatus status = LoadStatus::Ok;
    bool loaded = false;
    if (cause == FileErrorCause::None && S_ISREG(info.st_mode) && info.st_size > 0 &&
        static_cast<std::uint64_t>(info.st_size) <= kMaxBmpFileBytes) {
        try {
            loaded = LoadPlainIndexed8(fd.Get(), static_cast<std::uint64_t>(info.st_size), *this, status);
        } catch (const std::bad_alloc&) {
            loaded = true;
            status = LoadStatus::TooLarge;
        }
    }
    if (!loaded) {
        ReadBuffer buffer;
        std::size_t size = 0;
        // The old picture is released only after the file is read, so that the new picture
        // can take over its memory.
        if (cause == FileErrorCause::None) {
            try {
                cause = ReadWholeFile(fd.Get(), info, kMaxBmpFileBytes, buffer, size);
            } catch (const std::bad_alloc&) {
                cause = FileErrorCause::TooLarge;
            }
        }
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
