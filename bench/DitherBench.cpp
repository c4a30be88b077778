// qvx_dither_bench: what --dither gains, as the eye sees it. The fitted encoder runs on each
// picture without dithering, with --dither-amount 0.5 and with the full amount; both the
// source and each result are then blurred by a Gaussian of sigma 1.5 pixels (a common stand-in
// for the averaging of the eye at a normal viewing distance) and compared.
//
//   qvx_dither_bench [--threads N] [PICTURE...]
//
// Two generated pictures always come first: a colour gradient over the whole picture (far more
// colours than a palette holds) and a sky-like gradient with a soft horizon. PICTURE is any
// file the program reads (a photograph, say); its sides are cut down to multiples of 4. For
// each picture and each setting it prints the PSNR over red, green and blue, plain and
// blurred, the blurred gain over no dithering, the data size (the same for every setting: one
// palette and four bytes a cell) and the encode time. Before printing, each result is checked
// to be the same for one thread and for N threads, byte for byte.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cellfile/CellFile.h"
#include "codec/Codec.h"
#include "fit/FittedPalette.h"
#include "image/CropToWholeCells.h"
#include "image/IndexedImage.h"
#include "tests/support/BlurredPsnr.h"

namespace {

using Clock = std::chrono::steady_clock;

qvx::IndexedImage TrueColour(int width, int height, auto colourAt) {
    qvx::IndexedImage image;
    if (!image.Create(width, height, 24)) {
        std::fprintf(stderr, "cannot make a %d x %d picture\n", width, height);
        std::exit(1);
    }
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::array<int, 3> rgb = colourAt(x, y);
            std::uint8_t* pixel = image.GetPixelAddress(x, y);
            pixel[0] = static_cast<std::uint8_t>(rgb[2]);
            pixel[1] = static_cast<std::uint8_t>(rgb[1]);
            pixel[2] = static_cast<std::uint8_t>(rgb[0]);
        }
    }
    return image;
}

// Red across, green down, blue along the diagonal: every pixel of a row differs from the next.
qvx::IndexedImage ColourGradient() {
    constexpr int kWidth = 512;
    constexpr int kHeight = 512;
    return TrueColour(kWidth, kHeight, [](int x, int y) {
        return std::array<int, 3>{x * 255 / (kWidth - 1), y * 255 / (kHeight - 1),
                                  (x + y) * 255 / (kWidth + kHeight - 2)};
    });
}

// A deep blue sky paling towards a warm horizon, with a faint sideways drift, over darker
// ground: smooth shades of few hues, where bands show most.
qvx::IndexedImage SkyGradient() {
    constexpr int kWidth = 640;
    constexpr int kHeight = 480;
    constexpr int kHorizon = 360;
    return TrueColour(kWidth, kHeight, [](int x, int y) {
        if (y < kHorizon) {
            const double t = static_cast<double>(y) / kHorizon;
            const double drift = 0.08 * static_cast<double>(x) / kWidth;
            return std::array<int, 3>{static_cast<int>(std::lround(40 + 180 * t * t + 20 * drift * 255 / 20)),
                                      static_cast<int>(std::lround(90 + 120 * t)),
                                      static_cast<int>(std::lround(200 + 40 * t - 30 * drift))};
        }
        const double t = static_cast<double>(y - kHorizon) / (kHeight - kHorizon);
        return std::array<int, 3>{static_cast<int>(std::lround(70 - 40 * t)), static_cast<int>(std::lround(90 - 50 * t)),
                                  static_cast<int>(std::lround(40 - 20 * t))};
    });
}

struct Setting {
    const char* name;
    bool dither;
    double amount;
};

struct Result {
    qvx::IndexedImage picture;
    std::vector<std::uint8_t> data;
    double seconds = 0.0;
};

Result Encode(const qvx::IndexedImage& source, const Setting& setting, int threads) {
    Result result;
    result.picture = source;
    qvx::CellStore store;
    qvx::FitOptions options;
    options.threadCount = threads;
    options.dither.enabled = setting.dither;
    options.dither.amount = setting.amount;
    const Clock::time_point start = Clock::now();
    const qvx::FitOutcome outcome = qvx::EncodeCellsWithFittedPalette(result.picture, store, options);
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!outcome.Succeeded()) {
        std::fprintf(stderr, "the fitted encoder refused a picture\n");
        std::exit(1);
    }
    result.data = qvx::CellFileContents(result.picture, store);
    return result;
}

void Measure(const std::string& name, const qvx::IndexedImage& source, int threads) {
    static const Setting kSettings[] = {
        {"no dithering", false, 1.0},
        {"--dither --dither-amount 0.5", true, 0.5},
        {"--dither", true, 1.0},
    };
    using namespace qvx::test;
    const ColourPlanesD sourceColours = ColourPlanesOf(source);
    const ColourPlanesD sourceBlurred = GaussianBlurred(sourceColours);
    double blurredWithout = 0.0;
    for (const Setting& setting : kSettings) {
        const Result result = Encode(source, setting, threads);
        if (Encode(source, setting, 1).data != result.data) {
            std::fprintf(stderr, "%s, %s: one thread and %d threads give different data\n", name.c_str(), setting.name,
                         threads);
            std::exit(1);
        }
        const ColourPlanesD colours = ColourPlanesOf(result.picture);
        const double plain = PlanesPsnr(sourceColours, colours);
        const double blurred = PlanesPsnr(sourceBlurred, GaussianBlurred(colours));
        if (!setting.dither) {
            blurredWithout = blurred;
        }
        std::printf("| %s | %d x %d | %s | %.2f | %.2f | %+.2f | %zu | %.2f |\n", name.c_str(), source.GetWidth(),
                    source.GetHeight(), setting.name, plain, blurred, blurred - blurredWithout, result.data.size(),
                    result.seconds);
        std::fflush(stdout);
    }
}

}  // namespace

int main(int argc, char** argv) {
    int threads = 0;
    std::vector<std::string> pictures;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--threads" && i + 1 < argc) {
            threads = std::atoi(argv[++i]);
        } else if (arg == "-h" || arg == "--help") {
            std::puts("usage: qvx_dither_bench [--threads N] [PICTURE...]");
            return 0;
        } else {
            pictures.push_back(arg);
        }
    }
    std::puts("| picture | size | setting | PSNR dB | blurred PSNR dB | blurred gain dB | data bytes | seconds |");
    std::puts("|---|---|---|---|---|---|---|---|");
    Measure("colour gradient", ColourGradient(), threads);
    Measure("sky gradient", SkyGradient(), threads);
    for (const std::string& path : pictures) {
        qvx::IndexedImage picture;
        if (picture.Load(path) != qvx::LoadStatus::Ok) {
            std::fprintf(stderr, "%s does not load\n", path.c_str());
            return 1;
        }
        qvx::CropToWholeCells(picture);
        const std::size_t slash = path.find_last_of('/');
        Measure(slash == std::string::npos ? path : path.substr(slash + 1), picture, threads);
    }
    return 0;
}
