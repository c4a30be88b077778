// PngSuite: every valid file loads with the size and depth its name gives and with the colours
// Qt's own PNG reader (independent of libspng) finds; palette files keep their indices; every
// corrupt x*.png is refused.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <QColor>
#include <QImage>
#include <QString>

#include <gtest/gtest.h>

#include "image/ImageFiles.h"
#include "image/IndexedImage.h"
#include "tests/support/Files.h"

namespace qvx {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> SuiteFiles(bool corrupt) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(fs::path(QVX_TEST_DATA_DIR) / "pngsuite")) {
        const std::string name = entry.path().filename().string();
        if (entry.path().extension() == ".png" && name != "PngSuite.png" && (name[0] == 'x') == corrupt) {
            files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

// The working image's depth for a file named like basn3p04.png: colour type and sample bits.
int ExpectedDepth(const std::string& name) {
    const char type = name[4];
    const int bits = std::atoi(name.substr(6, 2).c_str());
    switch (type) {
    case '3':
        return bits;  // palette
    case '0':
        return bits <= 8 ? bits : 24;  // grey
    case '2':
        return 24;  // RGB
    default:
        return 32;  // grey + alpha, RGBA
    }
}

// The file without its tRNS chunk (length, type, data, checksum), or unchanged without one.
std::vector<std::uint8_t> WithoutTransparency(std::vector<std::uint8_t> file) {
    std::size_t at = 8;
    while (at + 12 <= file.size()) {
        const std::size_t length = (std::size_t{file[at]} << 24) | (std::size_t{file[at + 1]} << 16) |
                                   (std::size_t{file[at + 2]} << 8) | file[at + 3];
        if (std::memcmp(file.data() + at + 4, "tRNS", 4) == 0) {
            file.erase(file.begin() + static_cast<std::ptrdiff_t>(at),
                       file.begin() + static_cast<std::ptrdiff_t>(at + 12 + length));
            break;
        }
        at += 12 + length;
    }
    return file;
}

// A 16-bit sample rounded to 8 bits, as the decoder is meant to.
int Round8(int sample16) {
    return (sample16 * 255 + 32767) / 65535;
}

TEST(PngSuite, ValidFilesMatchQtsReader) {
    const std::vector<fs::path> files = SuiteFiles(false);
    ASSERT_GT(files.size(), 150u);
    for (const fs::path& path : files) {
        const std::string name = path.filename().string();
        SCOPED_TRACE(name);
        IndexedImage image;
        LoadInfo info;
        ASSERT_EQ(image.Load(path.string(), &info), LoadStatus::Ok) << LoadStatusText(image.Load(path.string()));
        EXPECT_EQ(info.format, ImageFormat::Png);
        // The transparency chunk of a grey or RGB file does not change our colours, but Qt turns
        // it into alpha and multiplies the colours by it, losing them (and, at 16 bits, more:
        // ImageMagick agrees with ours on those files). So Qt is shown the file without it.
        // Palette files keep it: Qt puts it in its colour table and keeps the colours.
        const bool palette = name[4] == '3';
        std::vector<std::uint8_t> bytes = test::ReadBytes(path);
        if (!palette) {
            bytes = WithoutTransparency(bytes);
        }
        QImage reference;
        ASSERT_TRUE(reference.loadFromData(bytes.data(), static_cast<int>(bytes.size()), "PNG"));
        ASSERT_EQ(image.GetWidth(), reference.width());
        ASSERT_EQ(image.GetHeight(), reference.height());
        EXPECT_EQ(image.GetBPP(), ExpectedDepth(name));
        EXPECT_EQ(image.HasAlpha(), image.GetBPP() == 32);

        const bool compareIndices = palette && reference.format() == QImage::Format_Indexed8;
        int differences = 0;
        for (int y = 0; y < image.GetHeight() && differences < 3; ++y) {
            for (int x = 0; x < image.GetWidth() && differences < 3; ++x) {
                const QRgba64 want = reference.pixelColor(x, y).rgba64();
                const std::uint32_t got = image.GetPixel(x, y);
                const int red = static_cast<int>(got & 0xFF);
                const int green = static_cast<int>((got >> 8) & 0xFF);
                const int blue = static_cast<int>((got >> 16) & 0xFF);
                bool same = red == Round8(want.red()) && green == Round8(want.green()) && blue == Round8(want.blue());
                if (image.GetBPP() == 32) {
                    same = same && image.GetPixelAddress(x, y)[3] == Round8(want.alpha());
                }
                if (compareIndices) {
                    same = same && static_cast<int>(image.GetPixelIndex(x, y)) == reference.pixelIndex(x, y);
                }
                if (!same) {
                    ++differences;
                    ADD_FAILURE() << "pixel (" << x << ", " << y << "): ours " << red << "," << green << "," << blue
                                  << " index " << (palette ? static_cast<int>(image.GetPixelIndex(x, y)) : -1)
                                  << "; Qt " << Round8(want.red()) << "," << Round8(want.green()) << ","
                                  << Round8(want.blue()) << " alpha " << Round8(want.alpha()) << " index "
                                  << (compareIndices ? reference.pixelIndex(x, y) : -1);
                }
            }
        }
    }
}

TEST(PngSuite, CorruptFilesAreRefused) {
    const std::vector<fs::path> files = SuiteFiles(true);
    ASSERT_GE(files.size(), 14u);
    for (const fs::path& path : files) {
        SCOPED_TRACE(path.filename().string());
        IndexedImage image;
        ASSERT_TRUE(image.Create(3, 3, 8));
        const LoadStatus status = image.Load(path.string());
        EXPECT_NE(status, LoadStatus::Ok);
        EXPECT_NE(std::string(LoadFailureReason(status)), "");
        EXPECT_TRUE(image.IsNull());
    }
}

}  // namespace
}  // namespace qvx
