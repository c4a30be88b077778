// JPEG through libjpeg-turbo. libjpeg reports a fatal error by calling error_exit, which must
// not return; ours jumps back to the setjmp in DecodeJpegWithin. Between that setjmp and the
// end of the decoding there are only C objects and plain data, so the jump passes over no C++
// destructor; the C++ parts (LoadInfo's strings) are done by the caller afterwards.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

#include "image/Orientation.h"
#include "image/PictureFormat.h"

namespace qvx {
namespace {

// Memory libjpeg may take for its own buffers (a progressive file keeps every coefficient of
// the picture); beyond it decoding fails instead of growing.
constexpr long kJpegMemoryLimit = 1L << 30;

// A progressive file may hold any number of scans, each a pass over the whole picture; real
// files have a dozen or so. More than this is refused so that a small file cannot keep the
// decoder busy for minutes.
constexpr int kMaxScans = 1000;

// libjpeg's error manager with what our handlers need beside it. Plain data only.
struct JpegErrors {
    jpeg_error_mgr manager;  // first, so that libjpeg's pointer to it is a pointer to this
    std::jmp_buf jump;
    int fatalCode;        // the message code of the fatal error, or -1 for too many scans
    bool dataEndedEarly;  // the file ended before the picture did
    JDIMENSION rowAtEnd;  // the first row decoded after that
};

[[noreturn]] void OnFatalError(j_common_ptr cinfo) {
    auto* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
    errors->fatalCode = cinfo->err->msg_code;
    std::longjmp(errors->jump, 1);
}

// Warnings (level < 0) are noted where they matter and otherwise dropped; trace messages too.
void OnMessage(j_common_ptr cinfo, int level) {
    auto* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
    if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF && !errors->dataEndedEarly) {
        errors->dataEndedEarly = true;
        errors->rowAtEnd = cinfo->is_decompressor ? reinterpret_cast<j_decompress_ptr>(cinfo)->output_scanline : 0;
    }
}

void OnProgress(j_common_ptr cinfo) {
    if (cinfo->is_decompressor && reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > kMaxScans) {
        auto* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
        errors->fatalCode = -1;
        std::longjmp(errors->jump, 1);
    }
}

LoadStatus StatusFromJpeg(int code, bool dataEndedEarly, bool headerRead) {
    if (code == -1) {
        return LoadStatus::CorruptData;
    }
    if (dataEndedEarly) {
        return headerRead ? LoadStatus::TruncatedData : LoadStatus::TruncatedHeader;
    }
    switch (code) {
    case JERR_OUT_OF_MEMORY:
        return LoadStatus::OutOfMemory;
    case JERR_NO_BACKING_STORE:
    case JERR_IMAGE_TOO_BIG:
    case JERR_WIDTH_OVERFLOW:
        return LoadStatus::TooLarge;
    case JERR_EMPTY_IMAGE:
    case JERR_NO_IMAGE:
        return LoadStatus::NoPicture;
    case JERR_CONVERSION_NOTIMPL:
    case JERR_BAD_J_COLORSPACE:
        return LoadStatus::UnsupportedColorSpace;
    case JERR_BAD_PRECISION:
        return LoadStatus::UnsupportedDepth;
    case JERR_ARITH_NOTIMPL:
    case JERR_NOT_COMPILED:
        return LoadStatus::UnsupportedCompression;
    default:
        return headerRead ? LoadStatus::CorruptData : LoadStatus::BadHeader;
    }
}

// What the decoding found beside the picture, handed to the caller as plain data.
struct JpegOutcome {
    LoadStatus status;
    bool dataEndedEarly;
    JDIMENSION rowAtEnd;
};

// Inks as Adobe writes them in CMYK and YCCK files: inverted, so 255 means no ink. The colour
// is then simply each of C, M, Y scaled by K.
std::uint8_t InkToChannel(unsigned inverted, unsigned black) {
    return static_cast<std::uint8_t>((inverted * black + 127) / 255);
}

// Runs the whole decoding inside one setjmp region. Only C objects and plain values live in
// this function, and the picture is written through plain calls that are complete before the
// next libjpeg call, so a longjmp out of libjpeg skips no destructor.
// The EXIF block (APP1, behind "Exif\0\0") and the ICC profile (APP2, reassembled from its
// chunks by libjpeg) of a file, copied out of libjpeg's memory after the header is read.
struct JpegDescription {
    std::vector<std::uint8_t> exif;
    std::vector<std::uint8_t> profile;
};

constexpr std::uint8_t kExifMarkerStart[] = {'E', 'x', 'i', 'f', 0, 0};

void CopyDescription(j_decompress_ptr cinfo, JpegDescription& description) noexcept {
    try {
        for (jpeg_saved_marker_ptr marker = cinfo->marker_list; marker != nullptr; marker = marker->next) {
            if (marker->marker == JPEG_APP0 + 1 && marker->data_length >= sizeof kExifMarkerStart &&
                std::memcmp(marker->data, kExifMarkerStart, sizeof kExifMarkerStart) == 0 && description.exif.empty()) {
                description.exif.assign(marker->data, marker->data + marker->data_length);
            }
        }
        JOCTET* profile = nullptr;
        unsigned int length = 0;
        if (jpeg_read_icc_profile(cinfo, &profile, &length) && profile != nullptr) {
            struct Freer {
                JOCTET* bytes;
                ~Freer() { std::free(bytes); }
            } freer{profile};
            description.profile.assign(profile, profile + length);
        }
    } catch (const std::bad_alloc&) {
        // The picture still loads, as stored.
        description = JpegDescription();
    }
}

JpegOutcome DecodeJpegWithin(std::span<const std::uint8_t> file, std::uint64_t maxPixels, IndexedImage& image,
                             JpegDescription& description) {
    jpeg_decompress_struct cinfo;
    JpegErrors errors;
    jpeg_progress_mgr progress;
    std::memset(&cinfo, 0, sizeof cinfo);
    std::memset(&errors, 0, sizeof errors);
    std::memset(&progress, 0, sizeof progress);
    cinfo.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = OnFatalError;
    errors.manager.emit_message = OnMessage;
    progress.progress_monitor = OnProgress;
    // Changed after the jump point and read after a jump, so it must live in memory.
    volatile bool headerRead = false;
    if (setjmp(errors.jump) != 0) {
        jpeg_destroy_decompress(&cinfo);
        image.Destroy();
        return {StatusFromJpeg(errors.fatalCode, errors.dataEndedEarly, headerRead), false, 0};
    }
    jpeg_create_decompress(&cinfo);
    cinfo.progress = &progress;
    cinfo.mem->max_memory_to_use = kJpegMemoryLimit;
    jpeg_mem_src(&cinfo, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
    jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(&cinfo, TRUE);
    if (errors.dataEndedEarly) {
        jpeg_destroy_decompress(&cinfo);
        return {LoadStatus::TruncatedHeader, false, 0};
    }
    headerRead = true;
    CopyDescription(&cinfo, description);
    if (cinfo.image_width == 0 || cinfo.image_height == 0) {
        jpeg_destroy_decompress(&cinfo);
        return {LoadStatus::BadDimensions, false, 0};
    }
    if (std::uint64_t{cinfo.image_width} * cinfo.image_height > maxPixels) {
        jpeg_destroy_decompress(&cinfo);
        return {LoadStatus::TooLarge, false, 0};
    }
    bool grey = false;
    bool inks = false;
    switch (cinfo.jpeg_color_space) {
    case JCS_GRAYSCALE:
        cinfo.out_color_space = JCS_GRAYSCALE;
        grey = true;
        break;
    case JCS_CMYK:
    case JCS_YCCK:
        cinfo.out_color_space = JCS_CMYK;
        inks = true;
        break;
    default:
        // Blue, green, red: the working image's own byte order.
        cinfo.out_color_space = JCS_EXT_BGR;
        break;
    }
    jpeg_start_decompress(&cinfo);
    const JDIMENSION width = cinfo.output_width;
    const JDIMENSION height = cinfo.output_height;
    if (!image.Create(static_cast<int>(width), static_cast<int>(height), grey ? 8 : 24)) {
        jpeg_destroy_decompress(&cinfo);
        return {CreateFailureStatus(width, height, grey ? 8 : 24), false, 0};
    }
    if (grey) {
        for (unsigned i = 0; i < kColorTableSize; ++i) {
            const auto level = static_cast<std::uint8_t>(i);
            const RgbQuad entry{level, level, level, 0};
            image.SetColorTable(i, 1, &entry);
        }
    }
    // CMYK rows go through a buffer of libjpeg's own, freed with the decompressor.
    JSAMPARRAY inkRow =
        inks ? (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE, width * 4, 1) : nullptr;
    while (cinfo.output_scanline < height) {
        const JDIMENSION y = cinfo.output_scanline;
        std::uint8_t* target = image.GetPixelAddress(0, static_cast<int>(y));
        JSAMPROW row = inks ? inkRow[0] : target;
        if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) {
            break;
        }
        if (inks) {
            for (JDIMENSION x = 0; x < width; ++x) {
                const JSAMPLE* ink = row + 4 * x;
                target[3 * x] = InkToChannel(ink[2], ink[3]);
                target[3 * x + 1] = InkToChannel(ink[1], ink[3]);
                target[3 * x + 2] = InkToChannel(ink[0], ink[3]);
            }
        }
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return {LoadStatus::Ok, errors.dataEndedEarly, errors.rowAtEnd};
}

}  // namespace

bool IsJpeg(std::span<const std::uint8_t> head) {
    return head.size() >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
}

LoadStatus DecodeJpeg(std::span<const std::uint8_t> file, std::uint64_t maxPixels, IndexedImage& image,
                      LoadInfo* info) {
    image.Destroy();
    JpegDescription description;
    const JpegOutcome outcome = DecodeJpegWithin(file, maxPixels, image, description);
    if (outcome.status == LoadStatus::Ok && info != nullptr) {
        NoteExifOrientation(description.exif, *info);
        info->colourProfile = std::move(description.profile);
    }
    if (outcome.status == LoadStatus::Ok && outcome.dataEndedEarly && info != nullptr) {
        // libjpeg fills what the file no longer holds with flat colour and carries on.
        const auto height = static_cast<JDIMENSION>(image.GetHeight());
        const JDIMENSION first = outcome.rowAtEnd < height ? outcome.rowAtEnd : height - 1;
        info->warnings.push_back("the file ends early; rows " + std::to_string(first) + " to " +
                                 std::to_string(height - 1) + " are not in it and are filled in by the decoder");
    }
    return outcome.status;
}

}  // namespace qvx
