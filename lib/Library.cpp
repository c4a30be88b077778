// The C interface of libqvx (include/qvx/qvx.h) over the C++ codec. Every entry point catches
// what the C++ code may throw, so no exception crosses into a C caller, and records the
// detailed sentence of a failure for qvx_last_error.
#include "qvx/qvx.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ProgramVersion.h"
#include "cellfile/CellFile.h"
#include "cellfile/File.h"
#include "codec/Codec.h"
#include "export/DataExport.h"
#include "fit/FittedPalette.h"
#include "fit/PaletteFiles.h"
#include "fit/PaletteRules.h"
#include "image/CropToWholeCells.h"
#include "image/FileIo.h"
#include "image/ImageFiles.h"
#include "image/IndexedImage.h"
#include "image/PictureCompare.h"
#include "image/TransparentKey.h"

// What a picture handle points to. The entries' alpha is kept beside the image because the colour
// table's own entries are filled with 0 in their fourth byte here. Whoever reads paletteAlpha for
// pixels first checks that the image has 8 bits per pixel or fewer, since an index into it means
// nothing for a true-colour picture.
struct qvx_picture {
    qvx::IndexedImage image;
    // Of a palettised picture whose entries are not all opaque (a PNG's tRNS chunk, a GIF's
    // transparent colour, an RGBA palette given): each entry's alpha.
    std::optional<qvx::PaletteAlpha> paletteAlpha;
};

// Settings gathered by the qvx_options_set functions and read by EncodePictures. The initialisers
// are the defaults twice over: a new handle starts with them, and an encode call given null
// options uses a fresh qvx_options.
struct qvx_options {
    qvx_encoder encoder = QVX_ENCODER_FITTED;
    // Handed to the fitted encoder as it is; qvx_options_set_threads lets 0 and positive numbers
    // in.
    int threads = 0;
    // Null means no progress reports and so no way to cancel. Otherwise it gets a fraction and
    // progressData, and a return of 0 cancels the encoding.
    qvx_progress_fn progress = nullptr;
    void* progressData = nullptr;
    bool crop = false;
    // 0 turns dithering off; anything above 0, up to 1, turns it on with that amount.
    double ditherAmount = 0.0;
    // The fitted encoder's effort, 1 to 9.
    int effort = qvx::kDefaultFitEffort;
    bool perceptual = false;
    // Transparency, the number of entries and a given palette, for the fitted encoder.
    qvx::PaletteRules rules;
};

// An encoded picture as the bytes of its file plus what those bytes do not tell. Width and height
// must fit the length of data: qvx_cells_from_data and qvx_cells_read check this before they make
// a handle, and later readers of data count on it.
struct qvx_cells {
    int width = 0;
    int height = 0;
    // The .qvx file's bytes: the palette, then the cells.
    std::vector<std::uint8_t> data;
    // The palette entry that stands for transparent pixels, or -1. The .qvx format has no room
    // for it, so it travels beside the data.
    int keyIndex = -1;
};

namespace {

using namespace qvx;

// One sentence per thread, so a failure in one thread does not overwrite the text another is about
// to read. A successful call leaves it alone, so it is meaningful only right after a call that
// returned an error.
thread_local std::string t_lastError;

// Records the sentence of a failure and passes its status on.
qvx_status Fail(qvx_status status, const std::string& detail = {}) {
    // An empty detail falls back to the general sentence of the status. Callers use this by
    // passing "" when, for instance, the handle was null and a sentence about the value's range
    // would mislead.
    t_lastError = detail.empty() ? qvx_strerror(status) : detail;
    return status;
}

qvx_status StatusOfFileCause(FileErrorCause cause) {
    // The switch has no default: IoError, and any value outside the enumeration, ends at the
    // general input/output status below. None maps to QVX_OK, so code that already knows it has
    // failed must not pass that result on unchecked, which is why Guarded replaces it.
    switch (cause) {
    case FileErrorCause::None:
        return QVX_OK;
    case FileErrorCause::NotFound:
    case FileErrorCause::BadPath:
        return QVX_ERROR_FILE_NOT_FOUND;
    case FileErrorCause::AccessDenied:
        return QVX_ERROR_ACCESS_DENIED;
    case FileErrorCause::IsFolder:
        return QVX_ERROR_IS_FOLDER;
    case FileErrorCause::DiskFull:
        return QVX_ERROR_DISK_FULL;
    case FileErrorCause::TooLarge:
        return QVX_ERROR_TOO_LARGE;
    case FileErrorCause::OutOfMemory:
        return QVX_ERROR_OUT_OF_MEMORY;
    case FileErrorCause::IoError:
        break;
    }
    return QVX_ERROR_IO;
}

// Runs one entry point's body, turning whatever it throws into a status.
template <typename Body>
qvx_status Guarded(Body body) {
    // The order of the handlers matters. std::bad_alloc is itself a std::exception, so placed
    // after that handler it would be reported as an internal error instead of as a lack of memory.
    // The last handler takes whatever is thrown that is no std::exception.
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return Fail(QVX_ERROR_OUT_OF_MEMORY);
    } catch (const CFileException& error) {
        // An exception always reports a failure, even one that names no cause.
        const qvx_status status = StatusOfFileCause(error.GetCause());
        return Fail(status == QVX_OK ? QVX_ERROR_IO : status, error.GetErrorMessage());
    } catch (const std::exception& error) {
        // The general sentence comes first and the exception's own text after it, as in "internal
        // error: vector::reserve", so the caller sees both the kind of failure and where to look.
        return Fail(QVX_ERROR_INTERNAL, std::string(qvx_strerror(QVX_ERROR_INTERNAL)) + ": " + error.what());
    } catch (...) {
        return Fail(QVX_ERROR_INTERNAL);
    }
}

qvx_status StatusOfLoad(LoadStatus status) {
    // Several reasons for not reading a format share one status here; the exact reason survives in
    // the sentence FinishLoad records. A LoadStatus not listed, a newly added one included, counts
    // as a damaged picture until it gets its own case.
    switch (status) {
    case LoadStatus::Ok:
        return QVX_OK;
    case LoadStatus::FileNotFound:
        return QVX_ERROR_FILE_NOT_FOUND;
    case LoadStatus::IsFolder:
        return QVX_ERROR_IS_FOLDER;
    case LoadStatus::AccessDenied:
        return QVX_ERROR_ACCESS_DENIED;
    case LoadStatus::FileUnreadable:
        return QVX_ERROR_IO;
    case LoadStatus::UnknownFormat:
    case LoadStatus::UnsupportedHeader:
    case LoadStatus::UnsupportedDepth:
    case LoadStatus::UnsupportedCompression:
    case LoadStatus::UnsupportedColorSpace:
        return QVX_ERROR_UNKNOWN_FORMAT;
    case LoadStatus::TooLarge:
        return QVX_ERROR_TOO_LARGE;
    case LoadStatus::OutOfMemory:
        return QVX_ERROR_OUT_OF_MEMORY;
    default:
        return QVX_ERROR_DAMAGED_PICTURE;
    }
}

qvx_status StatusOfOutcome(EncodeOutcome outcome) {
    // With no default, an outcome that has no case falls through to the internal error below
    // rather than passing for success.
    switch (outcome) {
    case EncodeOutcome::Done:
        return QVX_OK;
    case EncodeOutcome::NoPicture:
        return QVX_ERROR_EMPTY_PICTURE;
    case EncodeOutcome::NotEightBit:
        return QVX_ERROR_NOT_8_BIT;
    case EncodeOutcome::WidthNotMultipleOf4:
        return QVX_ERROR_WIDTH_NOT_MULTIPLE_OF_4;
    case EncodeOutcome::HeightNotMultipleOf4:
        return QVX_ERROR_HEIGHT_NOT_MULTIPLE_OF_4;
    case EncodeOutcome::OutOfMemory:
        return QVX_ERROR_OUT_OF_MEMORY;
    }
    return QVX_ERROR_INTERNAL;
}

std::string SizeText(int width, int height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

// Why a blank picture of this size cannot be made, as a status with its sentence.
qvx_status CreateFailure(int width, int height, int bitsPerPixel) {
    // Called after Create has refused a size, to find out why. The sign is tested first because a
    // size such as 0x4 is the caller's mistake, while a positive size can fail for want of memory
    // or for being too large.
    if (width <= 0 || height <= 0) {
        return Fail(QVX_ERROR_INVALID_ARGUMENT, "a picture of " + SizeText(width, height) +
                                                    " pixels: width and height must be positive");
    }
    if (CreateFailureStatus(width, height, bitsPerPixel) == LoadStatus::OutOfMemory) {
        return Fail(QVX_ERROR_OUT_OF_MEMORY);
    }
    return Fail(QVX_ERROR_TOO_LARGE, "a picture of " + SizeText(width, height) + " pixels is larger than 2^28 pixels");
}

qvx_status FinishLoad(LoadStatus status, const std::string& name, IndexedImage& image, const LoadInfo& info,
                      qvx_picture** picture) {
    // The name leads the sentence: a path for a file, or a fixed phrase for a picture in memory.
    // On failure the caller's pointer is left as it was.
    if (status != LoadStatus::Ok) {
        return Fail(StatusOfLoad(status), name + ": " + LoadFailureReason(status));
    }
    auto* made = new qvx_picture;
    made->image = std::move(image);
    // Kept so that the fitted encoder's key, and the standard encoder's transparent entry,
    // work as they do in qvx-cli.
    if (made->image.GetBPP() <= 8) {
        // Copied for palettised pictures alone; a true-colour picture carries its alpha in its
        // pixels.
        made->paletteAlpha = info.paletteAlpha;
    }
    *picture = made;
    return QVX_OK;
}

std::size_t DataBytesFor(int width, int height) {
    // The exact length of the data for a size: one palette, then one record for each cell of the
    // grid. Call it after PictureForCells has accepted the size, so that no zero, negative or
    // oversized dimension reaches the grid.
    return kPaletteFileBytes + kCellFileRecordBytes * CellGrid::ForSize(width, height).CellCount();
}

// Checks the size a caller names for cells and makes the 8-bit picture their grid is taken from.
qvx_status PictureForCells(int width, int height, IndexedImage& image) {
    // Create doubles as the size check, so cells obey the same limits as pictures. The callers
    // then use the image as the grid for a length message or as the canvas for decoding.
    if (!image.Create(width, height, 8)) {
        return CreateFailure(width, height, 8);
    }
    return QVX_OK;
}

qvx_status MakeCells(std::vector<std::uint8_t> data, int width, int height, qvx_cells** cells) {
    // The key stays at -1, since raw data cannot say which entry is transparent; a caller who
    // knows sets it with qvx_cells_set_key_index. Taking data by value and moving it spares a copy
    // when the caller passes a temporary or moves its buffer in.
    auto* made = new qvx_cells;
    made->width = width;
    made->height = height;
    made->data = std::move(data);
    *cells = made;
    return QVX_OK;
}

bool EndsWithPng(const std::string& path) {
    // A shorter path cannot hold the ending, and without this test the subtraction below would
    // wrap around and make substr throw.
    if (path.size() < 4) {
        return false;
    }
    std::string ending = path.substr(path.size() - 4);
    // The lambda takes an unsigned char because tolower is undefined for negative values, which
    // bytes above 127 are where char is signed. "Sprite.PNG" thus gives ".png" and counts as a
    // PNG.
    std::transform(ending.begin(), ending.end(), ending.begin(), [](unsigned char c) { return std::tolower(c); });
    return ending == ".png";
}

// Whether the rules ask for anything beyond the defaults, which only the fitted encoder does.
bool AsksForRules(const PaletteRules& rules) {
    // Compares with a default-made PaletteRules instead of with written-out values, so a changed
    // default needs no change here. keepEntries counts as asked for even when it holds 0, because
    // 0 differs from having no value.
    const PaletteRules plain;
    return rules.transparency != plain.transparency || rules.keyIndex != plain.keyIndex ||
           rules.keyColour.red != plain.keyColour.red || rules.keyColour.green != plain.keyColour.green ||
           rules.keyColour.blue != plain.keyColour.blue || !rules.IsPlain() || rules.keepEntries.has_value();
}

// Encodes one picture with either encoder, or a set of several with one fitted palette;
// cells receives one result per picture, all or none.
qvx_status EncodePictures(std::span<const qvx_picture* const> pictures, const qvx_options& settings,
                          qvx_cells** cells) {
    const std::size_t count = pictures.size();
    // The encoders rewrite the pictures they are given; the caller's stay as they were.
    std::vector<IndexedImage> images;
    // The copies are made before anything is encoded, and the crop works on the copy. From here on
    // sizes and depths are read from images, not from pictures, since a crop may have changed
    // them.
    images.reserve(count);
    for (const qvx_picture* picture : pictures) {
        images.push_back(picture->image);
        if (settings.crop) {
            CropToWholeCells(images.back());
        }
    }
    auto alphaOf = [&](std::size_t p) {
        // Gives null for a true-colour picture or one without entry alpha. The pointer leads into
        // the caller's picture, which outlives this call, so the alpha need not be copied along
        // with the image.
        return images[p].GetBPP() <= 8 && pictures[p]->paletteAlpha ? &*pictures[p]->paletteAlpha : nullptr;
    };
    bool cancelled = false;
    // Cancelling is sticky: after one 0 from the callback this returns false for good, even if a
    // later call of the callback returns something else. The caller's flag is changed through the
    // reference, so the result can also be read from cancelled.
    auto goOn = [&](double fraction) {
        if (settings.progress != nullptr && settings.progress(fraction, settings.progressData) == 0) {
            cancelled = true;
        }
        return !cancelled;
    };
    // One store for each picture, at the same position. Neither vector grows after this line, so
    // the addresses put into the set below stay valid.
    std::vector<CellStore> stores(count);
    EncodeOutcome outcome = EncodeOutcome::Done;
    // The position of the picture an outcome complains of. The standard encoder handles a single
    // picture, so for it 0 is right without being set.
    std::size_t refused = 0;
    int keyIndex = -1;
    // Progress is told at the start and the end of either encoder, and in between by the
    // fitted one; a cancel at any of them, the last included, drops the result.
    if (!goOn(0.0)) {
        return Fail(QVX_ERROR_CANCELLED);
    }
    // Settings that have no effect on this encoder are refused instead of ignored, so a caller
    // does not take plain output for dithered or tuned output. They are tested here and not in the
    // setters because the encoder may be chosen after them.
    if (settings.encoder == QVX_ENCODER_STANDARD) {
        if (settings.ditherAmount > 0.0) {
            return Fail(QVX_ERROR_INVALID_ARGUMENT, "dithering works with the fitted encoder only");
        }
        if (settings.effort != kDefaultFitEffort) {
            return Fail(QVX_ERROR_INVALID_ARGUMENT, "the effort is for the fitted encoder");
        }
        if (settings.perceptual) {
            return Fail(QVX_ERROR_INVALID_ARGUMENT, "perceptual fitting is for the fitted encoder");
        }
        if (AsksForRules(settings.rules)) {
            return Fail(QVX_ERROR_INVALID_ARGUMENT,
                        "transparency, the key, colours and a given palette are for the fitted encoder");
        }
        // Only the first picture is encoded, which suffices because qvx_encode passes one and
        // qvx_encode_set turns this encoder away before it gets here.
        outcome = EncodeCells(images[0], stores[0]);
        // The standard encoder keeps the indices, so a palette's one transparent entry stays
        // the key, as qvx-cli keeps it.
        if (const PaletteAlpha* alpha = alphaOf(0)) {
            // Without a single transparent entry the result is -1, which stands for no key.
            keyIndex = SingleTransparentEntry(*alpha).value_or(-1);
        }
    } else {
        FitOptions fit;
        fit.threadCount = settings.threads;
        // Zero must switch dithering off, so the flag is derived from the amount: 0.0 gives
        // disabled, 0.5 gives enabled at half strength.
        fit.dither.enabled = settings.ditherAmount > 0.0;
        fit.dither.amount = settings.ditherAmount;
        fit.effort = settings.effort;
        fit.perceptual = settings.perceptual;
        fit.rules = settings.rules;
        // The hook is left empty when the caller has no callback, so the encoder is not given a
        // function that could do nothing but say go on.
        if (settings.progress != nullptr) {
            fit.progress = goOn;
        }
        std::vector<FitPicture> set;
        for (std::size_t p = 0; p < count; ++p) {
            // Each entry ties a picture to its own store and alpha. The encoder sees all of them
            // in one call, as it must to fit one palette to the whole set.
            set.push_back(FitPicture{&images[p], &stores[p], alphaOf(p)});
        }
        const FitOutcome result = EncodeSetWithFittedPalette(set, fit);
        // A problem with the rules is tested before the outcome, since it concerns the options and
        // its sentence tells more than a general status would.
        if (!result.rulesProblem.empty()) {
            return Fail(QVX_ERROR_INVALID_ARGUMENT, result.rulesProblem);
        }
        outcome = result.outcome;
        refused = result.refusedPicture;
        // Either side may know of a cancel: goOn has set the flag if the callback refused during
        // the fit, and the result reports what the encoder itself saw.
        cancelled = cancelled || result.cancelled;
        keyIndex = result.keyIndex;
    }
    if (outcome == EncodeOutcome::Done && !cancelled) {
        // The return value is not needed, because a refusal here sets cancelled and is caught
        // below. The final report is skipped after a failure or an earlier cancel, so a fraction
        // of 1 tells the callback that encoding itself has finished.
        goOn(1.0);
    }
    // A refused picture is reported ahead of a cancel. For the second picture of a set, refused is
    // 1 and the sentence begins "picture 2 of the set: "; a lone picture gets no such prefix. Size
    // and depth are those after any crop.
    if (outcome != EncodeOutcome::Done) {
        const qvx_status status = StatusOfOutcome(outcome);
        const IndexedImage& image = images[refused];
        const std::string which = count > 1 ? "picture " + std::to_string(refused + 1) + " of the set: " : "";
        return Fail(status, which + qvx_strerror(status) + " (" + SizeText(image.GetWidth(), image.GetHeight()) + ", " +
                                std::to_string(image.GetBPP()) + " bits per pixel)");
    }
    if (cancelled) {
        return Fail(QVX_ERROR_CANCELLED);
    }
    // All results are built under unique_ptr first. If memory runs out at the third of five, the
    // two finished ones are freed and the caller's array is still untouched.
    std::vector<std::unique_ptr<qvx_cells>> made;
    for (std::size_t p = 0; p < count; ++p) {
        made.push_back(std::make_unique<qvx_cells>());
        made.back()->width = images[p].GetWidth();
        made.back()->height = images[p].GetHeight();
        made.back()->data = CellFileContents(images[p], stores[p]);
        // The pictures of a set share one palette, so they share the key's index too.
        made.back()->keyIndex = keyIndex;
    }
    for (std::size_t p = 0; p < count; ++p) {
        // Nothing in this loop can throw, which is what makes the promise of all or none hold.
        // From here the caller owns each handle and frees it with qvx_cells_destroy.
        cells[p] = made[p].release();
    }
    return QVX_OK;
}

// The status of a palette file ReadPaletteFile refused: what the file system says of it, or
// else a content it cannot read.
qvx_status PaletteFileStatus(const char* path) {
    std::error_code error;
    // The form with an error code is used so that a failed lookup does not throw in the middle of
    // reporting another failure.
    const auto status = std::filesystem::status(path, error);
    if (!std::filesystem::exists(status)) {
        return QVX_ERROR_FILE_NOT_FOUND;
    }
    // Folders are tested before access, because a readable folder would pass that test and then be
    // reported as a file of unknown format.
    if (std::filesystem::is_directory(status)) {
        return QVX_ERROR_IS_FOLDER;
    }
    if (::access(path, R_OK) != 0) {
        return QVX_ERROR_ACCESS_DENIED;
    }
    return QVX_ERROR_UNKNOWN_FORMAT;
}

// A palettised picture from rows of indices and entries of 3 (red, green, blue) or 4 bytes
// (and alpha).
qvx_status PictureFromIndices(int width, int height, const uint8_t* indices, size_t stride, const uint8_t* palette,
                              int channels, int palette_count, qvx_picture** picture) {
    // Arguments that can be judged without allocating are tested before the guarded body; the size
    // itself is judged by Create inside it.
    if (indices == nullptr || palette == nullptr || picture == nullptr) {
        return Fail(QVX_ERROR_INVALID_ARGUMENT);
    }
    if (palette_count < 1 || palette_count > 256) {
        return Fail(QVX_ERROR_INVALID_ARGUMENT,
                    "a palette of " + std::to_string(palette_count) + " entries: it needs 1 to 256");
    }
    // A width of zero or less skips this test: cast to an unsigned type, -1 would become huge and
    // give a misleading sentence about the stride. Such a width is refused by Create with a
    // sentence about the size.
    if (width > 0 && stride < static_cast<std::size_t>(width)) {
        return Fail(QVX_ERROR_INVALID_ARGUMENT, "a row stride of " + std::to_string(stride) +
                                                    " bytes is shorter than a row of " + std::to_string(width) +
                                                    " pixels");
    }
    return Guarded([&] {
        // Held by unique_ptr until the end, so that an index out of range found in a late row
        // frees the half-filled picture on return.
        auto made = std::make_unique<qvx_picture>();
        IndexedImage& image = made->image;
        if (!image.Create(width, height, 8)) {
            return CreateFailure(width, height, 8);
        }
        // Entries past palette_count stay zero, that is black, and their alpha stays 255, so the
        // table is complete however few entries were given.
        ColorTable table{};
        PaletteAlpha alpha;
        alpha.fill(255);
        bool anyTransparent = false;
        for (int i = 0; i < palette_count; ++i) {
            // Entries follow each other without gaps: with 4 channels entry 2 starts at byte 8,
            // with 3 at byte 6. The caller's order is red, green, blue, while RgbQuad begins with
            // blue, hence the reversed subscripts.
            const uint8_t* entry = palette + static_cast<std::ptrdiff_t>(channels) * i;
            table[static_cast<std::size_t>(i)] = RgbQuad{entry[2], entry[1], entry[0], 0};
            if (channels == 4) {
                alpha[static_cast<std::size_t>(i)] = entry[3];
                anyTransparent = anyTransparent || entry[3] != 255;
            }
        }
        image.SetColorTable(0, kColorTableSize, table.data());
        // The alpha is stored only if some entry is not opaque. Other code, such as
        // qvx_picture_psnr, takes its mere presence to mean that the picture has transparency.
        if (anyTransparent) {
            made->paletteAlpha = alpha;
        }
        for (int y = 0; y < height; ++y) {
            // Rows start stride bytes apart and only the first width bytes of each are read, so
            // padding may hold anything and the last row needs none.
            const std::uint8_t* row = indices + static_cast<std::size_t>(y) * stride;
            for (int x = 0; x < width; ++x) {
                // Each index is checked before its row is copied, so later lookups stay within the
                // given palette. With 16 entries, 15 passes and 16 is refused; with 256 no byte
                // can fail.
                if (row[x] >= palette_count) {
                    return Fail(QVX_ERROR_INVALID_ARGUMENT, "the pixel at (" + std::to_string(x) + ", " +
                                                                std::to_string(y) + ") has index " +
                                                                std::to_string(row[x]) + ", past the palette of " +
                                                                std::to_string(palette_count) + " entries");
                }
            }
            std::memcpy(image.GetPixelAddress(0, y), row, static_cast<std::size_t>(width));
        }
        *picture = made.release();
        return QVX_OK;
    });
}

}  // namespace

extern "C" {

QVX_API const char* qvx_version(void) {
    return kProgramVersion;
}

// Returns string literals, so the pointer is never null, stays valid and must not be freed. Fail
// uses the same sentences as its fallback. C callers can pass any number, and one without a case
// gets "unknown status".
QVX_API const char* qvx_strerror(qvx_status status) {
    switch (status) {
    case QVX_OK:
        return "no error";
    case QVX_ERROR_INVALID_ARGUMENT:
        return "invalid argument";
    case QVX_ERROR_OUT_OF_MEMORY:
        return "out of memory";
    case QVX_ERROR_CANCELLED:
        return "cancelled";
    case QVX_ERROR_FILE_NOT_FOUND:
        return "no such file";
    case QVX_ERROR_ACCESS_DENIED:
        return "permission denied";
    case QVX_ERROR_IS_FOLDER:
        return "is a folder";
    case QVX_ERROR_DISK_FULL:
        return "the disk is full";
    case QVX_ERROR_IO:
        return "input/output error";
    case QVX_ERROR_UNKNOWN_FORMAT:
        return "not a picture format this library reads";
    case QVX_ERROR_DAMAGED_PICTURE:
        return "the picture file is damaged";
    case QVX_ERROR_TOO_LARGE:
        return "too large";
    case QVX_ERROR_EMPTY_PICTURE:
        return "the picture is empty";
    case QVX_ERROR_NOT_8_BIT:
        return "the standard encoder needs a palettised picture of 8 bits per pixel";
    case QVX_ERROR_WIDTH_NOT_MULTIPLE_OF_4:
        return "the picture's width is not a multiple of 4";
    case QVX_ERROR_HEIGHT_NOT_MULTIPLE_OF_4:
        return "the picture's height is not a multiple of 4";
    case QVX_ERROR_DATA_LENGTH:
        return "the data's length does not fit the picture's size";
    case QVX_ERROR_SIZE_MISMATCH:
        return "the pictures differ in size";
    case QVX_ERROR_BAD_FILE_NAME:
        return "an export file's name must end in .h or .bin";
    case QVX_ERROR_INTERNAL:
        return "internal error";
    }
    return "unknown status";
}

QVX_API const char* qvx_last_error(void) {
    // The pointer leads into this thread's own string: it holds until the thread's next failure,
    // so a caller who needs the text longer must copy it. Before any failure it is an empty
    // string, not null.
    return t_lastError.c_str();
}

// ---- Pictures

QVX_API qvx_status qvx_picture_load(const char* path, qvx_picture** picture) {
    return qvx_picture_load_with(path, 0, picture);
}

QVX_API qvx_status qvx_picture_load_with(const char* path, unsigned flags, qvx_picture** picture) {
    constexpr unsigned kKnownFlags = QVX_LOAD_KEEP_ORIENTATION | QVX_LOAD_KEEP_COLOURS;
    // Unknown flag bits are refused, so a caller who asks for something this library cannot do is
    // told so instead of getting a picture loaded differently than expected.
    if (path == nullptr || picture == nullptr || (flags & ~kKnownFlags) != 0) {
        return Fail(QVX_ERROR_INVALID_ARGUMENT);
    }
    return Guarded([&] {
        const LoadOptions options{.keepOrientation = (flags & QVX_LOAD_KEEP_ORIENTATION) != 0,
                                  .keepColours = (flags & QVX_LOAD_KEEP_COLOURS) != 0};
        IndexedImage image;
        LoadInfo info;
        const LoadStatus status = image.Load(path, &info, options);
        return FinishLoad(status, path, image, info, picture);
    });
}

QVX_API qvx_status qvx_picture_load_memory(const void* bytes, size_t size, qvx_picture** picture) {
    // Null bytes are accepted with a size of 0. That empty input goes on to DecodePicture, which
    // judges it like any other content.
    if ((bytes == nullptr && size != 0) || picture == nullptr) {
        return Fail(QVX_ERROR_INVALID_ARGUMENT);
    }
    return Guarded([&] {
        IndexedImage image;
        LoadInfo info;
        const LoadStatus status =
            DecodePicture(std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(bytes), size), image, &info);
        return FinishLoad(status, "the picture in memory", image, info, picture);
    });
}

QVX_API qvx_status qvx_picture_from_pixels(int width, int height, qvx_pixel_format format, const void* pixels,
                                           size_t stride, qvx_picture** picture) {
    // The indexed format is refused because indices need a palette, which this function has no
    // parameter for; qvx_picture_from_indices takes both.
    if (pixels == nullptr || picture == nullptr || (format != QVX_PIXELS_RGB8 && format != QVX_PIXELS_RGBA8)) {
        return Fail(QVX_ERROR_INVALID_ARGUMENT);
    }
    const std::size_t channels = format == QVX_PIXELS_RGB8 ? 3 : 4;
    // The stride counts bytes, not pixels: a row of 5 RGB pixels needs at least 15, and 16 is fine
    // too, the extra byte being skipped. As in PictureFromIndices, a width that is not positive is
    // left for Create to refuse.
    if (width > 0 && stride < channels * static_cast<std::size_t>(width)) {
        return Fail(QVX_ERROR_INVALID_ARGUMENT, "a row stride of " + std::to_string(stride) +
                                                    " bytes is shorter than a row of " + std::to_string(width) +
                                                    " pixels");
    }
    return Guarded([&] {
        auto made = std::make_unique<qvx_picture>();
        IndexedImage& image = made->image;
        const int depth = format == QVX_PIXELS_RGB8 ? 24 : 32;
        if (!image.Create(width, height, depth)) {
            return CreateFailure(width, height, depth);
        }
        // Without this mark the fourth byte would be stored but not reported:
        // qvx_picture_natural_format and qvx_picture_get_pixels both ask HasAlpha before they
        // count it as alpha.
        image.SetHasAlpha(format == QVX_PIXELS_RGBA8);
        const auto* source = static_cast<const std::uint8_t*>(pixels);
        for (int y = 0; y < height; ++y) {
            const std::uint8_t* from = source + static_cast<std::size_t>(y) * stride;
            // The row's address is asked for anew each time, so nothing here depends on how the
            // image pads or orders its rows.
            std::uint8_t* to = image.GetPixelAddress(0, y);
            for (int x = 0; x < width; ++x, from += channels, to += channels) {
                // The picture stores blue, green, red (and alpha).
                to[0] = from[2];
                to[1] = from[1];
                to[2] = from[0];
                if (channels == 4) {
                    to[3] = from[3];
                }
            }
        }
        *picture = made.release();
        return QVX_OK;
    });
}

QVX_API qvx_status qvx_picture_from_indices(int width, int height, const uint8_t* indices, size_t stride,
                                            const uint8_t* palette_rgb, int palette_count, qvx_picture** picture) {
    return PictureFromIndices(width, height, indices, stride, palette_rgb, 3, palette_count, picture);
}

QVX_API qvx_status qvx_picture_from_indices_rgba(int width, int height, const uint8_t* indices, size_t stride,
                                                 const uint8_t* palette_rgba, int palette_count,
                                                 qvx_picture** picture) {
    return PictureFromIndices(width, height, indices, stride, palette_rgba, 4, palette_count, picture);
}

QVX_API void qvx_picture_destroy(qvx_picture* picture) {
    // Deleting null does nothing, so a caller may destroy a handle that was never filled, provided
    // it was set to null.
    delete picture;
}

QVX_API int qvx_picture_width(const qvx_picture* picture) {
    return picture != nullptr ? picture->image.GetWidth() : 0;
}

QVX_API int qvx_picture_height(const qvx_picture* picture) {
    return picture != nullptr ? picture->image.GetHeight() : 0;
}

QVX_API qvx_pixel_format qvx_picture_natural_format(const qvx_picture* picture) {
    // There is no way to report an error through this return type, so null gets a harmless format;
    // the width and height of a null picture are 0.
    if (picture == nullptr) {
        return QVX_PIXELS_RGB8;
    }
    if (picture->image.GetBPP() <= 8) {
        return QVX_PIXELS_INDEX8;
    }
    // Depth alone does not decide: a 32-bit picture not marked as having alpha is offered as RGB,
    // since its fourth byte carries no meaning.
    return picture->image.HasAlpha() ? QVX_PIXELS_RGBA8 : QVX_PIXELS_RGB8;
}

QVX_API qvx_status qvx_picture_get_pixels(const qvx_picture* picture, qvx_pixel_format format, void* pixels,
                                          size_t stride) {
    if (picture == nullptr || pixels == nullptr) {
        return Fail(QVX_ERROR_INVALID_ARGUMENT);
    }
    const IndexedImage& image = picture->image;
    const int width = image.GetWidth();
    std::size_t channels = 0;
    switch (format) {
    case QVX_PIXELS_INDEX8:
        // Indices can be had from a palettised picture alone. The colour formats work for any
        // picture, since GetPixel gives a colour in either case.
        if (image.GetBPP() > 8) {
            return Fail(QVX_ERROR_INVALID_ARGUMENT, "the picture has no palette, so it has no indices");
        }
        channels = 1;
        break;
    case QVX_PIXELS_RGB8:
        channels = 3;
        break;
    case QVX_PIXELS_RGBA8:
        channels = 4;
        break;
    default:
        return Fail(QVX_ERROR_INVALID_ARGUMENT);
    }
    // The target needs room for height rows of this stride, which cannot be checked from here.
    // Bytes between the end of a row's pixels and the next row are left as they were.
    if (stride < channels * static_cast<std::size_t>(width)) {
        return Fail(QVX_ERROR_INVALID_ARGUMENT);
    }
    const bool alpha = image.HasAlpha();
    const PaletteAlpha* entryAlpha = image.GetBPP() <= 8 && picture->paletteAlpha ? &*picture->paletteAlpha : nullptr;
    auto* target = static_cast<std::uint8_t*>(pixels);
    for (int y = 0; y < image.GetHeight(); ++y) {
        std::uint8_t* to = target + static_cast<std::size_t>(y) * stride;
        for (int x = 0; x < width; ++x) {
            if (channels == 1) {
                // One byte is written per pixel, also for a picture that stores fewer than 8 bits
                // for each.
                to[x] = static_cast<std::uint8_t>(image.GetPixelIndex(x, y));
                continue;
            }
            const std::uint32_t colour = image.GetPixel(x, y);
            std::uint8_t* pixel = to + channels * static_cast<std::size_t>(x);
            // The colour has red in its lowest byte: 0x00332211 is written as 0x11, 0x22, 0x33.
            // This is the reverse of the order in the picture's own memory, so the two must not be
            // mixed up when changing this loop.
            pixel[0] = static_cast<std::uint8_t>(colour);
            pixel[1] = static_cast<std::uint8_t>(colour >> 8);
            pixel[2] = static_cast<std::uint8_t>(colour >> 16);
            if (channels == 4) {
                // Three sources in order: the palette entry's alpha for a palettised picture, the
                // pixel's own fourth byte for a picture marked as having alpha, and otherwise 255
                // for opaque. The mark must be tested before that byte is read, as a 24-bit pixel
                // has none.
                pixel[3] = entryAlpha != nullptr ? (*entryAlpha)[image.GetPixelIndex(x, y)]
                           : alpha               ? image.GetPixelAddress(x, y)[3]
                                                 : 255;
            }
        }
    }
    return QVX_OK;
}

QVX_API qvx_status qvx_picture_get_palette(const qvx_picture* picture, uint8_t palette_rgb[768]) {
    if (picture == nullptr || palette_rgb == nullptr) {
        return Fail(QVX_ERROR_INVALID_ARGUMENT);
    }
    const bool palettised = picture->image.GetBPP() <= 8;
    const ColorTable& table = picture->image.ColorTableRef();
    // All 768 bytes are written whatever the picture is. One without a palette gives zeros and
    // still succeeds, so a caller who must tell it from a black palette asks
    // qvx_picture_natural_format.
    for (std::size_t i = 0; i < kColorTableSize; ++i) {
        palette_rgb[3 * i] = palettised ? table[i].red : 0;
        palette_rgb[3 * i + 1] = palettised ? table[i].green : 0;
        palette_rgb[3 * i + 2] = palettised ? table[i].blue : 0;
    }
    return QVX_OK;
}

QVX_API qvx_status qvx_picture_get_palette_alpha(const qvx_picture* picture, uint8_t alpha[256]) {
    if (picture == nullptr || alpha == nullptr) {
        return Fail(QVX_ERROR_INVALID_ARGUMENT);
    }
    for (std::size_t i = 0; i < kColorTableSize; ++i) {
        // A picture without entry alpha, true-colour ones included, reads as 256 opaque entries.
        alpha[i] = picture->paletteAlpha ? (*picture->paletteAlpha)[i] : 255;
    }
    return QVX_OK;
}

QVX_API qvx_status qvx_picture_save(const qvx_picture* picture, const char* path) {
    if (picture == nullptr || path == nullptr) {
        return Fail(QVX_ERROR_INVALID_ARGUMENT);
    }
    return Guarded([&] {
        // A PNG keeps the entries' alpha (a tRNS chunk), so a keyed sprite stays transparent.
        const SaveStatus status =
            SaveWithEntryAlpha(picture->image, path, EndsWithPng(path) ? ImageFormat::Png : ImageFormat::Bmp,
                               picture->paletteAlpha ? &*picture->paletteAlpha : nullptr);
        if (status == SaveStatus::Ok) {
            return QVX_OK;
        }
        // A refusal is about the picture or the request rather than the disk, so it becomes an
        // invalid argument with its own text. What is left is a failure of the file system, which
        // has a cause to translate.
        if (status.GetRefusal() != SaveStatus::Refusal::None) {
            return Fail(QVX_ERROR_INVALID_ARGUMENT, std::string(path) + ": " + SaveStatusText(status));
        }
        return Fail(StatusOfFileCause(status.GetCause()), FileErrorMessage(status.GetCause(), path));
    });
}

QVX_API qvx_status qvx_picture_psnr(const qvx_picture* picture, const qvx_picture* reference, double* psnr) {
    if (picture == nullptr || reference == nullptr || psnr == nullptr) {
        return Fail(QVX_ERROR_INVALID_ARGUMENT);
    }
    return Guarded([&] {
        // A picture whose palette has a transparent key shows only what the key left: compared
        // with a source that has transparency, it counts the source's pixels with alpha 128 or
        // more, as qvx-cli's encode -v does; the colour under a keyed pixel is no error.
        const bool keyed = picture->paletteAlpha && SingleTransparentEntry(*picture->paletteAlpha).has_value();
        const bool sourceHasAlpha = reference->paletteAlpha.has_value() || reference->image.HasAlpha();
        const auto difference =
            keyed && sourceHasAlpha
                ? CompareKeptPixels(reference->image, reference->paletteAlpha ? &*reference->paletteAlpha : nullptr,
                                    picture->image, kKeyAlphaThreshold)
                : ComparePictures(reference->image, picture->image);
        // An empty result means the two sizes differ. The caller's number is not written in that
        // case.
        if (!difference) {
            return Fail(QVX_ERROR_SIZE_MISMATCH,
                        "a picture of " + SizeText(picture->image.GetWidth(), picture->image.GetHeight()) +
                            " cannot be compared with one of " +
                            SizeText(reference->image.GetWidth(), reference->image.GetHeight()));
        }
        *psnr = difference->Psnr();
        return QVX_OK;
    });
}

// ---- Options

QVX_API qvx_status qvx_options_create(qvx_options** options) {
    if (options == nullptr) {
        return Fail(QVX_ERROR_INVALID_ARGUMENT);
    }
    return Guarded([&] {
        *options = new qvx_options;
        return QVX_OK;
    });
}

QVX_API void qvx_options_destroy(qvx_options* options) {
    delete options;
}

QVX_API qvx_status qvx_options_set_encoder(qvx_options* options, qvx_encoder encoder) {
    // A C enumeration can hold any number, so the value is compared with both known encoders
    // instead of being trusted.
    if (options == nullptr || (encoder != QVX_ENCODER_STANDARD && encoder != QVX_ENCODER_FITTED)) {
        return Fail(QVX_ERROR_INVALID_ARGUMENT);
    }
    options->encoder = encoder;
    return QVX_OK;
}

QVX_API qvx_status qvx_options_set_threads(qvx_options* options, int threads) {
    if (options == nullptr || threads < 0) {
        return Fail(QVX_ERROR_INVALID_ARGUMENT);
    }
    options->threads = threads;
    return QVX_OK;
}

QVX_API qvx_status qvx_options_set_progress(qvx_options* options, qvx_progress_fn progress, void* user_data) {
    if (options == nullptr) {
        return Fail(QVX_ERROR_INVALID_ARGUMENT);
    }
    // The pointer given as user_data is stored and handed back unread; it must stay usable for as
    // long as encode calls are made with these options. A null function turns reports off again.
    options->progress = progress;
    options->progressData = user_data;
    return QVX_OK;
}

QVX_API qvx_status qvx_options_set_crop(qvx_options* options, int crop) {
    if (options == nullptr) {
        return Fail(QVX_ERROR_INVALID_ARGUMENT);
    }
    // Any non-zero number means yes, as is usual in C.
    options->crop = crop != 0;
    return QVX_OK;
}

QVX_API qvx_status qvx_options_set_dither(qvx_options* options, double amount) {
    // Written as a negated range so that a NaN is refused too: every comparison with NaN is false,
    // so testing for below 0 or above 1 would let it through.
    if (options == nullptr || !(amount >= 0.0 && amount <= 1.0)) {
        return Fail(QVX_ERROR_INVALID_ARGUMENT, "a dither amount is from 0 to 1");
    }
    options->ditherAmount = amount;
    return QVX_OK;
}

QVX_API qvx_status qvx_options_set_effort(qvx_options* options, int effort) {
    if (options == nullptr) {
        return Fail(QVX_ERROR_INVALID_ARGUMENT);
    }
    // The range is kept in one place, CheckFitEffort, which returns the sentence to report, or
    // nothing if the effort will do.
    if (const std::optional<std::string> problem = CheckFitEffort(effort)) {
        return Fail(QVX_ERROR_INVALID_ARGUMENT, *problem);
    }
    options->effort = effort;
    return QVX_OK;
}

QVX_API qvx_status qvx_options_set_perceptual(qvx_options* options, int perceptual) {
    if (options == nullptr) {
        return Fail(QVX_ERROR_INVALID_ARGUMENT);
    }
    options->perceptual = perceptual != 0;
    return QVX_OK;
}

QVX_API qvx_status qvx_options_set_transparency(qvx_options* options, qvx_transparency mode) {
    if (options == nullptr) {
        return Fail(QVX_ERROR_INVALID_ARGUMENT);
    }
    // No default here: a number without a case drops out of the switch to the error below, and the
    // mode set before stays in force.
    switch (mode) {
    case QVX_TRANSPARENCY_KEY:
        options->rules.transparency = TransparencyMode::Key;
        return QVX_OK;
    case QVX_TRANSPARENCY_FLATTEN:
        options->rules.transparency = TransparencyMode::Flatten;
        return QVX_OK;
    case QVX_TRANSPARENCY_IGNORE:
        options->rules.transparency = TransparencyMode::Ignore;
        return QVX_OK;
    }
    return Fail(QVX_ERROR_INVALID_ARGUMENT,
                "there is no transparency mode numbered " + std::to_string(static_cast<int>(mode)));
}

QVX_API qvx_status qvx_options_set_flatten_colour(qvx_options* options, uint8_t red, uint8_t green, uint8_t blue) {
    if (options == nullptr) {
        return Fail(QVX_ERROR_INVALID_ARGUMENT);
    }
    // Stores the colour without changing the mode; flattening is chosen with
    // qvx_options_set_transparency. RgbQuad takes blue first, so the arguments are turned round.
    options->rules.flattenColour = RgbQuad{blue, green, red, 0};
    return QVX_OK;
}

QVX_API qvx_status qvx_options_set_key(qvx_options* options, int key_index, uint8_t red, uint8_t green, uint8_t blue) {
    // The upper bound is the last place in a palette of 256 entries. The second argument of Fail
    // is left empty for null options, since the key index may then have been perfectly good.
    if (options == nullptr || key_index < 0 || key_index > 255) {
        return Fail(QVX_ERROR_INVALID_ARGUMENT, options == nullptr ? "" : "a key index is from 0 to 255");
    }
    options->rules.keyIndex = key_index;
    options->rules.keyColour = RgbQuad{blue, green, red, 0};
    return QVX_OK;
}

QVX_API qvx_status qvx_options_set_colours(qvx_options* options, int colours) {
    if (options == nullptr || colours < 2 || colours > 256) {
        return Fail(QVX_ERROR_INVALID_ARGUMENT,
                    options == nullptr ? "" : "--colours must be 2 to 256, not " + std::to_string(colours));
    }
    // Stored on its own; how it agrees with a given palette or a key is judged when encoding,
    // where a clash comes back as rulesProblem.
    options->rules.colours = colours;
    return QVX_OK;
}

QVX_API qvx_status qvx_options_set_palette(qvx_options* options, const uint8_t* palette_rgb, int count) {
    // A null palette with a count of 0 is allowed and takes back a palette given earlier. A
    // pointer with a count of 0 is refused by the next test, as a likely mistake.
    if (options == nullptr || (palette_rgb == nullptr && count != 0)) {
        return Fail(QVX_ERROR_INVALID_ARGUMENT);
    }
    if (count < 0 || count > 256 || (palette_rgb != nullptr && count == 0)) {
        return Fail(QVX_ERROR_INVALID_ARGUMENT, "a given palette holds 1 to 256 entries, not " + std::to_string(count));
    }
    options->rules.givenCount = count;
    // Cleared before filling: after a palette of 200 entries, one of 16 must not leave the old
    // entries 16 to 199 behind.
    options->rules.given = ColorTable{};
    for (int i = 0; i < count; ++i) {
        options->rules.given[static_cast<std::size_t>(i)] =
            RgbQuad{palette_rgb[3 * i + 2], palette_rgb[3 * i + 1], palette_rgb[3 * i], 0};
    }
    return QVX_OK;
}

QVX_API qvx_status qvx_options_set_palette_file(qvx_options* options, const char* path) {
    if (options == nullptr || path == nullptr) {
        return Fail(QVX_ERROR_INVALID_ARGUMENT);
    }
    return Guarded([&] {
        FilePalette palette;
        // The file is read into a local palette, so a file that cannot be read leaves the options
        // as they were. On success it replaces whatever qvx_options_set_palette stored, as both
        // write the same two fields: the later call wins.
        if (std::optional<std::string> problem = ReadPaletteFile(path, palette)) {
            return Fail(PaletteFileStatus(path), *problem);
        }
        options->rules.givenCount = palette.count;
        options->rules.given = palette.entries;
        return QVX_OK;
    });
}

QVX_API qvx_status qvx_options_set_keep_entries(qvx_options* options, int keep) {
    if (options == nullptr || keep < -1 || keep > 256) {
        return Fail(QVX_ERROR_INVALID_ARGUMENT, options == nullptr ? "" : "entries kept are -1 (none) to 256");
    }
    // -1 becomes no value, while 0 stays a value of its own. The difference shows with the
    // standard encoder, which refuses 0 as a rule it cannot follow but accepts -1.
    options->rules.keepEntries = keep < 0 ? std::nullopt : std::optional<int>(keep);
    return QVX_OK;
}

// ---- Encoding and cells

QVX_API qvx_status qvx_encode(const qvx_picture* picture, const qvx_options* options, qvx_cells** cells) {
    if (picture == nullptr || cells == nullptr) {
        return Fail(QVX_ERROR_INVALID_ARGUMENT);
    }
    // A copy is taken before the encoding starts, so a progress callback that changes the options
    // affects the next call, not the one running.
    const qvx_options settings = options != nullptr ? *options : qvx_options{};
    // A single picture is passed as a set of one, so both entry points share one path and cells is
    // filled as an array of length 1.
    return Guarded([&] { return EncodePictures(std::span<const qvx_picture* const>(&picture, 1), settings, cells); });
}

QVX_API qvx_status qvx_encode_set(const qvx_picture* const* pictures, size_t count, const qvx_options* options,
                                  qvx_cells** cells) {
    // The caller's array at cells must have room for count handles. A count of 0 gets its own
    // sentence, because the array pointers may be fine then.
    if (pictures == nullptr || cells == nullptr || count == 0) {
        return Fail(QVX_ERROR_INVALID_ARGUMENT, count == 0 ? "a set needs at least one picture" : "");
    }
    for (size_t p = 0; p < count; ++p) {
        // Every handle is checked before any work starts, as EncodePictures reads through them
        // without asking. The sentence counts from 1, so pictures[0] is called picture 1.
        if (pictures[p] == nullptr) {
            return Fail(QVX_ERROR_INVALID_ARGUMENT, "picture " + std::to_string(p + 1) + " of the set is null");
        }
    }
    const qvx_options settings = options != nullptr ? *options : qvx_options{};
    // EncodePictures relies on this test: its standard branch encodes the first picture and would
    // leave the others of the set empty.
    if (settings.encoder != QVX_ENCODER_FITTED) {
        return Fail(QVX_ERROR_INVALID_ARGUMENT, "a shared palette is fitted: it needs the fitted encoder");
    }
    return Guarded(
        [&] { return EncodePictures(std::span<const qvx_picture* const>(pictures, count), settings, cells); });
}

QVX_API void qvx_cells_destroy(qvx_cells* cells) {
    delete cells;
}

QVX_API int qvx_cells_width(const qvx_cells* cells) {
    return cells != nullptr ? cells->width : 0;
}

QVX_API int qvx_cells_height(const qvx_cells* cells) {
    return cells != nullptr ? cells->height : 0;
}

QVX_API int qvx_cells_key_index(const qvx_cells* cells) {
    return cells != nullptr ? cells->keyIndex : -1;
}

QVX_API qvx_status qvx_cells_set_key_index(qvx_cells* cells, int key_index) {
    if (cells == nullptr || key_index < -1 || key_index > 255) {
        return Fail(QVX_ERROR_INVALID_ARGUMENT, cells == nullptr ? "" : "a key index is -1 (none) or 0 to 255");
    }
    // Changes the value beside the data, not the data itself. qvx_cells_get_palette and
    // qvx_cells_decode follow the new key from their next call.
    cells->keyIndex = key_index;
    return QVX_OK;
}

QVX_API qvx_status qvx_cells_get_palette(const qvx_cells* cells, uint8_t palette_rgba[1024]) {
    if (cells == nullptr || palette_rgba == nullptr) {
        return Fail(QVX_ERROR_INVALID_ARGUMENT);
    }
    for (std::size_t i = 0; i < kColorTableSize; ++i) {
        // The palette lies at the front of the data, 4 bytes an entry, and its 1024 bytes are
        // present because the length was settled when the handle was made.
        const std::uint8_t* entry = cells->data.data() + 4 * i;  // blue, green, red, reserved
        palette_rgba[4 * i] = entry[2];
        palette_rgba[4 * i + 1] = entry[1];
        palette_rgba[4 * i + 2] = entry[0];
        // The reserved byte is not passed on; alpha is made from the key. With key 5, byte 23 (4 *
        // 5 + 3) is 0 and the other alphas are 255. A key of -1 matches no entry, so all are
        // opaque.
        palette_rgba[4 * i + 3] = static_cast<int>(i) == cells->keyIndex ? 0 : 255;
    }
    return QVX_OK;
}

QVX_API size_t qvx_cells_data_size(const qvx_cells* cells) {
    // Tells the caller how large a buffer qvx_cells_get_data needs.
    return cells != nullptr ? cells->data.size() : 0;
}

QVX_API qvx_status qvx_cells_get_data(const qvx_cells* cells, uint8_t* data, size_t size) {
    if (cells == nullptr || data == nullptr) {
        return Fail(QVX_ERROR_INVALID_ARGUMENT);
    }
    // A larger buffer is accepted and its surplus left untouched. A smaller one gets nothing at
    // all rather than a part.
    if (size < cells->data.size()) {
        return Fail(QVX_ERROR_INVALID_ARGUMENT, "a buffer of " + std::to_string(size) + " bytes is too small for " +
                                                    std::to_string(cells->data.size()) + " bytes of data");
    }
    std::memcpy(data, cells->data.data(), cells->data.size());
    return QVX_OK;
}

QVX_API qvx_status qvx_cells_from_data(const void* data, size_t size, int width, int height, qvx_cells** cells) {
    if ((data == nullptr && size != 0) || cells == nullptr) {
        return Fail(QVX_ERROR_INVALID_ARGUMENT);
    }
    return Guarded([&] {
        IndexedImage grid;
        // The size is checked before the length, because DataBytesFor needs a valid size and a bad
        // one deserves its own sentence.
        if (const qvx_status status = PictureForCells(width, height, grid); status != QVX_OK) {
            return status;
        }
        if (size != DataBytesFor(width, height)) {
            // The description is dereferenced without a test, which relies on the lengths having
            // just been found to differ. The grid lets it speak of the size the caller named.
            return Fail(QVX_ERROR_DATA_LENGTH, *DescribeCellFileMismatch("the data", size, grid));
        }
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        // The bytes are copied, so the caller may free or change its buffer as soon as this
        // returns.
        return MakeCells(std::vector<std::uint8_t>(bytes, bytes + size), width, height, cells);
    });
}

QVX_API qvx_status qvx_cells_read(const char* path, int width, int height, qvx_cells** cells) {
    if (path == nullptr || cells == nullptr) {
        return Fail(QVX_ERROR_INVALID_ARGUMENT);
    }
    return Guarded([&] {
        IndexedImage grid;
        if (const qvx_status status = PictureForCells(width, height, grid); status != QVX_OK) {
            return status;
        }
        // The wanted length comes from the caller's size, not from the file, since the data holds
        // no width or height. It also bounds the reading: a huge file given by mistake is not
        // loaded whole.
        const std::size_t wanted = DataBytesFor(width, height);
        // One byte more than wanted tells a longer file from a complete one.
        FileReadResult file = ReadFilePrefix(path, wanted + 1, true);
        if (file.cause != FileErrorCause::None) {
            return Fail(StatusOfFileCause(file.cause), FileErrorMessage(file.cause, path));
        }
        if (file.bytes.size() != wanted) {
            struct stat info {};
            // The bytes read stop one past the wanted length, so for a longer file their number is
            // not its size. The file system is asked for the true length to put in the sentence,
            // and the number read serves if it does not answer.
            const std::uint64_t length =
                ::stat(path, &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : file.bytes.size();
            return Fail(QVX_ERROR_DATA_LENGTH, *DescribeCellFileMismatch(path, length, grid));
        }
        return MakeCells(std::move(file.bytes), width, height, cells);
    });
}

QVX_API qvx_status qvx_cells_save(const qvx_cells* cells, const char* path) {
    if (cells == nullptr || path == nullptr) {
        return Fail(QVX_ERROR_INVALID_ARGUMENT);
    }
    return Guarded([&] {
        // Writes the data alone. The key index is not in the file, so a caller who wants it after
        // qvx_cells_read must store it elsewhere and set it again.
        const FileErrorCause cause = WriteFileAtomically(path, cells->data);
        if (cause != FileErrorCause::None) {
            return Fail(StatusOfFileCause(cause), FileErrorMessage(cause, path));
        }
        return QVX_OK;
    });
}

QVX_API qvx_status qvx_cells_decode(const qvx_cells* cells, qvx_picture** picture) {
    if (cells == nullptr || picture == nullptr) {
        return Fail(QVX_ERROR_INVALID_ARGUMENT);
    }
    return Guarded([&] {
        auto made = std::make_unique<qvx_picture>();
        // Gives the 8-bit picture that the next steps write into; its size decides how the cells
        // are laid out.
        if (const qvx_status status = PictureForCells(cells->width, cells->height, made->image); status != QVX_OK) {
            return status;
        }
        CellStore store;
        // The order is fixed: the bytes are first taken apart into the store, and DecodeCells then
        // makes the pixels from that store.
        ReadCellBytes(cells->data, made->image, store);
        DecodeCells(made->image, store);
        if (cells->keyIndex >= 0) {
            // Turns the key into entry alpha, so the decoded picture behaves like a loaded one
            // with a transparent entry when it is saved, read as RGBA or compared. Without a key
            // it has no entry alpha at all.
            made->paletteAlpha = KeyAlpha(cells->keyIndex);
        }
        *picture = made.release();
        return QVX_OK;
    });
}

QVX_API qvx_status qvx_cells_export(const qvx_cells* cells, const char* path, qvx_palette_form form) {
    if (cells == nullptr || path == nullptr) {
        return Fail(QVX_ERROR_INVALID_ARGUMENT);
    }
    return Guarded([&] {
        const PaletteForm* paletteForm = nullptr;
        for (const PaletteForm& known : PaletteForms()) {
            // The caller's number is looked up in the list of known forms instead of being cast,
            // so a number without a form is refused, and a form added to the list is found with no
            // change here.
            if (known.code == static_cast<unsigned>(form)) {
                paletteForm = &known;
            }
        }
        if (paletteForm == nullptr) {
            return Fail(QVX_ERROR_INVALID_ARGUMENT,
                        "there is no palette form numbered " + std::to_string(static_cast<int>(form)));
        }
        // Here the extension is taken by the path rules of the standard library, not from the last
        // characters: "sprite.H" gives ".h", but a file named just ".bin" has no extension and is
        // refused.
        std::string ending = std::filesystem::path(path).extension().string();
        std::transform(ending.begin(), ending.end(), ending.begin(), [](unsigned char c) { return std::tolower(c); });
        if (ending != ".h" && ending != ".bin") {
            return Fail(QVX_ERROR_BAD_FILE_NAME, std::string(path) + ": " + qvx_strerror(QVX_ERROR_BAD_FILE_NAME));
        }
        ExportRequest request;
        request.form = paletteForm;
        request.name = ExportIdentifierFor(path);
        // The ending, already in lower case, decides between the two kinds of output, so the
        // caller needs no separate argument for it.
        request.header = ending == ".h";
        // The whole export is built in memory before the file is touched, so an exception while
        // building it leaves the file at that path as it was.
        const std::string bytes = ExportData(cells->data, cells->width, cells->height, request, kProgramVersion).bytes;
        const FileErrorCause cause = WriteFileAtomically(
            path, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
        if (cause != FileErrorCause::None) {
            return Fail(StatusOfFileCause(cause), FileErrorMessage(cause, path));
        }
        return QVX_OK;
    });
}

}  // extern "C"
