// Saves that fail after the user chose the target: the disk fills up, or the folder goes away
// (removed, moved elsewhere, or replaced by a file) between choosing and saving. For the data
// file and for the BMP alike, the failure must reach the user in words or as a cause, an
// earlier file must stay byte for byte as it was, and no temporary file may remain.
//
// The full disk is a real one: a 64 KiB tmpfs mounted in a private mount namespace of a child
// process. Where mounting is not allowed that row is skipped; the file size limit, which the
// cell file and command-line suites use for the same fault, needs no privileges.
#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "cellfile/CellFile.h"
#include "cellfile/File.h"
#include "image/ImageFiles.h"
#include "tests/support/Files.h"

namespace qvx {
namespace {

namespace fs = std::filesystem;
// The file helpers and the scratch folder (tests/support/Files.h).
using namespace test;

enum class Target { DataFile, Bmp };
enum class Fault { DiskFull, FolderRemoved, FolderMoved, FolderBecameFile };

const char* TargetName(Target t) {
    return t == Target::DataFile ? "data file" : "BMP";
}

IndexedImage Picture() {
    IndexedImage image;
    image.Create(64, 64, 8);
    for (std::size_t i = 0; i < image.BitsSize(); ++i) {
        image.Bits()[i] = static_cast<std::uint8_t>(i * 7);
    }
    return image;
}

// Takes all the space left on the file system of folder.
bool FillUp(const fs::path& folder) {
    std::FILE* filler = std::fopen((folder / "filler").c_str(), "wb");
    if (filler == nullptr) {
        return false;
    }
    const char block[1024] = {};
    while (std::fwrite(block, 1, sizeof block, filler) == sizeof block && std::fflush(filler) == 0) {
    }
    std::fclose(filler);
    return true;
}

// What the user is told: the file exception's text for the data file, the cause in Save's
// status for the BMP (qvx-cli and the dialog turn it into their message).
struct Report {
    std::string message;
    int status = 0;
};

// The save as the utility runs it: the data file's file object is made when the user has
// chosen the name and written when the cells are ready; the fault strikes in between.
template <typename Fault>
Report Save(Target target, const std::string& path, const IndexedImage& image, Fault strike) {
    Report report;
    if (target == Target::Bmp) {
        strike();
        report.status = static_cast<int>(image.Save(path, ImageFormatBMP).GetCause());
        return report;
    }
    try {
        CFile file(path, CFile::modeCreate | CFile::modeWrite);
        strike();
        CellStore store;
        file.Write(store.m_palette.data(), kPaletteFileBytes);
        const Bytes cells(CellFileBytes(image) - kPaletteFileBytes, 0x5A);
        file.Write(cells.data(), cells.size());
        file.Close();
    } catch (const CFileException& error) {
        report.message = error.GetErrorMessage();
        report.status = static_cast<int>(error.GetCause());
    }
    return report;
}

std::string ExpectedMessage(Target target, FileErrorCause cause, const std::string& path) {
    if (target == Target::Bmp) {
        return "";
    }
    return FileErrorMessage(cause, path);
}

class SaveFaultsTest : public testing::Test {
protected:
    test::ScratchFolder m_scratch{"qvx-faults"};
    const fs::path m_root = m_scratch.Path();
};

TEST_F(SaveFaultsTest, FolderThatGoesAwayAfterChoosingFailsInWordsAndKeepsEarlierFiles) {
    const Bytes earlier(300, 0x42);
    const IndexedImage picture = Picture();
    struct Case {
        Target target;
        Fault fault;
    };
    const Case cases[] = {
        {Target::DataFile, Fault::FolderRemoved},    {Target::Bmp, Fault::FolderRemoved},
        {Target::DataFile, Fault::FolderMoved},      {Target::Bmp, Fault::FolderMoved},
        {Target::DataFile, Fault::FolderBecameFile}, {Target::Bmp, Fault::FolderBecameFile},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << TargetName(c.target) << ", fault " << static_cast<int>(c.fault));
        const fs::path folder = m_root / "chosen";
        const fs::path moved = m_root / "moved";
        fs::remove_all(folder);
        fs::remove_all(moved);
        fs::create_directory(folder);
        WriteBytes(folder / "earlier", earlier);
        const std::string path = (folder / "earlier").string();

        const Report report = Save(c.target, path, picture, [&] {
            switch (c.fault) {
            case Fault::FolderRemoved:
                fs::remove_all(folder);
                break;
            case Fault::FolderMoved:
                fs::rename(folder, moved);
                break;
            case Fault::FolderBecameFile:
                fs::remove_all(folder);
                WriteBytes(folder, earlier);
                break;
            case Fault::DiskFull:
                break;
            }
        });

        EXPECT_EQ(report.status, static_cast<int>(FileErrorCause::BadPath));
        EXPECT_EQ(report.message, ExpectedMessage(c.target, FileErrorCause::BadPath, path));
        if (c.fault == Fault::FolderMoved) {
            EXPECT_EQ(FolderEntries(moved), std::set<std::string>{"earlier"}) << "no temporary file may remain";
            EXPECT_EQ(ReadBytes(moved / "earlier"), earlier);
        }
        if (c.fault == Fault::FolderBecameFile) {
            EXPECT_EQ(ReadBytes(folder), earlier);
        }
        const std::set<std::string> expectedRoot = c.fault == Fault::FolderMoved     ? std::set<std::string>{"moved"}
                                                   : c.fault == Fault::FolderRemoved ? std::set<std::string>{}
                                                                                     : std::set<std::string>{"chosen"};
        EXPECT_EQ(FolderEntries(m_root), expectedRoot) << "nothing may be created on the way";
    }
}

TEST_F(SaveFaultsTest, FullFileSystemFailsInWordsAndKeepsEarlierFiles) {
    const fs::path folder = m_root / "small";
    fs::create_directory(folder);
    for (Target target : {Target::DataFile, Target::Bmp}) {
        SCOPED_TRACE(TargetName(target));
        test::ChildResult child = test::RunInChild([&]() -> std::string {
            // A private mount namespace, so the tmpfs is seen by this child only.
            if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k") != 0) {
                return "skip: mounting a tmpfs is not allowed here (" + std::string(std::strerror(errno)) + ")";
            }
            const Bytes earlier(300, 0x42);
            const fs::path target_path = folder / "earlier";
            WriteBytes(target_path, earlier);
            if (!FillUp(folder)) {
                return "could not fill the file system";
            }
            const std::set<std::string> before = FolderEntries(folder);
            const std::string path = target_path.string();
            const Report report = Save(target, path, Picture(), [] {});
            std::string failures;
            if (report.status != static_cast<int>(FileErrorCause::DiskFull)) {
                failures += "status " + std::to_string(report.status) + "; ";
            }
            if (report.message != ExpectedMessage(target, FileErrorCause::DiskFull, path)) {
                failures += "message \"" + report.message + "\"; ";
            }
            if (ReadBytes(target_path) != earlier) {
                failures += "the earlier file changed; ";
            }
            if (FolderEntries(folder) != before) {
                failures += "a temporary file remains; ";
            }
            return failures;
        });
        EXPECT_TRUE(child.exitedNormally) << "child ended by signal " << child.signal;
        if (child.text.starts_with("skip: ")) {
            GTEST_SKIP() << child.text.substr(6);
        }
        EXPECT_EQ(child.text, "");
    }
}

}  // namespace
}  // namespace qvx
