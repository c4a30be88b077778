// Load and Save through real files: BMP write-then-read round trips, the layout of written
// files, and failures that must leave earlier files and folders as they were.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "BmpTestSupport.h"
#include "image/ImageFiles.h"
#include "image/IndexedImage.h"
#include "tests/support/Files.h"
#include "tests/support/SamePicture.h"

namespace qvx {
namespace {

namespace fs = std::filesystem;
using test::BmpSuitePath;
using test::IndexAt;
using test::ReadBytes;
using test::SamePicture;
using test::ScratchFolder;
using test::WriteBytes;
using test::WriteText;

// A picture whose every pixel and every colour-table entry its depth can hold differs from
// its neighbours, so a swapped row, a shifted bit or a lost entry shows.
IndexedImage MakePicture(int width, int height, int depth) {
    IndexedImage image;
    EXPECT_TRUE(image.Create(width, height, depth));
    if (depth <= 8) {
        ColorTable table{};
        // A 1-bit picture fills 2 entries and an 8-bit one 256; the rest stay zero. The
        // multipliers are odd, so values that wrap past 255 still differ between entries.
        for (std::size_t i = 0; i < (std::size_t{1} << depth); ++i) {
            table[i] = RgbQuad{static_cast<std::uint8_t>(i * 3 + 1), static_cast<std::uint8_t>(i * 5 + 2),
                               static_cast<std::uint8_t>(255 - i), 0};
        }
        image.SetColorTable(0, 256, table.data());
    }
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = image.GetPixelAddress(x, y);
            // The x * y part makes the step along row y equal to 5 + y, so one row is not simply
            // the next one shifted.
            const unsigned value = static_cast<unsigned>(x * 5 + y * 3 + x * y + 1);
            if (depth <= 8) {
                const unsigned index = value & ((1u << depth) - 1u);
                // Leftmost pixels sit in the highest bits. At depth 4, x = 1 gives 8 - 4 - 4 = 0,
                // the low half of the byte; at depth 1, x = 10 gives 8 - 1 - 2 = 5. The old bits
                // are masked out first, so the neighbours in the same byte survive.
                const int shift = 8 - depth - (x * depth) % 8;
                *p = static_cast<std::uint8_t>((*p & ~(((1u << depth) - 1u) << shift)) | (index << shift));
            } else {
                // Each byte of a pixel gets its own factor and offset, so swapped channels show:
                // value 1 gives 7, 48 and 89. A 32-bit picture has its fourth byte filled too.
                for (int byte = 0; byte < depth / 8; ++byte) {
                    p[byte] = static_cast<std::uint8_t>(value * (byte + 7) + static_cast<unsigned>(byte) * 40);
                }
            }
        }
    }
    return image;
}

// Little-endian, as BMP headers are: the bytes 36 04 00 00 read as 0x436, which is 1078. The top
// byte is widened first, since shifting a byte of 0x80 or more by 24 as a signed int would run
// into the sign bit. Four bytes must exist from the given position on.
std::uint32_t U32At(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) | (std::uint32_t{bytes[at + 3]} << 24);
}

// Loads the file both ways: Load from the path, DecodeBmp from its bytes. They must agree on
// the status and, byte for byte, on the picture, padding included.
testing::AssertionResult LoadsAsDecoded(const fs::path& path) {
    const std::vector<std::uint8_t> bytes = ReadBytes(path);
    IndexedImage decoded;
    const LoadStatus expected = DecodeBmp(bytes, decoded);
    IndexedImage loaded = MakePicture(3, 5, 8);  // something to replace
    const LoadStatus status = loaded.Load(path.string());
    // Equal failures do not end the check. The loaded picture must then match what the failed
    // DecodeBmp left, so the old 3x5 picture may not linger.
    if (status != expected) {
        return testing::AssertionFailure()
               << "Load gives " << LoadStatusText(status) << ", DecodeBmp " << LoadStatusText(expected);
    }
    // Equal sizes here keep the byte loop below inside both buffers.
    if (loaded.GetWidth() != decoded.GetWidth() || loaded.GetHeight() != decoded.GetHeight() ||
        loaded.GetBPP() != decoded.GetBPP() || loaded.GetPitch() != decoded.GetPitch() ||
        loaded.BitsSize() != decoded.BitsSize()) {
        return testing::AssertionFailure()
               << "Load gives " << loaded.GetWidth() << "x" << loaded.GetHeight() << "x" << loaded.GetBPP()
               << ", DecodeBmp " << decoded.GetWidth() << "x" << decoded.GetHeight() << "x" << decoded.GetBPP();
    }
    if (loaded.ColorTableRef() != decoded.ColorTableRef()) {
        return testing::AssertionFailure() << "colour tables differ";
    }
    if (!(loaded.GetBitFields() == decoded.GetBitFields())) {
        return testing::AssertionFailure() << "bit fields differ";
    }
    for (std::size_t i = 0; i < loaded.BitsSize(); ++i) {
        if (loaded.Bits()[i] != decoded.Bits()[i]) {
            return testing::AssertionFailure() << "byte " << i << " of the pixels is " << int{loaded.Bits()[i]}
                                               << ", DecodeBmp gives " << int{decoded.Bits()[i]};
        }
    }
    return testing::AssertionSuccess();
}

// An uncompressed 8-bit BMP with a 40-byte header. Unless told otherwise it has enough rows
// to be longer than the headers Load reads first, so that Load reads its rows itself.
struct Plain8File {
    int width = 1;
    int rows = 0;  // 0: enough to outgrow kBmpHeadBytes
    bool topDown = false;
    std::size_t paletteEntries = 256;
    // Header field for the number of palette colours; 0 stands for the full 256 at this depth.
    std::uint32_t colorsUsed = 0;
    std::size_t gap = 0;  // bytes between the palette and the pixels
    // Padding that is not zero shows up in the comparison if Load and DecodeBmp treat it
    // differently.
    bool garbagePadding = true;
    std::optional<std::size_t> keptPixelBytes;  // cut the file this far into the pixel data

    // Rounds the row up to a multiple of 4 bytes. The division loses less than one row, so six
    // more rows make the pixels alone longer than kBmpHeadBytes, whatever the width and palette.
    int Rows() const {
        const int pitch = (width + 3) / 4 * 4;
        return rows != 0 ? rows : static_cast<int>(kBmpHeadBytes) / pitch + 6;
    }

    // Lays down header, palette and gap first, then appends the rows, and cuts at the end. The
    // header therefore still announces the full size when keptPixelBytes shortens the file.
    std::vector<std::uint8_t> Build() const {
        const std::size_t pitch = (static_cast<std::size_t>(width) + 3) / 4 * 4;
        const int height = Rows();
        // A full palette without a gap gives 14 + 40 + 1024 = 1078. With 17 entries and a gap of
        // 301 it is 423.
        const std::size_t offset = 14 + 40 + paletteEntries * 4 + gap;
        // The filler remains just in the gap, since the headers and the palette are written over
        // below. A loader that starts the pixels right after the palette would read it as pixels.
        std::vector<std::uint8_t> out(offset, 0xEE);
        auto put32 = [&](std::size_t at, std::uint32_t value) {
            for (int i = 0; i < 4; ++i) {
                out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
            }
        };
        // Fields not set below stay zero, among them the compression at 30, where zero means
        // uncompressed.
        std::fill(out.begin(), out.begin() + 54, 0);
        out[0] = 'B';
        out[1] = 'M';
        put32(2, static_cast<std::uint32_t>(offset + pitch * height));
        put32(10, static_cast<std::uint32_t>(offset));
        put32(14, 40);
        put32(18, static_cast<std::uint32_t>(width));
        // A negative height marks a top-down file. The rows are built alike either way, so the
        // same pixel bytes must come out as a flipped picture.
        put32(22, static_cast<std::uint32_t>(topDown ? -height : height));
        out[26] = 1;
        out[28] = 8;
        put32(46, colorsUsed);
        for (std::size_t i = 0; i < paletteEntries; ++i) {
            const std::size_t at = 54 + 4 * i;
            out[at] = static_cast<std::uint8_t>(i);
            out[at + 1] = static_cast<std::uint8_t>(i * 7 + 3);
            out[at + 2] = static_cast<std::uint8_t>(255 - i);
            out[at + 3] = 0x5A;  // the reserved byte, which the picture keeps as 0
        }
        for (int row = 0; row < height; ++row) {
            for (std::size_t x = 0; x < pitch; ++x) {
                const bool padding = x >= static_cast<std::size_t>(width);
                out.push_back(padding ? (garbagePadding ? static_cast<std::uint8_t>(0xA0 + x) : 0)
                                      : static_cast<std::uint8_t>(x * 13 + static_cast<std::size_t>(row) * 7 + 1));
            }
        }
        if (keptPixelBytes) {
            // A count of 0 leaves headers, palette and gap but no pixel.
            out.resize(offset + *keptPixelBytes);
        }
        return out;
    }
};

TEST(ImageFiles, UncompressedEightBitFilesLoadAsTheirBytesDecode) {
    ScratchFolder folder;
    struct Case {
        std::string name;
        Plain8File file;
        bool loads;
    };
    std::vector<Case> cases;
    for (bool topDown : {false, true}) {
        const std::string order = topDown ? "top-down" : "bottom-up";
        // Widths 1 to 8 go twice through the padding lengths 3, 2, 1 and 0; 127 needs one padding
        // byte in a long row.
        for (int width : {1, 2, 3, 4, 5, 6, 7, 8, 9, 127}) {
            Plain8File file;
            file.width = width;
            file.topDown = topDown;
            cases.push_back({order + " width " + std::to_string(width), file, true});
        }
        Plain8File clean;
        clean.width = 5;
        clean.topDown = topDown;
        clean.garbagePadding = false;
        cases.push_back({order + " zero padding", clean, true});

        // Width 5 stores rows of 8 bytes: 5 pixels and 3 padding bytes.
        const std::size_t pitch = 8;
        // Kept bytes of 74, 78 and 72 end in the tenth row's pixels, in its padding and just
        // before it. These load, as do 3 bytes of the first row; a file with no pixel byte is
        // refused.
        const struct {
            const char* where;
            std::size_t kept;
            bool loads;
        } cuts[] = {
            {"inside a row", 9 * pitch + 2, true},  {"inside the padding", 9 * pitch + 6, true},
            {"at a row boundary", 9 * pitch, true}, {"inside the first row", 3, true},
            {"before the first row", 0, false},
        };
        for (const auto& cut : cuts) {
            Plain8File file;
            file.width = 5;
            file.topDown = topDown;
            file.keptPixelBytes = cut.kept;
            cases.push_back({order + " cut " + cut.where, file, cut.loads});
        }

        Plain8File shortPalette;
        shortPalette.width = 9;
        shortPalette.topDown = topDown;
        shortPalette.paletteEntries = 17;
        shortPalette.colorsUsed = 17;
        cases.push_back({order + " palette of 17", shortPalette, true});

        Plain8File gap = shortPalette;
        // Puts the pixels at offset 423, which is no multiple of 4 and can be found just through
        // the offset in the header.
        gap.gap = 301;
        cases.push_back({order + " gap after the palette", gap, true});

        Plain8File countedPastPixels = shortPalette;
        countedPastPixels.colorsUsed = 256;  // more than stored: the pixels are not colours
        cases.push_back({order + " palette count reaching into the pixels", countedPastPixels, true});

        Plain8File small;
        small.width = 7;
        small.rows = 3;
        small.topDown = topDown;
        cases.push_back({order + " file shorter than the headers read first", small, true});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = folder.Path() / "plain8.bmp";
        const std::vector<std::uint8_t> bytes = c.file.Build();
        WriteBytes(path, bytes);
        IndexedImage decoded;
        // Pins the expected outcome first. LoadsAsDecoded alone would also accept two equal
        // failures.
        ASSERT_EQ(DecodeBmp(bytes, decoded) == LoadStatus::Ok, c.loads);
        EXPECT_TRUE(LoadsAsDecoded(path));
    }
}

TEST(ImageFiles, SuiteFilesLoadAsTheirBytesDecode) {
    int eightBitLongFiles = 0;
    for (const char* folder : {"g", "q", "b"}) {
        for (const auto& entry : fs::directory_iterator(BmpSuitePath(folder))) {
            SCOPED_TRACE(entry.path().string());
            // Files that DecodeBmp refuses count here too: Load must refuse them with the same
            // status.
            EXPECT_TRUE(LoadsAsDecoded(entry.path()));
            IndexedImage decoded;
            if (DecodeBmp(ReadBytes(entry.path()), decoded) == LoadStatus::Ok && decoded.GetBPP() == 8 &&
                fs::file_size(entry.path()) > kBmpHeadBytes) {
                ++eightBitLongFiles;
            }
        }
    }
    // The suite must hold 8-bit pictures that Load reads row by row, or this proves little.
    EXPECT_GT(eightBitLongFiles, 10);
}

TEST(ImageFiles, SaveThenLoadGivesThePictureBack) {
    ScratchFolder folder;
    struct Size {
        int width, height;
    };
    const Size sizes[] = {{1, 1}, {3, 5}, {4, 4}, {5, 4}, {47, 33}};
    // 2-bit pictures are written as 4-bit BMPs with their own four colours; the rest keep
    // their depth.
    struct Depth {
        int picture, written;
    };
    const Depth depths[] = {{1, 1}, {2, 4}, {4, 4}, {8, 8}, {24, 24}};
    for (const Depth depth : depths) {
        for (const Size& size : sizes) {
            SCOPED_TRACE(testing::Message() << size.width << "x" << size.height << "x" << depth.picture);
            const IndexedImage original = MakePicture(size.width, size.height, depth.picture);
            const fs::path path = folder.Path() / "round.bmp";
            ASSERT_EQ(original.Save(path.string(), ImageFormatBMP), SaveStatus::Ok);

            const std::vector<std::uint8_t> bytes = ReadBytes(path);
            // A 2-bit picture stores 4 colours although a 4-bit BMP could hold 16, so the count in
            // the header has to say so. Direct colour has no table.
            const std::size_t entries = depth.picture <= 8 ? (std::size_t{1} << depth.picture) : 0;
            // Rounds the row's bits up to 32-bit units: width 47 takes 78 / 32 = 2 units or 8
            // bytes at 1 bit, and 1159 / 32 = 36 units or 144 bytes at 24.
            const std::size_t pitch = static_cast<std::size_t>((size.width * depth.written + 31) / 32 * 4);
            const std::size_t offset = 14 + 40 + entries * 4;
            ASSERT_EQ(bytes.size(), offset + pitch * static_cast<std::size_t>(size.height));
            EXPECT_EQ(U32At(bytes, 2), bytes.size());
            EXPECT_EQ(U32At(bytes, 10), offset);
            EXPECT_EQ(U32At(bytes, 14), 40u);
            EXPECT_EQ(U32At(bytes, 22), static_cast<std::uint32_t>(size.height));  // positive: bottom-up
            EXPECT_EQ(bytes[28], depth.written);
            EXPECT_EQ(U32At(bytes, 30), 0u);
            EXPECT_EQ(U32At(bytes, 46), entries);  // colours used
            // The first stored row is the bottom one, packed at the written depth, and its
            // padding is zero.
            const int bottom = size.height - 1;
            std::vector<std::uint8_t> expectedRow(pitch, 0);
            if (depth.picture <= 8) {
                for (int x = 0; x < size.width; ++x) {
                    const int bit = x * depth.written;
                    // For a 2-bit picture, x = 3 is written at bit 12, so its index goes into byte
                    // 1 shifted by 8 - 4 - 4 = 0.
                    expectedRow[static_cast<std::size_t>(bit / 8)] |=
                        static_cast<std::uint8_t>(IndexAt(original, x, bottom) << (8 - depth.written - bit % 8));
                }
            } else {
                // In memory row y starts y * pitch bytes in, counted from the top, while the file
                // begins with the bottom row.
                const std::uint8_t* row = original.Bits() + static_cast<std::size_t>(bottom) * original.GetPitch();
                std::copy(row, row + size.width * 3, expectedRow.begin());
            }
            EXPECT_TRUE(std::equal(expectedRow.begin(), expectedRow.end(),
                                   bytes.begin() + static_cast<std::ptrdiff_t>(offset)));

            IndexedImage loaded;
            ASSERT_EQ(loaded.Load(path.string()), LoadStatus::Ok);
            EXPECT_TRUE(test::SamePictureAtDepth(loaded, original, depth.written));
        }
    }
}

TEST(ImageFiles, DirectColourIsSavedAsTwentyFourBits) {
    ScratchFolder folder;
    for (int depth : {16, 32}) {
        SCOPED_TRACE(depth);
        IndexedImage original = MakePicture(5, 3, depth);
        if (depth == 16) {
            original.SetBitFields(BitFields{0xF800, 0x07E0, 0x001F});
        }
        const fs::path path = folder.Path() / "direct.bmp";
        ASSERT_EQ(original.Save(path.string(), ImageFormatBMP), SaveStatus::Ok);
        IndexedImage loaded;
        ASSERT_EQ(loaded.Load(path.string()), LoadStatus::Ok);
        ASSERT_EQ(loaded.GetBPP(), 24);
        for (int y = 0; y < 3; ++y) {
            for (int x = 0; x < 5; ++x) {
                // The stored bytes differ in layout between the depths, so the comparison goes
                // through colours and not through memory.
                ASSERT_EQ(loaded.GetPixel(x, y), original.GetPixel(x, y)) << x << ", " << y;
            }
        }
    }
}

TEST(ImageFiles, FailedSavesKeepEarlierFilesAndLeaveNoTemporaryFile) {
    ScratchFolder folder;
    const IndexedImage picture = MakePicture(5, 4, 8);
    const fs::path earlier = folder.Path() / "earlier.bmp";
    WriteText(earlier, "an earlier file that must survive");
    WriteText(folder.Path() / "plain-file", "not a folder");
    fs::create_directory(folder.Path() / "folder");
    WriteText(folder.Path() / "folder" / "inside", "kept");
    // Contents and names are recorded before the first attempt. A temporary file left behind would
    // add a name, and a failed save that wrote in place would change the contents.
    const std::vector<std::uint8_t> earlierBytes = ReadBytes(earlier);
    const std::set<std::string> before = folder.Entries();

    struct Case {
        const char* name;
        fs::path target;
        const IndexedImage* image;
    };
    const IndexedImage empty;
    // The targets fail for different reasons. The first one is a valid target with no picture to
    // write, which shows that an empty picture does not cost the earlier file.
    const Case cases[] = {
        {"empty picture over an earlier file", earlier, &empty},
        {"missing folder", folder.Path() / "no-such-folder" / "x.bmp", &picture},
        {"parent is a regular file", folder.Path() / "plain-file" / "x.bmp", &picture},
        {"target is a folder", folder.Path() / "folder", &picture},
        {"target names a folder with a slash", folder.Path().string() + "/folder/", &picture},
        {"empty name", fs::path(), &picture},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NE(c.image->Save(c.target.string(), ImageFormatBMP), SaveStatus::Ok);
        EXPECT_EQ(folder.Entries(), before);
        EXPECT_EQ(ReadBytes(earlier), earlierBytes);
        EXPECT_TRUE(fs::is_directory(folder.Path() / "folder"));
    }

    // A folder we may not write to; root may write anywhere, so this part needs a normal user.
    if (::geteuid() != 0) {
        // Creating, renaming or removing an entry needs write permission on the folder, even where
        // the file itself is writable.
        fs::permissions(folder.Path(), fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_NE(picture.Save(earlier.string(), ImageFormatBMP), SaveStatus::Ok);
        // Write permission has to be back for the successful save further down.
        fs::permissions(folder.Path(), fs::perms::owner_all);
        EXPECT_EQ(folder.Entries(), before);
        EXPECT_EQ(ReadBytes(earlier), earlierBytes);
    }

    // A successful save replaces the earlier file as a whole.
    ASSERT_EQ(picture.Save(earlier.string(), ImageFormatBMP), SaveStatus::Ok);
    // The same names as before: the picture took over the earlier name and nothing was left beside
    // it.
    EXPECT_EQ(folder.Entries(), before);
    IndexedImage loaded;
    ASSERT_EQ(loaded.Load(earlier.string()), LoadStatus::Ok);
    EXPECT_TRUE(SamePicture(loaded, picture));
}

TEST(ImageFiles, LoadFailuresReportTheirCauseAndEmptyTheImage) {
    ScratchFolder folder;
    WriteText(folder.Path() / "text.bmp", "This is a text file, not a picture.\n");
    WriteText(folder.Path() / "empty.bmp", "");
    fs::create_directory(folder.Path() / "folder.bmp");
    // Sparse, so it takes no disk space: longer than any picture we hold could need.
    WriteText(folder.Path() / "huge.bmp", "BM");
    // This is 3 GiB. The count is widened before the shift, since 3 << 30 does not fit in a 32-bit
    // int.
    fs::resize_file(folder.Path() / "huge.bmp", std::uintmax_t{3} << 30);
    struct Case {
        const char* name;
        fs::path path;
        LoadStatus expected;
    };
    // The text file and the empty file carry a .bmp name and still give UnknownFormat, so the
    // content decides and not the name. An empty name counts as a file not found.
    const Case cases[] = {
        {"missing file", folder.Path() / "missing.bmp", LoadStatus::FileNotFound},
        {"missing folder", folder.Path() / "missing" / "x.bmp", LoadStatus::FileNotFound},
        {"empty name", fs::path(), LoadStatus::FileNotFound},
        {"a folder", folder.Path() / "folder.bmp", LoadStatus::IsFolder},
        {"a text file", folder.Path() / "text.bmp", LoadStatus::UnknownFormat},
        {"an empty file", folder.Path() / "empty.bmp", LoadStatus::UnknownFormat},
        {"a file longer than any picture", folder.Path() / "huge.bmp", LoadStatus::TooLarge},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from a filled picture, so that being empty afterwards is the work of the failed
        // Load.
        IndexedImage image = MakePicture(4, 4, 8);
        // The second Load runs just when the comparison fails, to put its status into the message.
        EXPECT_EQ(image.Load(c.path.string()), c.expected) << LoadStatusText(image.Load(c.path.string()));
        EXPECT_TRUE(image.IsNull());
        EXPECT_EQ(image.GetWidth(), 0);
        EXPECT_EQ(image.GetBPP(), 0);
    }
}

}  // namespace
}  // namespace qvx
