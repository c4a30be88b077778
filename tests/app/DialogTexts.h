// The texts the main dialog shows, word for word, as the dialog tests expect them.
#pragma once

namespace qvx::test {

// Every message box carries the application's name as people read it.
inline constexpr const char* kAppName = "QVX";

inline constexpr const char* kNot8Bit = "Sorry, image must be an 8bpp bitmap";
inline constexpr const char* kWidthRefused = "Sorry, image width must be factor of 4";
inline constexpr const char* kHeightRefused = "Sorry, image height must be factor of 4";
inline constexpr const char* kEncodingComplete = "Encoding complete.";
inline constexpr const char* kSaveComplete = "Save to file complete.";
inline constexpr const char* kNoResolution = "Error.  Load bmp image in desired resolution first...";
inline constexpr const char* kLoadFailed = "File not found or invalid format";
inline constexpr const char* kNoPicture = "No picture is open.";
inline constexpr const char* kNothingEncoded = "Nothing has been encoded from this picture yet. Press Encode first.";
inline constexpr const char* kCloseQuestion = "The encoded picture has not been saved. Close anyway?";

// The window menu's entry for the fitted encode.
inline constexpr const char* kEncodeFittedEntry = "Encode with Fitted Palette";

// The file dialogs' filters. Open 8bpp Source Image lists the pictures the program reads first,
// then the entries of the 8-bit bitmap and of every file.
inline constexpr const char* kOpenSourceFilter =
    "Pictures (*.bmp;*.png;*.gif;*.jpg;*.jpeg;*.tif;*.tiff;*.webp;*.avif;*.heic;*.heif)|"
    "*.bmp;*.png;*.gif;*.jpg;*.jpeg;*.tif;*.tiff;*.webp;*.avif;*.heic;*.heif|"
    "256 color Bitmap (*.bmp)|*.bmp|All Files (*.*)|*.*||";
inline constexpr const char* kSaveBmpFilter = "Bitmap File (*.bmp)|*.bmp|PNG File (*.png)|*.png|All Files (*.*)|*.*||";
inline constexpr const char* kSaveDataFilter = "Color Cell Compressed Bitmap (*.qvx)|*.qvx|All Files (*.*)|*.*||";
inline constexpr const char* kOpenCellFileFilter = "QVX encoded Bitmap (*.qvx)|*.qvx|All Files (*.*)|*.*||";

}  // namespace qvx::test
