#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <set>
#include <sstream>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "cli/Cli.h"
#include "fit/FittedPalette.h"
#include "image/CropToWholeCells.h"
#include "image/ImageFiles.h"
#include "image/IndexedImage.h"
#include "image/PictureCompare.h"
#include "image/Ssim.h"
#include "tests/cli/CliRun.h"
#include "tests/support/CellFileLayout.h"
#include "tests/support/Files.h"
#include "tests/support/PictureWriters.h"
#include "tests/support/PngChunk.h"
#include "tests/support/SamePicture.h"

// Present only when the AddressSanitizer runtime is linked in, and then in the program too.
extern "C" void __asan_init() __attribute__((weak));

namespace qvx {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::EntriesBelow;
using test::IsCellFileOf;
using test::Outcome;
using test::ReadBytes;
using test::ReadText;
using test::RunInProcess;
using test::SamePicture;
using test::WriteBytes;

const std::string kSuite = std::string(QVX_TEST_DATA_DIR) + "/bmpsuite/";

// Runs the real program with its output caught in files; fileSizeLimit > 0 lowers the size
// any file it writes may reach, a non-empty input is the file standard input reads, and
// asNobody runs it as the unprivileged user when the test runs as root (so that file
// permissions apply). program is the built one unless another copy is named.
Outcome RunProgram(const std::vector<std::string>& args, const fs::path& folder, rlim_t fileSizeLimit = 0,
                   const fs::path& input = fs::path(), bool asNobody = false,
                   const fs::path& program = fs::path(QVX_CLI_PATH)) {
    const std::string outPath = (folder / ".stdout").string();
    const std::string errPath = (folder / ".stderr").string();
    pid_t child = ::fork();
    if (child == 0) {
        int outFd = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int errFd = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (outFd < 0 || errFd < 0 || ::dup2(outFd, 1) < 0 || ::dup2(errFd, 2) < 0)
            ::_exit(120);
        if (asNobody && ::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(124);
        if (!input.empty()) {
            int inFd = ::open(input.c_str(), O_RDONLY);
            if (inFd < 0 || ::dup2(inFd, 0) < 0)
                ::_exit(123);
        }
        if (fileSizeLimit > 0) {
            ::signal(SIGXFSZ, SIG_IGN);  // stays ignored across exec, so writes fail with EFBIG
            rlimit limit{fileSizeLimit, fileSizeLimit};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
                ::_exit(121);
        }
        std::vector<char*> argv;
        std::string programPath = program.string();
        argv.push_back(programPath.data());
        std::vector<std::string> copies = args;
        for (std::string& arg : copies)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        ::execv(programPath.c_str(), argv.data());
        ::_exit(122);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    Outcome outcome;
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outcome.out = ReadText(outPath);
    outcome.err = ReadText(errPath);
    fs::remove(outPath);
    fs::remove(errPath);
    return outcome;
}

// The top-left width x height of a suite picture, saved as an 8-bit BMP: real picture content
// with sides the encoder accepts.
void SaveCrop(const std::string& source, int width, int height, const fs::path& target) {
    IndexedImage full;
    ASSERT_EQ(full.Load(source), LoadStatus::Ok) << source;
    ASSERT_EQ(full.GetBPP(), 8);
    IndexedImage crop;
    ASSERT_TRUE(crop.Create(width, height, 8));
    crop.SetColorTable(0, 256, full.ColorTableRef().data());
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            *crop.GetPixelAddress(x, y) = *full.GetPixelAddress(x, y);
        }
    }
    ASSERT_EQ(crop.Save(target.string(), ImageFormatBMP), SaveStatus::Ok);
}

class CliTest : public testing::Test {
protected:
    void SetUp() override {
        SaveCrop(kSuite + "g/pal8.bmp", 124, 64, m_folder / "colour.bmp");
        SaveCrop(kSuite + "g/pal8gs.bmp", 32, 60, m_folder / "grey.bmp");
        fs::create_directory(m_folder / "sub");
        std::ofstream(m_folder / "notes.txt") << "not a picture\n";
    }
    std::string PathOf(const std::string& name) const { return m_scratch.PathOf(name); }

    // The suite's 127 x 64 true-colour picture cut to whole cells and saved as rgb24-124.bmp in
    // the scratch folder (m_wholeCells names it); returns the picture.
    IndexedImage SaveWholeCellPicture() {
        IndexedImage image;
        EXPECT_EQ(image.Load(kSuite + "g/rgb24.bmp"), LoadStatus::Ok);
        EXPECT_TRUE(CropToWholeCells(image));
        EXPECT_EQ(image.Save(m_wholeCells, ImageFormatBMP), SaveStatus::Ok);
        return image;
    }
    // The data qvx-cli encode --fit-palette writes for that picture with these options.
    Bytes EncodeWholeCellPicture(const std::vector<std::string>& options, const std::string& out) {
        std::vector<std::string> args = {"encode", "--fit-palette"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(m_wholeCells);
        args.push_back(PathOf(out));
        const Outcome outcome = RunInProcess(args);
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        return ReadBytes(PathOf(out));
    }

    struct UsageError {
        std::vector<std::string> args;
        std::string message;
    };
    // Each command ends with status 2 and a message holding the given words, and writes none of
    // the named outputs of the scratch folder.
    void ExpectUsageErrors(std::span<const UsageError> errors, const std::vector<std::string>& unwritten) {
        for (const UsageError& error : errors) {
            SCOPED_TRACE(testing::PrintToString(error.args));
            const Outcome outcome = RunInProcess(error.args);
            EXPECT_EQ(outcome.status, 2);
            EXPECT_NE(outcome.err.find(error.message), std::string::npos) << outcome.err;
            for (const std::string& name : unwritten) {
                EXPECT_FALSE(fs::exists(PathOf(name))) << name;
            }
        }
    }

    test::ScratchFolder m_scratch{"qvx-cli"};
    const std::string m_wholeCells = m_scratch.PathOf("rgb24-124.bmp");
    const fs::path m_folder = m_scratch.Path();
};

TEST_F(CliTest, EncodeThenDecodeReproducesTheEncodedPicture) {
    struct Case {
        const char* picture;
        int width, height;
    };
    for (const Case& c : {Case{"colour.bmp", 124, 64}, Case{"grey.bmp", 32, 60}}) {
        SCOPED_TRACE(c.picture);
        const std::string picture = PathOf(c.picture);
        Outcome encode = RunInProcess({"encode", picture, PathOf("data.qvx"), "--bmp", PathOf("encoded.bmp")});
        ASSERT_EQ(encode.status, 0) << encode.err;
        EXPECT_EQ(encode.out, "");
        EXPECT_EQ(encode.err, "");

        // The data file: the picture's palette, then four bytes per cell.
        IndexedImage source;
        ASSERT_EQ(source.Load(picture), LoadStatus::Ok);
        Bytes data = ReadBytes(PathOf("data.qvx"));
        ASSERT_EQ(data.size(), 1024u + 4u * static_cast<std::size_t>(c.width / 4 * (c.height / 4)));
        const auto* palette = reinterpret_cast<const std::uint8_t*>(source.ColorTableRef().data());
        EXPECT_TRUE(std::equal(palette, palette + 1024, data.begin()));

        Outcome like = RunInProcess({"decode", PathOf("data.qvx"), "--like", picture, PathOf("like.bmp")});
        ASSERT_EQ(like.status, 0) << like.err;
        EXPECT_EQ(like.out + like.err, "");
        Outcome sized = RunInProcess({"decode", PathOf("data.qvx"), "--size",
                                      std::to_string(c.width) + "x" + std::to_string(c.height), PathOf("sized.bmp")});
        ASSERT_EQ(sized.status, 0) << sized.err;

        const Bytes encoded = ReadBytes(PathOf("encoded.bmp"));
        ASSERT_FALSE(encoded.empty());
        EXPECT_EQ(ReadBytes(PathOf("like.bmp")), encoded);
        EXPECT_EQ(ReadBytes(PathOf("sized.bmp")), encoded);
        // The encoded picture is the source reduced to two colours a cell, so it must differ.
        EXPECT_NE(ReadBytes(picture), encoded);
    }
}

TEST_F(CliTest, InfoAndConvert) {
    struct Case {
        std::string picture;
        std::string line;
    };
    const Case cases[] = {
        {kSuite + "g/pal8.bmp", "127x64 8bpp\n"},
        {kSuite + "g/rgb24.bmp", "127x64 24bpp\n"},
        {kSuite + "g/pal4.bmp", "127x64 4bpp\n"},
        {kSuite + "g/pal8w124.bmp", "124x61 8bpp\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.picture);
        Outcome info = RunInProcess({"info", c.picture});
        EXPECT_EQ(info.status, 0);
        EXPECT_EQ(info.out, c.line);
        EXPECT_EQ(info.err, "");

        Outcome convert = RunInProcess({"convert", c.picture, PathOf("converted.bmp")});
        ASSERT_EQ(convert.status, 0) << convert.err;
        EXPECT_EQ(convert.out + convert.err, "");
        IndexedImage before;
        IndexedImage after;
        ASSERT_EQ(before.Load(c.picture), LoadStatus::Ok);
        ASSERT_EQ(after.Load(PathOf("converted.bmp")), LoadStatus::Ok);
        ASSERT_EQ(after.GetWidth(), before.GetWidth());
        ASSERT_EQ(after.GetHeight(), before.GetHeight());
        EXPECT_EQ(after.GetBPP(), before.GetBPP());
        for (int y = 0; y < before.GetHeight(); ++y) {
            for (int x = 0; x < before.GetWidth(); ++x) {
                ASSERT_EQ(after.GetPixel(x, y), before.GetPixel(x, y)) << x << "," << y;
            }
        }
    }
}

// The load failure message: the program, the file, the one text and the reason.
std::string LoadFailure(const std::string& path, const std::string& reason) {
    return "qvx-cli: " + path + ": File not found or invalid format (" + reason + ")\n";
}

TEST_F(CliTest, FailuresReportTheUtilitysTextAndWriteNothing) {
    const std::string good = PathOf("colour.bmp");
    const Bytes goodBytes = ReadBytes(good);
    // Files for the rows below, made before the table: a data file for decode to read, links
    // to the picture, and a BMP cut inside its headers.
    ASSERT_EQ(RunInProcess({"encode", good, PathOf("good.qvx")}).status, 0);
    fs::create_hard_link(good, m_folder / "hard.bmp");
    fs::create_symlink(good, m_folder / "soft.bmp");
    fs::create_symlink("good.qvx", m_folder / "soft.qvx");
    std::ofstream(m_folder / "cut.bmp", std::ios::binary).write(reinterpret_cast<const char*>(goodBytes.data()), 30);
    // 3x8, 8x3 and 10x3 pictures of 24 bits: one side is shorter than a cell. 9x8 and 8x6
    // ones of 8 bits: one side is one or two pixels past a whole cell.
    for (const auto& [name, width, height, depth] :
         {std::tuple{"tiny.bmp", 3, 8, 24}, std::tuple{"short.bmp", 8, 3, 24}, std::tuple{"flat.bmp", 10, 3, 24},
          std::tuple{"nine.bmp", 9, 8, 8}, std::tuple{"six.bmp", 8, 6, 8}}) {
        IndexedImage small;
        ASSERT_TRUE(small.Create(width, height, depth));
        ASSERT_EQ(small.Save(PathOf(name), ImageFormatBMP), SaveStatus::Ok);
    }
    const std::string kNotEightBit = "Sorry, image must be an 8bpp bitmap";
    const std::string kWidth = "Sorry, image width must be factor of 4";
    const std::string kHeight = "Sorry, image height must be factor of 4";

    struct Case {
        std::vector<std::string> args;
        std::string err;
        // A file standard input reads, or none.
        std::string input = std::string();
    };
    const Case cases[] = {
        // Load failures name the file and the reason.
        {{"info", PathOf("missing.bmp")}, LoadFailure(PathOf("missing.bmp"), "no such file")},
        {{"info", PathOf("nowhere/missing.bmp")}, LoadFailure(PathOf("nowhere/missing.bmp"), "no such file")},
        {{"info", PathOf("sub")}, LoadFailure(PathOf("sub"), "is a folder")},
        {{"info", PathOf("notes.txt")}, LoadFailure(PathOf("notes.txt"), "not a picture format this program reads")},
        {{"info", PathOf("cut.bmp")}, LoadFailure(PathOf("cut.bmp"), "damaged: headers are cut short")},
        {{"info", QVX_TEST_DATA_DIR "/pngsuite/xcsn0g01.png"},
         LoadFailure(QVX_TEST_DATA_DIR "/pngsuite/xcsn0g01.png", "damaged: checksum mismatch")},
        {{"encode", PathOf("missing.bmp"), PathOf("out.qvx")}, LoadFailure(PathOf("missing.bmp"), "no such file")},
        // Refusals name the picture, keep the encoder's text and add what the picture is and
        // the way out.
        {{"encode", kSuite + "g/rgb24.bmp", PathOf("out.qvx")},
         "qvx-cli: " + kSuite + "g/rgb24.bmp: " + kNotEightBit + " (it is 24bpp; --fit-palette takes any depth)\n"},
        {{"encode", kSuite + "g/pal4.bmp", PathOf("out.qvx")},
         "qvx-cli: " + kSuite + "g/pal4.bmp: " + kNotEightBit + " (it is 4bpp; --fit-palette takes any depth)\n"},
        {{"encode", kSuite + "g/pal8.bmp", PathOf("out.qvx")},
         "qvx-cli: " + kSuite + "g/pal8.bmp: " + kWidth + " (it is 127; --crop drops the last 3 columns)\n"},
        {{"encode", kSuite + "g/pal8w124.bmp", PathOf("out.qvx")},
         "qvx-cli: " + kSuite + "g/pal8w124.bmp: " + kHeight + " (it is 61; --crop drops the last row)\n"},
        {{"encode", PathOf("nine.bmp"), PathOf("out.qvx")},
         "qvx-cli: " + PathOf("nine.bmp") + ": " + kWidth + " (it is 9; --crop drops the last column)\n"},
        {{"encode", PathOf("six.bmp"), PathOf("out.qvx")},
         "qvx-cli: " + PathOf("six.bmp") + ": " + kHeight + " (it is 6; --crop drops the last 2 rows)\n"},
        {{"encode", "-", PathOf("out.qvx")},
         "qvx-cli: standard input: " + kHeight + " (it is 6; --crop drops the last 2 rows)\n",
         PathOf("six.bmp")},
        // The fitted encoder takes any depth but refuses the same sides; --crop applies to both
        // encoders, and a picture smaller than a cell cannot be cropped into one.
        {{"encode", "--fit-palette", kSuite + "g/rgb24.bmp", PathOf("out.qvx")},
         "qvx-cli: " + kSuite + "g/rgb24.bmp: " + kWidth + " (it is 127; --crop drops the last 3 columns)\n"},
        {{"encode", "--fit-palette", kSuite + "g/pal8w124.bmp", PathOf("out.qvx")},
         "qvx-cli: " + kSuite + "g/pal8w124.bmp: " + kHeight + " (it is 61; --crop drops the last row)\n"},
        {{"encode", "--crop", kSuite + "g/rgb24.bmp", PathOf("out.qvx")},
         "qvx-cli: " + kSuite + "g/rgb24.bmp: " + kNotEightBit + " (it is 24bpp; --fit-palette takes any depth)\n"},
        {{"encode", "--fit-palette", "--crop", PathOf("tiny.bmp"), PathOf("out.qvx")},
         "qvx-cli: " + PathOf("tiny.bmp") + ": " + kWidth + " (it is 3, less than one cell of 4 pixels)\n"},
        {{"encode", "--fit-palette", "--crop", PathOf("short.bmp"), PathOf("out.qvx")},
         "qvx-cli: " + PathOf("short.bmp") + ": " + kHeight + " (it is 3, less than one cell of 4 pixels)\n"},
        {{"encode", "--fit-palette", "--crop", PathOf("flat.bmp"), PathOf("out.qvx")},
         "qvx-cli: " + PathOf("flat.bmp") + ": " + kWidth +
             " (it is 10; --crop needs a height of at least 4, and it is 3)\n"},
        {{"encode", "--fit-palette", good, PathOf("out.qvx"), "--bmp", PathOf("nowhere/out.bmp")},
         "qvx-cli: " + PathOf("nowhere/out.bmp") + " is not a valid file name, or its folder does not exist.\n"},
        {{"encode", good, PathOf("nowhere/out.qvx")},
         "qvx-cli: " + PathOf("nowhere/out.qvx") + " is not a valid file name, or its folder does not exist.\n"},
        {{"encode", good, PathOf("sub")}, "qvx-cli: " + PathOf("sub") + " is a folder, not a file.\n"},
        {{"encode", good, PathOf("out.qvx"), "--bmp", PathOf("nowhere/out.bmp")},
         "qvx-cli: " + PathOf("nowhere/out.bmp") + " is not a valid file name, or its folder does not exist.\n"},
        {{"decode", PathOf("missing.qvx"), "--size", "16x16", PathOf("out.bmp")},
         "qvx-cli: " + PathOf("missing.qvx") + " was not found.\n"},
        {{"decode", PathOf("sub"), "--size", "16x16", PathOf("out.bmp")},
         "qvx-cli: " + PathOf("sub") + " is a folder, not a file.\n"},
        {{"decode", PathOf("good.qvx"), "--like", PathOf("notes.txt"), PathOf("out.bmp")},
         LoadFailure(PathOf("notes.txt"), "not a picture format this program reads")},
        {{"decode", PathOf("good.qvx"), "--size", "16x16", PathOf("sub")},
         "qvx-cli: " + PathOf("sub") + " is a folder, not a file.\n"},
        {{"decode", PathOf("good.qvx"), "--size", "20000x20000", PathOf("out.bmp")},
         "qvx-cli: " + PathOf("out.bmp") +
             ": Sorry, a picture of 20000x20000 pixels is too large (the most is 268,435,456 pixels)\n"},
        {{"convert", PathOf("missing.bmp"), PathOf("out.bmp")}, LoadFailure(PathOf("missing.bmp"), "no such file")},
        {{"convert", good, PathOf("nowhere/out.bmp")},
         "qvx-cli: " + PathOf("nowhere/out.bmp") + " is not a valid file name, or its folder does not exist.\n"},
        // A picture is written only under a name that says its format.
        {{"convert", good, PathOf("out.jpg")},
         "qvx-cli: " + PathOf("out.jpg") + ": the name of a picture to write must end in .bmp or .png\n"},
        {{"convert", good, PathOf("out")},
         "qvx-cli: " + PathOf("out") + ": the name of a picture to write must end in .bmp or .png\n"},
        {{"encode", good, PathOf("out.qvx"), "--bmp", PathOf("out.qvx.gif")},
         "qvx-cli: " + PathOf("out.qvx.gif") + ": the name of a picture to write must end in .bmp or .png\n"},
        // No output may be an input: the same name, a hard link, a symbolic link, either side.
        {{"encode", good, good},
         "qvx-cli: the output " + good + " is the input " + good + " (the same file); nothing was written\n"},
        {{"convert", good, PathOf("hard.bmp")},
         "qvx-cli: the output " + PathOf("hard.bmp") + " is the input " + good +
             " (the same file); nothing was written\n"},
        {{"convert", PathOf("soft.bmp"), good},
         "qvx-cli: the output " + good + " is the input " + PathOf("soft.bmp") +
             " (the same file); nothing was written\n"},
        {{"encode", good, PathOf("out.qvx"), "--bmp", PathOf("soft.bmp")},
         "qvx-cli: the output " + PathOf("soft.bmp") + " is the input " + good +
             " (the same file); nothing was written\n"},
        {{"decode", PathOf("good.qvx"), "--like", good, PathOf("sub/../hard.bmp")},
         "qvx-cli: the output " + PathOf("sub/../hard.bmp") + " is the input " + good +
             " (the same file); nothing was written\n"},
        {{"decode", PathOf("soft.qvx"), "--size", "124x64", PathOf("good.qvx")},
         "qvx-cli: the output " + PathOf("good.qvx") + " is the input " + PathOf("soft.qvx") +
             " (the same file); nothing was written\n"},
        {{"encode", good, PathOf("twice"), "--bmp", PathOf("sub/../twice")},
         "qvx-cli: the outputs " + PathOf("twice") + " and " + PathOf("sub/../twice") +
             " are the same file; nothing was written\n"},
        // --strict turns a data file that does not fit the picture into a failure.
        {{"decode", PathOf("good.qvx"), "--size", "16x16", "--strict", PathOf("out.bmp")},
         "qvx-cli: " + PathOf("good.qvx") + " holds 496 cells; a 16x16 picture has 16\n"},
        {{"decode", PathOf("notes.txt"), "--strict", "--size", "16x16", PathOf("out.bmp")},
         "qvx-cli: " + PathOf("notes.txt") +
             " holds 14 bytes, less than its palette of 1,024; a 16x16 picture has 16 cells\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.args[0] << " " << c.args[1] << " ... " << c.args.back());
        const auto before = EntriesBelow(m_folder);
        Outcome outcome = RunInProcess(c.args, c.input.empty() ? std::string() : ReadText(c.input));
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.err, c.err);
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(EntriesBelow(m_folder), before) << "a failed command must leave no file";
    }
    EXPECT_EQ(ReadBytes(good), goodBytes);
}

TEST_F(CliTest, WarningsLeaveTheCommandToSucceed) {
    const std::string good = PathOf("colour.bmp");
    ASSERT_EQ(RunInProcess({"encode", good, PathOf("good.qvx")}).status, 0);
    const std::string data = ReadText(PathOf("good.qvx"));
    auto write = [&](const char* name, const std::string& bytes) {
        std::ofstream(m_folder / name, std::ios::binary) << bytes;
        return PathOf(name);
    };
    // 14,400 cells, as an 1920x1080 picture's data file cut short.
    const std::string cut = write("x.qvx", std::string(1024 + 4 * 14400, '\x11'));
    const std::string palette = write("palette.qvx", data.substr(0, 1000));
    const std::string ragged = write("ragged.qvx", data + "ab");
    // The BMP's last 400 bytes hold its top three rows and 28 pixels of the fourth (rows of 124
    // bytes).
    const Bytes bmp = ReadBytes(good);
    const std::string truncated = write("truncated.bmp", std::string(bmp.begin(), bmp.end() - 400));
    // Rows of 127 pixels take 128 bytes; the last byte is padding.
    const Bytes padded = ReadBytes(kSuite + "g/pal8.bmp");
    const std::string lastRow = write("lastrow.bmp", std::string(padded.begin(), padded.end() - 1));

    struct Case {
        std::vector<std::string> args;
        std::string input;
        std::string err;
    };
    const Case cases[] = {
        {{"decode", cut, "--size", "1920x1080", PathOf("out.bmp")},
         "",
         "qvx-cli: warning: " + cut + " holds 14,400 cells; a 1920x1080 picture has 129,600\n"},
        {{"decode", PathOf("good.qvx"), "--size", "128x64", PathOf("out.bmp")},
         "",
         "qvx-cli: warning: " + PathOf("good.qvx") + " holds 496 cells; a 128x64 picture has 512\n"},
        {{"decode", PathOf("good.qvx"), "--size", "4x4", PathOf("out.bmp")},
         "",
         "qvx-cli: warning: " + PathOf("good.qvx") + " holds 496 cells; a 4x4 picture has 1\n"},
        {{"decode", PathOf("good.qvx"), "--size", "11x4", PathOf("out.bmp")},
         "",
         "qvx-cli: warning: " + PathOf("good.qvx") + " holds 496 cells; an 11x4 picture has 2\n"},
        {{"decode", PathOf("good.qvx"), "--size", "180x4", PathOf("out.bmp")},
         "",
         "qvx-cli: warning: " + PathOf("good.qvx") + " holds 496 cells; a 180x4 picture has 45\n"},
        {{"decode", palette, "--like", good, PathOf("out.bmp")},
         "",
         "qvx-cli: warning: " + palette +
             " holds 1,000 bytes, less than its palette of 1,024; a 124x64 picture has 496 cells\n"},
        {{"decode", ragged, "--like", good, PathOf("out.bmp")},
         "",
         "qvx-cli: warning: " + ragged + " holds 496 cells and 2 bytes; a 124x64 picture has 496\n"},
        {{"decode", "-", "--size", "128x64", PathOf("out.bmp")},
         data,
         "qvx-cli: warning: standard input holds 496 cells; a 128x64 picture has 512\n"},
        {{"decode", "-", "--size", "8x8", PathOf("out.bmp")},
         data,
         "qvx-cli: warning: standard input holds 496 cells; an 8x8 picture has 4\n"},
        {{"decode", "-", "--size", "8x8", PathOf("out.bmp")},
         "",
         "qvx-cli: warning: standard input holds 0 bytes, less than its palette of 1,024; an 8x8 picture has 4 "
         "cells\n"},
        // Exact lengths pass without a word.
        {{"decode", PathOf("good.qvx"), "--size", "124x64", "--strict", PathOf("out.bmp")}, "", ""},
        {{"decode", PathOf("good.qvx"), "--size", "127x67", "--strict", PathOf("out.bmp")}, "", ""},
        {{"decode", "-", "--like", good, "--strict", PathOf("out.bmp")}, data, ""},
        // A BMP whose rows end early loads, with the rows named; the file is stored bottom row
        // first, so the missing rows are the top ones.
        {{"info", truncated},
         "",
         "qvx-cli: warning: " + truncated +
             ": row 3 is cut short after 96 pixels; the rest of it is left at index 0\n"
             "qvx-cli: warning: " +
             truncated + ": rows 0 to 2 are missing; they are left at index 0\n"},
        {{"convert", "-", PathOf("out.bmp")},
         std::string(bmp.begin(), bmp.end() - 372),
         "qvx-cli: warning: standard input: rows 0 to 2 are missing; they are left at index 0\n"},
        // Only the padding of the last row is missing: nothing is lost.
        {{"info", lastRow}, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        Outcome outcome = RunInProcess(c.args, c.input);
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(outcome.err, c.err);
    }
}

TEST_F(CliTest, UsageErrorsExitWithTwoAndHelpWithZero) {
    const std::string good = PathOf("colour.bmp");
    const std::string data = PathOf("data.qvx");
    const std::string out = PathOf("out.bmp");
    const std::vector<std::string> misuses[] = {
        {},
        {"squash", good},
        {"info"},
        {"info", good, good},
        {"encode", good},
        {"encode", good, data, "--bmp"},
        {"encode", good, data, "--bmp", out, "--bmp", out},
        {"info", good, "--bmp", out},
        {"convert", good, out, "--size", "4x4"},
        {"decode", data, out},
        {"decode", data, "--size", "4x4", "--like", good, out},
        {"decode", data, "--size", "0x4", out},
        {"decode", data, "--size", "4x", out},
        {"decode", data, "--size", "4x4x4", out},
        {"decode", data, "--size", "-4x4", out},
        {"decode", data, "--size", "99999999999x4", out},
        {"info", good, "--frobnicate"},
        {"info", good, "--crop"},
        {"convert", good, out, "--force"},
        {"decode", data, "--size", "4x4", out, "--fit-palette"},
    };
    for (const auto& args : misuses) {
        SCOPED_TRACE(testing::PrintToString(args));
        const auto before = EntriesBelow(m_folder);
        Outcome outcome = RunInProcess(args);
        EXPECT_EQ(outcome.status, 2);
        EXPECT_EQ(outcome.out, "");
        // The reason on the first line, then where the help for the command is.
        EXPECT_TRUE(outcome.err.starts_with("qvx-cli: error: ")) << outcome.err;
        const std::string command = !args.empty() && args[0] != "squash" ? " " + args[0] : "";
        EXPECT_TRUE(outcome.err.ends_with("\nTry 'qvx-cli" + command + " --help' for more information.\n"))
            << outcome.err;
        EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 2) << outcome.err;
        EXPECT_EQ(EntriesBelow(m_folder), before);
    }
}

TEST_F(CliTest, HelpAndVersion) {
    // The general help names every command with its operands.
    for (const auto& args : {std::vector<std::string>{"--help"}, {"-h"}, {"-v", "--help"}}) {
        SCOPED_TRACE(testing::PrintToString(args));
        Outcome help = RunInProcess(args);
        EXPECT_EQ(help.status, 0);
        EXPECT_TRUE(help.out.starts_with("Usage:\n")) << help.out;
        for (const char* line :
             {"  qvx-cli info PICTURE\n",
              "  qvx-cli encode [--fit-palette] [--crop] [--force] PICTURE DATA.qvx [--bmp OUT.bmp]\n",
              "  qvx-cli decode DATA.qvx (--size WxH | --like PICTURE) OUT.bmp [--strict]\n",
              "  qvx-cli convert PICTURE OUT.bmp\n", "  qvx-cli compare PICTURE1 PICTURE2 [--json]\n"}) {
            EXPECT_NE(help.out.find(line), std::string::npos) << line;
        }
        EXPECT_NE(help.out.find("Exit status: 0 on success, 1 when the command fails, 2 for a usage error."),
                  std::string::npos);
        EXPECT_EQ(help.err, "");
    }

    // Each command's help shows its own usage line and options, and no other command's.
    struct Case {
        std::vector<std::string> args;
        std::string usage;
        std::vector<std::string> options;
    };
    const Case cases[] = {
        {{"info", "--help"}, "Usage: qvx-cli info PICTURE [-v]\n", {"PICTURE"}},
        {{"encode", "-h"},
         "Usage: qvx-cli encode [--fit-palette] [--crop] [--force] PICTURE DATA.qvx [--bmp OUT.bmp] [-v]\n",
         {"--bmp OUT.bmp", "DATA.qvx", "--fit-palette", "--dither", "--dither-amount A", "--effort N", "--perceptual", "--crop",
          "--force"}},
        {{"decode", "-v", "-h", "x"},
         "Usage: qvx-cli decode DATA.qvx (--size WxH | --like PICTURE) OUT.bmp [--strict] [-v]\n",
         {"--size WxH", "--like PICTURE", "--strict"}},
        {{"convert", "a", "--help"}, "Usage: qvx-cli convert PICTURE OUT.bmp [-v]\n", {"OUT.bmp"}},
        {{"compare", "--help"}, "Usage: qvx-cli compare PICTURE1 PICTURE2 [--json] [-v]\n", {"--json", "\"inf\""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        Outcome help = RunInProcess(c.args);
        EXPECT_EQ(help.status, 0);
        EXPECT_EQ(help.err, "");
        EXPECT_TRUE(help.out.starts_with(c.usage)) << help.out;
        for (const std::string& option : c.options) {
            EXPECT_NE(help.out.find(option), std::string::npos) << option;
        }
        for (const char* other : {"info", "encode", "decode", "convert", "compare"}) {
            if (other != c.args[0]) {
                EXPECT_EQ(help.out.find(std::string("qvx-cli ") + other), std::string::npos) << other;
            }
        }
    }

    Outcome version = RunInProcess({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::string("qvx-cli ") + QVX_VERSION + "\n");
    EXPECT_EQ(version.err, "");
}

TEST_F(CliTest, OptionSpellings) {
    const std::string good = PathOf("colour.bmp");

    // "--" lets a file name start with a dash; "--bmp=" is the same as "--bmp".
    fs::copy_file(good, m_folder / "-dash.bmp");
    const fs::path startFolder = fs::current_path();
    fs::current_path(m_folder);
    Outcome dashed = RunInProcess({"encode", "--bmp=" + PathOf("encoded.bmp"), "--", "-dash.bmp", "/dev/null/x"});
    fs::current_path(startFolder);
    EXPECT_EQ(dashed.status, 1) << "the operands were taken as files, so only the data path fails";
    EXPECT_EQ(dashed.err, "qvx-cli: /dev/null/x is not a valid file name, or its folder does not exist.\n");
}

TEST_F(CliTest, DashReadsStandardInputAndWritesStandardOutput) {
    const std::string picture = PathOf("colour.bmp");
    ASSERT_EQ(RunInProcess({"encode", picture, PathOf("data.qvx"), "--bmp", PathOf("encoded.bmp")}).status, 0);
    const std::string pictureBytes = ReadText(picture);
    const std::string data = ReadText(PathOf("data.qvx"));
    const std::string encoded = ReadText(PathOf("encoded.bmp"));

    struct Case {
        std::vector<std::string> args;
        std::string input;
        std::string out;
    };
    const Case cases[] = {
        {{"encode", "-", "-"}, pictureBytes, data},
        {{"encode", "-", PathOf("other.qvx"), "--bmp", "-"}, pictureBytes, encoded},
        {{"encode", picture, "-"}, "", data},
        {{"decode", "-", "--like", picture, "-"}, data, encoded},
        {{"decode", PathOf("data.qvx"), "--size", "124x64", "-"}, "", encoded},
        {{"decode", "-", "--like", picture, PathOf("other.bmp")}, data, ""},
        {{"convert", "-", "-"}, encoded, encoded},
        {{"info", "-"}, pictureBytes, "124x64 8bpp\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        Outcome outcome = RunInProcess(c.args, c.input);
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_EQ(outcome.out, c.out);
        EXPECT_EQ(outcome.err, "");
    }
    // The files written beside standard input and output hold what the file forms write.
    EXPECT_EQ(ReadText(PathOf("other.qvx")), data);
    EXPECT_EQ(ReadText(PathOf("other.bmp")), encoded);

    // Reports go to standard error when standard output carries a file.
    Outcome verbose = RunInProcess({"-v", "encode", "-", "-"}, pictureBytes);
    ASSERT_EQ(verbose.status, 0);
    EXPECT_EQ(verbose.out, data);
    EXPECT_EQ(verbose.err,
              "Loaded standard input: 124x64 8bpp BMP\nEncoded 496 cells\nWrote standard output (3008 bytes)\n");

    // Data shorter than the grid reads as a short file does, so "-" and the file agree.
    std::ofstream(m_folder / "short.qvx", std::ios::binary) << data.substr(0, 1503);
    Outcome fromFile = RunInProcess({"decode", PathOf("short.qvx"), "--size", "124x64", "-"});
    Outcome fromStream = RunInProcess({"decode", "-", "--size", "124x64", "-"}, data.substr(0, 1503));
    ASSERT_EQ(fromFile.status, 0);
    ASSERT_EQ(fromStream.status, 0);
    EXPECT_EQ(fromStream.out, fromFile.out);
    EXPECT_NE(fromFile.out, encoded);

    // Standard input is read once and standard output carries one file.
    for (const auto& args : {std::vector<std::string>{"decode", "-", "--like", "-", PathOf("x.bmp")},
                             {"encode", picture, "-", "--bmp", "-"}}) {
        SCOPED_TRACE(testing::PrintToString(args));
        Outcome outcome = RunInProcess(args, pictureBytes);
        EXPECT_EQ(outcome.status, 2);
        EXPECT_TRUE(outcome.err.starts_with("qvx-cli: error: ")) << outcome.err;
    }
    Outcome garbage = RunInProcess({"info", "-"}, "not a picture");
    EXPECT_EQ(garbage.status, 1);
    EXPECT_EQ(garbage.out, "");
}

TEST_F(CliTest, VerboseReportsWhatWasDoneAndWhyALoadFailed) {
    Outcome encode = RunInProcess({"-v", "encode", PathOf("grey.bmp"), PathOf("data.qvx")});
    ASSERT_EQ(encode.status, 0) << encode.err;
    EXPECT_EQ(encode.out, "Loaded " + PathOf("grey.bmp") + ": 32x60 8bpp BMP\n" + "Encoded 120 cells\n" + "Wrote " +
                              PathOf("data.qvx") + " (1504 bytes)\n");

    Outcome info = RunInProcess({"info", PathOf("colour.bmp"), "-v"});
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_EQ(info.out, "Loaded " + PathOf("colour.bmp") + ": 124x64 8bpp BMP\n124x64 8bpp\n");

    // The reason a load failed is in the message itself, with or without -v.
    Outcome failed = RunInProcess({"info", PathOf("notes.txt"), "--verbose"});
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.err, LoadFailure(PathOf("notes.txt"), "not a picture format this program reads"));
}

TEST_F(CliTest, PicturesAreTurnedAsTheirFilesSayUnlessKeptAsStored) {
    // 8 x 4 as stored, tagged to be shown turned a quarter clockwise.
    const test::Bytes samples(8 * 4 * 3, 0x80);
    WriteBytes(PathOf("turned.tif"),
               test::WriteDescribedTiff(test::TiffKind::Rgb, 8, 4, samples, test::TiffDescription{6, {}}));
    const std::string path = PathOf("turned.tif");

    Outcome upright = RunInProcess({"info", "-v", path});
    ASSERT_EQ(upright.status, 0) << upright.err;
    EXPECT_EQ(upright.out, "Loaded " + path + ": 4x8 24bpp TIFF\n" + path +
                               ": turned 90 degrees clockwise (EXIF orientation 6)\n4x8 24bpp\n");

    Outcome stored = RunInProcess({"info", "-v", "--keep-orientation", path});
    ASSERT_EQ(stored.status, 0) << stored.err;
    EXPECT_EQ(stored.out, "Loaded " + path + ": 8x4 24bpp TIFF\n8x4 24bpp\n");

    // Every command that reads a picture takes both options, batches too.
    Outcome encoded = RunInProcess({"encode", "--fit-palette", "--keep-orientation", "--keep-colours", path,
                                    PathOf("turned.qvx")});
    EXPECT_EQ(encoded.status, 0) << encoded.err;
    EXPECT_EQ(fs::file_size(PathOf("turned.qvx")), 1024u + 2 * 4);
    Outcome batch = RunInProcess({"encode", "--fit-palette", "--keep-colours", "-q", path, "-o", PathOf("out")});
    EXPECT_EQ(batch.status, 0) << batch.err;
    EXPECT_EQ(fs::file_size(PathOf("out/turned.qvx")), 1024u + 2 * 4);
}

// The picture a file holds, cropped to whole cells as the encoders' --crop does.
IndexedImage LoadCropped(const std::string& path) {
    IndexedImage image;
    EXPECT_EQ(image.Load(path), LoadStatus::Ok) << path;
    EXPECT_TRUE(CropToWholeCells(image)) << path;
    return image;
}

TEST_F(CliTest, DitherOptionsReachTheFittedEncoderAndAreCheckedFirst) {
    const IndexedImage wide = SaveWholeCellPicture();
    const std::string picture = m_wholeCells;
    const auto encode = [this](const std::vector<std::string>& options, const std::string& out) {
        return EncodeWholeCellPicture(options, out);
    };
    const Bytes plain = encode({}, "plain.qvx");
    EXPECT_EQ(encode({"--dither", "--dither-amount", "0"}, "zero.qvx"), plain) << "amount 0 is no dithering";
    const Bytes full = encode({"--dither"}, "full.qvx");
    EXPECT_EQ(encode({"--dither-amount", "1", "--dither"}, "one.qvx"), full) << "the amount is 1 unless given";
    EXPECT_NE(full, plain);
    EXPECT_EQ(full.size(), plain.size()) << "the same data size";

    // What the library gives with the same options.
    IndexedImage expected = wide;
    CellStore expectedCells;
    FitOptions options;
    options.dither.enabled = true;
    options.dither.amount = 0.5;
    ASSERT_TRUE(EncodeCellsWithFittedPalette(expected, expectedCells, options).Succeeded());
    EXPECT_TRUE(IsCellFileOf(encode({"--dither", "--dither-amount", "0.5"}, "half.qvx"), expectedCells,
                             static_cast<std::size_t>(124 / 4 * (64 / 4))));

    const UsageError refused[] = {
        {{"encode", "--dither", picture, PathOf("x.qvx")}, "--dither works with --fit-palette only"},
        {{"encode", "--fit-palette", "--dither-amount", "0.5", picture, PathOf("x.qvx")},
         "--dither-amount needs --dither"},
        {{"encode", "--fit-palette", "--dither", "--dither-amount", "1.5", picture, PathOf("x.qvx")},
         "needs a number from 0 to 1, not 1.5"},
        {{"encode", "--fit-palette", "--dither", "--dither-amount", "nan", picture, PathOf("x.qvx")},
         "needs a number from 0 to 1, not nan"},
        {{"encode", "--fit-palette", "--dither", "--dither-amount", "0.5x", picture, PathOf("x.qvx")},
         "needs a number from 0 to 1, not 0.5x"},
        {{"encode", "--dither", picture, "-o", PathOf("batch")}, "--dither works with --fit-palette only"},
    };
    ExpectUsageErrors(refused, {"x.qvx"});
}

TEST_F(CliTest, EffortReachesTheFittedEncoderAndIsChecked) {
    const IndexedImage wide = SaveWholeCellPicture();
    const std::string picture = m_wholeCells;
    const auto encode = [this](const std::vector<std::string>& options, const std::string& out) {
        return EncodeWholeCellPicture(options, out);
    };
    const Bytes plain = encode({}, "plain.qvx");
    EXPECT_EQ(encode({"--effort", std::to_string(kDefaultFitEffort)}, "default.qvx"), plain)
        << "no --effort is the default effort";
    const std::size_t cells = static_cast<std::size_t>(124 / 4 * (64 / 4));
    for (const int effort : {kMinFitEffort, kMaxFitEffort}) {
        SCOPED_TRACE("effort " + std::to_string(effort));
        IndexedImage expected = wide;
        CellStore expectedCells;
        FitOptions options;
        options.effort = effort;
        ASSERT_TRUE(EncodeCellsWithFittedPalette(expected, expectedCells, options).Succeeded());
        const std::string name = "effort" + std::to_string(effort);
        EXPECT_TRUE(IsCellFileOf(encode({"--effort", std::to_string(effort)}, name + ".qvx"), expectedCells, cells));
        // The batch form passes it on too.
        const Outcome batch = RunInProcess({"encode", "--fit-palette", "-q", "--effort", std::to_string(effort),
                                            picture, "-o", PathOf(name)});
        EXPECT_EQ(batch.status, 0) << batch.err;
        EXPECT_TRUE(IsCellFileOf(ReadBytes(PathOf(name + "/rgb24-124.qvx")), expectedCells, cells));
    }
    EXPECT_NE(encode({"--effort", "1"}, "one.qvx"), plain);

    const UsageError refused[] = {
        {{"encode", "--effort", "3", picture, PathOf("x.qvx")}, "--effort works with --fit-palette only"},
        {{"encode", "--fit-palette", "--effort", "0", picture, PathOf("x.qvx")},
         "needs a whole number from 1 to 9, not 0"},
        {{"encode", "--fit-palette", "--effort", "10", picture, PathOf("x.qvx")},
         "needs a whole number from 1 to 9, not 10"},
        {{"encode", "--fit-palette", "--effort", "-1", picture, PathOf("x.qvx")}, "-1"},
        {{"encode", "--fit-palette", "--effort", "fast", picture, PathOf("x.qvx")},
         "needs a whole number from 1 to 9, not fast"},
        {{"encode", "--fit-palette", "--effort", "5.5", picture, PathOf("x.qvx")},
         "needs a whole number from 1 to 9, not 5.5"},
        {{"encode", "--effort", "3", picture, "-o", PathOf("batch")}, "--effort works with --fit-palette only"},
        {{"encode", "--fit-palette", "--effort", "12", picture, "-o", PathOf("batch")},
         "needs a whole number from 1 to 9, not 12"},
        {{"decode", "--effort", "3", PathOf("plain.qvx"), "-o", PathOf("batch"), "--size", "124x64"},
         "--effort is for encode only"},
    };
    ExpectUsageErrors(refused, {"x.qvx", "batch"});
}

TEST_F(CliTest, PerceptualReachesTheFittedEncoderAndIsChecked) {
    const IndexedImage wide = SaveWholeCellPicture();
    const std::string picture = m_wholeCells;
    IndexedImage expected = wide;
    CellStore expectedCells;
    FitOptions options;
    options.perceptual = true;
    ASSERT_TRUE(EncodeCellsWithFittedPalette(expected, expectedCells, options).Succeeded());
    const std::size_t cells = static_cast<std::size_t>(124 / 4 * (64 / 4));
    const Outcome single = RunInProcess({"encode", "--fit-palette", "--perceptual", picture, PathOf("one.qvx")});
    EXPECT_EQ(single.status, 0) << single.err;
    EXPECT_TRUE(IsCellFileOf(ReadBytes(PathOf("one.qvx")), expectedCells, cells));
    const Outcome batch =
        RunInProcess({"encode", "--fit-palette", "-q", "--perceptual", picture, "-o", PathOf("batch")});
    EXPECT_EQ(batch.status, 0) << batch.err;
    EXPECT_TRUE(IsCellFileOf(ReadBytes(PathOf("batch/rgb24-124.qvx")), expectedCells, cells));
    const Outcome plain = RunInProcess({"encode", "--fit-palette", picture, PathOf("plain.qvx")});
    EXPECT_EQ(plain.status, 0) << plain.err;
    EXPECT_NE(ReadBytes(PathOf("plain.qvx")), ReadBytes(PathOf("one.qvx")));

    const std::string notWithDither = "--perceptual does not go with --dither";
    const UsageError refused[] = {
        {{"encode", "--perceptual", picture, PathOf("x.qvx")}, "--perceptual works with --fit-palette only"},
        {{"encode", "--perceptual", picture, "-o", PathOf("x")}, "--perceptual works with --fit-palette only"},
        {{"encode", "--fit-palette", "--perceptual", "--dither", picture, PathOf("x.qvx")}, notWithDither},
        {{"encode", "--fit-palette", "--dither", "--perceptual", picture, "-o", PathOf("x")}, notWithDither},
        {{"decode", "--perceptual", PathOf("one.qvx"), "-o", PathOf("x"), "--size", "124x64"},
         "--perceptual is for encode only"},
    };
    ExpectUsageErrors(refused, {"x.qvx", "x"});
}

TEST_F(CliTest, FitPaletteEncodesPicturesOfAnyDepthAsTheEncoderDoes) {
    // A 24-bit picture with whole cells, made from the suite's 127x64 one.
    const IndexedImage wide = SaveWholeCellPicture();
    ASSERT_EQ(wide.GetBPP(), 24);

    struct Case {
        std::string picture;
        bool crop;
        int width, height;
    };
    const Case cases[] = {
        {PathOf("colour.bmp"), false, 124, 64},    {PathOf("grey.bmp"), false, 32, 60},
        {PathOf("rgb24-124.bmp"), false, 124, 64}, {kSuite + "g/rgb24.bmp", true, 124, 64},
        {kSuite + "g/pal4.bmp", true, 124, 64},    {kSuite + "g/rgb16-565.bmp", true, 124, 64},
        {kSuite + "g/rgb32.bmp", true, 124, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.picture);
        std::vector<std::string> args = {"-v",    "encode",         "--fit-palette", c.picture, PathOf("fit.qvx"),
                                         "--bmp", PathOf("fit.bmp")};
        if (c.crop) {
            args.push_back("--crop");
        }
        Outcome encode = RunInProcess(args);
        ASSERT_EQ(encode.status, 0) << encode.err;
        EXPECT_EQ(encode.err, "");

        // What the encoder gives when called directly on the same (cropped) picture.
        IndexedImage source = LoadCropped(c.picture);
        ASSERT_EQ(source.GetWidth(), c.width);
        ASSERT_EQ(source.GetHeight(), c.height);
        const int depth = source.GetBPP();
        IndexedImage expected = source;
        CellStore expectedCells;
        ASSERT_TRUE(EncodeCellsWithFittedPalette(expected, expectedCells).Succeeded());
        const auto difference = ComparePictures(source, expected);
        ASSERT_TRUE(difference.has_value());

        const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
        const std::string cropped = c.crop ? "Cropped to " + size + "\n" : "";
        const int cells = c.width / 4 * (c.height / 4);
        const std::string loadedSize = c.crop ? "127x64" : size;
        EXPECT_EQ(encode.out, "Loaded " + c.picture + ": " + loadedSize + " " + std::to_string(depth) + "bpp BMP\n" +
                                  cropped + "Encoded " + std::to_string(cells) + " cells with a fitted palette\n" +
                                  "PSNR against the source: " + FormatPsnr(difference->Psnr()) + " dB\n" + "Wrote " +
                                  PathOf("fit.qvx") + " (" + std::to_string(1024 + 4 * cells) + " bytes)\n" + "Wrote " +
                                  PathOf("fit.bmp") + "\n");

        // The data file holds the fitted palette and the cells; the BMP is what they decode to.
        const Bytes data = ReadBytes(PathOf("fit.qvx"));
        EXPECT_TRUE(IsCellFileOf(data, expectedCells, static_cast<std::size_t>(cells)));
        IndexedImage saved;
        ASSERT_EQ(saved.Load(PathOf("fit.bmp")), LoadStatus::Ok);
        EXPECT_TRUE(SamePicture(saved, expected));
        Outcome decode = RunInProcess({"decode", PathOf("fit.qvx"), "--size", size, PathOf("decoded.bmp")});
        ASSERT_EQ(decode.status, 0) << decode.err;
        EXPECT_EQ(ReadBytes(PathOf("decoded.bmp")), ReadBytes(PathOf("fit.bmp")));

        // Without -v nothing is printed, and the bytes are the same.
        args.erase(args.begin());
        args[3] = PathOf("quiet.qvx");
        args[5] = PathOf("quiet.bmp");
        Outcome quiet = RunInProcess(args);
        ASSERT_EQ(quiet.status, 0) << quiet.err;
        EXPECT_EQ(quiet.out + quiet.err, "");
        EXPECT_EQ(ReadBytes(PathOf("quiet.qvx")), data);
        EXPECT_EQ(ReadBytes(PathOf("quiet.bmp")), ReadBytes(PathOf("fit.bmp")));
    }
}

TEST_F(CliTest, CropDropsTheColumnsAndRowsPastTheLastWholeCellForBothEncoders) {
    // colour.bmp is the top-left 124x64 of the suite's 127x64 8-bit picture, so the cropped
    // suite picture must encode to exactly the bytes colour.bmp encodes to.
    for (const std::vector<std::string>& encoder : {std::vector<std::string>{"encode"}, {"encode", "--fit-palette"}}) {
        SCOPED_TRACE(encoder.back());
        std::vector<std::string> whole = encoder;
        whole.insert(whole.end(), {PathOf("colour.bmp"), PathOf("whole.qvx"), "--bmp", PathOf("whole.bmp")});
        std::vector<std::string> cropped = encoder;
        cropped.insert(cropped.end(),
                       {"--crop", kSuite + "g/pal8.bmp", PathOf("cropped.qvx"), "--bmp", PathOf("cropped.bmp")});
        // --crop on a picture with whole cells already changes nothing.
        std::vector<std::string> needless = encoder;
        needless.insert(needless.end(), {PathOf("colour.bmp"), PathOf("needless.qvx"), "--crop"});
        for (const auto* args : {&whole, &cropped, &needless}) {
            Outcome outcome = RunInProcess(*args);
            ASSERT_EQ(outcome.status, 0) << outcome.err;
            EXPECT_EQ(outcome.out + outcome.err, "");
        }
        EXPECT_EQ(ReadBytes(PathOf("cropped.qvx")), ReadBytes(PathOf("whole.qvx")));
        EXPECT_EQ(ReadBytes(PathOf("needless.qvx")), ReadBytes(PathOf("whole.qvx")));
        EXPECT_EQ(ReadBytes(PathOf("cropped.bmp")), ReadBytes(PathOf("whole.bmp")));
    }

    // The height is cropped as well as the width.
    Outcome tall = RunInProcess({"-v", "encode", "--crop", kSuite + "g/pal8w124.bmp", PathOf("tall.qvx")});
    ASSERT_EQ(tall.status, 0) << tall.err;
    EXPECT_EQ(tall.out, "Loaded " + kSuite + "g/pal8w124.bmp: 124x61 8bpp BMP\nCropped to 124x60\nEncoded 465 cells\n" +
                            "Wrote " + PathOf("tall.qvx") + " (2884 bytes)\n");
}

TEST_F(CliTest, RealProgram) {
    const std::string picture = PathOf("colour.bmp");
    Outcome encode = RunProgram({"encode", picture, PathOf("data.qvx"), "--bmp", PathOf("encoded.bmp")}, m_folder);
    ASSERT_EQ(encode.status, 0) << encode.err;
    EXPECT_EQ(encode.out + encode.err, "");
    Outcome decode = RunProgram({"decode", PathOf("data.qvx"), "--like", picture, PathOf("decoded.bmp")}, m_folder);
    ASSERT_EQ(decode.status, 0) << decode.err;
    EXPECT_EQ(decode.out + decode.err, "");
    EXPECT_EQ(ReadBytes(PathOf("decoded.bmp")), ReadBytes(PathOf("encoded.bmp")));

    Outcome info = RunProgram({"info", kSuite + "g/pal8.bmp"}, m_folder);
    EXPECT_EQ(info.status, 0);
    EXPECT_EQ(info.out, "127x64 8bpp\n");

    Outcome width = RunProgram({"encode", kSuite + "g/pal8.bmp", PathOf("refused.qvx")}, m_folder);
    EXPECT_EQ(width.status, 1);
    EXPECT_EQ(width.err, "qvx-cli: " + kSuite +
                             "g/pal8.bmp: Sorry, image width must be factor of 4 (it is 127; --crop drops the last 3 "
                             "columns)\n");
    EXPECT_FALSE(fs::exists(PathOf("refused.qvx")));

    Outcome usage = RunProgram({"encode"}, m_folder);
    EXPECT_EQ(usage.status, 2);
    EXPECT_TRUE(usage.err.starts_with("qvx-cli: error: ")) << usage.err;
    EXPECT_NE(usage.err.find("Try 'qvx-cli encode --help'"), std::string::npos) << usage.err;
    Outcome help = RunProgram({"--help"}, m_folder);
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.starts_with("Usage:\n"));
    Outcome version = RunProgram({"--version"}, m_folder);
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::string("qvx-cli ") + QVX_VERSION + "\n");

    // In a pipe: "qvx-cli encode - - < x.bmp > x.qvx" writes what the file form writes.
    Outcome piped = RunProgram({"encode", "-", "-"}, m_folder, 0, picture);
    ASSERT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.err, "");
    EXPECT_EQ(piped.out, ReadText(PathOf("data.qvx")));
    Outcome back = RunProgram({"decode", "-", "--like", picture, "-"}, m_folder, 0, PathOf("data.qvx"));
    ASSERT_EQ(back.status, 0) << back.err;
    EXPECT_EQ(back.out, ReadText(PathOf("encoded.bmp")));
}

// An 8 x 4 picture whose pixel (x, y) has the colour colour(x, y) as 0x00BBGGRR: 24-bit, or
// 8-bit with one palette entry a pixel.
template <typename Colour>
void SavePicture(const fs::path& path, int bitsPerPixel, Colour colour, int width = 8, int height = 4) {
    IndexedImage image;
    ASSERT_TRUE(image.Create(width, height, bitsPerPixel));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::uint32_t c = colour(x, y);
            const std::uint8_t red = c & 0xFF, green = (c >> 8) & 0xFF, blue = (c >> 16) & 0xFF;
            std::uint8_t* pixel = image.GetPixelAddress(x, y);
            if (bitsPerPixel == 8) {
                const RgbQuad entry{blue, green, red, 0};
                image.SetColorTable(static_cast<unsigned>(y * width + x), 1, &entry);
                *pixel = static_cast<std::uint8_t>(y * width + x);
            } else {
                pixel[0] = blue;
                pixel[1] = green;
                pixel[2] = red;
            }
        }
    }
    ASSERT_EQ(image.Save(path.string(), ImageFormatBMP), SaveStatus::Ok);
}

// The colours of compare's fixtures: well inside 0..255 in every channel, so that every change
// the tests make fits.
std::uint32_t CompareBase(int x, int y) {
    return static_cast<std::uint32_t>((40 + 20 * x) | ((30 + 25 * y) << 8) | ((100 + 5 * x + 9 * y) << 16));
}

// A compare of two pictures of a folder and what it must print, as text and as JSON.
struct Comparison {
    const char* first;
    const char* second;
    std::string text;
    std::string json;
};

// The SSIM of the two pictures, whose figure is checked against scikit-image elsewhere
// (SsimTest), goes into its place in the text (after the PSNR line) and the JSON.
void ExpectComparison(const fs::path& folder, const Comparison& c) {
    SCOPED_TRACE(testing::Message() << c.first << " " << c.second);
    const std::string first = (folder / c.first).string();
    const std::string second = (folder / c.second).string();
    IndexedImage firstPicture;
    IndexedImage secondPicture;
    ASSERT_EQ(firstPicture.Load(first), LoadStatus::Ok);
    ASSERT_EQ(secondPicture.Load(second), LoadStatus::Ok);
    const double ssim = LumaSsim(firstPicture, secondPicture);
    std::string expectedText = c.text;
    expectedText.insert(expectedText.find('\n') + 1, "SSIM (luma): " + FormatFixed(ssim, 4) + "\n");
    std::string expectedJson = c.json;
    const std::string mean = ", \"mean_absolute_error\"";
    expectedJson.insert(expectedJson.find(mean), ", \"ssim\": " + FormatFixed(ssim, 6));

    Outcome text = RunInProcess({"compare", first, second});
    EXPECT_EQ(text.status, 0);
    EXPECT_EQ(text.out, expectedText);
    EXPECT_EQ(text.err, "");
    Outcome json = RunInProcess({"compare", "--json", first, second});
    EXPECT_EQ(json.status, 0);
    EXPECT_EQ(json.out, expectedJson + "\n");
    EXPECT_EQ(json.err, "");
}

TEST_F(CliTest, CompareGivesKnownFigures) {
    SavePicture(m_folder / "base.bmp", 24, CompareBase);
    SavePicture(m_folder / "base8.bmp", 8, CompareBase);
    SavePicture(m_folder / "onered.bmp", 24,
                [](int x, int y) { return CompareBase(x, y) + (x == 5 && y == 2 ? 1 : 0); });
    SavePicture(m_folder / "allfive.bmp", 24, [](int x, int y) { return CompareBase(x, y) - 0x050505u; });
    // Red 3 up and green 4 down everywhere, blue as it was.
    SavePicture(m_folder / "mixed.bmp", 8, [](int x, int y) { return CompareBase(x, y) + 3 - (4u << 8); });
    SavePicture(m_folder / "wide.bmp", 24, CompareBase, 12, 4);

    const Comparison cases[] = {
        {"base.bmp", "base.bmp",
         "PSNR: inf dB (red inf, green inf, blue inf)\nMean absolute error: 0.0000\nLargest absolute error: 0\n"
         "Differing pixels: 0 of 32\n",
         R"({"width": 8, "height": 4, "psnr": {"rgb": "inf", "red": "inf", "green": "inf", "blue": "inf"}, )"
         R"("mean_absolute_error": 0.0000, "largest_absolute_error": 0, "differing_pixels": 0, "pixels": 32})"},
        // The same colours at 8 and 24 bits are the same picture.
        {"base8.bmp", "base.bmp",
         "PSNR: inf dB (red inf, green inf, blue inf)\nMean absolute error: 0.0000\nLargest absolute error: 0\n"
         "Differing pixels: 0 of 32\n",
         R"({"width": 8, "height": 4, "psnr": {"rgb": "inf", "red": "inf", "green": "inf", "blue": "inf"}, )"
         R"("mean_absolute_error": 0.0000, "largest_absolute_error": 0, "differing_pixels": 0, "pixels": 32})"},
        // One red sample off by one: MSE 1/96 over RGB (67.95 dB), 1/32 in red (63.18 dB).
        {"base.bmp", "onered.bmp",
         "PSNR: 67.95 dB (red 63.18, green inf, blue inf)\nMean absolute error: 0.0104\nLargest absolute error: 1\n"
         "Differing pixels: 1 of 32\n",
         R"({"width": 8, "height": 4, "psnr": {"rgb": 67.95, "red": 63.18, "green": "inf", "blue": "inf"}, )"
         R"("mean_absolute_error": 0.0104, "largest_absolute_error": 1, "differing_pixels": 1, "pixels": 32})"},
        // Every sample off by 5: 20 log10(255 / 5) = 34.15 dB everywhere.
        {"allfive.bmp", "base.bmp",
         "PSNR: 34.15 dB (red 34.15, green 34.15, blue 34.15)\nMean absolute error: 5.0000\n"
         "Largest absolute error: 5\nDiffering pixels: 32 of 32\n",
         R"({"width": 8, "height": 4, "psnr": {"rgb": 34.15, "red": 34.15, "green": 34.15, "blue": 34.15}, )"
         R"("mean_absolute_error": 5.0000, "largest_absolute_error": 5, "differing_pixels": 32, "pixels": 32})"},
        // Red 3 and green 4 off: MSE 25/3 over RGB (38.92 dB), 9 and 16 per channel.
        {"base.bmp", "mixed.bmp",
         "PSNR: 38.92 dB (red 38.59, green 36.09, blue inf)\nMean absolute error: 2.3333\n"
         "Largest absolute error: 4\nDiffering pixels: 32 of 32\n",
         R"({"width": 8, "height": 4, "psnr": {"rgb": 38.92, "red": 38.59, "green": 36.09, "blue": "inf"}, )"
         R"("mean_absolute_error": 2.3333, "largest_absolute_error": 4, "differing_pixels": 32, "pixels": 32})"},
    };
    for (const Comparison& c : cases) {
        ExpectComparison(m_folder, c);
    }
    // The order of the pictures does not change the figures; standard input is a picture too.
    EXPECT_EQ(RunInProcess({"compare", PathOf("onered.bmp"), "-"}, ReadText(PathOf("base.bmp"))).out,
              RunInProcess({"compare", PathOf("base.bmp"), PathOf("onered.bmp")}).out);

    // Reports go to standard error beside JSON.
    Outcome verbose = RunInProcess({"-v", "compare", "--json", PathOf("base.bmp"), PathOf("base8.bmp")});
    EXPECT_EQ(verbose.out, RunInProcess({"compare", "--json", PathOf("base.bmp"), PathOf("base8.bmp")}).out);
    EXPECT_EQ(verbose.err,
              "Loaded " + PathOf("base.bmp") + ": 8x4 24bpp BMP\nLoaded " + PathOf("base8.bmp") + ": 8x4 8bpp BMP\n");

    struct Failure {
        std::vector<std::string> args;
        std::string err;
    };
    const Failure failures[] = {
        {{"compare", PathOf("base.bmp"), PathOf("wide.bmp")},
         "qvx-cli: " + PathOf("base.bmp") + " is 8x4 and " + PathOf("wide.bmp") +
             " is 12x4; only pictures of the same size can be compared\n"},
        {{"compare", PathOf("base.bmp"), PathOf("notes.txt"), "--json"},
         LoadFailure(PathOf("notes.txt"), "not a picture format this program reads")},
        {{"compare", PathOf("missing.bmp"), PathOf("base.bmp")}, LoadFailure(PathOf("missing.bmp"), "no such file")},
    };
    for (const Failure& f : failures) {
        SCOPED_TRACE(testing::PrintToString(f.args));
        Outcome outcome = RunInProcess(f.args);
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.err, f.err);
    }
    EXPECT_EQ(RunInProcess({"compare", PathOf("base.bmp")}).status, 2);
    EXPECT_EQ(RunInProcess({"compare", "-", "-"}).status, 2);
}

// A PNG with transparency, 8 x 4 unless told: the colours of CompareBase, repeated, and the
// alpha of alphaAt.
template <typename Alpha>
void SaveTransparentPng(const fs::path& path, Alpha alphaAt, int width = 8, int height = 4) {
    IndexedImage image;
    ASSERT_TRUE(image.Create(width, height, 32));
    image.SetHasAlpha(true);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::uint32_t c = CompareBase(x % 8, y % 4);
            std::uint8_t* pixel = image.GetPixelAddress(x, y);
            pixel[0] = static_cast<std::uint8_t>(c >> 16);
            pixel[1] = static_cast<std::uint8_t>(c >> 8);
            pixel[2] = static_cast<std::uint8_t>(c);
            pixel[3] = alphaAt(x, y);
        }
    }
    ASSERT_EQ(image.Save(path.string(), ImageFormat::Png), SaveStatus::Ok);
}

TEST_F(CliTest, CompareCountsTransparency) {
    // The left half of the picture is half transparent; its flattened copy holds the same
    // colours without alpha, as a 24-bit BMP.
    SaveTransparentPng(m_folder / "half.png", [](int x, int) -> std::uint8_t { return x < 4 ? 128 : 255; });
    SaveTransparentPng(m_folder / "opaque.png", [](int, int) -> std::uint8_t { return 255; });
    SavePicture(m_folder / "flat.bmp", 24, CompareBase);
    SavePicture(m_folder / "flat8.bmp", 8, CompareBase);

    const Comparison cases[] = {
        // Pictures without transparency keep the three-channel figures and their format.
        {"flat.bmp", "flat8.bmp",
         "PSNR: inf dB (red inf, green inf, blue inf)\nMean absolute error: 0.0000\nLargest absolute error: 0\n"
         "Differing pixels: 0 of 32\n",
         R"({"width": 8, "height": 4, "psnr": {"rgb": "inf", "red": "inf", "green": "inf", "blue": "inf"}, )"
         R"("mean_absolute_error": 0.0000, "largest_absolute_error": 0, "differing_pixels": 0, "pixels": 32})"},
        {"half.png", "half.png",
         "PSNR: inf dB (red inf, green inf, blue inf, alpha inf)\nMean absolute error: 0.0000\n"
         "Largest absolute error: 0\nDiffering pixels: 0 of 32\n",
         R"({"width": 8, "height": 4, "psnr": {"rgba": "inf", "red": "inf", "green": "inf", "blue": "inf", )"
         R"("alpha": "inf"}, "mean_absolute_error": 0.0000, "largest_absolute_error": 0, "differing_pixels": 0, )"
         R"("pixels": 32})"},
        // Opaque alpha equals no alpha.
        {"opaque.png", "flat.bmp",
         "PSNR: inf dB (red inf, green inf, blue inf, alpha inf)\nMean absolute error: 0.0000\n"
         "Largest absolute error: 0\nDiffering pixels: 0 of 32\n",
         R"({"width": 8, "height": 4, "psnr": {"rgba": "inf", "red": "inf", "green": "inf", "blue": "inf", )"
         R"("alpha": "inf"}, "mean_absolute_error": 0.0000, "largest_absolute_error": 0, "differing_pixels": 0, )"
         R"("pixels": 32})"},
        // 16 pixels 127 off in alpha: MSE 16 x 127^2 / 128 over four channels (15.09 dB), / 32
        // in alpha (9.07 dB); mean 16 x 127 / 128 samples.
        {"half.png", "flat.bmp",
         "PSNR: 15.09 dB (red inf, green inf, blue inf, alpha 9.07)\nMean absolute error: 15.8750\n"
         "Largest absolute error: 127\nDiffering pixels: 16 of 32\n",
         R"({"width": 8, "height": 4, "psnr": {"rgba": 15.09, "red": "inf", "green": "inf", "blue": "inf", )"
         R"("alpha": 9.07}, "mean_absolute_error": 15.8750, "largest_absolute_error": 127, "differing_pixels": 16, )"
         R"("pixels": 32})"},
        {"flat8.bmp", "half.png",
         "PSNR: 15.09 dB (red inf, green inf, blue inf, alpha 9.07)\nMean absolute error: 15.8750\n"
         "Largest absolute error: 127\nDiffering pixels: 16 of 32\n",
         R"({"width": 8, "height": 4, "psnr": {"rgba": 15.09, "red": "inf", "green": "inf", "blue": "inf", )"
         R"("alpha": 9.07}, "mean_absolute_error": 15.8750, "largest_absolute_error": 127, "differing_pixels": 16, )"
         R"("pixels": 32})"},
    };
    for (const Comparison& c : cases) {
        ExpectComparison(m_folder, c);
    }
}

TEST_F(CliTest, EncodersSayWhenTransparencyIsDropped) {
    // 40 x 32 pictures: the first 1,234 pixels row by row transparent, one half-transparent
    // pixel, only the last column (which --crop drops from 41 columns) transparent, and a
    // fully opaque one.
    SaveTransparentPng(
        m_folder / "sprite.png", [](int x, int y) -> std::uint8_t { return y * 40 + x < 1234 ? 0 : 255; }, 40, 32);
    SaveTransparentPng(
        m_folder / "one.png", [](int x, int y) -> std::uint8_t { return x == 7 && y == 3 ? 254 : 255; }, 40, 32);
    SaveTransparentPng(
        m_folder / "edge.png", [](int x, int) -> std::uint8_t { return x == 40 ? 0 : 255; }, 41, 32);
    SaveTransparentPng(
        m_folder / "opaque.png", [](int, int) -> std::uint8_t { return 255; }, 40, 32);
    const std::string warning =
        " not opaque; Color Cell data holds no transparency, so their colours are encoded as "
        "they are\n";
    const std::string soft =
        " partly transparent (soft edges): the key takes those with alpha below 128 and the others are opaque; "
        "--transparency flatten composites them over a colour instead\n";

    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
        // A file standard input reads, or none.
        std::string input = std::string();
    };
    const Case cases[] = {
        // The fitted encoder keys transparent pixels and says nothing of hard edges; the
        // soft ones are told of.
        {{"encode", "--fit-palette", PathOf("sprite.png"), PathOf("out.qvx")}, 0, ""},
        {{"encode", "--fit-palette", PathOf("one.png"), PathOf("out.qvx"), "--bmp", PathOf("out.png")},
         0,
         "qvx-cli: warning: " + PathOf("one.png") + " has 1 pixel" + soft},
        {{"encode", "--fit-palette", "-", "-"}, 0, "", PathOf("sprite.png")},
        // Told to ignore the alpha, it drops it as it did before it knew the key.
        {{"encode", "--fit-palette", "--transparency", "ignore", PathOf("sprite.png"), PathOf("out.qvx")},
         0,
         "qvx-cli: warning: " + PathOf("sprite.png") + " has 1,234 pixels that are" + warning},
        {{"encode", "--fit-palette", "--transparency", "ignore", PathOf("one.png"), PathOf("out.qvx")},
         0,
         "qvx-cli: warning: " + PathOf("one.png") + " has 1 pixel that is" + warning},
        {{"encode", "--fit-palette", "--transparency", "ignore", "-", "-"},
         0,
         "qvx-cli: warning: standard input has 1,234 pixels that are" + warning,
         PathOf("sprite.png")},
        // The pixels counted are those of the picture taken: --crop can leave none of them.
        {{"encode", "--fit-palette", PathOf("edge.png"), PathOf("out.qvx")},
         1,
         "qvx-cli: " + PathOf("edge.png") +
             ": Sorry, image width must be factor of 4 (it is 41; --crop drops the last column)\n"},
        {{"encode", "--fit-palette", "--crop", PathOf("edge.png"), PathOf("out.qvx")}, 0, ""},
        {{"encode", "--fit-palette", PathOf("opaque.png"), PathOf("out.qvx")}, 0, ""},
        // A command that fails says only why; the standard encoder refuses every picture with
        // alpha, as it is not 8-bit.
        {{"encode", "--fit-palette", PathOf("sprite.png"), PathOf("nowhere/out.qvx")},
         1,
         "qvx-cli: " + PathOf("nowhere/out.qvx") + " is not a valid file name, or its folder does not exist.\n"},
        {{"encode", PathOf("sprite.png"), PathOf("out.qvx")},
         1,
         "qvx-cli: " + PathOf("sprite.png") +
             ": Sorry, image must be an 8bpp bitmap (it is 32bpp; --fit-palette takes any depth)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        Outcome outcome = RunInProcess(c.args, c.input.empty() ? std::string() : ReadText(c.input));
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.err, c.err);
    }
}

// A palettised PNG's bytes with a tRNS chunk put after PLTE, giving the first entries these
// alphas.
Bytes WithTransparentEntries(const Bytes& png, const Bytes& alphas) {
    // Chunks follow the 8-byte signature: length, type, data, checksum.
    std::size_t at = 8;
    while (at + 8 <= png.size() && std::string(png.begin() + at + 4, png.begin() + at + 8) != "PLTE") {
        at += 12 + (std::size_t{png[at]} << 24 | std::size_t{png[at + 1]} << 16 | std::size_t{png[at + 2]} << 8 |
                    png[at + 3]);
    }
    const std::size_t afterPalette =
        at + 12 +
        (std::size_t{png[at]} << 24 | std::size_t{png[at + 1]} << 16 | std::size_t{png[at + 2]} << 8 | png[at + 3]);
    const Bytes chunk = test::PngChunk("tRNS", alphas);
    Bytes out(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(afterPalette));
    out.insert(out.end(), chunk.begin(), chunk.end());
    out.insert(out.end(), png.begin() + static_cast<std::ptrdiff_t>(afterPalette), png.end());
    return out;
}

TEST_F(CliTest, PalettisedPicturesWithTransparentEntriesAreWarnedOf) {
    // 16 x 8 pictures of indices 0 to 3 in turn (32 pixels each); the file makes some entries
    // transparent, which an 8-bit picture cannot hold.
    std::vector<RgbQuad> palette(4);
    for (unsigned k = 0; k < 4; ++k) {
        palette[k] = RgbQuad{static_cast<std::uint8_t>(60 * k), 9, static_cast<std::uint8_t>(200 - 40 * k), 0};
    }
    Bytes indices(16 * 8);
    for (std::size_t i = 0; i < indices.size(); ++i) {
        indices[i] = static_cast<std::uint8_t>(i % 4);
    }
    IndexedImage picture;
    ASSERT_TRUE(picture.Create(16, 8, 8));
    picture.SetColorTable(0, 4, palette.data());
    for (int y = 0; y < 8; ++y) {
        std::memcpy(picture.GetPixelAddress(0, y), indices.data() + 16 * y, 16);
    }
    const Bytes png = EncodePng(picture);
    WriteBytes(m_folder / "two.png", WithTransparentEntries(png, {0, 128}));
    WriteBytes(m_folder / "opaque-entries.png", WithTransparentEntries(png, {255, 255, 255}));
    WriteBytes(m_folder / "key.gif",
               test::WriteGif(16, 8, palette, 0, {test::GifImage{0, 0, 16, 8, false, {}, indices, 2}}));
    const std::string warning =
        " pixels that are not opaque; Color Cell data holds no transparency, so their colours are encoded as they "
        "are\n";

    const std::string soft =
        " pixels partly transparent (soft edges): the key takes those with alpha below 128 and the others are "
        "opaque; --transparency flatten composites them over a colour instead\n";

    // One fully transparent entry is a key both encoders keep; the fitted one keys entries
    // below alpha 128 and warns of those partly transparent.
    struct Case {
        const char* name;
        std::string standardErr;
        std::string fittedErr;
    };
    const Case cases[] = {
        {"two.png", "qvx-cli: warning: " + PathOf("two.png") + " has 64" + warning,
         "qvx-cli: warning: " + PathOf("two.png") + " has 32" + soft},
        {"key.gif", "", ""},
        {"opaque-entries.png", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool fitted : {false, true}) {
            std::vector<std::string> args = {"encode", PathOf(c.name), PathOf("out.qvx")};
            if (fitted) {
                args.insert(args.begin() + 1, "--fit-palette");
            }
            Outcome outcome = RunInProcess(args);
            EXPECT_EQ(outcome.status, 0);
            EXPECT_EQ(outcome.err, fitted ? c.fittedErr : c.standardErr);
        }
        // Told to ignore the alpha, the fitted encoder warns as the standard one did.
        if (std::string(c.name) != "opaque-entries.png") {
            const Outcome ignored = RunInProcess(
                {"encode", "--fit-palette", "--transparency", "ignore", PathOf(c.name), PathOf("out.qvx")});
            EXPECT_NE(ignored.err.find(warning), std::string::npos) << ignored.err;
        }
    }
}

TEST_F(CliTest, EncodeReplacesAPictureWithDataOnlyWhenForced) {
    const std::string good = PathOf("colour.bmp");
    ASSERT_EQ(RunInProcess({"encode", good, PathOf("good.qvx")}).status, 0);
    const Bytes data = ReadBytes(PathOf("good.qvx"));
    // Pictures of every format this program reads, made by the libraries' writers; the content
    // tells, not the name.
    std::vector<RgbQuad> palette(256);
    for (unsigned k = 0; k < 256; ++k) {
        palette[k] = RgbQuad{static_cast<std::uint8_t>(k), static_cast<std::uint8_t>(k / 2), 9, 0};
    }
    const Bytes indices(16 * 8, 7);
    IndexedImage transparent;
    ASSERT_TRUE(transparent.Create(16, 8, 32));
    transparent.SetHasAlpha(true);
    const Bytes earlierData(1024 + 4 * 8, 0x33);
    // A data file whose first palette entry is blue 66 and green 77: "BM", but no BMP.
    Bytes bmLetters = earlierData;
    bmLetters[0] = 'B';
    bmLetters[1] = 'M';
    struct Existing {
        const char* name;
        Bytes bytes;
        // The format named in the refusal, or none when the file is replaced without --force.
        const char* format;
    };
    const Existing files[] = {
        {"g.jpg", test::WriteJpeg(16, 8, 1, Bytes(16 * 8, 200), 90), "JPEG"},
        {"g.gif", test::WriteGif(16, 8, palette, 0, {test::GifImage{0, 0, 16, 8, false, {}, indices}}), "GIF"},
        {"g.tif", test::WriteTiff(test::TiffKind::Palette, 16, 8, 8, indices, palette, 1), "TIFF"},
        {"g.png", EncodePng(transparent), "PNG"},
        {"g.bmp", ReadBytes(good), "BMP"},
        // A picture under a data file's name is still a picture.
        {"picture.qvx", ReadBytes(good), "BMP"},
        {"earlier.qvx", earlierData, nullptr},
        {"bm.qvx", bmLetters, nullptr},
        {"notes.txt", ReadBytes(PathOf("notes.txt")), nullptr},
        {"empty.qvx", Bytes(), nullptr},
    };
    for (const Existing& file : files) {
        SCOPED_TRACE(file.name);
        ASSERT_TRUE(file.format == nullptr || !file.bytes.empty());
        const std::string path = PathOf(file.name);
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(file.bytes.data()), static_cast<std::streamsize>(file.bytes.size()));
        const auto before = EntriesBelow(m_folder);

        // Both encoders refuse it alike, and --bmp is not written either. The standard encoder
        // runs last, so that a replaced file holds its data.
        for (const bool fitted : {true, false}) {
            std::vector<std::string> args = {"encode", good, path, "--bmp", PathOf("encoded.bmp")};
            if (fitted) {
                args.push_back("--fit-palette");
            }
            Outcome outcome = RunInProcess(args);
            if (file.format == nullptr) {
                EXPECT_EQ(outcome.status, 0) << outcome.err;
                EXPECT_EQ(outcome.err, "");
                fs::remove(PathOf("encoded.bmp"));
                continue;
            }
            EXPECT_EQ(outcome.status, 1);
            EXPECT_EQ(outcome.err, "qvx-cli: " + path + " is a " + file.format +
                                       " picture, not Color Cell data; nothing was written (--force replaces it)\n");
            EXPECT_EQ(EntriesBelow(m_folder), before);
            EXPECT_EQ(ReadBytes(path), file.bytes);
        }
        if (file.format == nullptr) {
            EXPECT_EQ(ReadBytes(path), data);
            continue;
        }
        Outcome forced = RunInProcess({"encode", "--force", good, path});
        EXPECT_EQ(forced.status, 0) << forced.err;
        EXPECT_EQ(forced.err, "");
        EXPECT_EQ(ReadBytes(path), data);
    }

    // Picture outputs are replaced as before, whatever they held.
    const Bytes png = EncodePng(transparent);
    for (const char* name : {"old.png", "old.bmp"}) {
        std::ofstream(m_folder / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    }
    EXPECT_EQ(RunInProcess({"encode", good, PathOf("new.qvx"), "--bmp", PathOf("old.png")}).status, 0);
    EXPECT_EQ(RunInProcess({"convert", good, PathOf("old.bmp")}).status, 0);
    EXPECT_EQ(ReadBytes(PathOf("old.bmp")), ReadBytes(good));
    IndexedImage replaced;
    ASSERT_EQ(replaced.Load(PathOf("old.png")), LoadStatus::Ok);
    EXPECT_EQ(replaced.GetBPP(), 8);
}

TEST_F(CliTest, CommandsTakeEveryPictureFormatAndWriteTheOneTheNameSays) {
    // One 16 x 8 picture of 8-bit indices, as a BMP and as a GIF with the same palette.
    std::vector<RgbQuad> palette(256);
    for (unsigned k = 0; k < 256; ++k) {
        palette[k] = RgbQuad{static_cast<std::uint8_t>(k), static_cast<std::uint8_t>(255 - k),
                             static_cast<std::uint8_t>((k * 7) & 0xFF), 0};
    }
    Bytes indices(16 * 8);
    for (std::size_t k = 0; k < indices.size(); ++k) {
        indices[k] = static_cast<std::uint8_t>((k * 37 + k / 16) & 0xFF);
    }
    IndexedImage picture;
    ASSERT_TRUE(picture.Create(16, 8, 8));
    picture.SetColorTable(0, 256, palette.data());
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 16; ++x) {
            *picture.GetPixelAddress(x, y) = indices[static_cast<std::size_t>(y * 16 + x)];
        }
    }
    ASSERT_EQ(picture.Save(PathOf("indices.bmp"), ImageFormatBMP), SaveStatus::Ok);
    auto write = [&](const char* name, const Bytes& bytes) {
        EXPECT_FALSE(bytes.empty()) << name;
        std::ofstream(m_folder / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return PathOf(name);
    };
    const std::string gif =
        write("indices.gif", test::WriteGif(16, 8, palette, 0, {test::GifImage{0, 0, 16, 8, false, {}, indices}}));
    Bytes grey(24 * 16);
    for (std::size_t k = 0; k < grey.size(); ++k)
        grey[k] = static_cast<std::uint8_t>(k);
    Bytes rgb(24 * 16 * 3);
    for (std::size_t k = 0; k < rgb.size(); ++k)
        rgb[k] = static_cast<std::uint8_t>(k * 5);
    const std::string greyJpeg = write("grey.jpg", test::WriteJpeg(24, 16, 1, grey, 90));
    const std::string colourJpeg = write("colour.jpeg", test::WriteJpeg(24, 16, 3, rgb, 90));
    const std::string tiff =
        write("indices.tif", test::WriteTiff(test::TiffKind::Palette, 16, 8, 8, indices, palette, 1));
    const std::string png = QVX_TEST_DATA_DIR "/pngsuite/basn3p08.png";

    // info and -v info: the size, the depth and the format's name.
    struct Case {
        std::string picture;
        std::string line;
        const char* format;
    };
    const Case cases[] = {
        {png, "32x32 8bpp\n", "PNG"},       {gif, "16x8 8bpp\n", "GIF"},
        {greyJpeg, "24x16 8bpp\n", "JPEG"}, {colourJpeg, "24x16 24bpp\n", "JPEG"},
        {tiff, "16x8 8bpp\n", "TIFF"},      {PathOf("indices.bmp"), "16x8 8bpp\n", "BMP"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.picture);
        Outcome info = RunInProcess({"info", c.picture});
        EXPECT_EQ(info.status, 0) << info.err;
        EXPECT_EQ(info.out, c.line);
        Outcome verbose = RunInProcess({"-v", "info", c.picture});
        EXPECT_EQ(verbose.out,
                  "Loaded " + c.picture + ": " + c.line.substr(0, c.line.size() - 1) + " " + c.format + "\n" + c.line);
        // Standard input reads them too.
        EXPECT_EQ(RunInProcess({"info", "-"}, ReadText(c.picture)).out, c.line);
        // --like takes the size from any of them.
        EXPECT_EQ(RunInProcess({"decode", PathOf("none.qvx"), "--like", c.picture, PathOf("like.bmp")}).err,
                  "qvx-cli: " + PathOf("none.qvx") + " was not found.\n");
    }

    // The GIF and the TIFF hold the BMP's indices and palette, so they encode to the same data.
    ASSERT_EQ(RunInProcess({"encode", PathOf("indices.bmp"), PathOf("bmp.qvx"), "--bmp", PathOf("encoded.bmp")}).status,
              0);
    for (const std::string& other : {gif, tiff}) {
        SCOPED_TRACE(other);
        ASSERT_EQ(RunInProcess({"encode", other, PathOf("other.qvx")}).status, 0);
        EXPECT_EQ(ReadBytes(PathOf("other.qvx")), ReadBytes(PathOf("bmp.qvx")));
    }

    // An output name ending in .png gives a palettised PNG with the indices and palette kept;
    // letter case does not matter. It decodes to the same picture as the BMP.
    ASSERT_EQ(RunInProcess({"encode", gif, PathOf("png.qvx"), "--bmp", PathOf("encoded.png")}).status, 0);
    ASSERT_EQ(RunInProcess({"decode", PathOf("bmp.qvx"), "--like", gif, PathOf("decoded.PNG")}).status, 0);
    ASSERT_EQ(RunInProcess({"convert", PathOf("encoded.bmp"), PathOf("converted.png")}).status, 0);
    IndexedImage encoded;
    ASSERT_EQ(encoded.Load(PathOf("encoded.bmp")), LoadStatus::Ok);
    for (const char* name : {"encoded.png", "decoded.PNG", "converted.png"}) {
        SCOPED_TRACE(name);
        const Bytes bytes = ReadBytes(PathOf(name));
        ASSERT_GE(bytes.size(), 8u);
        EXPECT_EQ(std::string(bytes.begin() + 1, bytes.begin() + 4), "PNG");
        IndexedImage loaded;
        LoadInfo info;
        ASSERT_EQ(loaded.Load(PathOf(name), &info), LoadStatus::Ok);
        EXPECT_EQ(info.format, ImageFormat::Png);
        EXPECT_TRUE(SamePicture(loaded, encoded));
    }
    // A colour picture is written as an RGB PNG with its colours.
    ASSERT_EQ(RunInProcess({"convert", colourJpeg, PathOf("colour.png")}).status, 0);
    IndexedImage jpeg;
    IndexedImage written;
    ASSERT_EQ(jpeg.Load(colourJpeg), LoadStatus::Ok);
    ASSERT_EQ(written.Load(PathOf("colour.png")), LoadStatus::Ok);
    ASSERT_EQ(written.GetBPP(), 24);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 24; ++x) {
            ASSERT_EQ(written.GetPixel(x, y), jpeg.GetPixel(x, y)) << x << "," << y;
        }
    }
    Outcome verbose = RunInProcess({"-v", "info", PathOf("colour.png")});
    EXPECT_EQ(verbose.out, "Loaded " + PathOf("colour.png") + ": 24x16 24bpp PNG\n24x16 24bpp\n");
}

TEST_F(CliTest, EncodedPictureAsPngIsSmallerThanAsBmp) {
    // The encoded picture holds two indices a cell, which PNG packs far better than BMP.
    const std::string source = kSuite + "g/pal8.bmp";
    SaveCrop(source, 124, 64, m_folder / "crop.bmp");
    ASSERT_EQ(RunInProcess({"encode", PathOf("crop.bmp"), PathOf("data.qvx"), "--bmp", PathOf("crop-out.bmp")}).status,
              0);
    ASSERT_EQ(RunInProcess({"encode", PathOf("crop.bmp"), PathOf("data.qvx"), "--bmp", PathOf("crop-out.png")}).status,
              0);
    const auto bmpSize = fs::file_size(PathOf("crop-out.bmp"));
    const auto pngSize = fs::file_size(PathOf("crop-out.png"));
    RecordProperty("bmp_bytes", std::to_string(bmpSize));
    RecordProperty("png_bytes", std::to_string(pngSize));
    std::cout << "encoded 124x64: BMP " << bmpSize << " bytes, PNG " << pngSize << " bytes\n";
    // 9,014 against 3,465 bytes here, where the 768-byte palette weighs much; larger pictures
    // gain more.
    EXPECT_LT(2 * pngSize, bmpSize);
}

TEST_F(CliTest, UnreadablePictureIsReportedAsPermissionDenied) {
    // Run as root, the program runs as nobody, who must reach both the program and the folder
    // while the picture stays closed to them. The build folder and the test's scratch folder may
    // lie where nobody cannot go (a checkout under /root), so the program and the picture are
    // copied into a fresh folder under /tmp that everyone may enter. The program links only
    // system libraries, so the copy runs from anywhere.
    std::string pattern = "/tmp/qvx-cli-nobody-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path open = pattern;
    const fs::perms everyoneEnters = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec;
    fs::permissions(open, everyoneEnters);
    const fs::path program = open / "qvx-cli";
    fs::copy_file(QVX_CLI_PATH, program);
    fs::permissions(program, everyoneEnters);
    const fs::path locked = open / "locked.bmp";
    fs::copy_file(PathOf("colour.bmp"), locked);
    fs::permissions(locked, fs::perms::none);

    // First the copy must start at all for that user, or the next result would prove nothing.
    Outcome started = RunProgram({"--version"}, open, 0, fs::path(), true, program);
    Outcome outcome = RunProgram({"info", locked.string()}, open, 0, fs::path(), true, program);
    std::error_code ignored;
    fs::remove_all(open, ignored);
    ASSERT_EQ(started.status, 0) << "the copied program did not start as nobody (122: exec failed)";
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, LoadFailure(locked.string(), "permission denied"));
}

TEST_F(CliTest, FullDiskLeavesEarlierFilesAsTheyWere) {
    // The writes fail part way (the file size limit stands in for a full disk); whatever the
    // targets held before must survive, and no temporary file may remain.
    const Bytes earlier(300, 0x42);
    for (const char* name : {"old.bmp", "old.qvx"}) {
        std::ofstream(m_folder / name, std::ios::binary).write(reinterpret_cast<const char*>(earlier.data()), 300);
    }
    const auto before = EntriesBelow(m_folder);

    Outcome convert = RunProgram({"convert", PathOf("colour.bmp"), PathOf("old.bmp")}, m_folder, 2000);
    EXPECT_EQ(convert.status, 1);
    EXPECT_EQ(convert.err, "qvx-cli: Could not save the BMP file " + PathOf("old.bmp") + " (the disk is full)\n");

    Outcome encode = RunProgram({"encode", PathOf("colour.bmp"), PathOf("old.qvx")}, m_folder, 1100);
    EXPECT_EQ(encode.status, 1);
    EXPECT_EQ(encode.err, "qvx-cli: Disk full while accessing " + PathOf("old.qvx") + ".\n");

    EXPECT_EQ(EntriesBelow(m_folder), before);
    EXPECT_EQ(ReadBytes(PathOf("old.bmp")), earlier);
    EXPECT_EQ(ReadBytes(PathOf("old.qvx")), earlier);
}

TEST_F(CliTest, WantOfMemoryIsToldAsSuchAndWritesNothing) {
    if (&__asan_init != nullptr) {
        GTEST_SKIP() << "address-space limits cannot be used under AddressSanitizer";
    }
    // An 8-bit 4096 x 4096 picture of many colours: 16 MiB to hold, read straight into the
    // picture, but about ten times that for the fitted encoder's own tables. The address-space
    // limit leaves room for the picture, not for the encoder, nor for a 16384 x 16384 picture to
    // decode into.
    IndexedImage picture;
    ASSERT_TRUE(picture.Create(4096, 4096, 8));
    ColorTable palette;
    for (std::size_t i = 0; i < palette.size(); ++i) {
        palette[i] = RgbQuad{static_cast<std::uint8_t>(i * 37), static_cast<std::uint8_t>(i * 91 + 13),
                             static_cast<std::uint8_t>(i * 53 + 101), 0};
    }
    picture.SetColorTable(0, 256, palette.data());
    for (int y = 0; y < picture.GetHeight(); ++y) {
        std::uint8_t* row = picture.GetPixelAddress(0, y);
        for (int x = 0; x < picture.GetWidth(); ++x) {
            row[x] = static_cast<std::uint8_t>(x * 7 + y * 3 + (x >> 5));
        }
    }
    ASSERT_EQ(picture.Save(PathOf("big.bmp"), ImageFormatBMP), SaveStatus::Ok);
    ASSERT_EQ(RunInProcess({"encode", PathOf("colour.bmp"), PathOf("good.qvx")}).status, 0);
    constexpr int kLimitKiB = 80 * 1024;
    const auto limited = [&](std::vector<std::string> args) {
        args.insert(args.begin(),
                    {"-c", "ulimit -v " + std::to_string(kLimitKiB) + " && exec \"$0\" \"$@\"", QVX_CLI_PATH});
        return RunProgram(args, m_folder, 0, fs::path(), false, "/bin/sh");
    };
    const auto before = EntriesBelow(m_folder);

    // Once an abort; now a failure line like the encoder's refusals.
    Outcome fitted = limited({"encode", "--fit-palette", PathOf("big.bmp"), PathOf("big.qvx")});
    EXPECT_EQ(fitted.status, 1);
    EXPECT_EQ(fitted.err, "qvx-cli: " + PathOf("big.bmp") + ": Out of memory.\n");

    Outcome decode = limited({"decode", PathOf("good.qvx"), "--size", "16384x16384", PathOf("huge.bmp")});
    EXPECT_EQ(decode.status, 1);
    EXPECT_EQ(decode.err, "qvx-cli: " + PathOf("huge.bmp") +
                              ": Sorry, there is not enough memory for a picture of 16384x16384 pixels\n");

    EXPECT_EQ(EntriesBelow(m_folder), before);
}

}  // namespace
}  // namespace qvx
