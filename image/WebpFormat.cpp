// WebP through libwebp. The container is taken apart by libwebpdemux, which also tells a file
// cut short from one that is malformed; a still picture is then decoded straight into the
// working image, an animation through libwebp's own compositing of its first frame.
#include <cstring>
#include <memory>

#include <webp/decode.h>
#include <webp/demux.h>

#include "image/Orientation.h"
#include "image/PictureFormat.h"

namespace qvx {
namespace {

struct DemuxDeleter {
    void operator()(WebPDemuxer* demuxer) const { WebPDemuxDelete(demuxer); }
};
struct AnimDecoderDeleter {
    void operator()(WebPAnimDecoder* decoder) const { WebPAnimDecoderDelete(decoder); }
};

LoadStatus StatusFromDecoder(VP8StatusCode code) {
    switch (code) {
    case VP8_STATUS_OK:
        return LoadStatus::Ok;
    case VP8_STATUS_OUT_OF_MEMORY:
        return LoadStatus::OutOfMemory;
    case VP8_STATUS_NOT_ENOUGH_DATA:
        return LoadStatus::TruncatedData;
    case VP8_STATUS_UNSUPPORTED_FEATURE:
        return LoadStatus::UnsupportedCompression;
    case VP8_STATUS_INVALID_PARAM:
    case VP8_STATUS_BITSTREAM_ERROR:
    case VP8_STATUS_SUSPENDED:
    case VP8_STATUS_USER_ABORT:
    default:
        return LoadStatus::CorruptData;
    }
}

// The first frame of an animation as libwebp composes it on the canvas, blue, green, red,
// alpha. The canvas size has been checked against the limit already.
LoadStatus DecodeFirstFrame(std::span<const std::uint8_t> file, IndexedImage& image) {
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options)) {
        return LoadStatus::CorruptData;
    }
    options.color_mode = MODE_BGRA;
    options.use_threads = 0;
    const WebPData data{file.data(), file.size()};
    std::unique_ptr<WebPAnimDecoder, AnimDecoderDeleter> decoder(WebPAnimDecoderNew(&data, &options));
    if (!decoder) {
        return LoadStatus::CorruptData;
    }
    WebPAnimInfo anim{};
    if (!WebPAnimDecoderGetInfo(decoder.get(), &anim)) {
        return LoadStatus::CorruptData;
    }
    std::uint8_t* canvas = nullptr;
    int timestamp = 0;
    if (!WebPAnimDecoderGetNext(decoder.get(), &canvas, &timestamp) || canvas == nullptr) {
        return LoadStatus::CorruptData;
    }
    const auto width = static_cast<int>(anim.canvas_width);
    const auto height = static_cast<int>(anim.canvas_height);
    if (!image.Create(width, height, 32)) {
        return CreateFailureStatus(width, height, 32);
    }
    image.SetHasAlpha(true);
    const std::size_t rowBytes = std::size_t(width) * 4;
    for (int y = 0; y < height; ++y) {
        std::memcpy(image.GetPixelAddress(0, y), canvas + std::size_t(y) * rowBytes, rowBytes);
    }
    return LoadStatus::Ok;
}

// A still picture's bitstream (VP8 or VP8L, with its ALPH chunk where there is one) decoded
// into the working image: 32 bits with alpha, else 24.
LoadStatus DecodeStill(std::span<const std::uint8_t> file, IndexedImage& image) {
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) {
        return LoadStatus::CorruptData;
    }
    if (const VP8StatusCode code = WebPGetFeatures(file.data(), file.size(), &config.input); code != VP8_STATUS_OK) {
        return code == VP8_STATUS_NOT_ENOUGH_DATA ? LoadStatus::TruncatedHeader : StatusFromDecoder(code);
    }
    const bool alpha = config.input.has_alpha != 0;
    const int width = config.input.width;
    const int height = config.input.height;
    const int depth = alpha ? 32 : 24;
    if (!image.Create(width, height, depth)) {
        return CreateFailureStatus(width, height, depth);
    }
    image.SetHasAlpha(alpha);
    config.options.use_threads = 0;
    config.output.colorspace = alpha ? MODE_BGRA : MODE_BGR;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = image.GetPixelAddress(0, 0);
    config.output.u.RGBA.stride = static_cast<int>(image.GetPitch());
    config.output.u.RGBA.size = image.GetPitch() * std::size_t(height);
    const VP8StatusCode code = WebPDecode(file.data(), file.size(), &config);
    WebPFreeDecBuffer(&config.output);
    if (code != VP8_STATUS_OK) {
        image.Destroy();
        return StatusFromDecoder(code);
    }
    return LoadStatus::Ok;
}

// The orientation of the EXIF chunk and the profile of the ICCP chunk, which the extended
// format's flags announce.
void NoteDescription(const WebPDemuxer* demuxer, std::uint32_t flags, LoadInfo& info) {
    WebPChunkIterator chunk;
    if ((flags & EXIF_FLAG) != 0 && WebPDemuxGetChunk(demuxer, "EXIF", 1, &chunk)) {
        NoteExifOrientation({chunk.chunk.bytes, chunk.chunk.size}, info);
        WebPDemuxReleaseChunkIterator(&chunk);
    }
    if ((flags & ICCP_FLAG) != 0 && WebPDemuxGetChunk(demuxer, "ICCP", 1, &chunk)) {
        info.colourProfile.assign(chunk.chunk.bytes, chunk.chunk.bytes + chunk.chunk.size);
        WebPDemuxReleaseChunkIterator(&chunk);
    }
}

}  // namespace

bool IsWebp(std::span<const std::uint8_t> head) {
    return head.size() >= 12 && std::memcmp(head.data(), "RIFF", 4) == 0 &&
           std::memcmp(head.data() + 8, "WEBP", 4) == 0;
}

LoadStatus DecodeWebp(std::span<const std::uint8_t> file, std::uint64_t maxPixels, IndexedImage& image,
                      LoadInfo* info) {
    image.Destroy();
    // The chunks are read first; the partial reader says how far a cut file got.
    WebPDemuxState state = WEBP_DEMUX_PARSE_ERROR;
    const WebPData data{file.data(), file.size()};
    std::unique_ptr<WebPDemuxer, DemuxDeleter> demuxer(WebPDemuxPartial(&data, &state));
    if (!demuxer || state == WEBP_DEMUX_PARSE_ERROR) {
        return LoadStatus::BadHeader;
    }
    if (state == WEBP_DEMUX_PARSING_HEADER) {
        return LoadStatus::TruncatedHeader;
    }
    const std::uint32_t width = WebPDemuxGetI(demuxer.get(), WEBP_FF_CANVAS_WIDTH);
    const std::uint32_t height = WebPDemuxGetI(demuxer.get(), WEBP_FF_CANVAS_HEIGHT);
    if (width == 0 || height == 0) {
        return LoadStatus::BadDimensions;
    }
    if (std::uint64_t{width} * height > maxPixels) {
        return LoadStatus::TooLarge;
    }
    if (state != WEBP_DEMUX_DONE) {
        return LoadStatus::TruncatedData;
    }
    const std::uint32_t flags = WebPDemuxGetI(demuxer.get(), WEBP_FF_FORMAT_FLAGS);
    const std::uint32_t frames = WebPDemuxGetI(demuxer.get(), WEBP_FF_FRAME_COUNT);
    if (frames == 0) {
        return LoadStatus::NoPicture;
    }
    LoadStatus status = LoadStatus::Ok;
    if ((flags & ANIMATION_FLAG) != 0) {
        status = DecodeFirstFrame(file, image);
        if (status == LoadStatus::Ok && frames > 1 && info != nullptr) {
            info->warnings.push_back("an animation of " + std::to_string(frames) +
                                     " frames; only the first frame is loaded");
        }
    } else {
        status = DecodeStill(file, image);
    }
    if (status != LoadStatus::Ok) {
        image.Destroy();
        return status;
    }
    if (info != nullptr) {
        NoteDescription(demuxer.get(), flags, *info);
    }
    return status;
}

}  // namespace qvx
