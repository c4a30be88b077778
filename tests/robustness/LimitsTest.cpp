// Limits that hold against hostile files: a BMP that claims a huge picture is refused before
// anything large is allocated, a picture the machine cannot hold is refused instead of ending
// the program, and a file of any length costs no more memory than the reader needs. The fitted
// encoder, which needs memory of its own, reports the lack of it the same way.
//
// The checks run in a child process under a small address-space limit (RLIMIT_AS), so that an
// allocation the limits should have prevented fails for certain instead of quietly succeeding
// on a machine with plenty of memory. AddressSanitizer reserves terabytes of address space for
// itself, so these checks cannot run in the sanitizer build.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "cellfile/CellFile.h"
#include "fit/FittedPalette.h"
#include "image/ImageFiles.h"
#include "tests/support/Files.h"
#include "tests/support/PictureWriters.h"
#include "tests/support/PngChunk.h"

// Present only when the AddressSanitizer runtime is linked in, whether or not this file itself
// was compiled with it (the fuzz build links it through the libraries).
extern "C" void __asan_init() __attribute__((weak));

namespace qvx {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Room the child may allocate beyond what it already uses: far less than any of the pictures
// the headers below claim, far more than the readers need for the bytes they are given.
constexpr std::uint64_t kHeadroom = 128ull << 20;

std::uint64_t CurrentAddressSpace() {
    std::ifstream statm("/proc/self/statm");
    std::uint64_t pages = 0;
    statm >> pages;
    return pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

bool LimitAddressSpace() {
    const rlim_t limit = CurrentAddressSpace() + kHeadroom;
    rlimit value{limit, limit};
    return ::setrlimit(RLIMIT_AS, &value) == 0;
}

void PutU32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

// A 40-byte-header BMP with the given size fields and a few bytes of pixel data.
Bytes HeaderClaiming(std::uint32_t width, std::uint32_t height, int depth, std::uint32_t compression = 0) {
    Bytes b(14 + 40 + 16, 0);
    b[0] = 'B';
    b[1] = 'M';
    PutU32(b, 10, 14 + 40);
    PutU32(b, 14, 40);
    PutU32(b, 18, width);
    PutU32(b, 22, height);
    b[26] = 1;
    b[28] = static_cast<std::uint8_t>(depth);
    PutU32(b, 30, compression);
    PutU32(b, 46, 0);
    // No palette: the pixel data starts right after the header.
    return b;
}

// A PNG of 100 bytes whose header claims the given size: signature, IHDR, an IDAT of
// nonsense and IEND.
Bytes PngClaiming(std::uint32_t width, std::uint32_t height, int bitDepth, int colourType, bool interlaced) {
    Bytes b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    auto chunk = [&](const char* type, const Bytes& data) {
        const Bytes whole = test::PngChunk(type, data);
        b.insert(b.end(), whole.begin(), whole.end());
    };
    Bytes ihdr(13, 0);
    test::PutBigEndian32(ihdr, 0, width);
    test::PutBigEndian32(ihdr, 4, height);
    ihdr[8] = static_cast<std::uint8_t>(bitDepth);
    ihdr[9] = static_cast<std::uint8_t>(colourType);
    ihdr[12] = interlaced ? 1 : 0;
    chunk("IHDR", ihdr);
    chunk("IDAT", Bytes(100 - b.size() - 24, 0x5A));
    chunk("IEND", {});
    return b;
}

// A small JPEG whose frame header is changed to claim the given size.
Bytes JpegClaiming(std::uint16_t width, std::uint16_t height) {
    Bytes file = test::WriteJpeg(16, 16, 3, Bytes(16 * 16 * 3, 0x80), 80);
    for (std::size_t i = 0; i + 9 < file.size(); ++i) {
        if (file[i] == 0xFF && file[i + 1] == 0xC0) {
            file[i + 5] = static_cast<std::uint8_t>(height >> 8);
            file[i + 6] = static_cast<std::uint8_t>(height);
            file[i + 7] = static_cast<std::uint8_t>(width >> 8);
            file[i + 8] = static_cast<std::uint8_t>(width);
            break;
        }
    }
    return file;
}

// A small grey TIFF whose width and length tags are changed to claim the given size.
Bytes TiffClaiming(std::uint32_t width, std::uint32_t height) {
    Bytes file = test::WriteTiff(test::TiffKind::Grey, 8, 8, 8, Bytes(64, 0x33), {}, 1);
    std::uint32_t ifd = 0;
    std::memcpy(&ifd, file.data() + 4, 4);
    std::uint16_t entries = 0;
    std::memcpy(&entries, file.data() + ifd, 2);
    for (std::uint16_t e = 0; e < entries; ++e) {
        std::uint8_t* entry = file.data() + ifd + 2 + 12 * e;
        std::uint16_t tag = 0;
        std::memcpy(&tag, entry, 2);
        if (tag == 256 || tag == 257) {
            const std::uint32_t value = tag == 256 ? width : height;
            const std::uint16_t longType = 4;
            std::memcpy(entry + 2, &longType, 2);
            std::memcpy(entry + 8, &value, 4);
        }
    }
    return file;
}

// A GIF with a 4 x 4 screen whose one image descriptor is changed to claim the given size.
Bytes GifImageClaiming(std::uint16_t width, std::uint16_t height) {
    const test::GifImage dot{0, 0, 1, 1, false, {}, Bytes{1}};
    Bytes file = test::WriteGif(4, 4, std::vector<RgbQuad>(4), 0, {dot});
    // Header, screen descriptor and a global table of 4 entries come first.
    const std::size_t descriptor = 6 + 7 + 4 * 3;
    if (file.size() > descriptor + 9 && file[descriptor] == ',') {
        file[descriptor + 5] = static_cast<std::uint8_t>(width);
        file[descriptor + 6] = static_cast<std::uint8_t>(width >> 8);
        file[descriptor + 7] = static_cast<std::uint8_t>(height);
        file[descriptor + 8] = static_cast<std::uint8_t>(height >> 8);
    } else {
        file.clear();
    }
    return file;
}

class LimitsTest : public testing::Test {
protected:
    void SetUp() override {
        if (&__asan_init != nullptr) {
            GTEST_SKIP() << "address-space limits cannot be used under AddressSanitizer";
        }
    }
};

TEST_F(LimitsTest, HugeClaimsAreRefusedWithinASmallAddressSpace) {
    struct Case {
        const char* name;
        Bytes file;
        LoadStatus expected;
    };
    const Case cases[] = {
        {"100000 x 100000 at 8 bits", HeaderClaiming(100000, 100000, 8), LoadStatus::TooLarge},
        {"65536 x 65536: the pixel count wraps 32 bits", HeaderClaiming(65536, 65536, 8), LoadStatus::TooLarge},
        {"2^30 x 4 at 32 bits: the byte count wraps 32 bits", HeaderClaiming(1u << 30, 4, 32), LoadStatus::TooLarge},
        {"(2^31-1)^2 at 32 bits: the bit count wraps 64 bits", HeaderClaiming(0x7FFFFFFF, 0x7FFFFFFF, 32),
         LoadStatus::TooLarge},
        {"widest and most negative height", HeaderClaiming(0x7FFFFFFF, 0x80000000u, 24), LoadStatus::TooLarge},
        {"RLE8 claiming 100000 x 100000", HeaderClaiming(100000, 100000, 8, 1), LoadStatus::TooLarge},
        // Within the pixel limit but more than this process may allocate: the reader must report
        // it as the memory it is, not as a picture over our limit, and not end the program.
        {"16384 x 16384 at 32 bits in 70 bytes", HeaderClaiming(16384, 16384, 32), LoadStatus::OutOfMemory},
        {"16384 x 16384 RLE8 in 70 bytes", HeaderClaiming(16384, 16384, 8, 1), LoadStatus::OutOfMemory},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ChildResult child = test::RunInChild([&]() -> std::string {
            if (!LimitAddressSpace()) {
                return "setrlimit failed";
            }
            IndexedImage image;
            const LoadStatus status = DecodeBmp(c.file, image);
            if (status != c.expected) {
                return std::string("status: ") + LoadStatusText(status);
            }
            return image.IsNull() ? "" : "a refused file left a picture behind";
        });
        EXPECT_TRUE(child.exitedNormally) << "child ended by signal " << child.signal;
        EXPECT_EQ(child.text, "");
    }
}

TEST_F(LimitsTest, HugeClaimsInEveryFormatAreRefusedWithinASmallAddressSpace) {
    struct Case {
        const char* name;
        Bytes file;
        // Refused as over our limit, or (for pictures within it) for the memory this process may
        // not have; nothing when the file may also be refused for its nonsense data, found
        // before the picture is allocated.
        std::optional<LoadStatus> expected = LoadStatus::TooLarge;
    };
    std::vector<RgbQuad> colors(4);
    const test::GifImage dot{0, 0, 1, 1, false, {}, Bytes{1}};
    const Case cases[] = {
        {"PNG of 100 bytes claiming 100000 x 100000", PngClaiming(100000, 100000, 8, 3, false)},
        {"PNG claiming 2^31-1 x 2^31-1", PngClaiming(0x7FFFFFFF, 0x7FFFFFFF, 16, 6, false)},
        // Within the pixel limit but more than this process may allocate.
        {"PNG claiming 16384 x 16384 RGBA at 16 bits", PngClaiming(16384, 16384, 16, 6, false), std::nullopt},
        // Over the limit for the buffer an interlaced picture needs besides the picture.
        {"interlaced PNG claiming 16384 x 16384 RGBA at 16 bits", PngClaiming(16384, 16384, 16, 6, true)},
        {"GIF screen of 65535 x 65535", test::WriteGif(65535, 65535, colors, 0, {dot})},
        {"GIF image of 65535 x 65535 on a small screen", GifImageClaiming(65535, 65535)},
        {"GIF screen of 16384 x 16384", test::WriteGif(16384, 16384, colors, 0, {dot}), LoadStatus::OutOfMemory},
        {"JPEG claiming 65000 x 65000", JpegClaiming(65000, 65000)},
        {"JPEG claiming 16384 x 16384", JpegClaiming(16384, 16384), LoadStatus::OutOfMemory},
        {"TIFF claiming 100000 x 100000", TiffClaiming(100000, 100000)},
        {"TIFF claiming 16384 x 16384", TiffClaiming(16384, 16384), LoadStatus::OutOfMemory},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.file.empty());
        test::ChildResult child = test::RunInChild([&]() -> std::string {
            if (!LimitAddressSpace()) {
                return "setrlimit failed";
            }
            IndexedImage image;
            const LoadStatus status = DecodePicture(c.file, image);
            if (c.expected ? status != *c.expected : status == LoadStatus::Ok) {
                return std::string("status: ") + LoadStatusText(status);
            }
            return image.IsNull() ? "" : "a refused file left a picture behind";
        });
        EXPECT_TRUE(child.exitedNormally) << "child ended by signal " << child.signal;
        EXPECT_EQ(child.text, "");
    }
}

// A sum over every byte of the picture's pixels and colour table, to tell whether it changed
// without holding a second copy.
std::uint64_t Checksum(const IndexedImage& image) {
    std::uint64_t sum = 1469598103934665603ull;
    const auto add = [&sum](std::uint8_t byte) { sum = (sum ^ byte) * 1099511628211ull; };
    for (std::size_t i = 0; i < image.BitsSize(); ++i) {
        add(image.Bits()[i]);
    }
    for (const RgbQuad& entry : image.ColorTableRef()) {
        add(entry.blue);
        add(entry.green);
        add(entry.red);
    }
    return sum;
}

TEST_F(LimitsTest, FittedEncoderWithoutTheMemoryItNeedsSaysSoAndChangesNothing) {
    test::ChildResult child = test::RunInChild([&]() -> std::string {
        // 96 MiB of many colours: the encoder's own tables take several times the headroom.
        IndexedImage image;
        if (!image.Create(8192, 4096, 24)) {
            return "could not make the picture";
        }
        for (int y = 0; y < image.GetHeight(); ++y) {
            std::uint8_t* row = image.GetPixelAddress(0, y);
            for (int x = 0; x < image.GetWidth(); ++x) {
                row[3 * x] = static_cast<std::uint8_t>(x * 7 + y);
                row[3 * x + 1] = static_cast<std::uint8_t>(x ^ (y * 3));
                row[3 * x + 2] = static_cast<std::uint8_t>(y * 5 + (x >> 4));
            }
        }
        CellStore store;
        store.EnsureCapacity(64);
        store.m_palette[9] = RgbQuad{1, 2, 3, 0};
        store.SetCell(5, 0x1234, 6, 7);
        const CellStore storeBefore = store;
        const std::uint64_t pictureBefore = Checksum(image);
        if (!LimitAddressSpace()) {
            return "setrlimit failed";
        }
        FitOptions options;
        options.threadCount = 2;
        const FitOutcome outcome = EncodeCellsWithFittedPalette(image, store, options);
        std::string failures;
        if (outcome.outcome != EncodeOutcome::OutOfMemory || outcome.cancelled) {
            failures += std::string("outcome: ") + EncodeOutcomeText(outcome.outcome) + "; ";
        }
        if (image.GetBPP() != 24 || image.GetWidth() != 8192 || Checksum(image) != pictureBefore) {
            failures += "the picture changed; ";
        }
        if (store.m_palette != storeBefore.m_palette || store.m_masks != storeBefore.m_masks ||
            store.m_colorPairs != storeBefore.m_colorPairs) {
            failures += "the store changed; ";
        }
        return failures;
    });
    EXPECT_TRUE(child.exitedNormally) << "child ended by signal " << child.signal;
    EXPECT_EQ(child.text, "");
}

TEST_F(LimitsTest, FilesOfAnyLengthAreReadInBoundedMemory) {
    // Sparse files of 8 GiB take no disk space but would need 8 GiB of memory to read whole.
    const test::ScratchFolder scratch("qvx-limits");
    const fs::path folder = scratch.Path();
    constexpr std::uint64_t kHuge = 8ull << 30;
    const fs::path data = folder / "huge.qvx";
    const fs::path picture = folder / "huge.bmp";
    for (const fs::path& path : {data, picture}) {
        std::ofstream(path).put('B');
        fs::resize_file(path, kHuge);
    }

    test::ChildResult child = test::RunInChild([&]() -> std::string {
        if (!LimitAddressSpace()) {
            return "setrlimit failed";
        }
        std::string failures;
        IndexedImage image;
        if (!image.Create(64, 64, 8)) {
            return "blank picture";
        }
        CellStore store;
        ReadCellFile(data.string(), image, store);
        if (store.m_palette[0].blue != 'B' || store.m_masks[2 * 255 + 1] != 0) {
            failures += "data file read wrongly; ";
        }
        IndexedImage loaded;
        const LoadStatus status = loaded.Load(picture.string());
        if (status != LoadStatus::TooLarge) {
            failures += std::string("picture status: ") + LoadStatusText(status) + "; ";
        }
        return failures;
    });
    EXPECT_TRUE(child.exitedNormally) << "child ended by signal " << child.signal;
    EXPECT_EQ(child.text, "");
}

}  // namespace
}  // namespace qvx
