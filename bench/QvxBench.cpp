// Timings of the codec and the BMP reader on one picture: the file named by QVX_BENCH_PICTURE
// (an 8-bit BMP), or a built-in 1920 x 1080 photograph-like picture. Every result is checked
// once against its reference before anything is timed; see README.md.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "BenchPictures.h"
#include "LiteralEncoder.h"
#include "codec/Codec.h"
#include "codec/CpuDispatch.h"
#include "codec/NearestIndexFinder.h"
#include "image/FileIo.h"
#include "image/ImageFiles.h"

#ifdef QVX_BENCH_WITH_QT
#include <QImage>
#include <QString>
#endif

namespace qvx::bench {
namespace {

// Both sides are multiples of 4, so the built-in picture passes IsEncodable and the codec
// benchmarks run on it: 1920 / 4 = 480 by 1080 / 4 = 270, or 129,600 cells of 4 x 4 pixels.
constexpr int kBuiltInWidth = 1920;
constexpr int kBuiltInHeight = 1080;
constexpr std::size_t kRandomColors = 4096;

// Owned by main for the whole run. The registered benchmarks hold pointers to this object and to
// its two path strings, so it must stay in place and unchanged until they have run. A copy would
// delete the same temporary files when destroyed, so it is passed by reference or pointer.
struct BenchInput {
    IndexedImage picture;          // as loaded, never changed
    std::string storedPath;        // the picture as stored: the given file, or the built-in one as RLE8
    std::string uncompressedPath;  // the same picture as an uncompressed 8-bit BMP
    // Holds just the files WriteTemporary wrote. A picture named by the user is not added, so the
    // destructor leaves it on disk.
    std::vector<std::string> temporaryFiles;
    std::vector<std::array<int, 3>> randomColors;

    // Uses the error_code overload of remove, so a file that is already gone or cannot be deleted
    // does not throw out of the destructor.
    ~BenchInput() {
        for (const std::string& path : temporaryFiles) {
            std::error_code ignored;
            std::filesystem::remove(path, ignored);
        }
    }
    // The width is widened before the multiplication, so the product is formed in 64 bits.
    std::int64_t Pixels() const { return std::int64_t{picture.GetWidth()} * picture.GetHeight(); }
};

// Returns false in every case, so a caller can report and give up in one statement: return
// Fail(...).
bool Fail(const std::string& message) {
    std::fprintf(stderr, "qvx_bench: %s\n", message.c_str());
    return false;
}

// The process id in the name keeps benchmark runs going on at the same time from overwriting each
// other's files. The path is set before the write, so the error message can name it and the
// caller's string is changed even on failure.
bool WriteTemporary(BenchInput& input, const std::string& name, const std::vector<std::uint8_t>& bytes,
                    std::string& path) {
    path = (std::filesystem::temp_directory_path() / ("qvx_bench_" + std::to_string(getpid()) + "_" + name)).string();
    // An empty byte vector counts as a failed encoding and stops here, before a file is created.
    if (bytes.empty() || WriteFileAtomically(path, bytes) != FileErrorCause::None) {
        return Fail("cannot write " + path);
    }
    input.temporaryFiles.push_back(path);
    return true;
}

// Fills the input in dependency order: first the picture and its stored file, then the
// uncompressed copy made from that picture, then the context line, which needs both files on disk
// to read their sizes.
bool PrepareInput(BenchInput& input) {
    const char* named = std::getenv("QVX_BENCH_PICTURE");
    // A variable that is set but empty is treated like one that is not set, and selects the
    // built-in picture.
    if (named != nullptr && *named != '\0') {
        input.storedPath = named;
        const LoadStatus status = input.picture.Load(input.storedPath);
        if (status != LoadStatus::Ok) {
            return Fail(input.storedPath + ": " + LoadStatusText(status));
        }
        // The codec and the palette searches work on 8-bit indices and a colour table, so other
        // depths are turned away before anything is derived from the picture.
        if (input.picture.GetBPP() != 8) {
            return Fail(input.storedPath + " is not an 8-bit picture");
        }
        benchmark::AddCustomContext("picture", input.storedPath);
    } else {
        input.picture = MakeBuiltInPicture(kBuiltInWidth, kBuiltInHeight);
        if (!WriteTemporary(input, "stored_rle8.bmp", EncodeBmpRle8(input.picture), input.storedPath)) {
            return false;
        }
        benchmark::AddCustomContext("picture", "built-in, stored as RLE8");
    }
    // Written for a named picture too, since that file may itself be compressed. The two load
    // benchmarks then differ in how the file is stored, not in the picture it yields.
    if (!WriteTemporary(input, "uncompressed.bmp", EncodeBmp(input.picture), input.uncompressedPath)) {
        return false;
    }
    benchmark::AddCustomContext(
        "picture_size", std::to_string(input.picture.GetWidth()) + " x " + std::to_string(input.picture.GetHeight()) +
                            ", " + std::to_string(std::filesystem::file_size(input.storedPath)) + " bytes as stored, " +
                            std::to_string(std::filesystem::file_size(input.uncompressedPath)) + " bytes uncompressed");

    // The seed is fixed and the output of mt19937 is laid down by the C++ standard, so every run
    // searches for the same colours. The braces below also fix the order of the three draws, left
    // to right.
    std::mt19937 rng(20240601);
    input.randomColors.resize(kRandomColors);
    for (auto& color : input.randomColors) {
        color = {static_cast<int>(rng() % 256), static_cast<int>(rng() % 256), static_cast<int>(rng() % 256)};
    }
    return true;
}

// Compares indices and palettes, not displayed colours: two pictures that look alike through
// differently ordered palettes are unequal. The sizes are compared before memcmp, which keeps it
// within both buffers.
bool SamePixels(const IndexedImage& a, const IndexedImage& b) {
    return a.GetWidth() == b.GetWidth() && a.GetHeight() == b.GetHeight() && a.GetBPP() == b.GetBPP() &&
           a.BitsSize() == b.BitsSize() && std::memcmp(a.Bits(), b.Bits(), a.BitsSize()) == 0 &&
           a.ColorTableRef() == b.ColorTableRef();
}

bool SameStores(const CellStore& a, const CellStore& b) {
    return a.m_palette == b.m_palette && a.m_masks == b.m_masks && a.m_colorPairs == b.m_colorPairs;
}

// CheckOutputs and RegisterAll both ask this, so the codec is timed exactly when it has been
// checked. A 1366 x 768 picture fails, as 1366 leaves a remainder of 2.
bool IsEncodable(const IndexedImage& picture) {
    return picture.GetWidth() % kCellSide == 0 && picture.GetHeight() % kCellSide == 0;
}

// Checks every timed path once against its reference, as the tests do.
bool CheckOutputs(const BenchInput& input) {
    if (IsEncodable(input.picture)) {
        // Each encoder gets its own copy because encoding rewrites the picture it is given.
        IndexedImage fast = input.picture;
        IndexedImage literal = input.picture;
        CellStore fastStore;
        CellStore literalStore;
        if (EncodeCells(fast, fastStore) != EncodeOutcome::Done ||
            literal::LiteralEncodeCells(literal, literalStore) != EncodeOutcome::Done) {
            return Fail("encoding refused the picture");
        }
        if (!SamePixels(fast, literal) || !SameStores(fastStore, literalStore)) {
            return Fail("EncodeCells differs from the literal encoder");
        }
        // The decoded picture is compared with the rewritten one, not with the input: encoding may
        // change pixels, and the store describes the picture as the encoder left it.
        IndexedImage decoded;
        decoded.Create(fast.GetWidth(), fast.GetHeight(), 8);
        DecodeCells(decoded, fastStore);
        if (!SamePixels(decoded, fast)) {
            return Fail("DecodeCells does not reproduce the encoded picture");
        }
    } else {
        // Not a failure: the searches and the BMP loads do not depend on cells, so they are still
        // checked and timed.
        std::fprintf(stderr, "qvx_bench: sides are not multiples of 4, so the codec benchmarks are skipped\n");
    }

    const ColorTable& palette = input.picture.ColorTableRef();
    NearestIndexFinder finder(palette);
    for (const auto& c : input.randomColors) {
        // The index itself must match, not just the distance, so entries equally near to a colour
        // have to be resolved the same way by all three searches.
        const std::uint8_t expected = literal::LiteralFindNearestPaletteIndex(palette, c[0], c[1], c[2]);
        if (FindNearestPaletteIndex(palette, c[0], c[1], c[2]) != expected ||
            finder.Find(c[0], c[1], c[2]) != expected) {
            return Fail("nearest-entry search differs from the literal search");
        }
    }

    for (const std::string& path : {input.storedPath, input.uncompressedPath}) {
        IndexedImage loaded;
        if (loaded.Load(path) != LoadStatus::Ok || !SamePixels(loaded, input.picture)) {
            return Fail(path + " does not load back as the picture");
        }
#ifdef QVX_BENCH_WITH_QT
        QImage peer;
        if (!peer.load(QString::fromStdString(path))) {
            return Fail("QImage cannot load " + path);
        }
        if (peer.width() != loaded.GetWidth() || peer.height() != loaded.GetHeight()) {
            return Fail("QImage reads another size from " + path);
        }
        for (int y = 0; y < peer.height(); ++y) {
            for (int x = 0; x < peer.width(); ++x) {
                const QRgb rgb = peer.pixel(x, y);
                const std::uint32_t expected = loaded.GetPixel(x, y);
                // QRgb keeps red in the higher bits, while GetPixel returns 0x00BBGGRR, so the
                // channels are repacked and alpha is dropped. Red 10, green 20, blue 30 becomes
                // 0x001E140A.
                const std::uint32_t actual = static_cast<std::uint32_t>(qRed(rgb)) |
                                             (static_cast<std::uint32_t>(qGreen(rgb)) << 8) |
                                             (static_cast<std::uint32_t>(qBlue(rgb)) << 16);
                if (actual != expected) {
                    return Fail("QImage reads other colours from " + path);
                }
            }
        }
#endif
    }
    return true;
}

using EncodeFunction = EncodeOutcome (*)(IndexedImage&, CellStore&);

// The encoder rewrites the picture, so every iteration starts from a fresh copy of the index
// plane. The copy runs with the clock paused; it is what BM_CopyIndexPlane times, and the
// pause itself costs well under a microsecond against milliseconds of encoding.
void RunEncode(benchmark::State& state, const BenchInput* input, EncodeFunction encode) {
    IndexedImage image = input->picture;
    CellStore store;
    for (auto _ : state) {
        state.PauseTiming();
        // Without this, the second iteration would encode a picture that has already been encoded.
        // Just the indices are restored; size and palette come from the copy made before the loop.
        std::memcpy(image.Bits(), input->picture.Bits(), image.BitsSize());
        state.ResumeTiming();
        benchmark::DoNotOptimize(encode(image, store));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * input->Pixels());
    state.counters["cells"] = static_cast<double>(CellGrid::ForImage(image).CellCount());
}

// The decoder reads the store and overwrites every pixel of the grid, so it needs no reset.
void RunDecode(benchmark::State& state, const BenchInput* input) {
    IndexedImage encoded = input->picture;
    CellStore store;
    // Untimed preparation. The outcome is not looked at because CheckOutputs has already encoded
    // this same picture successfully.
    EncodeCells(encoded, store);
    IndexedImage image;
    image.Create(encoded.GetWidth(), encoded.GetHeight(), 8);
    for (auto _ : state) {
        DecodeCells(image, store);
        // Together with ClobberMemory, this makes the compiler treat the pixels as read, so the
        // writes cannot be optimised away.
        benchmark::DoNotOptimize(image.Bits());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * input->Pixels());
}

void RunCopyIndexPlane(benchmark::State& state, const BenchInput* input) {
    // Allocated before the loop, so the timing covers the copying and not the allocation.
    std::vector<std::uint8_t> target(input->picture.BitsSize());
    for (auto _ : state) {
        std::memcpy(target.data(), input->picture.Bits(), target.size());
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * input->Pixels());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(target.size()));
}

void RunFindNearest(benchmark::State& state, const BenchInput* input) {
    const ColorTable& palette = input->picture.ColorTableRef();
    for (auto _ : state) {
        for (const auto& c : input->randomColors) {
            benchmark::DoNotOptimize(FindNearestPaletteIndex(palette, c[0], c[1], c[2]));
        }
    }
    // An item here is one search, not a pixel: each iteration performs 4096 of them.
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(input->randomColors.size()));
}

// The encoder's search structure on the same random colours, built afresh each iteration as
// each encode builds it.
void RunNearestIndexFinder(benchmark::State& state, const BenchInput* input) {
    const ColorTable& palette = input->picture.ColorTableRef();
    for (auto _ : state) {
        // Building is inside the timed loop, so its cost is spread over the 4096 lookups and the
        // rate compares directly with RunFindNearest.
        NearestIndexFinder finder(palette);
        for (const auto& c : input->randomColors) {
            benchmark::DoNotOptimize(finder.Find(c[0], c[1], c[2]));
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(input->randomColors.size()));
}

// Each iteration loads into a new image, so creating and destroying it is timed along with reading
// the file. Items are pixels and bytes are file bytes, so the item rate is the one to compare
// between the RLE8 and uncompressed files.
void RunLoadBmp(benchmark::State& state, const BenchInput* input, const std::string* path) {
    for (auto _ : state) {
        IndexedImage image;
        benchmark::DoNotOptimize(image.Load(*path));
        benchmark::DoNotOptimize(image.Bits());
    }
    state.SetItemsProcessed(state.iterations() * input->Pixels());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(std::filesystem::file_size(*path)));
}

#ifdef QVX_BENCH_WITH_QT
void RunQImageLoadBmp(benchmark::State& state, const BenchInput* input, const std::string* path) {
    // Converted once outside the loop, so the string conversion is not charged to QImage.
    const QString name = QString::fromStdString(*path);
    for (auto _ : state) {
        QImage image;
        benchmark::DoNotOptimize(image.load(name));
        benchmark::DoNotOptimize(image.constBits());
    }
    state.SetItemsProcessed(state.iterations() * input->Pixels());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(std::filesystem::file_size(*path)));
}
#endif

// Registration stores pointers into input and runs nothing yet. Both encoders go through
// RunEncode, so they carry the same overhead and their times can be compared.
void RegisterAll(const BenchInput& input) {
    if (IsEncodable(input.picture)) {
        benchmark::RegisterBenchmark("BM_EncodeCells", RunEncode, &input, &EncodeCells)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_EncodeCellsLiteral", RunEncode, &input, &literal::LiteralEncodeCells)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_DecodeCells", RunDecode, &input)->Unit(benchmark::kMicrosecond);
    }
    benchmark::RegisterBenchmark("BM_CopyIndexPlane", RunCopyIndexPlane, &input)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_FindNearestPaletteIndex", RunFindNearest, &input)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_NearestIndexFinder", RunNearestIndexFinder, &input)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_LoadBmp", RunLoadBmp, &input, &input.storedPath)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_LoadBmpUncompressed", RunLoadBmp, &input, &input.uncompressedPath)
        ->Unit(benchmark::kMicrosecond);
#ifdef QVX_BENCH_WITH_QT
    benchmark::RegisterBenchmark("BM_QImageLoadBmp", RunQImageLoadBmp, &input, &input.storedPath)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_QImageLoadBmpUncompressed", RunQImageLoadBmp, &input, &input.uncompressedPath)
        ->Unit(benchmark::kMicrosecond);
#endif
}

}  // namespace
}  // namespace qvx::bench

int main(int argc, char** argv) {
    // Removes the library's own flags from argv, so whatever remains afterwards is reported as
    // unrecognised.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    // Declared here so that it outlives RunSpecifiedBenchmarks, and so that the early return below
    // also deletes temporary files already written.
    qvx::bench::BenchInput input;
    if (!qvx::bench::PrepareInput(input) || !qvx::bench::CheckOutputs(input)) {
        return 1;
    }
    // Lines about the run go into the context that every output format carries (JSON keeps
    // standard output for itself).
    benchmark::AddCustomContext("outputs", "checked against the references");
    benchmark::AddCustomContext("code_path", qvx::CodePathName(qvx::FastestCodePath()));
    qvx::bench::RegisterAll(input);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
