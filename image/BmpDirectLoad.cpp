// The fast way in for the most common picture: an uncompressed 8-bit BMP has its rows read from
// the file straight into the picture, without first holding the whole file in memory.
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <cstring>

#include "image/BmpFormat.h"
#include "image/FileIo.h"

namespace qvx {
namespace {

// Rows handed to one preadv call: within the system's limit on vectors (1024 on Linux) and
// small enough for the stack.
constexpr std::size_t kRowsPerRead = 256;
#ifdef IOV_MAX
static_assert(kRowsPerRead <= IOV_MAX);
#endif

}  // namespace

bool LoadPlainIndexed8(int fd, std::uint64_t fileSize, IndexedImage& image, LoadStatus& status, LoadInfo* info) {
    // A short file costs nothing to read whole.
    if (fileSize <= kBmpHeadBytes) {
        return false;
    }
    std::array<std::uint8_t, kBmpHeadBytes> head;
    std::size_t got = 0;
    if (ReadFullyAt(fd, head.data(), head.size(), 0, got) != FileErrorCause::None || got != head.size()) {
        return false;
    }
    BmpLayout layout;
    if (ReadBmpLayout(head, static_cast<std::size_t>(fileSize), layout) != LoadStatus::Ok || !layout.plainRows ||
        layout.bitsPerPixel != 8) {
        return false;
    }
    if (!image.Create(layout.width, layout.height, 8)) {
        status = CreateFailureStatus(layout.width, layout.height, 8);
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
        const ssize_t n = RetryOnInterrupt([&] {
            return ::preadv(fd, vectors.data(), static_cast<int>(count),
                            static_cast<off_t>(layout.pixelOffset + std::uint64_t{done}));
        });
        if (n < 0) {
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
    if (done < total) {
        StoredRowsRead read{done / pitch, done % pitch};
        WarnAboutMissingRows(image, layout.topDown, read, info);
    }
    status = LoadStatus::Ok;
    return true;
}

}  // namespace qvx
