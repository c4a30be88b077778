// Files as the tests make and read them: the suites' picture files, a whole file as bytes or as
// text, the entries of a folder, and a scratch folder of a test's own that goes with
// everything in it.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

namespace qvx::test {

using Bytes = std::vector<std::uint8_t>;

// A file of the BMP suite under tests/data/bmpsuite, e.g. "g/pal8.bmp".
inline std::string BmpSuitePath(const std::string& relative) {
    return std::string(QVX_TEST_DATA_DIR) + "/bmpsuite/" + relative;
}

// The whole file; empty when it cannot be read.
inline Bytes ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string ReadText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces the file with these bytes; a test that cannot write its fixture fails.
inline void WriteBytes(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    EXPECT_TRUE(out.good()) << "cannot write " << path;
}

inline void WriteText(const std::filesystem::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    EXPECT_TRUE(out.good()) << "cannot write " << path;
}

// The names of the files and folders directly inside folder.
inline std::set<std::string> FolderEntries(const std::filesystem::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// Every file and folder below folder, as paths relative to it.
inline std::set<std::string> EntriesBelow(const std::filesystem::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        names.insert(entry.path().lexically_relative(folder).string());
    }
    return names;
}

// A folder of its own under the test's temporary folder, removed with everything in it (even
// what a test made unreadable or unwritable) when the object goes. prefix names it, for a
// reader of /tmp. A folder that cannot be made ends the test at once, so that nothing is
// written beside it.
class ScratchFolder {
public:
    explicit ScratchFolder(const std::string& prefix = "qvx-test") {
        std::string pattern = (std::filesystem::path(testing::TempDir()) / (prefix + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("cannot create a scratch folder " + pattern);
        }
        m_path = pattern;
    }
    ~ScratchFolder() {
        namespace fs = std::filesystem;
        std::error_code ignored;
        fs::permissions(m_path, fs::perms::owner_all, fs::perm_options::add, ignored);
        // Each folder is opened up before the walk goes into it.
        std::error_code walk;
        for (auto it = fs::recursive_directory_iterator(m_path, walk);
             !walk && it != fs::recursive_directory_iterator(); it.increment(walk)) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        }
        fs::remove_all(m_path, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& Path() const { return m_path; }
    std::filesystem::path operator/(const std::string& name) const { return m_path / name; }
    // The path of name inside the folder, as the code under test takes it.
    std::string PathOf(const std::string& name) const { return (m_path / name).string(); }

    // Every file and folder inside, as paths relative to the folder.
    std::set<std::string> Entries() const { return EntriesBelow(m_path); }

private:
    std::filesystem::path m_path;
};

}  // namespace qvx::test
