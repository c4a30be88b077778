// HEIC and other HEIF files through libheif, which finds the primary picture, has the HEVC
// decoder it was built with decode it, and applies the turning and mirroring the file asks
// for (its irot and imir properties) itself; the size it reports is that of the picture as
// shown.
#include <memory>
#include <vector>

#include <libheif/heif.h>

#include "image/PictureFormat.h"

namespace qvx {
namespace {

// Recognises HEIF files and decodes one held in memory into a 24-bit or, with alpha, 32-bit
// IndexedImage. DecodeHeif goes from context to picture handle to decoded plane, checking the size
// before the costly decode, then copies the rows into the image and has NoteColours record the
// colour description for its caller to apply. StatusFromHeif turns a libheif error from any of
// these steps into a LoadStatus. The deleters let unique_ptr release libheif's objects on every
// return, in the reverse order of their creation.
struct ContextDeleter {
    void operator()(heif_context* context) const { heif_context_free(context); }
};
struct HandleDeleter {
    void operator()(heif_image_handle* handle) const { heif_image_handle_release(handle); }
};
struct ImageDeleter {
    void operator()(heif_image* image) const { heif_image_release(image); }
};

// The colours the file describes: an ICC profile, or else its code points. (Its turns and
// mirrors libheif has already applied.)
void NoteColours(const heif_image_handle* handle, LoadInfo& info) {
    switch (heif_image_handle_get_color_profile_type(handle)) {
    case heif_color_profile_type_prof:
    case heif_color_profile_type_rICC: {
        const std::size_t size = heif_image_handle_get_raw_color_profile_size(handle);
        // The size comes from the file, so it is bounded before the buffer is allocated. An empty
        // profile or one above 64 MiB is passed over, and the picture still loads, without a
        // colour description.
        if (size == 0 || size > (std::size_t{64} << 20)) {
            return;
        }
        std::vector<std::uint8_t> profile(size);
        if (heif_image_handle_get_raw_color_profile(handle, profile.data()).code == heif_error_Ok) {
            info.colourProfile = std::move(profile);
        }
        return;
    }
    case heif_color_profile_type_nclx: {
        heif_color_profile_nclx* nclx = nullptr;
        if (heif_image_handle_get_nclx_color_profile(handle, &nclx).code == heif_error_Ok && nclx != nullptr) {
            // The matrix and range are left behind: they matter only for the step from YCbCr to
            // RGB, which libheif has done by the time the pixels arrive.
            info.colourCodes = ColourCodes{static_cast<int>(nclx->color_primaries),
                                           static_cast<int>(nclx->transfer_characteristics)};
        }
        // libheif allocated this struct for the caller, so it is freed once its two numbers are
        // copied.
        heif_nclx_color_profile_free(nclx);
        return;
    }
    default:
        return;
    }
}

// headerRead says whether the picture's handle had been obtained, which decides if the same
// libheif error counts against the headers or the picture data. End_of_data, for example, gives
// TruncatedHeader from the first two calls in DecodeHeif and TruncatedData from heif_decode_image.
LoadStatus StatusFromHeif(const heif_error& error, bool headerRead) {
    switch (error.code) {
    case heif_error_Ok:
        return LoadStatus::Ok;
    case heif_error_Memory_allocation_error:
        return LoadStatus::OutOfMemory;
    case heif_error_Unsupported_feature:
    case heif_error_Unsupported_filetype:
        // Also a file whose codec this machine's libheif has no decoder plugin for.
        return LoadStatus::UnsupportedCompression;
    case heif_error_Invalid_input:
        if (error.subcode == heif_suberror_End_of_data) {
            return headerRead ? LoadStatus::TruncatedData : LoadStatus::TruncatedHeader;
        }
        if (error.subcode == heif_suberror_Security_limit_exceeded) {
            return LoadStatus::TooLarge;
        }
        if (error.subcode == heif_suberror_No_item_data || error.subcode == heif_suberror_Nonexisting_item_referenced) {
            return LoadStatus::NoPicture;
        }
        return headerRead ? LoadStatus::CorruptData : LoadStatus::BadHeader;
    default:
        return headerRead ? LoadStatus::CorruptData : LoadStatus::BadHeader;
    }
}

}  // namespace

bool IsHeif(std::span<const std::uint8_t> head) {
    // Twelve bytes hold the start of the ftyp box: four of size, four of type and four of major
    // brand.
    if (head.size() < 12) {
        return false;
    }
    const heif_filetype_result type = heif_check_filetype(head.data(), static_cast<int>(head.size()));
    // A HEIF file that libheif cannot decode is still claimed here, so that DecodeHeif can report
    // why it fails.
    return type == heif_filetype_yes_supported || type == heif_filetype_yes_unsupported;
}

LoadStatus DecodeHeif(std::span<const std::uint8_t> file, std::uint64_t maxPixels, IndexedImage& image,
                      LoadInfo* info) {
    image.Destroy();
    std::unique_ptr<heif_context, ContextDeleter> context(heif_context_alloc());
    if (!context) {
        return LoadStatus::OutOfMemory;
    }
    // The context keeps pointing into file instead of copying it, so those bytes must outlive the
    // context. They do, as the context ends with this call.
    if (const heif_error error =
            heif_context_read_from_memory_without_copy(context.get(), file.data(), file.size(), nullptr);
        error.code != heif_error_Ok) {
        return StatusFromHeif(error, false);
    }
    heif_image_handle* rawHandle = nullptr;
    if (const heif_error error = heif_context_get_primary_image_handle(context.get(), &rawHandle);
        error.code != heif_error_Ok) {
        return StatusFromHeif(error, false);
    }
    std::unique_ptr<heif_image_handle, HandleDeleter> handle(rawHandle);
    const int width = heif_image_handle_get_width(handle.get());
    const int height = heif_image_handle_get_height(handle.get());
    if (width <= 0 || height <= 0) {
        return LoadStatus::BadDimensions;
    }
    // Widened before multiplying, as 65536 x 65536 would overflow an int. Exactly maxPixels is
    // still accepted.
    if (std::uint64_t(width) * std::uint64_t(height) > maxPixels) {
        return LoadStatus::TooLarge;
    }
    const bool alpha = heif_image_handle_has_alpha_channel(handle.get()) != 0;
    heif_image* rawImage = nullptr;
    // Whatever depth or chroma sampling the file uses, libheif is asked to convert to 8-bit
    // interleaved samples, so the copy below has only two layouts to handle.
    if (const heif_error error =
            heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB,
                              alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, nullptr);
        error.code != heif_error_Ok) {
        return StatusFromHeif(error, true);
    }
    std::unique_ptr<heif_image, ImageDeleter> decoded(rawImage);
    int stride = 0;
    const std::uint8_t* plane = heif_image_get_plane_readonly(decoded.get(), heif_channel_interleaved, &stride);
    // The decoded picture is the size the handle promised, or it is not used.
    if (plane == nullptr || heif_image_get_width(decoded.get(), heif_channel_interleaved) != width ||
        heif_image_get_height(decoded.get(), heif_channel_interleaved) != height) {
        return LoadStatus::CorruptData;
    }
    const int depth = alpha ? 32 : 24;
    const int bytesPerPixel = depth / 8;
    // Rows may be padded but not shorter than their pixels: 101 pixels of 3 bytes need a stride of
    // at least 303, or the copy would read past its row.
    if (stride < width * bytesPerPixel) {
        return LoadStatus::CorruptData;
    }
    if (!image.Create(width, height, depth)) {
        // Create only reports that it failed; this tells a size over the limit from a lack of
        // memory.
        return CreateFailureStatus(width, height, depth);
    }
    image.SetHasAlpha(alpha);
    for (int y = 0; y < height; ++y) {
        // Both row starts are worked out afresh, because the two sides pad differently: 101 pixels
        // at 24 bits take 304 bytes in the image, whatever libheif's stride is.
        const std::uint8_t* source = plane + std::size_t(y) * std::size_t(stride);
        std::uint8_t* target = image.GetPixelAddress(0, y);
        for (int x = 0; x < width; ++x) {
            // Red, green, blue in the file's order; blue, green, red in ours.
            target[0] = source[2];
            target[1] = source[1];
            target[2] = source[0];
            if (alpha) {
                target[3] = source[3];
            }
            source += bytesPerPixel;
            target += bytesPerPixel;
        }
    }
    if (info != nullptr) {
        NoteColours(handle.get(), *info);
    }
    return LoadStatus::Ok;
}

}  // namespace qvx
