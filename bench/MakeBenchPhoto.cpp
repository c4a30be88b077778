// make_bench_photo: turns any picture Qt can read into a 1920 x 1080 8-bit BMP for qvx_bench,
// and optionally the same picture as an RLE8 BMP. The 256 colours are the picture's own (a
// median cut of its pixels), as a photograph reduced to 256 colours by an image editor has.
//   make_bench_photo <input> <output.bmp> [<output-rle8.bmp>]
#include <QCoreApplication>
#include <QImage>

#include <algorithm>
#include <array>
#include <cstdio>
#include <set>
#include <vector>

#include "BenchPictures.h"
#include "image/FileIo.h"
#include "image/IndexedImage.h"

namespace {

// Channel 0 is red, 1 is green and any other number is blue, so the loops over 0 to 2 in the
// median cut visit each channel once.
int Channel(QRgb color, int channel) {
    return channel == 0 ? qRed(color) : channel == 1 ? qGreen(color) : qBlue(color);
}

// Median cut: the box of pixel colours with the widest channel range is split at the median of
// that channel until there are `size` boxes (or no box can be split); each box's mean colour
// becomes one palette entry.
QVector<QRgb> MedianCutPalette(const QImage& rgb, int size) {
    // One flat copy of the pixels, which the splits reorder in place. Reading a scan line as QRgb
    // needs 32 bits per pixel, which main ensures by converting to Format_RGB32 first.
    std::vector<QRgb> pixels;
    pixels.reserve(static_cast<std::size_t>(rgb.width()) * static_cast<std::size_t>(rgb.height()));
    for (int y = 0; y < rgb.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        pixels.insert(pixels.end(), row, row + rgb.width());
    }
    // A half-open range [begin, end) of the pixel copy, with the channel that spreads widest there
    // and its highest value minus its lowest.
    struct Box {
        std::size_t begin, end;
        int widestChannel, range;
    };
    auto measure = [&](std::size_t begin, std::size_t end) {
        std::array<int, 3> low{255, 255, 255}, high{0, 0, 0};
        for (std::size_t k = begin; k < end; ++k) {
            for (int c = 0; c < 3; ++c) {
                low[c] = std::min(low[c], Channel(pixels[k], c));
                high[c] = std::max(high[c], Channel(pixels[k], c));
            }
        }
        // Starting at -1 lets even a range of 0 be recorded for a box of one colour. On a tie the
        // earlier channel stays, as the comparison is strict.
        Box box{begin, end, 0, -1};
        for (int c = 0; c < 3; ++c) {
            if (high[c] - low[c] > box.range) {
                box.range = high[c] - low[c];
                box.widestChannel = c;
            }
        }
        return box;
    };
    std::vector<Box> boxes{measure(0, pixels.size())};
    while (static_cast<int>(boxes.size()) < size) {
        auto widest =
            std::max_element(boxes.begin(), boxes.end(), [](const Box& a, const Box& b) { return a.range < b.range; });
        // The widest box has range 0, so each box holds a single colour and the palette ends up
        // shorter than asked. Past this point the box has at least two pixels, so both halves get
        // at least one and the division by count below is sound.
        if (widest->range <= 0) {
            break;
        }
        // A copy, because the vector element is overwritten by the lower half before the upper
        // half is measured from box.end.
        const Box box = *widest;
        // For begin 10 and end 15 the middle is 12, giving halves of 2 and 3 pixels.
        const std::size_t middle = box.begin + (box.end - box.begin) / 2;
        // A partition around the median is enough; no full sort is needed. Only pixels inside this
        // box move, so the other boxes' ranges stay valid. Pixels equal to the median may land in
        // both halves.
        std::nth_element(pixels.begin() + static_cast<std::ptrdiff_t>(box.begin),
                         pixels.begin() + static_cast<std::ptrdiff_t>(middle),
                         pixels.begin() + static_cast<std::ptrdiff_t>(box.end),
                         [&](QRgb a, QRgb b) { return Channel(a, box.widestChannel) < Channel(b, box.widestChannel); });
        *widest = measure(box.begin, middle);
        boxes.push_back(measure(middle, box.end));
    }
    QVector<QRgb> palette;
    for (const Box& box : boxes) {
        std::array<std::uint64_t, 3> sum{};
        for (std::size_t k = box.begin; k < box.end; ++k) {
            for (int c = 0; c < 3; ++c) {
                sum[c] += static_cast<std::uint64_t>(Channel(pixels[k], c));
            }
        }
        // The means are rounded down by the integer division.
        const std::uint64_t count = box.end - box.begin;
        palette.push_back(
            qRgb(static_cast<int>(sum[0] / count), static_cast<int>(sum[1] / count), static_cast<int>(sum[2] / count)));
    }
    return palette;
}

}  // namespace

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
    // The aspect ratio is ignored, so a picture of another shape is stretched to fill the frame.
    const QImage rgb = source.scaled(1920, 1080, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                           .convertToFormat(QImage::Format_RGB32);
    const QImage indexed = rgb.convertToFormat(QImage::Format_Indexed8, MedianCutPalette(rgb, 256), Qt::DiffuseDither);
    if (!indexed.save(QString::fromLocal8Bit(argv[2]), "BMP")) {
        std::fprintf(stderr, "make_bench_photo: cannot write %s\n", argv[2]);
        return 1;
    }
    // Distinct indices in the dithered picture; this can be fewer than the palette entries, since
    // nothing forces each entry to be chosen.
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
        // Reading back the BMP just written gives the RLE8 file the same pixels and palette,
        // without a second reduction.
        if (image.Load(argv[2]) != qvx::LoadStatus::Ok) {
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
