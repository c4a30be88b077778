#include "cellfile/CellFile.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "cellfile/File.h"
#include "image/FileIo.h"
#include "image/PictureCompare.h"
#include "image/PictureFormat.h"

namespace qvx {
namespace {

// The article English puts before a number read aloud: "an" for eight, eleven and eighteen,
// and for the thousands and millions that start with them.
const char* ArticleFor(const std::string& digits) {
    const bool eight = digits.starts_with('8');
    const bool elevenOrEighteen = (digits.starts_with("11") || digits.starts_with("18")) && digits.size() % 3 == 2;
    return eight || elevenOrEighteen ? "an" : "a";
}

// The longest signature among the picture formats (PNG's eight bytes), with room to spare.
constexpr std::size_t kSignatureBytes = 16;

// A cell's record: its low and high index, then its two mask bytes, each two bytes in the order
// the store keeps them (PairBytes and MaskBytes of CellStore.h).
constexpr std::size_t kRecordPairAt = 0;
constexpr std::size_t kRecordMaskAt = kBytesPerCellEntry;
static_assert(kRecordMaskAt + kBytesPerCellEntry == kCellFileRecordBytes);

}  // namespace

std::size_t CellFileBytes(const IndexedImage& image) {
    // A picture holds at most kMaxPixels pixels, so this stays far below the size_t range.
    return kPaletteFileBytes + kCellFileRecordBytes * CellGrid::ForImage(image).CellCount();
}

std::optional<std::string> DescribeCellFileMismatch(const std::string& name, std::uint64_t length,
                                                    const IndexedImage& image) {
    if (length == CellFileBytes(image)) {
        return std::nullopt;
    }
    const std::string width = std::to_string(image.GetWidth());
    const std::string picture = std::string(ArticleFor(width)) + " " + width + "x" + std::to_string(image.GetHeight()) +
                                " picture has " + GroupThousands(CellGrid::ForImage(image).CellCount());
    if (length < kPaletteFileBytes) {
        return name + " holds " + GroupThousands(length) + (length == 1 ? " byte" : " bytes") +
               ", less than its palette of " + GroupThousands(kPaletteFileBytes) + "; " + picture + " cells";
    }
    const bool beyondLimit = length >= kCellFileLengthLimit;
    const std::uint64_t cells = (length - kPaletteFileBytes) / kCellFileRecordBytes;
    const std::uint64_t rest = (length - kPaletteFileBytes) % kCellFileRecordBytes;
    std::string held = name + " holds " + (beyondLimit ? "more than " : "") + GroupThousands(cells) +
                       (cells == 1 ? " cell" : " cells");
    if (rest != 0 && !beyondLimit) {
        held += " and " + std::to_string(rest) + (rest == 1 ? " byte" : " bytes");
    }
    return held + "; " + picture;
}

std::optional<ImageFormat> PictureFormatOfFile(const std::string& path) {
    // A pipe or a device may have been read to its end already, or block a second reader.
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
        return std::nullopt;
    }
    // The signature alone is two bytes for a BMP, which a palette may well start with; only a
    // file that also decodes is taken for a picture. The decoding is tried only on files that
    // start like one.
    const FileReadResult head = ReadFilePrefix(path, kSignatureBytes, true);
    if (head.cause != FileErrorCause::None || RecognisePictureFormat(head.bytes) == nullptr) {
        return std::nullopt;
    }
    IndexedImage picture;
    LoadInfo info;
    if (picture.Load(path, &info) != LoadStatus::Ok) {
        return std::nullopt;
    }
    return info.format;
}

std::vector<std::uint8_t> CellFileContents(const IndexedImage& image, const CellStore& store) {
    const std::size_t cells = CellGrid::ForImage(image).CellCount();
    std::vector<std::uint8_t> bytes(CellFileBytes(image), 0);
    const auto* palette = reinterpret_cast<const std::uint8_t*>(store.m_palette.data());
    std::copy(palette, palette + kPaletteFileBytes, bytes.begin());

    // A store smaller than the grid has never held those cells; they go out as zeros, the
    // contents a grown store would give them.
    const std::size_t storedCount = std::min(cells, store.Capacity());
    const ConstCellRun stored = store.CellsFrom(0);
    for (std::size_t n = 0; n < storedCount; ++n) {
        std::uint8_t* record = bytes.data() + kPaletteFileBytes + n * kCellFileRecordBytes;
        std::memcpy(record + kRecordPairAt, stored.PairBytes(n), kBytesPerCellEntry);
        std::memcpy(record + kRecordMaskAt, stored.MaskBytes(n), kBytesPerCellEntry);
    }
    return bytes;
}

void WriteCellFile(const std::string& path, const IndexedImage& image, const CellStore& store) {
    CFile f(path, CFile::modeCreate | CFile::modeWrite);
    const std::vector<std::uint8_t> bytes = CellFileContents(image, store);
    f.Write(bytes.data(), bytes.size());
    f.Close();
}

void ReadCellBytes(std::span<const std::uint8_t> bytes, const IndexedImage& image, CellStore& store) {
    const std::size_t cells = CellGrid::ForImage(image).CellCount();
    store.EnsureCapacity(cells);

    // Every byte the data reaches lands in its place, up to what the grid needs; store bytes
    // it does not reach (a short file, a last record cut short) keep their contents.
    const std::size_t length = std::min(bytes.size(), kPaletteFileBytes + cells * kCellFileRecordBytes);
    if (length == 0) {
        return;  // an empty span may hold no address at all
    }
    std::memcpy(store.m_palette.data(), bytes.data(), std::min(length, kPaletteFileBytes));
    const CellRun stored = store.CellsFrom(0);
    for (std::size_t offset = kPaletteFileBytes; offset < length; offset += kCellFileRecordBytes) {
        const std::size_t n = (offset - kPaletteFileBytes) / kCellFileRecordBytes;
        const std::size_t present = std::min(length - offset, kCellFileRecordBytes);
        const std::uint8_t* record = bytes.data() + offset;
        std::memcpy(stored.PairBytes(n), record + kRecordPairAt, std::min(present, kBytesPerCellEntry));
        if (present > kRecordMaskAt) {
            std::memcpy(stored.MaskBytes(n), record + kRecordMaskAt, present - kRecordMaskAt);
        }
    }
}

void ReadCellFile(const std::string& path, const IndexedImage& image, CellStore& store) {
    // Only as much of the file as the grid needs is ever loaded.
    CFile f(path, CFile::modeRead, CellFileBytes(image));
    ReadCellBytes(f.ReadRemaining(), image, store);
    f.Close();
}

}  // namespace qvx
