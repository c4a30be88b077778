#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/Cli.h"
#include "image/ImageFiles.h"
#include "image/IndexedImage.h"

namespace qvx {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

const std::string kSuite = std::string(QVX_TEST_DATA_DIR) + "/bmpsuite/";

Bytes ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string ReadText(const fs::path& path) {
    Bytes bytes = ReadAll(path);
    return std::string(bytes.begin(), bytes.end());
}

std::set<std::string> ListFolder(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        names.insert(fs::relative(entry.path(), folder).string());
    }
    return names;
}

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs a command in-process; input stands for standard input.
Outcome RunInProcess(std::vector<std::string> args, const std::string& input = std::string()) {
    std::istringstream in(input);
    std::ostringstream out;
    std::ostringstream err;
    Outcome outcome;
    outcome.status = RunCli(args, in, out, err);
    outcome.out = out.str();
    outcome.err = err.str();
    return outcome;
}

// Runs the real program with its output caught in files; fileSizeLimit > 0 lowers the size
// any file it writes may reach, and a non-empty input is the file standard input reads.
Outcome RunProgram(const std::vector<std::string>& args, const fs::path& folder, rlim_t fileSizeLimit = 0,
                   const fs::path& input = fs::path()) {
    const std::string outPath = (folder / ".stdout").string();
    const std::string errPath = (folder / ".stderr").string();
    pid_t child = ::fork();
    if (child == 0) {
        int outFd = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int errFd = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (outFd < 0 || errFd < 0 || ::dup2(outFd, 1) < 0 || ::dup2(errFd, 2) < 0) ::_exit(120);
        if (!input.empty()) {
            int inFd = ::open(input.c_str(), O_RDONLY);
            if (inFd < 0 || ::dup2(inFd, 0) < 0) ::_exit(123);
        }
        if (fileSizeLimit > 0) {
            ::signal(SIGXFSZ, SIG_IGN);  // stays ignored across exec, so writes fail with EFBIG
            rlimit limit{fileSizeLimit, fileSizeLimit};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(121);
        }
        std::vector<char*> argv;
        std::string program = QVX_CLI_PATH;
        argv.push_back(program.data());
        std::vector<std::string> copies = args;
        for (std::string& arg : copies) argv.push_back(arg.data());
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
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
        std::string pattern = (fs::temp_directory_path() / "qvx-cli-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_folder = pattern;
        SaveCrop(kSuite + "g/pal8.bmp", 124, 64, m_folder / "colour.bmp");
        SaveCrop(kSuite + "g/pal8gs.bmp", 32, 60, m_folder / "grey.bmp");
        fs::create_directory(m_folder / "sub");
        std::ofstream(m_folder / "notes.txt") << "not a picture\n";
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(m_folder, ignored);
    }
    std::string PathOf(const std::string& name) const { return (m_folder / name).string(); }

    fs::path m_folder;
};

TEST_F(CliTest, EncodeThenDecodeReproducesTheEncodedPicture) {
    struct Case { const char* picture; int width, height; };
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
        Bytes data = ReadAll(PathOf("data.qvx"));
        ASSERT_EQ(data.size(), 1024u + 4u * static_cast<std::size_t>(c.width / 4 * (c.height / 4)));
        const auto* palette = reinterpret_cast<const std::uint8_t*>(source.ColorTableRef().data());
        EXPECT_TRUE(std::equal(palette, palette + 1024, data.begin()));

        Outcome like = RunInProcess({"decode", PathOf("data.qvx"), "--like", picture, PathOf("like.bmp")});
        ASSERT_EQ(like.status, 0) << like.err;
        EXPECT_EQ(like.out + like.err, "");
        Outcome sized = RunInProcess({"decode", PathOf("data.qvx"),
                             "--size", std::to_string(c.width) + "x" + std::to_string(c.height), PathOf("sized.bmp")});
        ASSERT_EQ(sized.status, 0) << sized.err;

        const Bytes encoded = ReadAll(PathOf("encoded.bmp"));
        ASSERT_FALSE(encoded.empty());
        EXPECT_EQ(ReadAll(PathOf("like.bmp")), encoded);
        EXPECT_EQ(ReadAll(PathOf("sized.bmp")), encoded);
        // The encoded picture is the source reduced to two colours a cell, so it must differ.
        EXPECT_NE(ReadAll(picture), encoded);
    }
}

TEST_F(CliTest, InfoAndConvert) {
    struct Case { std::string picture; std::string line; };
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

TEST_F(CliTest, FailuresReportTheUtilitysTextAndWriteNothing) {
    const std::string good = PathOf("colour.bmp");
    // A data file for decode to read, made before the table so that its rows can use it.
    ASSERT_EQ(RunInProcess({"encode", good, PathOf("good.qvx")}).status, 0);

    struct Case { std::vector<std::string> args; std::string err; };
    const Case cases[] = {
        {{"info", PathOf("missing.bmp")}, "File not found or invalid format\n"},
        {{"info", PathOf("notes.txt")}, "File not found or invalid format\n"},
        {{"encode", PathOf("missing.bmp"), PathOf("out.qvx")}, "File not found or invalid format\n"},
        {{"encode", kSuite + "g/rgb24.bmp", PathOf("out.qvx")}, "Sorry, image must be an 8bpp bitmap\n"},
        {{"encode", kSuite + "g/pal4.bmp", PathOf("out.qvx")}, "Sorry, image must be an 8bpp bitmap\n"},
        {{"encode", kSuite + "g/pal8.bmp", PathOf("out.qvx")}, "Sorry, image width must be factor of 4\n"},
        {{"encode", kSuite + "g/pal8w124.bmp", PathOf("out.qvx")}, "Sorry, image height must be factor of 4\n"},
        {{"encode", good, PathOf("nowhere/out.qvx")},
         PathOf("nowhere/out.qvx") + " is not a valid file name, or its folder does not exist.\n"},
        {{"encode", good, PathOf("sub")}, PathOf("sub") + " is a folder, not a file.\n"},
        {{"encode", good, PathOf("out.qvx"), "--bmp", PathOf("nowhere/out.bmp")},
         PathOf("nowhere/out.bmp") + " is not a valid file name, or its folder does not exist.\n"},
        {{"decode", PathOf("missing.qvx"), "--size", "16x16", PathOf("out.bmp")}, PathOf("missing.qvx") + " was not found.\n"},
        {{"decode", PathOf("sub"), "--size", "16x16", PathOf("out.bmp")}, PathOf("sub") + " is a folder, not a file.\n"},
        {{"decode", PathOf("good.qvx"), "--like", PathOf("notes.txt"), PathOf("out.bmp")}, "File not found or invalid format\n"},
        {{"decode", PathOf("good.qvx"), "--size", "16x16", PathOf("sub")}, PathOf("sub") + " is a folder, not a file.\n"},
        {{"decode", PathOf("good.qvx"), "--size", "20000x20000", PathOf("out.bmp")},
         "Sorry, a picture of 20000x20000 pixels is too large\n"},
        {{"convert", PathOf("missing.bmp"), PathOf("out.bmp")}, "File not found or invalid format\n"},
        {{"convert", good, PathOf("nowhere/out.bmp")},
         PathOf("nowhere/out.bmp") + " is not a valid file name, or its folder does not exist.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.args[0] << " " << c.args[1] << " ... " << c.args.back());
        const auto before = ListFolder(m_folder);
        Outcome outcome = RunInProcess(c.args);
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.err, c.err);
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(ListFolder(m_folder), before) << "a failed command must leave no file";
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
    };
    for (const auto& args : misuses) {
        SCOPED_TRACE(testing::PrintToString(args));
        const auto before = ListFolder(m_folder);
        Outcome outcome = RunInProcess(args);
        EXPECT_EQ(outcome.status, 2);
        EXPECT_EQ(outcome.out, "");
        // The reason on the first line, then where the help for the command is.
        EXPECT_TRUE(outcome.err.starts_with("qvx-cli: error: ")) << outcome.err;
        const std::string command = !args.empty() && args[0] != "squash" ? " " + args[0] : "";
        EXPECT_TRUE(outcome.err.ends_with("\nTry 'qvx-cli" + command + " --help' for more information.\n"))
            << outcome.err;
        EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 2) << outcome.err;
        EXPECT_EQ(ListFolder(m_folder), before);
    }
}

TEST_F(CliTest, HelpAndVersion) {
    // The general help names every command with its operands.
    for (const auto& args : {std::vector<std::string>{"--help"}, {"-h"}, {"-v", "--help"}}) {
        SCOPED_TRACE(testing::PrintToString(args));
        Outcome help = RunInProcess(args);
        EXPECT_EQ(help.status, 0);
        EXPECT_TRUE(help.out.starts_with("Usage:\n")) << help.out;
        for (const char* line : {"  qvx-cli info PICTURE\n", "  qvx-cli encode PICTURE DATA.qvx [--bmp OUT.bmp]\n",
                                 "  qvx-cli decode DATA.qvx (--size WxH | --like PICTURE) OUT.bmp\n",
                                 "  qvx-cli convert PICTURE OUT.bmp\n"}) {
            EXPECT_NE(help.out.find(line), std::string::npos) << line;
        }
        EXPECT_NE(help.out.find("Exit status: 0 on success, 1 when the command fails, 2 for a usage error."),
                  std::string::npos);
        EXPECT_EQ(help.err, "");
    }

    // Each command's help shows its own usage line and options, and no other command's.
    struct Case { std::vector<std::string> args; std::string usage; std::vector<std::string> options; };
    const Case cases[] = {
        {{"info", "--help"}, "Usage: qvx-cli info PICTURE [-v]\n", {"PICTURE"}},
        {{"encode", "-h"}, "Usage: qvx-cli encode PICTURE DATA.qvx [--bmp OUT.bmp] [-v]\n", {"--bmp OUT.bmp", "DATA.qvx"}},
        {{"decode", "-v", "-h", "x"}, "Usage: qvx-cli decode DATA.qvx (--size WxH | --like PICTURE) OUT.bmp [-v]\n",
         {"--size WxH", "--like PICTURE"}},
        {{"convert", "a", "--help"}, "Usage: qvx-cli convert PICTURE OUT.bmp [-v]\n", {"OUT.bmp"}},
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
        for (const char* other : {"info", "encode", "decode", "convert"}) {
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
    EXPECT_EQ(dashed.err, "/dev/null/x is not a valid file name, or its folder does not exist.\n");
}

TEST_F(CliTest, DashReadsStandardInputAndWritesStandardOutput) {
    const std::string picture = PathOf("colour.bmp");
    ASSERT_EQ(RunInProcess({"encode", picture, PathOf("data.qvx"), "--bmp", PathOf("encoded.bmp")}).status, 0);
    const std::string pictureBytes = ReadText(picture);
    const std::string data = ReadText(PathOf("data.qvx"));
    const std::string encoded = ReadText(PathOf("encoded.bmp"));

    struct Case { std::vector<std::string> args; std::string input; std::string out; };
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
    EXPECT_EQ(verbose.err, "Loaded standard input: 124x64 8bpp\nEncoded 496 cells\nWrote standard output (3008 bytes)\n");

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
    EXPECT_EQ(encode.out, "Loaded " + PathOf("grey.bmp") + ": 32x60 8bpp\n" + "Encoded 120 cells\n" + "Wrote " +
                              PathOf("data.qvx") + " (1504 bytes)\n");

    Outcome failed = RunInProcess({"info", PathOf("notes.txt"), "--verbose"});
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.err, std::string("File not found or invalid format\n") + PathOf("notes.txt") + ": " +
                              LoadStatusText(LoadStatus::UnknownFormat) + "\n");
    Outcome missing = RunInProcess({"-v", "info", PathOf("missing.bmp")});
    EXPECT_EQ(missing.err, std::string("File not found or invalid format\n") + PathOf("missing.bmp") + ": " +
                               LoadStatusText(LoadStatus::FileNotFound) + "\n");
}

TEST_F(CliTest, RealProgram) {
    const std::string picture = PathOf("colour.bmp");
    Outcome encode = RunProgram({"encode", picture, PathOf("data.qvx"), "--bmp", PathOf("encoded.bmp")}, m_folder);
    ASSERT_EQ(encode.status, 0) << encode.err;
    EXPECT_EQ(encode.out + encode.err, "");
    Outcome decode = RunProgram({"decode", PathOf("data.qvx"), "--like", picture, PathOf("decoded.bmp")}, m_folder);
    ASSERT_EQ(decode.status, 0) << decode.err;
    EXPECT_EQ(decode.out + decode.err, "");
    EXPECT_EQ(ReadAll(PathOf("decoded.bmp")), ReadAll(PathOf("encoded.bmp")));

    Outcome info = RunProgram({"info", kSuite + "g/pal8.bmp"}, m_folder);
    EXPECT_EQ(info.status, 0);
    EXPECT_EQ(info.out, "127x64 8bpp\n");

    Outcome width = RunProgram({"encode", kSuite + "g/pal8.bmp", PathOf("refused.qvx")}, m_folder);
    EXPECT_EQ(width.status, 1);
    EXPECT_EQ(width.err, "Sorry, image width must be factor of 4\n");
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

TEST_F(CliTest, FullDiskLeavesEarlierFilesAsTheyWere) {
    // The writes fail part way (the file size limit stands in for a full disk); whatever the
    // targets held before must survive, and no temporary file may remain.
    const Bytes earlier(300, 0x42);
    for (const char* name : {"old.bmp", "old.qvx"}) {
        std::ofstream(m_folder / name, std::ios::binary).write(reinterpret_cast<const char*>(earlier.data()), 300);
    }
    const auto before = ListFolder(m_folder);

    Outcome convert = RunProgram({"convert", PathOf("colour.bmp"), PathOf("old.bmp")}, m_folder, 2000);
    EXPECT_EQ(convert.status, 1);
    EXPECT_EQ(convert.err, "Could not save the BMP file " + PathOf("old.bmp") + "\n");

    Outcome encode = RunProgram({"encode", PathOf("colour.bmp"), PathOf("old.qvx")}, m_folder, 1100);
    EXPECT_EQ(encode.status, 1);
    EXPECT_EQ(encode.err, "Disk full while accessing " + PathOf("old.qvx") + ".\n");

    EXPECT_EQ(ListFolder(m_folder), before);
    EXPECT_EQ(ReadAll(PathOf("old.bmp")), earlier);
    EXPECT_EQ(ReadAll(PathOf("old.qvx")), earlier);
}

}  // namespace
}  // namespace qvx
