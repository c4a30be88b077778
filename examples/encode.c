/* encode PICTURE DATA.qvx: encodes a picture with a fitted palette, writes its .qvx data and
 * prints how close the decoded picture is to it. */
#include <qvx/qvx.h>
#include <stdio.h>

static int failed(qvx_status status) {
    fprintf(stderr, "encode: %s (%s)\n", qvx_last_error(), qvx_strerror(status));
    return 1;
}

int main(int argc, char** argv) {
    qvx_picture *picture = NULL, *decoded = NULL;
    qvx_cells* cells = NULL;
    qvx_status status;
    double psnr = 0.0;
    if (argc != 3) {
        fprintf(stderr, "usage: encode PICTURE DATA.qvx\n");
        return 2;
    }
    if ((status = qvx_picture_load(argv[1], &picture)) != QVX_OK) return failed(status);
    /* Null options: the fitted encoder, one thread per processor. */
    if ((status = qvx_encode(picture, NULL, &cells)) != QVX_OK) return failed(status);
    if ((status = qvx_cells_save(cells, argv[2])) != QVX_OK) return failed(status);
    if ((status = qvx_cells_decode(cells, &decoded)) != QVX_OK) return failed(status);
    if ((status = qvx_picture_psnr(decoded, picture, &psnr)) != QVX_OK) return failed(status);
    printf("%s: %dx%d, PSNR %.2f dB\n", argv[2], qvx_cells_width(cells), qvx_cells_height(cells), psnr);
    qvx_picture_destroy(decoded);
    qvx_cells_destroy(cells);
    qvx_picture_destroy(picture);
    return 0;
}
