// Limits that hold against hostile files: a BMP that claims a huge picture is refused before
// anything large is allocated, a picture the machine cannot hold is refused instead of ending
// the program, and a file of any length costs no more memory than the reader needs.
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
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "cellfile/CellFile.h"
#include "image/ImageFiles.h"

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
        // it, not end the program.
        {"16384 x 16384 at 32 bits in 70 bytes", HeaderClaiming(16384, 16384, 32), LoadStatus::TooLarge},
        {"16384 x 16384 RLE8 in 70 bytes", HeaderClaiming(16384, 16384, 8, 1), LoadStatus::TooLarge},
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

TEST_F(LimitsTest, FilesOfAnyLengthAreReadInBoundedMemory) {
    // Sparse files of 8 GiB take no disk space but would need 8 GiB of memory to read whole.
    std::string pattern = (fs::path(testing::TempDir()) / "qvx-limits-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path folder = pattern;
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
    fs::remove_all(folder);
}

}  // namespace
}  // namespace qvx
