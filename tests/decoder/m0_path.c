/* The indices-and-RGB565 path alone, built for a Cortex-M0 to measure its code size. */
#include "qvx_decode.h"

int m0_open(qvx_image *img, const uint8_t *bin, size_t length)
{
    return qvx_open_bin(img, bin, length);
}

void m0_row_indices(const qvx_image *img, uint32_t y, uint8_t *out)
{
    qvx_row_indices(img, y, out);
}

void m0_row_rgb565(const qvx_image *img, uint32_t y, uint8_t *out)
{
    qvx_row_rgb565(img, y, out, 0);
}
