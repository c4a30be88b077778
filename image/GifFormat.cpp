// GIF through giflib: the first image of the file, placed on the logical screen.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "image/PictureFormat.h"

namespace qvx {
namespace {

// The bytes giflib reads, and whether it asked for more than there were.
struct GifSource {
    std::span<const std::uint8_t> bytes;
    std::size_t position = 0;
    bool ranOut = false;
};

int ReadFromMemory(GifFileType* gif, GifByteType* target, int wanted) {
    auto* source = static_cast<GifSource*>(gif->UserData);
    const std::size_t left = source->bytes.size() - source->position;
    const std::size_t count = std::min(left, static_cast<std::size_t>(std::max(wanted, 0)));
    if (count < static_cast<std::size_t>(std::max(wanted, 0))) {
        source->ranOut = true;
    }
    std::memcpy(target, source->bytes.data() + source->position, count);
    source->position += count;
    return static_cast<int>(count);
}

struct GifClose {
    void operator()(GifFileType* gif) const {
        int ignored = 0;
        DGifCloseFile(gif, &ignored);
    }
};
using GifFile = std::unique_ptr<GifFileType, GifClose>;

LoadStatus StatusFromGif(int error, bool ranOut, bool inHeaders) {
    if (ranOut || error == D_GIF_ERR_EOF_TOO_SOON) {
        return inHeaders ? LoadStatus::TruncatedHeader : LoadStatus::TruncatedData;
    }
    switch (error) {
    case D_GIF_ERR_NOT_ENOUGH_MEM:
        return LoadStatus::OutOfMemory;
    case D_GIF_ERR_NO_COLOR_MAP:
        return LoadStatus::BadPalette;
    case D_GIF_ERR_NOT_GIF_FILE:
        return LoadStatus::UnknownFormat;
    case D_GIF_ERR_NO_SCRN_DSCR:
    case D_GIF_ERR_NO_IMAG_DSCR:
    case D_GIF_ERR_WRONG_RECORD:
        return LoadStatus::BadHeader;
    default:
        return LoadStatus::CorruptData;
    }
}

// Rows of an interlaced image come in four passes: every 8th row from 0, every 8th from 4,
// every 4th from 2, every 2nd from 1.
constexpr int kPassStart[4] = {0, 4, 2, 1};
constexpr int kPassStep[4] = {8, 8, 4, 2};

}  // namespace

bool IsGif(std::span<const std::uint8_t> head) {
    return head.size() >= 6 &&
           (std::memcmp(head.data(), "GIF87a", 6) == 0 || std::memcmp(head.data(), "GIF89a", 6) == 0);
}

LoadStatus DecodeGif(std::span<const std::uint8_t> file, std::uint64_t maxPixels, IndexedImage& image, LoadInfo* info) {
    image.Destroy();
    GifSource source{file};
    int error = 0;
    GifFile gif(DGifOpen(&source, ReadFromMemory, &error));
    if (!gif) {
        return StatusFromGif(error, source.ranOut, true);
    }
    const int screenWidth = gif->SWidth;
    const int screenHeight = gif->SHeight;
    if (screenWidth <= 0 || screenHeight <= 0) {
        return LoadStatus::BadDimensions;
    }
    if (std::uint64_t(screenWidth) * std::uint64_t(screenHeight) > maxPixels) {
        return LoadStatus::TooLarge;
    }

    // Skip extensions up to the first image, noting the transparent colour of the last
    // graphic control block before it.
    std::optional<int> transparentIndex;
    while (true) {
        GifRecordType record = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif.get(), &record) == GIF_ERROR) {
            return StatusFromGif(gif->Error, source.ranOut, true);
        }
        if (record == TERMINATE_RECORD_TYPE) {
            return LoadStatus::NoPicture;
        }
        if (record == IMAGE_DESC_RECORD_TYPE) {
            break;
        }
        if (record == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif.get(), &code, &block) == GIF_ERROR) {
                return StatusFromGif(gif->Error, source.ranOut, true);
            }
            // The block's first byte is its length: 4 for a graphic control block, whose
            // flags byte has the transparency bit at the bottom and whose last byte is the
            // transparent colour's index.
            if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] >= 4) {
                transparentIndex = (block[1] & 0x01) != 0 ? std::optional<int>(block[4]) : std::nullopt;
            }
            while (block != nullptr) {
                if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR) {
                    return StatusFromGif(gif->Error, source.ranOut, true);
                }
            }
        }
    }
    if (DGifGetImageDesc(gif.get()) == GIF_ERROR) {
        return StatusFromGif(gif->Error, source.ranOut, true);
    }
    const GifImageDesc& frame = gif->Image;
    const ColorMapObject* colors = frame.ColorMap != nullptr ? frame.ColorMap : gif->SColorMap;
    if (colors == nullptr || colors->ColorCount <= 0 || colors->ColorCount > 256 || colors->Colors == nullptr) {
        return LoadStatus::BadPalette;
    }
    if (frame.Width <= 0 || frame.Height <= 0 || frame.Left < 0 || frame.Top < 0) {
        return LoadStatus::BadDimensions;
    }
    // Every row of the image is decoded, also those beyond the screen, so its size is bounded
    // like a picture's.
    if (std::uint64_t(frame.Width) * std::uint64_t(frame.Height) > maxPixels) {
        return LoadStatus::TooLarge;
    }

    if (!image.Create(screenWidth, screenHeight, 8)) {
        return CreateFailureStatus(screenWidth, screenHeight, 8);
    }
    ColorTable table{};
    for (int i = 0; i < colors->ColorCount; ++i) {
        const GifColorType& c = colors->Colors[i];
        table[static_cast<std::size_t>(i)] = RgbQuad{c.Blue, c.Green, c.Red, 0};
    }
    image.SetColorTable(0, kColorTableSize, table.data());
    const auto background = static_cast<std::uint8_t>(gif->SBackGroundColor);
    for (int y = 0; y < screenHeight; ++y) {
        std::memset(image.GetPixelAddress(0, y), background, static_cast<std::size_t>(screenWidth));
    }

    // The part of the image on the screen: columns [left, right) of rows below top.
    const int left = std::min(frame.Left, screenWidth);
    const int right = static_cast<int>(std::min<std::int64_t>(std::int64_t{frame.Left} + frame.Width, screenWidth));
    std::vector<GifPixelType> line(static_cast<std::size_t>(frame.Width));
    auto readRow = [&](int row) {
        if (DGifGetLine(gif.get(), line.data(), frame.Width) == GIF_ERROR) {
            return false;
        }
        const std::int64_t y = std::int64_t{frame.Top} + row;
        if (y < screenHeight && right > left) {
            std::memcpy(image.GetPixelAddress(left, static_cast<int>(y)), line.data(),
                        static_cast<std::size_t>(right - left));
        }
        return true;
    };
    bool ok = true;
    if (frame.Interlace) {
        for (int pass = 0; pass < 4 && ok; ++pass) {
            for (int row = kPassStart[pass]; row < frame.Height && ok; row += kPassStep[pass]) {
                ok = readRow(row);
            }
        }
    } else {
        for (int row = 0; row < frame.Height && ok; ++row) {
            ok = readRow(row);
        }
    }
    if (!ok) {
        const LoadStatus status = StatusFromGif(gif->Error, source.ranOut, false);
        image.Destroy();
        return status;
    }
    if (transparentIndex && info != nullptr) {
        PaletteAlpha alpha;
        alpha.fill(255);
        alpha[static_cast<std::size_t>(*transparentIndex)] = 0;
        info->paletteAlpha = alpha;
    }
    return LoadStatus::Ok;
}

}  // namespace qvx
