/* qvx_decode.h -- decoder for Color Cell data, in portable C99.
 *
 * One header, no allocation, nothing beyond <stdint.h> and <stddef.h>. Bytes are read one at a
 * time, so neither the host's byte order nor its alignment rules matter. Every function is
 * static inline, so the header may be included in any number of files.
 *
 * THE DATA
 * A picture of W x H pixels is cut into cells of 4 x 4 pixels: W/4 cells across and H/4 cells
 * down (rounded down; pixels past the last whole cell belong to no cell and decode as
 * palette index 0). Cells run row by row from the top-left. Each cell is 4 bytes:
 *   byte 0  low index   palette index painted where the mask bit is 0
 *   byte 1  high index  palette index painted where the mask bit is 1
 *   byte 2  mask, slots 0..7  (slot 0 in bit 7)
 *   byte 3  mask, slots 8..15 (slot 8 in bit 7)
 * The pixel at column i, row j inside the cell (0..3 each) is slot 4*i + j: slots run down the
 * columns. So mask bytes 0x80 0x00 select only the top-left pixel.
 *
 * THREE SOURCES
 *   raw .qvx file: 1,024 bytes of palette (256 entries of blue, green, red, reserved), then
 *     the cells. It holds no size: give W and H.           -> qvx_open_qvx()
 *   .bin container (all fields little-endian):             -> qvx_open_bin()
 *     offset 0   4 bytes  magic "QVXB"
 *     offset 4   2 bytes  version, 1
 *     offset 6   1 byte   palette form (below)
 *     offset 7   1 byte   reserved, 0
 *     offset 8   4 bytes  width in pixels
 *     offset 12  4 bytes  height in pixels
 *     offset 16  2 bytes  palette entry count N, 1..256
 *     offset 18  2 bytes  reserved, 0
 *     offset 20           N palette entries in the palette form
 *     then                the cells, 4 bytes each, exactly as in the .qvx file
 *   arrays of an exported .h file: NAME_WIDTH, NAME_HEIGHT, NAME_PALETTE_FORM,
 *     NAME_PALETTE_COUNT, NAME_palette and NAME_cells             -> qvx_open_arrays()
 *
 * PALETTE FORMS (every entry is stored as bytes, in the order given)
 *   QVX_FORM_RGB888    0  3 bytes: red, green, blue
 *   QVX_FORM_RGBA8888  1  4 bytes: red, green, blue, alpha
 *   QVX_FORM_BGRA8888  2  4 bytes: blue, green, red, alpha
 *   QVX_FORM_RGB565    3  2 bytes, little-endian word rrrrrggg gggbbbbb
 *   QVX_FORM_RGB565BE  4  2 bytes, the same word big-endian
 *   QVX_FORM_BGR555    5  2 bytes, little-endian word 0bbbbbgg gggrrrrr
 *   QVX_FORM_ARGB1555  6  2 bytes, little-endian word arrrrrgg gggbbbbb
 *   QVX_FORM_QVX       7  4 bytes: blue, green, red, reserved (the .qvx palette itself)
 * Alpha is 255, or 0 for a transparent key entry. A 5-bit channel holds (v*31+127)/255 of the
 * 8-bit value v and a 6-bit one (v*63+127)/255. Back to 8 bits, the bits are repeated:
 * (c5 << 3) | (c5 >> 2) and (c6 << 2) | (c6 >> 4). RGB565 output from any palette form is the
 * 8-bit colour rounded by those same rules, so a target shows what the desktop preview shows.
 *
 * USE
 *   qvx_image img;
 *   if (qvx_open_bin(&img, bytes, length) != QVX_OK) { ... }
 *   static uint8_t line[2 * 320];   (W bytes for indices, 2*W for RGB565, 3*W for RGB888)
 *   for (y = 0; y < img.height; ++y) {
 *       qvx_row_rgb565(&img, y, line, 0);    little-endian RGB565, W pixels
 *       send_line_to_display(line);
 *   }
 * qvx_row_indices, qvx_row_rgb565 and qvx_row_rgb888 decode one row of pixels; qvx_rect_*
 * decode a rectangle of whole cells into a buffer with a row stride you give. No function
 * divides per pixel; the row functions cost one cell lookup per 4 pixels.
 */
#ifndef QVX_DECODE_H
#define QVX_DECODE_H

#include <stddef.h>
#include <stdint.h>

#define QVX_OK 0
#define QVX_ERR_SHORT 1   /* fewer bytes than the header or the picture needs */
#define QVX_ERR_MAGIC 2   /* not a .bin container */
#define QVX_ERR_VERSION 3 /* a container version this decoder does not know */
#define QVX_ERR_FORM 4    /* an unknown palette form or entry count */

enum {
    QVX_FORM_RGB888 = 0,
    QVX_FORM_RGBA8888 = 1,
    QVX_FORM_BGRA8888 = 2,
    QVX_FORM_RGB565 = 3,
    QVX_FORM_RGB565BE = 4,
    QVX_FORM_BGR555 = 5,
    QVX_FORM_ARGB1555 = 6,
    QVX_FORM_QVX = 7
};

#define QVX_BIN_HEADER_SIZE 20u

typedef struct qvx_image {
    uint32_t width;
    uint32_t height;
    uint32_t cells_wide;
    uint32_t cells_high;
    unsigned palette_form;
    unsigned palette_count;
    const uint8_t *palette;
    const uint8_t *cells;
} qvx_image;

/* Bytes per palette entry of a form, 0 for an unknown form. */
static inline unsigned qvx_form_entry_size(unsigned form)
{
    static const uint8_t sizes[8] = {3, 4, 4, 2, 2, 2, 2, 4};
    return form < 8u ? sizes[form] : 0u;
}

static inline int qvx_open_arrays(qvx_image *img, uint32_t width, uint32_t height, unsigned form,
                           unsigned palette_count, const uint8_t *palette, const uint8_t *cells)
{
    if (qvx_form_entry_size(form) == 0u || palette_count == 0u || palette_count > 256u) {
        return QVX_ERR_FORM;
    }
    img->width = width;
    img->height = height;
    img->cells_wide = width >> 2;
    img->cells_high = height >> 2;
    img->palette_form = form;
    img->palette_count = palette_count;
    img->palette = palette;
    img->cells = cells;
    return QVX_OK;
}

/* Whether `available` bytes hold the 4-byte records of cells_wide x cells_high cells, asked
 * without a product that could overflow. */
static inline int qvx_cells_fit_(uint32_t cells_wide, uint32_t cells_high, size_t available)
{
    if (cells_wide == 0u || cells_high == 0u) {
        return 1;
    }
    if (available / 4u / cells_wide < cells_high) {
        return 0;
    }
    return 1;
}

static inline int qvx_open_qvx(qvx_image *img, const uint8_t *data, size_t length, uint32_t width, uint32_t height)
{
    if (length < 1024u || !qvx_cells_fit_(width >> 2, height >> 2, length - 1024u)) {
        return QVX_ERR_SHORT;
    }
    return qvx_open_arrays(img, width, height, QVX_FORM_QVX, 256u, data, data + 1024);
}

static inline uint32_t qvx_le_(const uint8_t *p, unsigned bytes)
{
    uint32_t value = 0;
    while (bytes-- > 0u) {
        value = (value << 8) | p[bytes];
    }
    return value;
}

static inline int qvx_open_bin(qvx_image *img, const uint8_t *data, size_t length)
{
    unsigned form, count;
    size_t palette_bytes;
    uint32_t width, height;
    if (length < QVX_BIN_HEADER_SIZE) {
        return QVX_ERR_SHORT;
    }
    if (data[0] != 'Q' || data[1] != 'V' || data[2] != 'X' || data[3] != 'B') {
        return QVX_ERR_MAGIC;
    }
    if (qvx_le_(data + 4, 2) != 1u) {
        return QVX_ERR_VERSION;
    }
    form = data[6];
    width = qvx_le_(data + 8, 4);
    height = qvx_le_(data + 12, 4);
    count = (unsigned)qvx_le_(data + 16, 2);
    if (qvx_form_entry_size(form) == 0u || form == QVX_FORM_QVX || count == 0u || count > 256u) {
        return QVX_ERR_FORM;
    }
    palette_bytes = (size_t)count * qvx_form_entry_size(form);
    if (length - QVX_BIN_HEADER_SIZE < palette_bytes ||
        !qvx_cells_fit_(width >> 2, height >> 2, length - QVX_BIN_HEADER_SIZE - palette_bytes)) {
        return QVX_ERR_SHORT;
    }
    return qvx_open_arrays(img, width, height, form, count, data + QVX_BIN_HEADER_SIZE,
                           data + QVX_BIN_HEADER_SIZE + palette_bytes);
}

/* The 8-bit red, green and blue of palette entry index (entries past the count are black). */
static inline void qvx_entry_rgb888(const qvx_image *img, unsigned index, uint8_t rgb[3])
{
    const uint8_t *e;
    unsigned word, r, g, b;
    if (index >= img->palette_count) {
        rgb[0] = rgb[1] = rgb[2] = 0;
        return;
    }
    e = img->palette + index * qvx_form_entry_size(img->palette_form);
    switch (img->palette_form) {
    case QVX_FORM_RGB888:
    case QVX_FORM_RGBA8888:
        rgb[0] = e[0];
        rgb[1] = e[1];
        rgb[2] = e[2];
        return;
    case QVX_FORM_BGRA8888:
    case QVX_FORM_QVX:
        rgb[0] = e[2];
        rgb[1] = e[1];
        rgb[2] = e[0];
        return;
    default:
        break;
    }
    word = img->palette_form == QVX_FORM_RGB565BE ? ((unsigned)e[0] << 8) | e[1] : ((unsigned)e[1] << 8) | e[0];
    if (img->palette_form == QVX_FORM_RGB565 || img->palette_form == QVX_FORM_RGB565BE) {
        r = word >> 11;
        g = (word >> 5) & 63u;
        b = word & 31u;
        rgb[1] = (uint8_t)((g << 2) | (g >> 4));
    } else {
        r = (word >> 10) & 31u;
        g = (word >> 5) & 31u;
        b = word & 31u;
        if (img->palette_form == QVX_FORM_BGR555) {
            unsigned t = r;
            r = b;
            b = t;
        }
        rgb[1] = (uint8_t)((g << 3) | (g >> 2));
    }
    rgb[0] = (uint8_t)((r << 3) | (r >> 2));
    rgb[2] = (uint8_t)((b << 3) | (b >> 2));
}

/* x / 255 for 0 <= x < 65535, without a division. */
static inline unsigned qvx_div255_(unsigned x)
{
    return (x + 1u + (x >> 8)) >> 8;
}

/* RGB565 word of an 8-bit colour: 5-bit channels (v*31+127)/255, 6-bit (v*63+127)/255. */
static inline uint16_t qvx_rgb565_of(const uint8_t rgb[3])
{
    unsigned r = qvx_div255_(rgb[0] * 31u + 127u);
    unsigned g = qvx_div255_(rgb[1] * 63u + 127u);
    unsigned b = qvx_div255_(rgb[2] * 31u + 127u);
    return (uint16_t)((r << 11) | (g << 5) | b);
}

static inline uint16_t qvx_entry_rgb565(const qvx_image *img, unsigned index)
{
    const uint8_t *e;
    if (index < img->palette_count && img->palette_form == QVX_FORM_RGB565) {
        e = img->palette + 2u * index;
        return (uint16_t)(((unsigned)e[1] << 8) | e[0]);
    }
    if (index < img->palette_count && img->palette_form == QVX_FORM_RGB565BE) {
        e = img->palette + 2u * index;
        return (uint16_t)(((unsigned)e[0] << 8) | e[1]);
    }
    {
        uint8_t rgb[3];
        qvx_entry_rgb888(img, index, rgb);
        return qvx_rgb565_of(rgb);
    }
}

/* The 4 palette indices of row j (0..3) of a cell. */
static inline void qvx_cell_row_(const uint8_t *cell, unsigned j, uint8_t out[4])
{
    unsigned i;
    for (i = 0; i < 4u; ++i) {
        unsigned slot = 4u * i + j;
        unsigned bit = (cell[2u + (slot >> 3)] >> (7u - (slot & 7u))) & 1u;
        out[i] = cell[bit];
    }
}

/* Row y of palette indices, img->width bytes. Pixels outside the cells are index 0. */
static inline void qvx_row_indices(const qvx_image *img, uint32_t y, uint8_t *out)
{
    uint32_t x = 0, cx;
    if ((y >> 2) < img->cells_high) {
        const uint8_t *cell = img->cells + (size_t)4u * (y >> 2) * img->cells_wide;
        for (cx = 0; cx < img->cells_wide; ++cx, cell += 4, x += 4) {
            qvx_cell_row_(cell, y & 3u, out + x);
        }
    }
    for (; x < img->width; ++x) {
        out[x] = 0;
    }
}

/* Row y as RGB565, 2 bytes a pixel: little-endian, or big-endian when big_endian is non-zero. */
static inline void qvx_row_rgb565(const qvx_image *img, uint32_t y, uint8_t *out, int big_endian)
{
    uint32_t x = 0, cx;
    unsigned hi = big_endian ? 0u : 1u;
    uint16_t c[2];
    if ((y >> 2) < img->cells_high) {
        const uint8_t *cell = img->cells + (size_t)4u * (y >> 2) * img->cells_wide;
        for (cx = 0; cx < img->cells_wide; ++cx, cell += 4) {
            unsigned i;
            c[0] = qvx_entry_rgb565(img, cell[0]);
            c[1] = qvx_entry_rgb565(img, cell[1]);
            for (i = 0; i < 4u; ++i, ++x) {
                unsigned slot = 4u * i + (y & 3u);
                uint16_t v = c[(cell[2u + (slot >> 3)] >> (7u - (slot & 7u))) & 1u];
                out[2u * x + hi] = (uint8_t)(v >> 8);
                out[2u * x + (hi ^ 1u)] = (uint8_t)v;
            }
        }
    }
    if (x < img->width) {
        uint16_t v = qvx_entry_rgb565(img, 0);
        for (; x < img->width; ++x) {
            out[2u * x + hi] = (uint8_t)(v >> 8);
            out[2u * x + (hi ^ 1u)] = (uint8_t)v;
        }
    }
}

/* Row y as RGB888, 3 bytes a pixel: red, green, blue. */
static inline void qvx_row_rgb888(const qvx_image *img, uint32_t y, uint8_t *out)
{
    uint32_t x = 0, cx;
    uint8_t c[2][3];
    if ((y >> 2) < img->cells_high) {
        const uint8_t *cell = img->cells + (size_t)4u * (y >> 2) * img->cells_wide;
        for (cx = 0; cx < img->cells_wide; ++cx, cell += 4) {
            unsigned i;
            qvx_entry_rgb888(img, cell[0], c[0]);
            qvx_entry_rgb888(img, cell[1], c[1]);
            for (i = 0; i < 4u; ++i, ++x) {
                unsigned slot = 4u * i + (y & 3u);
                const uint8_t *v = c[(cell[2u + (slot >> 3)] >> (7u - (slot & 7u))) & 1u];
                out[3u * x] = v[0];
                out[3u * x + 1u] = v[1];
                out[3u * x + 2u] = v[2];
            }
        }
    }
    if (x < img->width) {
        qvx_entry_rgb888(img, 0, c[0]);
        for (; x < img->width; ++x) {
            out[3u * x] = c[0][0];
            out[3u * x + 1u] = c[0][1];
            out[3u * x + 2u] = c[0][2];
        }
    }
}

/* The cells cx0..cx0+cw-1, cy0..cy0+ch-1 (which must lie in the grid) as palette indices:
 * 4*cw bytes a row, 4*ch rows, each row stride bytes after the last. */
static inline void qvx_rect_indices(const qvx_image *img, uint32_t cx0, uint32_t cy0, uint32_t cw, uint32_t ch,
                             uint8_t *out, size_t stride)
{
    uint32_t cx, cy;
    unsigned j;
    for (cy = 0; cy < ch; ++cy) {
        for (j = 0; j < 4u; ++j) {
            uint8_t *row = out + (size_t)(4u * cy + j) * stride;
            const uint8_t *cell = img->cells + (size_t)4u * ((cy0 + cy) * img->cells_wide + cx0);
            for (cx = 0; cx < cw; ++cx, cell += 4) {
                qvx_cell_row_(cell, j, row + 4u * cx);
            }
        }
    }
}

/* The same rectangle as RGB565, 2 bytes a pixel (8*cw bytes a row). */
static inline void qvx_rect_rgb565(const qvx_image *img, uint32_t cx0, uint32_t cy0, uint32_t cw, uint32_t ch,
                            uint8_t *out, size_t stride, int big_endian)
{
    uint32_t cx, cy;
    unsigned i, j, hi = big_endian ? 0u : 1u;
    for (cy = 0; cy < ch; ++cy) {
        const uint8_t *cell = img->cells + (size_t)4u * ((cy0 + cy) * img->cells_wide + cx0);
        for (cx = 0; cx < cw; ++cx, cell += 4) {
            uint16_t c[2];
            c[0] = qvx_entry_rgb565(img, cell[0]);
            c[1] = qvx_entry_rgb565(img, cell[1]);
            for (j = 0; j < 4u; ++j) {
                uint8_t *row = out + (size_t)(4u * cy + j) * stride + 8u * cx;
                for (i = 0; i < 4u; ++i) {
                    unsigned slot = 4u * i + j;
                    uint16_t v = c[(cell[2u + (slot >> 3)] >> (7u - (slot & 7u))) & 1u];
                    row[2u * i + hi] = (uint8_t)(v >> 8);
                    row[2u * i + (hi ^ 1u)] = (uint8_t)v;
                }
            }
        }
    }
}

#endif /* QVX_DECODE_H */
