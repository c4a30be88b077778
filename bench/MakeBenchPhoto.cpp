// make_bench_photo: turns any picture Qt can read into a 1920 x 1080 8-bit BMP for qvx_bench,
// and optionally the same picture as an RLE8 BMP.
//   make_bench_photo <input> <output.bmp> [<output-rle8.bmp>]
#include <QCoreApplication>
#include <QImage>

#include <cstdio>
#include <set>

#include "BenchPictures.h"
#include "image/FileIo.h"
#include "image/IndexedImage.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: make_bench_photo <input> <output.bmp> [<output-rle8.bmp>]\n");
        return 2;
    }
    QImage source;
    if (!source.load(QString::fromLocal8Bit(argv[1]))) {
        std::fprintf(stderr, "make_bench_photo: cannot read %s\n", argv[1]);
        return 1;
    }
    const QImage indexed = source.scaled(1920, 1080, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                               .convertToFormat(QImage::Format_RGB32)
                               .convertToFormat(QImage::Format_Indexed8, Qt::DiffuseDither);
    if (!indexed.save(QString::fromLocal8Bit(argv[2]), "BMP")) {
        std::fprintf(stderr, "make_bench_photo: cannot write %s\n", argv[2]);
        return 1;
    }
    std::set<int> used;
    for (int y = 0; y < indexed.height(); ++y) {
        for (int x = 0; x < indexed.width(); ++x) {
            used.insert(indexed.pixelIndex(x, y));
        }
    }
    std::printf("%s: %d x %d, %lld palette entries, %zu of them used\n", argv[2], indexed.width(), indexed.height(),
                static_cast<long long>(indexed.colorCount()), used.size());

    if (argc == 4) {
        qvx::IndexedImage image;
        if (image.Load(argv[2]) != 0) {
            std::fprintf(stderr, "make_bench_photo: cannot read back %s\n", argv[2]);
            return 1;
        }
        if (qvx::WriteFileAtomically(argv[3], qvx::bench::EncodeBmpRle8(image)) != qvx::FileErrorCause::None) {
            std::fprintf(stderr, "make_bench_photo: cannot write %s\n", argv[3]);
            return 1;
        }
    }
    return 0;
}
