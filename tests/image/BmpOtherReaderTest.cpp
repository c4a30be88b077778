// Palettised pictures of 1, 2, 4 and 8 bits saved as BMP, then read back by Qt's own BMP
// reader (independent of ours) and by ours: both must find the picture's colours, and ours
// (and Qt's, for the files of 4 and 8 bits) its indices and colour table.
// A 2-bit picture is written as a 4-bit file, since few readers take 2-bit BMPs.
#include <filesystem>
#include <string>
#include <vector>

#include <QColor>
#include <QImage>
#include <QString>

#include <gtest/gtest.h>

#include "BmpTestSupport.h"
#include "image/ImageFiles.h"
#include "image/IndexedImage.h"
#include "tests/support/Files.h"
#include "tests/support/PictureWriters.h"
#include "tests/support/SamePicture.h"

namespace qvx {
namespace {

namespace fs = std::filesystem;
using test::BmpSuitePath;
using test::ReadBytes;
using test::ScratchFolder;

int WrittenDepth(int pictureDepth) {
    return pictureDepth == 2 ? 4 : pictureDepth;
}

std::string Hex(QRgb colour) {
    return QString::number(colour, 16).toStdString();
}

// Qt reads the file with the same size and the same colour at every pixel. Files of 4 and 8
// bits (which is what 2-bit pictures become) it reads as they are stored, so there it must
// also find the picture's 2^depth colours and its indices; 1-bit files it stores its own way,
// with the two colours swapped when that suits it.
testing::AssertionResult QtReadsTheSamePicture(const IndexedImage& picture, const fs::path& bmp) {
    QImage image;
    if (!image.load(QString::fromStdString(bmp.string()), "BMP")) {
        return testing::AssertionFailure() << "Qt refuses the file";
    }
    if (image.width() != picture.GetWidth() || image.height() != picture.GetHeight()) {
        return testing::AssertionFailure() << "Qt reads " << image.width() << "x" << image.height();
    }
    const auto asQt = [](std::uint32_t bgr) { return qRgb(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF); };
    for (int y = 0; y < picture.GetHeight(); ++y) {
        for (int x = 0; x < picture.GetWidth(); ++x) {
            if (image.pixel(x, y) != asQt(picture.GetPixel(x, y))) {
                return testing::AssertionFailure()
                       << "Qt reads the colour at (" << x << ", " << y << ") as " << Hex(image.pixel(x, y)) << ", not "
                       << Hex(asQt(picture.GetPixel(x, y)));
            }
        }
    }
    if (picture.GetBPP() == 1) {
        return testing::AssertionSuccess();
    }
    if (image.format() != QImage::Format_Indexed8) {
        return testing::AssertionFailure() << "Qt does not read the file as indices";
    }
    const int colours = 1 << picture.GetBPP();
    if (image.colorCount() != colours) {
        return testing::AssertionFailure() << "Qt reads " << image.colorCount() << " colours, not " << colours;
    }
    for (int i = 0; i < colours; ++i) {
        const RgbQuad& entry = picture.ColorTableRef()[static_cast<std::size_t>(i)];
        if (image.color(i) != qRgb(entry.red, entry.green, entry.blue)) {
            return testing::AssertionFailure() << "Qt reads colour " << i << " as " << Hex(image.color(i));
        }
    }
    for (int y = 0; y < picture.GetHeight(); ++y) {
        for (int x = 0; x < picture.GetWidth(); ++x) {
            const int index = image.pixelIndex(x, y);
            if (index != static_cast<int>(picture.GetPixelIndex(x, y))) {
                return testing::AssertionFailure() << "Qt reads index " << index << " at (" << x << ", " << y
                                                   << "), not " << picture.GetPixelIndex(x, y);
            }
        }
    }
    return testing::AssertionSuccess();
}

// Saves the picture as a BMP and checks the file's depth and what both readers find in it.
void ExpectBothReadersFindIt(const IndexedImage& picture, const ScratchFolder& folder) {
    ASSERT_LE(picture.GetBPP(), 8);
    const fs::path path = folder / "written.bmp";
    ASSERT_EQ(picture.Save(path.string(), ImageFormatBMP), SaveStatus::Ok);
    const std::vector<std::uint8_t> bytes = ReadBytes(path);
    ASSERT_GT(bytes.size(), 54u);
    EXPECT_EQ(bytes[28], WrittenDepth(picture.GetBPP()));
    EXPECT_TRUE(QtReadsTheSamePicture(picture, path));
    IndexedImage ours;
    ASSERT_EQ(ours.Load(path.string()), LoadStatus::Ok);
    EXPECT_TRUE(test::SamePictureAtDepth(ours, picture, WrittenDepth(picture.GetBPP())));
}

TEST(BmpOtherReader, PalettisedPngSuitePicturesAreWrittenAsBmpsQtReads) {
    ScratchFolder folder;
    int twoBitPictures = 0;
    int palettisedPictures = 0;
    for (const auto& entry : fs::directory_iterator(fs::path(QVX_TEST_DATA_DIR) / "pngsuite")) {
        const std::string name = entry.path().filename().string();
        if (entry.path().extension() != ".png" || name[0] == 'x') {
            continue;  // x*.png are corrupt
        }
        IndexedImage picture;
        if (picture.Load(entry.path().string()) != LoadStatus::Ok || picture.GetBPP() > 8) {
            continue;
        }
        SCOPED_TRACE(name);
        ++palettisedPictures;
        twoBitPictures += picture.GetBPP() == 2 ? 1 : 0;
        ExpectBothReadersFindIt(picture, folder);
    }
    // The suite must hold 2-bit pictures (palette and grey), or this proves little.
    EXPECT_GE(twoBitPictures, 10);
    EXPECT_GE(palettisedPictures, 40);
}

TEST(BmpOtherReader, TwoBitTiffsAndBmpsAreWrittenAsFourBitBmps) {
    ScratchFolder folder;
    const std::vector<RgbQuad> colours = {{10, 200, 30, 0}, {250, 1, 128, 0}, {77, 77, 0, 0}, {0, 255, 255, 0}};
    // 7 pixels: 2 bytes a row at 2 bits, 4 bytes at 4 bits, so the padding shows too.
    constexpr int kWidth = 7;
    constexpr int kHeight = 5;
    test::Bytes samples;
    for (int y = 0; y < kHeight; ++y) {
        unsigned packed = 0;
        for (int x = 0; x < 8; ++x) {
            const unsigned index = x < kWidth ? static_cast<unsigned>(x * 3 + y) % 4 : 0;
            packed = (packed << 2) | index;
        }
        samples.push_back(static_cast<std::uint8_t>(packed >> 8));
        samples.push_back(static_cast<std::uint8_t>(packed));
    }
    struct Case {
        const char* name;
        test::Bytes file;
    };
    const Case cases[] = {
        {"palette TIFF", test::WriteTiff(test::TiffKind::Palette, kWidth, kHeight, 2, samples, colours, 1)},
        {"grey TIFF", test::WriteTiff(test::TiffKind::Grey, kWidth, kHeight, 2, samples, {}, 5)},
        {"bmpsuite pal2.bmp", ReadBytes(BmpSuitePath("q/pal2.bmp"))},
        {"bmpsuite pal2color.bmp", ReadBytes(BmpSuitePath("q/pal2color.bmp"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.file.empty());
        IndexedImage picture;
        ASSERT_EQ(DecodePicture(c.file, picture), LoadStatus::Ok);
        ASSERT_EQ(picture.GetBPP(), 2);
        ExpectBothReadersFindIt(picture, folder);
    }
}

}  // namespace
}  // namespace qvx
