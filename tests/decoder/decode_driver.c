/* Decodes a .qvx file (given its width and height) or a .bin container with qvx_decode.h and
 * writes, one after the other: the indices, RGB565 little-endian, RGB565 big-endian and RGB888,
 * each row by row. Used to compare this decoder, built for other processors, with our own. */
#include <stdio.h>
#include <stdlib.h>

#include "qvx_decode.h"

int main(int argc, char **argv)
{
    static uint8_t data[600000];
    static uint8_t row[3 * 8192];
    qvx_image img;
    size_t length;
    uint32_t y;
    int status;
    FILE *file;
    if (argc != 2 && argc != 4) {
        fprintf(stderr, "usage: decode_driver FILE.bin | FILE.qvx WIDTH HEIGHT\n");
        return 2;
    }
    file = fopen(argv[1], "rb");
    if (file == NULL) {
        perror(argv[1]);
        return 1;
    }
    length = fread(data, 1, sizeof data, file);
    fclose(file);
    status = argc == 2 ? qvx_open_bin(&img, data, length)
                       : qvx_open_qvx(&img, data, length, (uint32_t)atol(argv[2]), (uint32_t)atol(argv[3]));
    if (status != QVX_OK || img.width > 8192u) {
        fprintf(stderr, "decode_driver: refused, code %d\n", status);
        return 1;
    }
    for (y = 0; y < img.height; ++y) {
        qvx_row_indices(&img, y, row);
        fwrite(row, 1, img.width, stdout);
    }
    for (y = 0; y < img.height; ++y) {
        qvx_row_rgb565(&img, y, row, 0);
        fwrite(row, 2, img.width, stdout);
    }
    for (y = 0; y < img.height; ++y) {
        qvx_row_rgb565(&img, y, row, 1);
        fwrite(row, 2, img.width, stdout);
    }
    for (y = 0; y < img.height; ++y) {
        qvx_row_rgb888(&img, y, row);
        fwrite(row, 3, img.width, stdout);
    }
    return 0;
}
