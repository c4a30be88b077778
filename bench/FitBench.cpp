// qvx_fit_bench: the fitted-palette encoder against the road it replaces, 256 colours chosen by
// libimagequant (default settings, as pngquant uses it) followed by the standard encoder.
//
//   qvx_fit_bench [--threads N] [--effort E] [--path portable|avx2|avx512] [--repeat N] [--pngquant] PICTURE...
//
// For every picture (anything Qt reads, any size; sides are cut down to multiples of 4) it
// prints both roads' PSNR against the true-colour picture, their wall-clock and processor
// times, and the difference, then the mean and the smallest difference. Before printing, each
// fitted result is checked: the store must decode to exactly the rewritten picture and the
// encoder's own error figure must match the comparison. --pngquant also times the pngquant
// program's own 256-colour run on the file (it must be a PNG) for the speed comparison.
// --path runs the fitted encoder on that code path (the fastest the processor has otherwise);
// the results are the same on every path, only the times differ. --repeat runs the fitted
// encoder N times per picture and gives its shortest wall and processor times, which steadies
// comparisons between efforts against the noise of a shared machine.
#include <libimagequant.h>

#include <QImage>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "codec/Codec.h"
#include "codec/CpuDispatch.h"
#include "fit/FittedPalette.h"
#include "image/PictureCompare.h"

namespace {

using Clock = std::chrono::steady_clock;

double ProcessSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

struct Timer {
    Clock::time_point wallStart = Clock::now();
    double cpuStart = ProcessSeconds();

    double Wall() const { return std::chrono::duration<double>(Clock::now() - wallStart).count(); }
    double Cpu() const { return ProcessSeconds() - cpuStart; }
};

struct RoadResult {
    double psnr = 0.0;
    double wall = 0.0;
    double cpu = 0.0;
    int rounds = 0;
};

// The picture as a 24-bit working image, cut to whole cells.
bool LoadTrueColour(const std::string& path, qvx::IndexedImage& image, QImage& rgba) {
    QImage loaded(QString::fromStdString(path));
    if (loaded.isNull()) {
        return false;
    }
    const int width = loaded.width() / qvx::kCellSide * qvx::kCellSide;
    const int height = loaded.height() / qvx::kCellSide * qvx::kCellSide;
    rgba = loaded.copy(0, 0, width, height).convertToFormat(QImage::Format_RGBA8888);
    if (width == 0 || height == 0 || !image.Create(width, height, 24)) {
        return false;
    }
    for (int y = 0; y < height; ++y) {
        const uchar* from = rgba.constScanLine(y);
        std::uint8_t* to = image.GetPixelAddress(0, y);
        for (int x = 0; x < width; ++x) {
            to[3 * x] = from[4 * x + 2];
            to[3 * x + 1] = from[4 * x + 1];
            to[3 * x + 2] = from[4 * x];
        }
    }
    return true;
}

// libimagequant with its defaults (256 colours, speed 4, dithering level 1), then EncodeCells.
bool QuantiseThenEncode(const qvx::IndexedImage& source, QImage& rgba, RoadResult& result) {
    const int width = source.GetWidth();
    const int height = source.GetHeight();
    const Timer timer;
    liq_attr* attributes = liq_attr_create();
    liq_image* picture = liq_image_create_rgba(attributes, rgba.bits(), width, height, 0);
    liq_result* quantised = nullptr;
    if (picture == nullptr || liq_image_quantize(picture, attributes, &quantised) != LIQ_OK) {
        liq_image_destroy(picture);
        liq_attr_destroy(attributes);
        return false;
    }
    std::vector<unsigned char> indices(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    liq_write_remapped_image(quantised, picture, indices.data(), indices.size());
    const liq_palette* palette = liq_get_palette(quantised);

    qvx::IndexedImage image;
    image.Create(width, height, 8);
    qvx::ColorTable table{};
    for (unsigned k = 0; k < palette->count && k < table.size(); ++k) {
        table[k] = qvx::RgbQuad{palette->entries[k].b, palette->entries[k].g, palette->entries[k].r, 0};
    }
    image.SetColorTable(0, 256, table.data());
    for (int y = 0; y < height; ++y) {
        std::copy_n(&indices[static_cast<std::size_t>(y) * static_cast<std::size_t>(width)], width,
                    image.GetPixelAddress(0, y));
    }
    liq_result_destroy(quantised);
    liq_image_destroy(picture);
    liq_attr_destroy(attributes);

    qvx::CellStore store;
    qvx::EncodeCells(image, store);
    result.wall = timer.Wall();
    result.cpu = timer.Cpu();
    result.psnr = qvx::ComparePictures(source, image)->Psnr();
    return true;
}

bool Fitted(const qvx::IndexedImage& source, const qvx::FitOptions& options, int repeats, RoadResult& result) {
    qvx::IndexedImage image;
    qvx::CellStore store;
    qvx::FitOutcome outcome;
    for (int run = 0; run < repeats; ++run) {
        image = source;
        store = qvx::CellStore();
        const Timer timer;
        outcome = qvx::EncodeCellsWithFittedPalette(image, store, options);
        const double wall = timer.Wall();
        const double cpu = timer.Cpu();
        result.wall = run == 0 ? wall : std::min(result.wall, wall);
        result.cpu = run == 0 ? cpu : std::min(result.cpu, cpu);
    }
    if (!outcome.Succeeded()) {
        std::fprintf(stderr, "fitted encoder: %s\n", qvx::EncodeOutcomeText(outcome.outcome));
        return false;
    }
    qvx::IndexedImage decoded;
    decoded.Create(image.GetWidth(), image.GetHeight(), 8);
    qvx::DecodeCells(decoded, store);
    const auto check = qvx::ComparePictures(decoded, image);
    if (!check || check->differingPixels != 0 || decoded.ColorTableRef() != image.ColorTableRef()) {
        std::fprintf(stderr, "fitted encoder: the store does not decode to the rewritten picture\n");
        return false;
    }
    const auto difference = qvx::ComparePictures(source, image);
    const auto& sums = difference->squaredErrorSums;
    if (sums[0] + sums[1] + sums[2] != outcome.squaredError) {
        std::fprintf(stderr, "fitted encoder: its error figure does not match the picture\n");
        return false;
    }
    result.psnr = difference->Psnr();
    result.rounds = outcome.rounds;
    return true;
}

// The wall time of `pngquant 256` on the file, writing into a temporary folder.
double TimePngquant(const std::string& path) {
    const std::filesystem::path output = std::filesystem::temp_directory_path() / "qvx_fit_bench_pngquant.png";
    const std::string command = "pngquant 256 --force --output '" + output.string() + "' '" + path + "'";
    const Timer timer;
    const int status = std::system(command.c_str());
    const double wall = timer.Wall();
    std::error_code ignored;
    std::filesystem::remove(output, ignored);
    return status == 0 ? wall : -1.0;
}

}  // namespace

constexpr const char* kUsage =
    "usage: qvx_fit_bench [--threads N] [--effort E] [--path portable|avx2|avx512] [--repeat N] [--pngquant] "
    "PICTURE...\n";

int main(int argc, char** argv) {
    qvx::FitOptions options;
    bool withPngquant = false;
    int repeats = 1;
    std::vector<std::string> pictures;
    for (int k = 1; k < argc; ++k) {
        const std::string argument = argv[k];
        if ((argument == "--threads" || argument == "--effort") && k + 1 < argc) {
            const int value = std::atoi(argv[++k]);
            (argument == "--threads" ? options.threadCount : options.effort) = value;
        } else if (argument == "--path" && k + 1 < argc) {
            const std::string name = argv[++k];
            const qvx::CodePath path = name == "portable" ? qvx::CodePath::Portable
                                       : name == "avx2"   ? qvx::CodePath::Avx2
                                                          : qvx::CodePath::Avx512;
            if ((name != "portable" && name != "avx2" && name != "avx512") || !qvx::IsCodePathAvailable(path)) {
                std::fprintf(stderr, "qvx_fit_bench: no code path %s here\n", name.c_str());
                return 2;
            }
            options.codePath = path;
        } else if (argument == "--repeat" && k + 1 < argc) {
            repeats = std::max(1, std::atoi(argv[++k]));
        } else if (argument == "--pngquant") {
            withPngquant = true;
        } else if (!argument.empty() && argument[0] == '-') {
            std::fputs(kUsage, stderr);
            return 2;
        } else {
            pictures.push_back(argument);
        }
    }
    if (pictures.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }

    std::printf("%-16s %9s %7s %7s | %9s %7s %7s %6s | %7s%s\n", "picture", "liq+std", "wall s", "cpu s", "fitted",
                "wall s", "cpu s", "rounds", "gain dB", withPngquant ? " | pngquant wall s" : "");
    double gainSum = 0.0;
    double smallestGain = 1e9;
    int measured = 0;
    for (const std::string& path : pictures) {
        qvx::IndexedImage source;
        QImage rgba;
        if (!LoadTrueColour(path, source, rgba)) {
            std::fprintf(stderr, "%s: cannot read the picture\n", path.c_str());
            return 1;
        }
        RoadResult road;
        RoadResult fitted;
        if (!QuantiseThenEncode(source, rgba, road)) {
            std::fprintf(stderr, "%s: libimagequant failed\n", path.c_str());
            return 1;
        }
        if (!Fitted(source, options, repeats, fitted)) {
            return 1;
        }
        const double gain = fitted.psnr - road.psnr;
        gainSum += gain;
        smallestGain = std::min(smallestGain, gain);
        ++measured;
        const std::string name = std::filesystem::path(path).filename().string();
        std::printf("%-16s %9.3f %7.3f %7.3f | %9.3f %7.3f %7.3f %6d | %+7.3f", name.c_str(), road.psnr, road.wall,
                    road.cpu, fitted.psnr, fitted.wall, fitted.cpu, fitted.rounds, gain);
        if (withPngquant) {
            std::printf(" | %7.3f", TimePngquant(path));
        }
        std::printf("\n");
        std::fflush(stdout);
    }
    std::printf("mean gain %+.3f dB, smallest %+.3f dB over %d pictures; fitted on the %s path\n", gainSum / measured,
                smallestGain, measured, qvx::CodePathName(options.codePath));
    return 0;
}
