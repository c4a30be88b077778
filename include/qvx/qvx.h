/* libqvx: Color Cell encoding and decoding for C99 and C++ programs.
 *
 * A picture is cut into cells of 4 x 4 pixels; every cell is stored as two indices into a
 * palette of 256 colours and a 16-bit mask that picks one of the two for each pixel, four bytes
 * a cell. The .qvx data file holds the palette (1,024 bytes: blue, green, red, 0 per entry) and
 * then the cells row by row from the top-left one; it has no header, so whoever reads it names
 * the picture's width and height.
 *
 * The calls work on three opaque handles:
 *   qvx_picture  a picture: loaded from a file, made from RGB or RGBA rows, or from indices and
 *                a palette; or the decoded result of some cells
 *   qvx_options  how to encode: which encoder, threads, progress, transparency, colours, a
 *                given palette (more settings are added as new functions, so a program
 *                built against this header keeps working)
 *   qvx_cells    the encoded data of one picture: its palette and its cells
 *
 * Every call that can fail returns a qvx_status: QVX_OK, or the reason. qvx_strerror gives the
 * reason's sentence; qvx_last_error gives the same sentence with the details of the last
 * failure on the calling thread (a file's name, a picture's size). A failed call leaves its
 * output arguments as they were. Handles may be used from several threads as long as no two
 * threads use the same handle at once, except that const handles may be read together.
 *
 * The library's soname is libqvx.so.1; functions are only ever added, never changed.
 */
#ifndef QVX_QVX_H
#define QVX_QVX_H

#include <stddef.h>
#include <stdint.h>

#if defined(QVX_BUILDING_LIBRARY) && defined(__GNUC__)
#define QVX_API __attribute__((visibility("default")))
#else
#define QVX_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The version of the library: "1.0.0.1". */
QVX_API const char* qvx_version(void);

/* ---- Status ---------------------------------------------------------------------------- */

typedef enum qvx_status {
    QVX_OK = 0,
    QVX_ERROR_INVALID_ARGUMENT = 1,   /* a null pointer, a negative size, an unknown value */
    QVX_ERROR_OUT_OF_MEMORY = 2,      /* the machine did not give the memory */
    QVX_ERROR_CANCELLED = 3,          /* the progress callback asked to stop */
    QVX_ERROR_FILE_NOT_FOUND = 4,     /* no such file, or a folder on the way is missing */
    QVX_ERROR_ACCESS_DENIED = 5,      /* permission refused */
    QVX_ERROR_IS_FOLDER = 6,          /* the name is a folder */
    QVX_ERROR_DISK_FULL = 7,          /* no space left while writing */
    QVX_ERROR_IO = 8,                 /* any other input or output error */
    QVX_ERROR_UNKNOWN_FORMAT = 9,     /* not a picture format the library reads */
    QVX_ERROR_DAMAGED_PICTURE = 10,   /* a picture file whose content is damaged */
    QVX_ERROR_TOO_LARGE = 11,         /* over the limit of 2^28 pixels */
    QVX_ERROR_EMPTY_PICTURE = 12,     /* a picture with no pixels */
    QVX_ERROR_NOT_8_BIT = 13,         /* the standard encoder needs a palettised picture */
    QVX_ERROR_WIDTH_NOT_MULTIPLE_OF_4 = 14,
    QVX_ERROR_HEIGHT_NOT_MULTIPLE_OF_4 = 15,
    QVX_ERROR_DATA_LENGTH = 16,       /* .qvx data whose length does not fit the picture's size */
    QVX_ERROR_SIZE_MISMATCH = 17,     /* two pictures compared that differ in size */
    QVX_ERROR_BAD_FILE_NAME = 18,     /* an export file's name ends in neither .h nor .bin */
    QVX_ERROR_INTERNAL = 19           /* a fault inside the library */
} qvx_status;

/* The sentence for a status, e.g. "the picture's width is not a multiple of 4". Never null;
 * a value outside the enum gives "unknown status". */
QVX_API const char* qvx_strerror(qvx_status status);

/* The sentence of the last failed call on this thread, with its details, e.g.
 * "photo.png: no such file". Empty before any failure. Valid until the next call on the thread. */
QVX_API const char* qvx_last_error(void);

/* ---- Pictures -------------------------------------------------------------------------- */

typedef struct qvx_picture qvx_picture;

/* How pixels are laid out in memory: one byte per channel, rows top first. */
typedef enum qvx_pixel_format {
    QVX_PIXELS_INDEX8 = 0, /* one palette index per pixel */
    QVX_PIXELS_RGB8 = 1,   /* red, green, blue */
    QVX_PIXELS_RGBA8 = 2   /* red, green, blue, alpha (255 opaque) */
} qvx_pixel_format;

/* Loads a picture file: BMP, PNG, GIF, JPEG, TIFF, WebP, AVIF or HEIC, told apart by its
 * content. A palettised file stays palettised (its indices and palette are kept). The picture
 * is turned the way the file's orientation (EXIF) says and its colours converted from the
 * file's colour profile to sRGB, as qvx-cli does. A palettised file's transparent entries (a
 * PNG's tRNS chunk, a GIF's transparent colour) are kept as the palette's alpha. */
QVX_API qvx_status qvx_picture_load(const char* path, qvx_picture** picture);

/* Flags of qvx_picture_load_with, to leave a picture as its file stores it. */
enum {
    QVX_LOAD_KEEP_ORIENTATION = 1, /* do not turn the picture (qvx-cli --keep-orientation) */
    QVX_LOAD_KEEP_COLOURS = 2      /* do not convert its colours (qvx-cli --keep-colours) */
};

/* qvx_picture_load with flags, an OR of QVX_LOAD_ values (0 is qvx_picture_load). */
QVX_API qvx_status qvx_picture_load_with(const char* path, unsigned flags, qvx_picture** picture);

/* The same from a whole file held in memory. */
QVX_API qvx_status qvx_picture_load_memory(const void* bytes, size_t size, qvx_picture** picture);

/* A picture from rows of RGB8 or RGBA8 pixels; stride is the bytes from one row to the next
 * (at least width times 3 or 4). The pixels are copied. */
QVX_API qvx_status qvx_picture_from_pixels(int width, int height, qvx_pixel_format format, const void* pixels,
                                           size_t stride, qvx_picture** picture);

/* A palettised picture from rows of indices (one byte per pixel, stride bytes apart) and
 * palette_count palette entries of three bytes each, red, green, blue (1 to 256 entries;
 * entries past them are black). Every index must be below palette_count. */
QVX_API qvx_status qvx_picture_from_indices(int width, int height, const uint8_t* indices, size_t stride,
                                            const uint8_t* palette_rgb, int palette_count, qvx_picture** picture);

/* The same with entries of four bytes, red, green, blue, alpha: the palette's alpha is kept, as
 * from a PNG with a tRNS chunk (an entry with alpha 0 can be the standard encoder's key, and
 * the fitted encoder keys pixels whose entry has alpha below 128). */
QVX_API qvx_status qvx_picture_from_indices_rgba(int width, int height, const uint8_t* indices, size_t stride,
                                                 const uint8_t* palette_rgba, int palette_count, qvx_picture** picture);

QVX_API void qvx_picture_destroy(qvx_picture* picture);

QVX_API int qvx_picture_width(const qvx_picture* picture);
QVX_API int qvx_picture_height(const qvx_picture* picture);

/* The form the picture's pixels are best taken in: QVX_PIXELS_INDEX8 for a palettised picture
 * (1, 2, 4 or 8 bits per pixel), QVX_PIXELS_RGBA8 for one with transparency, otherwise
 * QVX_PIXELS_RGB8. */
QVX_API qvx_pixel_format qvx_picture_natural_format(const qvx_picture* picture);

/* Copies the pixels into rows of the given format, stride bytes apart. INDEX8 is refused with
 * QVX_ERROR_INVALID_ARGUMENT for a picture that is not palettised. RGBA8 of a palettised
 * picture takes each pixel's alpha from its entry; of a picture without transparency, 255. */
QVX_API qvx_status qvx_picture_get_pixels(const qvx_picture* picture, qvx_pixel_format format, void* pixels,
                                          size_t stride);

/* Copies the 256 palette entries, red, green, blue (768 bytes); all zero for a picture that is
 * not palettised. */
QVX_API qvx_status qvx_picture_get_palette(const qvx_picture* picture, uint8_t palette_rgb[768]);

/* Copies the alpha of the 256 palette entries: 255 for every entry of a picture whose palette
 * has no transparency (or that is not palettised); a decoded picture's key entry has 0. */
QVX_API qvx_status qvx_picture_get_palette_alpha(const qvx_picture* picture, uint8_t alpha[256]);

/* Writes the picture as a PNG (a name ending in .png) or a BMP (any other name). A palettised
 * picture's alpha goes into the PNG (a tRNS chunk), so a decoded sprite stays transparent; a
 * BMP shows the key's colour. The file is replaced only when written in full. */
QVX_API qvx_status qvx_picture_save(const qvx_picture* picture, const char* path);

/* Peak signal-to-noise ratio in decibels of one picture against another of the same size, over
 * red, green and blue (and alpha when either has transparency); INFINITY when equal. A picture
 * decoded from cells with a transparent key, against a reference with transparency, is measured
 * over the reference's pixels with alpha 128 or more only (the figure of qvx-cli encode -v). */
QVX_API qvx_status qvx_picture_psnr(const qvx_picture* picture, const qvx_picture* reference, double* psnr);

/* ---- Encoding options ------------------------------------------------------------------ */

typedef struct qvx_options qvx_options;

typedef enum qvx_encoder {
    /* Keeps the picture's own palette and splits each cell at its mean brightness. Needs a
     * palettised picture. Fast. */
    QVX_ENCODER_STANDARD = 0,
    /* Fits a palette of 256 colours to the cells of a picture of any depth. Slower, closer to
     * the source; never worse than the standard encoder on a palettised picture. */
    QVX_ENCODER_FITTED = 1
} qvx_encoder;

/* Called with the fraction done, 0 to 1, on the thread that called qvx_encode. Return nonzero
 * to go on, 0 to cancel: qvx_encode then returns QVX_ERROR_CANCELLED soon. */
typedef int (*qvx_progress_fn)(double fraction, void* user_data);

/* New options: the fitted encoder, one thread per processor, no progress callback, no crop. */
QVX_API qvx_status qvx_options_create(qvx_options** options);
QVX_API void qvx_options_destroy(qvx_options* options);

QVX_API qvx_status qvx_options_set_encoder(qvx_options* options, qvx_encoder encoder);
/* Threads of the fitted encoder; 0 takes one per processor. The result does not depend on it. */
QVX_API qvx_status qvx_options_set_threads(qvx_options* options, int threads);
QVX_API qvx_status qvx_options_set_progress(qvx_options* options, qvx_progress_fn progress, void* user_data);
/* Nonzero: drop the last 1 to 3 columns and rows of a picture whose sides are not multiples
 * of 4, instead of refusing it. */
QVX_API qvx_status qvx_options_set_crop(qvx_options* options, int crop);

/* Error diffusion in a last pass of the fitted encoder (qvx-cli --dither --dither-amount): the
 * share of each pixel's colour error passed to its neighbours, from 0 (no dithering, the
 * default) to 1. The standard encoder refuses a picture with QVX_ERROR_INVALID_ARGUMENT when
 * it is above 0. */
QVX_API qvx_status qvx_options_set_dither(qvx_options* options, double amount);

/* How hard the fitted encoder searches (qvx-cli --effort), from 1 (fastest) to 9 (best);
 * 5 is the default. The standard encoder refuses any other than 5 with
 * QVX_ERROR_INVALID_ARGUMENT. */
QVX_API qvx_status qvx_options_set_effort(qvx_options* options, int effort);

/* Nonzero fits the palette, pairs and masks in the Oklab colour space instead of RGB
 * (qvx-cli --perceptual): higher SSIM, lower PSNR. The palette stays 8-bit RGB. It does not go
 * with dithering; the standard encoder refuses it with QVX_ERROR_INVALID_ARGUMENT. */
QVX_API qvx_status qvx_options_set_perceptual(qvx_options* options, int perceptual);

/* ---- Palette rules of the fitted encoder (qvx-cli --transparency, --key-index, --key-colour,
 * --colours, --palette, --keep-entries). The standard encoder refuses any of them set to
 * other than its default with QVX_ERROR_INVALID_ARGUMENT. Combinations that cannot be
 * followed (a key index not below the colours, entries kept without a given palette or more
 * than it holds, dithering with any of them) are refused when encoding, with
 * QVX_ERROR_INVALID_ARGUMENT and qvx-cli's sentence in qvx_last_error. */

/* What becomes of pixels with alpha below 255, of an RGBA picture or of a palettised one whose
 * palette has alpha. */
typedef enum qvx_transparency {
    /* The default. When some pixel has alpha below 128, one entry (the key) is kept for all
     * such pixels and no other pixel is painted with it; pixels from 128 up are opaque. */
    QVX_TRANSPARENCY_KEY = 0,
    /* Every pixel is composited over the flatten colour (white by default) first. */
    QVX_TRANSPARENCY_FLATTEN = 1,
    /* Alpha is left out: every pixel counts with its colour as stored. */
    QVX_TRANSPARENCY_IGNORE = 2
} qvx_transparency;

QVX_API qvx_status qvx_options_set_transparency(qvx_options* options, qvx_transparency mode);
/* The colour behind the picture under QVX_TRANSPARENCY_FLATTEN. */
QVX_API qvx_status qvx_options_set_flatten_colour(qvx_options* options, uint8_t red, uint8_t green, uint8_t blue);
/* The key's entry (0 to 255, by default 0) and colour (by default 255, 0, 255), used under
 * QVX_TRANSPARENCY_KEY when a picture has transparent pixels. */
QVX_API qvx_status qvx_options_set_key(qvx_options* options, int key_index, uint8_t red, uint8_t green, uint8_t blue);
/* Fit at most colours entries (2 to 256, by default 256): entries 0 to colours - 1, the rest
 * black and unused. The key, when there is one, is among them. */
QVX_API qvx_status qvx_options_set_colours(qvx_options* options, int colours);
/* Encode against a given palette of count entries of red, green, blue (1 to 256): cells pick
 * the best pair of its entries, nothing is fitted. NULL and 0 go back to fitting. */
QVX_API qvx_status qvx_options_set_palette(qvx_options* options, const uint8_t* palette_rgb, int count);
/* The same from a palette file, read now: a .qvx file, a GIMP .gpl, a JASC .pal, or a
 * palettised picture (PNG, GIF, BMP, ...), as qvx-cli --palette reads it. */
QVX_API qvx_status qvx_options_set_palette_file(qvx_options* options, const char* path);
/* Keep the first keep entries of the given palette as they are and fit the others (0 to 256;
 * -1, the default, uses the given palette whole). */
QVX_API qvx_status qvx_options_set_keep_entries(qvx_options* options, int keep);

/* ---- Encoded cells --------------------------------------------------------------------- */

typedef struct qvx_cells qvx_cells;

/* Encodes a picture (which is not changed). options may be null for the defaults. On failure,
 * cancel included, *cells is left as it was. */
QVX_API qvx_status qvx_encode(const qvx_picture* picture, const qvx_options* options, qvx_cells** cells);

/* Encodes a set of count pictures with one palette fitted to the cells of all of them (each cell
 * weighted as in one picture), as qvx-cli encode --fit-palette --shared-palette does; cells is
 * an array of count pointers that receives each picture's cells, in the same order. The
 * result does not depend on the pictures' order, and a set of one is qvx_encode. Needs the
 * fitted encoder and refuses dithering for more than one picture. On failure, the refused
 * picture named in qvx_last_error, no pointer of cells is changed. */
QVX_API qvx_status qvx_encode_set(const qvx_picture* const* pictures, size_t count, const qvx_options* options,
                                  qvx_cells** cells);

QVX_API void qvx_cells_destroy(qvx_cells* cells);

QVX_API int qvx_cells_width(const qvx_cells* cells);
QVX_API int qvx_cells_height(const qvx_cells* cells);

/* The entry that stands for transparent pixels, or -1 for none: the fitted encoder's key, or
 * the one fully transparent entry of a palettised picture the standard encoder kept. */
QVX_API int qvx_cells_key_index(const qvx_cells* cells);
/* Sets it (-1 for none, or 0 to 255), for cells read from a .qvx file, whose format has no room
 * for it (qvx-cli decode --key-index N). */
QVX_API qvx_status qvx_cells_set_key_index(qvx_cells* cells, int key_index);

/* The 256 palette entries, red, green, blue, alpha (1,024 bytes; alpha is 0 for the key entry,
 * 255 for the others). */
QVX_API qvx_status qvx_cells_get_palette(const qvx_cells* cells, uint8_t palette_rgba[1024]);

/* The .qvx bytes: qvx_cells_data_size gives their count, 1,024 + 4 * (width / 4) * (height / 4);
 * qvx_cells_get_data copies them to a buffer of at least that many bytes. */
QVX_API size_t qvx_cells_data_size(const qvx_cells* cells);
QVX_API qvx_status qvx_cells_get_data(const qvx_cells* cells, uint8_t* data, size_t size);

/* Cells from .qvx bytes or a .qvx file for a picture of the given size. The length must be
 * exactly that of the size's data (QVX_ERROR_DATA_LENGTH otherwise). */
QVX_API qvx_status qvx_cells_from_data(const void* data, size_t size, int width, int height, qvx_cells** cells);
QVX_API qvx_status qvx_cells_read(const char* path, int width, int height, qvx_cells** cells);

/* Writes the .qvx file; it is replaced only when written in full. */
QVX_API qvx_status qvx_cells_save(const qvx_cells* cells, const char* path);

/* The picture a decoder shows: palettised, the cells' palette as its palette, its key entry
 * transparent (alpha 0 in RGBA8 pixels, a tRNS chunk when saved as PNG). */
QVX_API qvx_status qvx_cells_decode(const qvx_cells* cells, qvx_picture** picture);

/* ---- Export for a target ------------------------------------------------------------- */

/* The palette forms of the export files, numbered as in qvx_decode.h. */
typedef enum qvx_palette_form {
    QVX_PALETTE_RGB888 = 0,   /* red, green, blue */
    QVX_PALETTE_RGBA8888 = 1, /* red, green, blue, alpha */
    QVX_PALETTE_BGRA8888 = 2, /* blue, green, red, alpha */
    QVX_PALETTE_RGB565 = 3,   /* 16-bit little-endian words rrrrrggg gggbbbbb */
    QVX_PALETTE_RGB565BE = 4, /* the same words big-endian */
    QVX_PALETTE_BGR555 = 5,   /* 16-bit little-endian words 0bbbbbgg gggrrrrr */
    QVX_PALETTE_ARGB1555 = 6  /* 16-bit little-endian words arrrrrgg gggbbbbb */
} qvx_palette_form;

/* Writes the cells as qvx-cli export does, with all 256 palette entries in the form: a C
 * header for a name ending in .h (its arrays and macros named after the file) or the
 * documented container for .bin (QVX_ERROR_BAD_FILE_NAME for any other name). qvx_decode.h
 * reads either. The file is replaced only when written in full. */
QVX_API qvx_status qvx_cells_export(const qvx_cells* cells, const char* path, qvx_palette_form form);

#ifdef __cplusplus
}
#endif

#endif /* QVX_QVX_H */
