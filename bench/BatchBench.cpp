// Times qvx-cli's batch form against a shell loop of single calls, whole processes, on real
// photographs made into 1920 x 1080 pictures with ImageMagick: 20 palettised pictures through
// the standard encoder and 20 true-colour ones through the fitted encoder.
//
//   qvx_batch_bench [PHOTO_FOLDER] [--runs N] [--jobs N] [--keep]
//
// PHOTO_FOLDER defaults to the photographs of Debian's mate-backgrounds package. Each photo is
// scaled to cover 1920 x 1080 and cropped to it, once as it is and once mirrored (more
// variants when the folder holds fewer than ten), written as a 24-bit BMP and, reduced to 256
// colours, as an 8-bit BMP. Each timing runs N times (default 3), the loop and the batch in
// turn; the outputs of both are checked to be byte-identical before anything is reported.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#ifndef QVX_CLI_PATH
#error "QVX_CLI_PATH must name the qvx-cli program"
#endif

namespace {

namespace fs = std::filesystem;

constexpr int kPictures = 20;

std::string Quoted(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

bool Shell(const std::string& command) {
    const int status = std::system(command.c_str());
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double TimedShell(const std::string& command) {
    const auto start = std::chrono::steady_clock::now();
    if (!Shell(command)) {
        std::cerr << "failed: " << command << '\n';
        std::exit(1);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::vector<char> ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Whether two folders hold the same files with the same bytes.
bool SameFiles(const fs::path& first, const fs::path& second) {
    std::vector<fs::path> names;
    for (const auto& entry : fs::directory_iterator(first)) {
        names.push_back(entry.path().filename());
    }
    std::size_t secondCount = std::distance(fs::directory_iterator(second), fs::directory_iterator());
    if (names.size() != secondCount) {
        return false;
    }
    return std::all_of(names.begin(), names.end(),
                       [&](const fs::path& name) { return ReadAll(first / name) == ReadAll(second / name); });
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

std::string Seconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", seconds);
    return text;
}

// The ImageMagick operations that make the variant-th picture of a photo.
const char* VariantOperations(int variant) {
    static const char* const kVariants[] = {"", "-flop", "-flip", "-flip -flop"};
    return kVariants[variant % 4];
}

// Makes the pictures; false when ImageMagick failed or there is no photo.
bool MakePictures(const fs::path& photos, const fs::path& trueColour, const fs::path& palettised) {
    std::vector<fs::path> sources;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(photos, error)) {
        if (entry.is_regular_file()) {
            sources.push_back(entry.path());
        }
    }
    std::sort(sources.begin(), sources.end());
    if (sources.empty()) {
        std::cerr << "no photographs in " << photos << " (install mate-backgrounds, or name a folder)\n";
        return false;
    }
    fs::create_directories(trueColour);
    fs::create_directories(palettised);
    for (int k = 0; k < kPictures; ++k) {
        const fs::path& source = sources[k % sources.size()];
        char name[16];
        std::snprintf(name, sizeof name, "p%02d.bmp", k);
        const std::string full = Quoted((trueColour / name).string());
        const std::string make = "convert " + Quoted(source.string()) + " -resize 1920x1080^ -gravity center " +
                                 "-extent 1920x1080 " + VariantOperations(k / static_cast<int>(sources.size())) +
                                 " -type TrueColor BMP3:" + full;
        const std::string reduce = "convert " + full + " -dither FloydSteinberg -colors 256 -type Palette BMP3:" +
                                   Quoted((palettised / name).string());
        if (!Shell(make) || !Shell(reduce)) {
            return false;
        }
    }
    return true;
}

struct Timing {
    std::vector<double> loop;
    std::vector<double> batch;
};

// Times the loop of single calls and the batch over the pictures of a folder.
Timing Compare(const std::string& title, const fs::path& pictures, const fs::path& work,
               const std::string& encodeOptions, int jobs, int runs, double goal) {
    const std::string program = Quoted(QVX_CLI_PATH);
    const fs::path loopOut = work / "loop-out";
    const fs::path batchOut = work / "batch-out";
    const std::string loop = "for f in " + Quoted(pictures.string()) + "/*.bmp; do n=$(basename \"$f\" .bmp); " +
                             program + " encode " + encodeOptions + " \"$f\" " + Quoted(loopOut.string()) +
                             "/\"$n\".qvx || exit 1; done";
    const std::string batch = program + " encode " + encodeOptions + " -q -j " + std::to_string(jobs) + " " +
                              Quoted(pictures.string()) + " -o " + Quoted(batchOut.string()) + " 2>/dev/null";
    Timing timing;
    for (int run = 0; run < runs; ++run) {
        fs::remove_all(loopOut);
        fs::remove_all(batchOut);
        fs::create_directories(loopOut);
        timing.loop.push_back(TimedShell(loop));
        timing.batch.push_back(TimedShell(batch));
        if (run == 0 && !SameFiles(loopOut, batchOut)) {
            std::cerr << title << ": the batch's outputs differ from the loop's\n";
            std::exit(1);
        }
    }
    const double ratio = Median(timing.batch) / Median(timing.loop);
    std::cout << title << '\n';
    std::cout << "  loop:  " << loop << '\n';
    std::cout << "  batch: " << batch << '\n';
    for (int run = 0; run < runs; ++run) {
        std::cout << "  run " << run + 1 << ": loop " << Seconds(timing.loop[run]) << ", batch "
                  << Seconds(timing.batch[run]) << '\n';
    }
    char line[160];
    std::snprintf(line, sizeof line, "  median: loop %.2f s, batch %.2f s, batch/loop %.2f (goal at most %.2f): %s\n",
                  Median(timing.loop), Median(timing.batch), ratio, goal, ratio <= goal ? "met" : "NOT met");
    std::cout << line << std::flush;
    return timing;
}

}  // namespace

int main(int argc, char** argv) {
    fs::path photos = "/usr/share/backgrounds/mate/nature";
    int runs = 3;
    int jobs = 2;
    bool keep = false;
    for (int k = 1; k < argc; ++k) {
        const std::string arg = argv[k];
        if (arg == "--runs" && k + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++k]));
        } else if (arg == "--jobs" && k + 1 < argc) {
            jobs = std::max(1, std::atoi(argv[++k]));
        } else if (arg == "--keep") {
            keep = true;
        } else if (!arg.starts_with("-")) {
            photos = arg;
        } else {
            std::cerr << "usage: qvx_batch_bench [PHOTO_FOLDER] [--runs N] [--jobs N] [--keep]\n";
            return 2;
        }
    }
    std::string pattern = (fs::temp_directory_path() / "qvx-batch-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::cerr << "cannot make a folder for the pictures\n";
        return 1;
    }
    const fs::path work = pattern;
    std::cout << "pictures: " << kPictures << " of 1920x1080 from " << photos.string() << ", in " << work.string()
              << "\ncores: " << std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN)) << ", runs: " << runs << "\n\n"
              << std::flush;
    int status = 0;
    if (!MakePictures(photos, work / "true", work / "palettised")) {
        status = 1;
    } else {
        Compare("standard encoder, 20 palettised pictures", work / "palettised", work, "", jobs, runs, 0.6);
        Compare("fitted encoder, 20 true-colour pictures", work / "true", work, "--fit-palette", jobs, runs, 0.8);
    }
    if (!keep) {
        fs::remove_all(work);
    }
    return status;
}
