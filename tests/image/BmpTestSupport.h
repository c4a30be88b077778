// Helpers shared by the BMP reader and writer suites.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "image/IndexedImage.h"

namespace qvx::test {

inline std::string SuitePath(const std::string& relative) {
    return std::string(QVX_TEST_DATA_DIR) + "/bmpsuite/" + relative;
}

inline std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The palette index of a pixel of a 1, 2, 4 or 8-bit picture.
inline unsigned IndexAt(const IndexedImage& image, int x, int y) {
    return image.GetPixelIndex(x, y);
}

// Compares size, colour table and every pixel (indices for palettised pictures, colours
// otherwise) with actual read at the given depth, reporting the first difference.
inline testing::AssertionResult SamePictureAtDepth(const IndexedImage& expected, const IndexedImage& actual,
                                                   int actualDepth) {
    if (expected.GetWidth() != actual.GetWidth() || expected.GetHeight() != actual.GetHeight() ||
        actual.GetBPP() != actualDepth) {
        return testing::AssertionFailure()
               << "size/depth " << actual.GetWidth() << "x" << actual.GetHeight() << "x" << actual.GetBPP()
               << ", expected " << expected.GetWidth() << "x" << expected.GetHeight() << "x" << actualDepth;
    }
    for (std::size_t i = 0; i < kColorTableSize; ++i) {
        if (expected.ColorTableRef()[i] != actual.ColorTableRef()[i]) {
            return testing::AssertionFailure() << "colour table entry " << i << " differs";
        }
    }
    const bool palettised = expected.GetBPP() <= 8;
    for (int y = 0; y < expected.GetHeight(); ++y) {
        for (int x = 0; x < expected.GetWidth(); ++x) {
            const std::uint32_t want = palettised ? IndexAt(expected, x, y) : expected.GetPixel(x, y);
            const std::uint32_t got = palettised ? IndexAt(actual, x, y) : actual.GetPixel(x, y);
            if (want != got) {
                return testing::AssertionFailure()
                       << "pixel (" << x << ", " << y << ") is 0x" << std::hex << got << ", expected 0x" << want;
            }
        }
    }
    return testing::AssertionSuccess();
}

// Compares size, depth, colour table and every pixel, reporting the first difference.
inline testing::AssertionResult SamePicture(const IndexedImage& expected, const IndexedImage& actual) {
    return SamePictureAtDepth(expected, actual, expected.GetBPP());
}

// A folder of its own under the test's temporary folder, removed with everything in it (even
// what a test made unwritable) when the object goes.
class ScratchFolder {
public:
    ScratchFolder() {
        std::string pattern = (std::filesystem::path(testing::TempDir()) / "qvx-image-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            ADD_FAILURE() << "cannot create a scratch folder";
        }
        m_path = pattern;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::permissions(m_path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                     ignored);
        std::filesystem::remove_all(m_path, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& Path() const { return m_path; }
    std::filesystem::path operator/(const std::string& name) const { return m_path / name; }

    // Every file and folder inside, as paths relative to the folder.
    std::set<std::string> Entries() const {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(m_path)) {
            names.insert(entry.path().lexically_relative(m_path).string());
        }
        return names;
    }

private:
    std::filesystem::path m_path;
};

}  // namespace qvx::test
