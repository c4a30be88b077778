// qvx-cli with many pictures: encode and decode PICTURE... -o DIR.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/BatchReport.h"
#include "cli/Cli.h"
#include "cli/ProgressBar.h"
#include "image/IndexedImage.h"
#include "image/PictureCompare.h"
#include "tests/cli/CliRun.h"
#include "tests/support/Files.h"

namespace qvx {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::Outcome;
using test::ReadBytes;
using test::ReadText;
using test::RunInProcess;

// The files (not folders) under a folder, by their path relative to it; empty when it is missing.
std::set<std::string> FilesUnder(const fs::path& folder) {
    std::set<std::string> names;
    std::error_code ignored;
    // The overload with an error code makes a missing folder yield an empty set, where the
    // recursive iterator below would throw. Tests rely on that when no output was to be written.
    if (!fs::is_directory(folder, ignored)) {
        return names;
    }
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            // Names are relative to the folder, so a picture from a sub-folder appears as
            // "sub/c.qvx" and the re-created tree can be compared as a set.
            names.insert(fs::relative(entry.path(), folder).string());
        }
    }
    return names;
}

// Ignores the newlines at the end, so that "x\ny\n" gives "y" and not an empty line. Text without
// any newline inside is returned whole, which suits a run that prints nothing but its summary.
std::string LastLine(const std::string& text) {
    std::string trimmed = text;
    while (!trimmed.empty() && trimmed.back() == '\n') {
        trimmed.pop_back();
    }
    const auto newline = trimmed.rfind('\n');
    return newline == std::string::npos ? trimmed : trimmed.substr(newline + 1);
}

// A picture with structure in it: a palettised one (8 bits) or a true-colour one (24 bits).
// noise > 0 adds a pseudo-random pattern of that strength, which costs the encoders PSNR.
void SavePicture(const fs::path& path, int width, int height, int bits = 8, int noise = 0,
                 ImageFormat format = ImageFormat::Bmp) {
    IndexedImage image;
    // A failed ASSERT leaves only this helper. The calling test records the failure and goes on
    // without the picture.
    ASSERT_TRUE(image.Create(width, height, bits));
    if (bits == 8) {
        // Each index gets a colour of its own, so the palettised pictures have 256 different
        // entries.
        ColorTable table{};
        for (int k = 0; k < 256; ++k) {
            table[k] = RgbQuad{static_cast<std::uint8_t>(k), static_cast<std::uint8_t>(255 - k),
                               static_cast<std::uint8_t>(k * 7), 0};
        }
        image.SetColorTable(0, 256, table.data());
    }
    // The fixed start value gives the same pattern on each run, and the tests that compare a batch
    // with single runs or place a quality gate need repeatable pictures.
    unsigned state = 12345;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            state = state * 1103515245u + 12345u;
            // Gives 0 to noise - 1. The upper bits are used because the low bits of such a
            // generator repeat after short periods. The noise > 0 test also keeps the remainder
            // from dividing by zero.
            const int jitter = noise > 0 ? static_cast<int>((state >> 16) % static_cast<unsigned>(noise)) : 0;
            std::uint8_t* pixel = image.GetPixelAddress(x, y);
            if (bits == 8) {
                *pixel = static_cast<std::uint8_t>((x * 3 + y * 5 + jitter) & 255);
            } else {
                // Blue gets the pattern once, green twice and red not at all, so noise changes the
                // hue as well as the brightness. The masks let large values wrap around instead of
                // overflowing the byte.
                pixel[0] = static_cast<std::uint8_t>((x * 4 + jitter) & 255);
                pixel[1] = static_cast<std::uint8_t>((y * 4 + jitter * 2) & 255);
                pixel[2] = static_cast<std::uint8_t>(((x + y) * 2) & 255);
            }
        }
    }
    ASSERT_EQ(image.Save(path.string(), format), SaveStatus::Ok) << path;
}

class BatchTest : public testing::Test {
public:
    void SetUp() override {
        // mkdtemp replaces the six X characters in place, so it needs a writable string, and the
        // name it chose is read back from there.
        std::string pattern = (fs::temp_directory_path() / "qvx-batch-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_folder = pattern;
        // The tree: two good pictures, one of an odd width, a damaged PNG, a file that is no
        // picture, and a sub-folder with one more picture.
        fs::create_directories(m_folder / "in" / "sub");
        SavePicture(In("a.bmp"), 16, 16);
        SavePicture(In("b.png"), 24, 8, 8, 0, ImageFormat::Png);
        SavePicture(In("odd.bmp"), 18, 16);
        // Built from b.png, which therefore has to be saved first. Flipping one byte in the middle
        // keeps the length and the signature, so the file still looks like a PNG until it is
        // decoded.
        Bytes damaged = ReadBytes(In("b.png"));
        damaged[damaged.size() / 2] ^= 0xff;
        std::ofstream(In("broken.png"), std::ios::binary)
            .write(reinterpret_cast<const char*>(damaged.data()), static_cast<std::streamsize>(damaged.size()));
        std::ofstream(In("notes.txt")) << "not a picture\n";
        SavePicture(In("sub/c.bmp"), 8, 8);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(m_folder, ignored);
    }

    // With an empty name the result ends in a slash, which still names the input folder itself.
    std::string In(const std::string& name) const { return (m_folder / "in" / name).string(); }
    // The empty name is handled apart so that the output folder is passed without a slash at its
    // end.
    std::string Out(const std::string& name = "") const {
        return name.empty() ? (m_folder / "out").string() : (m_folder / "out" / name).string();
    }
    std::string At(const std::string& name) const { return (m_folder / name).string(); }

    // Runs python3 on a script with the file as its argument; returns what it printed.
    std::string Python(const std::string& script, const std::string& file) const {
        const fs::path scriptPath = m_folder / "read.py";
        std::ofstream(scriptPath) << script;
        // Paths stand in single quotes for the shell. Python's error output is joined to the
        // normal one, so a script that fails shows its traceback in the text returned and in the
        // failure message below.
        const std::string command = "python3 '" + scriptPath.string() + "' '" + file + "' 2>&1";
        std::string printed;
        if (FILE* pipe = ::popen(command.c_str(), "r")) {
            char buffer[4096];
            for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
                printed.append(buffer, got);
            }
            // pclose waits for the script and returns its status, so a report that cannot be
            // parsed fails the test even if some lines were printed.
            EXPECT_EQ(::pclose(pipe), 0) << printed;
        }
        return printed;
    }

    fs::path m_folder;
};

TEST_F(BatchTest, RunsEveryPictureOfATreeAndSumsUp) {
    // One run of the program and everything it should leave behind. The set of written files is
    // compared whole, so an unexpected file fails a case as much as a missing one.
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int status;
        std::string summary;
        std::set<std::string> written;
        // Names the error output must mention.
        std::vector<std::string> said;
        // Runs after the old output folder has been removed and before the program starts, so it
        // can plant earlier outputs. It may be empty.
        std::function<void(const BatchTest&)> prepare;
    };
    const auto nothing = std::function<void(const BatchTest&)>();
    // 18 columns make four whole cells of 4 and leave 2, the number that --crop would drop.
    const std::string odd =
        "odd.bmp: Sorry, image width must be factor of 4 (it is 18; --crop drops the last 2 columns)";
    // The counts follow from the tree made in SetUp. The top folder gives a.bmp and b.png as
    // successes, odd.bmp and broken.png as failures; notes.txt appears in neither count. With -r,
    // sub/c.bmp makes it 3 encoded, and with --crop odd.bmp changes sides.
    const Case cases[] = {
        {"a folder: good pictures written, the odd and the damaged ones reported",
         {"encode", In(""), "-o", Out()},
         1,
         "2 encoded, 2 failed",
         {"a.qvx", "b.qvx"},
         {odd, "broken.png: File not found or invalid format"},
         nothing},
        {"-r re-creates the tree, --picture adds the pictures",
         {"encode", "-r", In(""), "-o", Out(), "--picture", "png"},
         1,
         "3 encoded, 2 failed",
         {"a.qvx", "a.png", "b.qvx", "b.png", "sub/c.qvx", "sub/c.png"},
         {},
         nothing},
        {"--crop takes the odd one",
         {"encode", "--crop", In(""), "-o", Out(), "-j", "1"},
         1,
         "3 encoded, 1 failed",
         {"a.qvx", "b.qvx", "odd.qvx"},
         {},
         nothing},
        {"files named one by one, with a suffix",
         {"encode", In("a.bmp"), In("sub/c.bmp"), "-o", Out(), "--suffix", "small", "--picture", "bmp"},
         0,
         "2 encoded, 0 failed",
         {"a.small.qvx", "a.small.bmp", "c.small.qvx", "c.small.bmp"},
         {},
         nothing},
        {"a missing file is one failure among the others",
         {"encode", In("a.bmp"), In("missing.png"), "-o", Out()},
         1,
         "1 encoded, 1 failed",
         {"a.qvx"},
         {"missing.png: File not found or invalid format"},
         nothing},
        {"--skip-existing leaves an existing output alone",
         {"encode", In("a.bmp"), In("sub/c.bmp"), "-o", Out(), "--skip-existing"},
         0,
         "1 encoded, 0 failed, 1 skipped",
         {"a.qvx", "c.qvx"},
         {},
         [](const BatchTest& test) {
             fs::create_directories(test.Out());
             // The content is no cell data on purpose: --skip-existing goes by the file being
             // there.
             std::ofstream(test.Out("a.qvx")) << "earlier";
         }},
        {"a data output holding a picture is kept without --force",
         {"encode", In("a.bmp"), In("sub/c.bmp"), "-o", Out()},
         1,
         "1 encoded, 1 failed",
         {"a.qvx", "c.qvx"},
         {"a.qvx is a BMP picture, not Color Cell data; nothing was written (--force replaces it)"},
         [](const BatchTest& test) {
             fs::create_directories(test.Out());
             // A real BMP under the name of a data file is what triggers the refusal; the next
             // case plants the same file and overrides it.
             fs::copy_file(test.In("odd.bmp"), test.Out("a.qvx"));
         }},
        {"... and replaced with it",
         {"encode", "--force", In("a.bmp"), In("sub/c.bmp"), "-o", Out()},
         0,
         "2 encoded, 0 failed",
         {"a.qvx", "c.qvx"},
         {},
         [](const BatchTest& test) {
             fs::create_directories(test.Out());
             fs::copy_file(test.In("odd.bmp"), test.Out("a.qvx"));
         }},
        {"decode a folder of data files at one size",
         {"decode", In(""), "-o", Out(), "--size", "16x16"},
         0,
         "2 decoded, 0 failed",
         {"x.bmp", "y.bmp"},
         {},
         [](const BatchTest& test) {
             // The data files are placed among the pictures, so the expected count of 2 also shows
             // that decoding a folder leaves the pictures in it alone.
             EXPECT_EQ(RunInProcess({"encode", test.In("a.bmp"), test.In("x.qvx")}).status, 0);
             EXPECT_EQ(RunInProcess({"encode", test.In("a.bmp"), test.In("y.qvx")}).status, 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts without an output folder, so the written set holds nothing from the
        // case before.
        fs::remove_all(Out());
        if (c.prepare) {
            c.prepare(*this);
        }
        // Taken after the preparation and before the run, to be compared at the end of the case.
        // It has content only where a case planted an a.qvx.
        const Bytes before = ReadBytes(Out("a.qvx"));
        const Outcome outcome = RunInProcess(c.args);
        EXPECT_EQ(outcome.status, c.status) << outcome.err;
        EXPECT_EQ(LastLine(outcome.err), c.summary) << outcome.err;
        EXPECT_EQ(FilesUnder(Out()), c.written);
        for (const std::string& said : c.said) {
            EXPECT_NE(outcome.err.find(said), std::string::npos) << said << "\n" << outcome.err;
        }
        // Every failure line names its picture and starts with the program's name.
        std::istringstream lines(outcome.err);
        // Apart from the summary, each line of the error output has to carry the program's prefix,
        // so stray output of a library or a worker would be caught.
        for (std::string line; std::getline(lines, line);) {
            if (line != c.summary) {
                EXPECT_TRUE(line.starts_with("qvx-cli: ")) << line;
            }
        }
        // The comparison is for cases that planted a file and then failed. A successful --force
        // run is meant to change it, and a run that had no file before has nothing to keep.
        if (c.status != 0 && !before.empty()) {
            EXPECT_EQ(ReadBytes(Out("a.qvx")), before) << "a kept output changed";
        }
        // The decode case adds these to the input folder, where a later case would pick them up.
        // Removing a file that is not there does no harm.
        fs::remove(In("x.qvx"));
        fs::remove(In("y.qvx"));
    }
    // --skip-existing kept the earlier file as it was.
    fs::remove_all(Out());
    fs::create_directories(Out());
    // Repeated apart from the table, which checks the names of the files but not the content of a
    // skipped one.
    std::ofstream(Out("a.qvx")) << "earlier";
    EXPECT_EQ(RunInProcess({"encode", In("a.bmp"), "-o", Out(), "--skip-existing"}).status, 0);
    EXPECT_EQ(ReadText(Out("a.qvx")), "earlier");
}

TEST_F(BatchTest, UsageErrorsWriteNothing) {
    // Gives the tree a second picture with the stem b, so b.png and b.bmp both lead to b.qvx.
    SavePicture(In("b.bmp"), 8, 8);
    // Each entry pairs a command line with a part of the message it must cause. In the last one,
    // --colours 4 keeps the entries 0 to 3, so a key index of 4 is just outside.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"encode", In("b.png"), In("b.bmp"), "-o", Out()}, "b.png and " + In("b.bmp") + " would both write"},
        {{"encode", "--force", "--skip-existing", In("a.bmp"), "-o", Out()},
         "--force and --skip-existing exclude each other"},
        {{"encode", In("a.bmp"), In("sub/c.bmp"), Out("x.qvx")}, "qvx-cli: error: "},
        {{"encode", In("a.bmp"), "-o", Out(), "-j", "0"}, "qvx-cli: error: "},
        {{"encode", In("a.bmp"), "-o", Out(), "--picture", "gif"}, "qvx-cli: error: "},
        {{"encode", "-", "-o", Out()}, "standard input (-) cannot be one of many inputs"},
        {{"encode", In("a.bmp"), "-o", Out(), "--report", At("r.txt")}, "must end in .json or .csv"},
        {{"decode", In(""), "-o", Out()}, "decode needs exactly one of --size WxH and --like-dir DIR"},
        {{"decode", In(""), "-o", Out(), "--size", "8x8", "--min-psnr", "30"}, "--min-psnr is for encode only"},
        {{"export", In(""), "-o", Out()}, "export needs exactly one of --size WxH and --like-dir DIR"},
        {{"export", In(""), "-o", Out(), "--size", "8x8", "--to", "c"}, "qvx-cli: error: "},
        {{"export", In(""), "-o", Out(), "--size", "8x8", "--picture", "png"},
         "--picture is for encode and decode only"},
        {{"decode", In(""), "-o", Out(), "--size", "8x8", "--to", "bin"}, "--to is for export only"},
        {{"export", In(""), "-o", Out(), "--size", "8x8", "--colours", "4", "--key-index", "4"},
         "--key-index 4 is not among the 4 entries --colours keeps"},
    };
    for (const auto& [args, said] : cases) {
        SCOPED_TRACE(testing::PrintToString(args));
        const Outcome outcome = RunInProcess(args);
        // Status 2 marks a wrong command line, apart from 1 for pictures that failed and 99 for
        // pictures below the quality gate. The output folder must not even have been created, so
        // the check comes before any work.
        EXPECT_EQ(outcome.status, 2);
        EXPECT_NE(outcome.err.find(said), std::string::npos) << outcome.err;
        EXPECT_NE(outcome.err.find("--help' for more information."), std::string::npos) << outcome.err;
        EXPECT_FALSE(fs::exists(Out()));
    }
}

TEST_F(BatchTest, ResultsEqualSingleRunsWhateverTheJobs) {
    SavePicture(In("true1.bmp"), 64, 48, 24, 40);
    SavePicture(In("true2.bmp"), 32, 32, 24, 10);
    SavePicture(In("pal.bmp"), 40, 24, 8, 30);
    for (const bool fitted : {false, true}) {
        SCOPED_TRACE(fitted ? "fitted" : "standard");
        // The single runs.
        std::map<std::string, Bytes> single;
        // The true-colour pictures take part only with the fitted palette; the standard run uses
        // the palettised ones.
        const std::vector<std::string> names =
            fitted ? std::vector<std::string>{"true1", "true2", "pal", "a"} : std::vector<std::string>{"pal", "a"};
        for (const std::string& name : names) {
            const std::string picture = In(name + ".bmp");
            std::vector<std::string> args = {"encode", picture, At(name + ".qvx"), "--bmp", At(name + ".png")};
            if (fitted) {
                // The option goes directly behind the command name, which has to stay first.
                args.insert(args.begin() + 1, "--fit-palette");
            }
            ASSERT_EQ(RunInProcess(args).status, 0) << name;
            // The keys are the names the batch will use in its output folder, so the loop below
            // can look up each file without translating names.
            single[name + ".qvx"] = ReadBytes(At(name + ".qvx"));
            single[name + ".png"] = ReadBytes(At(name + ".png"));
        }
        // One worker and several must give the same bytes, so nothing in an output may depend on
        // which picture is finished first.
        for (const char* jobs : {"1", "3"}) {
            SCOPED_TRACE(std::string("-j ") + jobs);
            fs::remove_all(Out());
            std::vector<std::string> args = {"encode", "-j", jobs, "-o", Out(), "--picture", "png"};
            if (fitted) {
                args.push_back("--fit-palette");
            }
            for (const std::string& name : names) {
                args.push_back(In(name + ".bmp"));
            }
            const Outcome outcome = RunInProcess(args);
            ASSERT_EQ(outcome.status, 0) << outcome.err;
            for (const auto& [file, bytes] : single) {
                EXPECT_EQ(ReadBytes(Out(file)), bytes) << file;
            }
        }
    }
    // Decoding the data files back, at the size of the pictures beside them, gives what the
    // single decode gives.
    fs::remove_all(Out());
    // The data goes to a folder of its own, so that the decode below finds exactly these two
    // files.
    ASSERT_EQ(RunInProcess({"encode", In("a.bmp"), In("pal.bmp"), "-o", At("data")}).status, 0);
    const Outcome decoded = RunInProcess({"decode", At("data"), "-o", Out(), "--like-dir", In(""), "-j", "2"});
    EXPECT_EQ(decoded.status, 0) << decoded.err;
    // The single decode takes its size from the picture directly, the batch from the picture of
    // the same name in the --like-dir folder. Equal bytes mean the batch paired them correctly.
    for (const char* name : {"a", "pal"}) {
        const std::string single = At(std::string(name) + "-single.bmp");
        ASSERT_EQ(RunInProcess({"decode", At("data/" + std::string(name) + ".qvx"), "--like",
                                In(std::string(name) + ".bmp"), single})
                      .status,
                  0);
        EXPECT_EQ(ReadBytes(Out(std::string(name) + ".bmp")), ReadBytes(single)) << name;
    }
}

// export and decode --preview-form over a folder of data files: each output equals the single
// run's byte for byte (the header's arrays are named after the output in both), and a data file
// that does not fit its picture fails alone.
TEST_F(BatchTest, ExportAndPreviewEqualSingleRuns) {
    SavePicture(In("pal.bmp"), 24, 16, 8, 30);
    ASSERT_EQ(RunInProcess({"encode", In("a.bmp"), In("pal.bmp"), "-o", At("data")}).status, 0);
    // The options are shared by the batch and the single run, while the ending is the one the
    // outputs must have in both.
    struct Case {
        const char* command;
        std::vector<std::string> options;
        const char* ending;
    };
    const std::vector<Case> cases = {
        {"export", {}, ".h"},
        {"export", {"--to", "h", "--palette-form", "rgb565be", "--colours", "256", "--key-index", "3"}, ".h"},
        {"export", {"--to", "bin", "--palette-form", "argb1555", "--key-index", "0"}, ".bin"},
        {"decode", {"--preview-form", "rgb565"}, ".bmp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + testing::PrintToString(c.options));
        fs::remove_all(Out());
        fs::remove_all(At("single"));
        // Single outputs get the same file names as the batch outputs but in another folder,
        // because a header's arrays are named after its file.
        fs::create_directories(At("single"));
        std::vector<std::string> batch = {c.command, At("data"), "-o", Out(), "--like-dir", In(""), "-j", "2"};
        batch.insert(batch.end(), c.options.begin(), c.options.end());
        const Outcome outcome = RunInProcess(batch);
        ASSERT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_EQ(LastLine(outcome.err),
                  std::string("2 ") + (c.command == std::string("export") ? "exported" : "decoded") + ", 0 failed");
        EXPECT_EQ(FilesUnder(Out()),
                  (std::set<std::string>{std::string("a") + c.ending, std::string("pal") + c.ending}));
        for (const std::string name : {"a", "pal"}) {
            const std::string single = At("single/" + name + c.ending);
            std::vector<std::string> args = {c.command, At("data/" + name + ".qvx"), "--like", In(name + ".bmp"),
                                             single};
            args.insert(args.end(), c.options.begin(), c.options.end());
            // A single run gets its format from the ending of the output name, so --to and its
            // value are taken out again. With six options, args has 5 + 6 = 11 entries and the
            // erased range is entries 5 and 6, the first two options.
            if (c.options.size() >= 2 && c.options[0] == "--to") {
                args.erase(args.end() - static_cast<std::ptrdiff_t>(c.options.size()),
                           args.end() - static_cast<std::ptrdiff_t>(c.options.size()) + 2);
            }
            const Outcome alone = RunInProcess(args);
            ASSERT_EQ(alone.status, 0) << alone.err;
            EXPECT_EQ(ReadBytes(Out(name + c.ending)), ReadBytes(single)) << name;
        }
    }
    // A preview through a 5-bit form differs from the plain decode, so the option reached it.
    fs::remove_all(At("plain"));
    // The output folder still holds the result of the last case in the table, the rgb565 preview,
    // and the comparison below needs it. That case therefore has to stay last.
    ASSERT_EQ(RunInProcess({"decode", At("data"), "-o", At("plain"), "--like-dir", In("")}).status, 0);
    EXPECT_NE(ReadBytes(At("plain/pal.bmp")), ReadBytes(Out("pal.bmp")));

    // At one size for both, the data file of the other size fails alone and the run says so.
    fs::remove_all(Out());
    // 16 x 16 fits a.qvx with its 16 cells. pal.qvx was made from 24 x 16 and has 24, so it is
    // refused.
    const Outcome mixed = RunInProcess({"export", At("data"), "-o", Out(), "--size", "16x16", "--to", "bin"});
    EXPECT_EQ(mixed.status, 1);
    EXPECT_NE(mixed.err.find(At("data/pal.qvx")), std::string::npos) << mixed.err;
    EXPECT_EQ(LastLine(mixed.err), "1 exported, 1 failed");
    EXPECT_EQ(FilesUnder(Out()), std::set<std::string>{"a.bin"});
    // Run again with --skip-existing: the written one is left alone and counted.
    const Outcome again =
        RunInProcess({"export", At("data"), "-o", Out(), "--size", "16x16", "--to", "bin", "--skip-existing"});
    // The failed file left no output behind, so it is tried and fails again, while a.bin counts as
    // skipped.
    EXPECT_EQ(LastLine(again.err), "0 exported, 1 failed, 1 skipped");
}

TEST_F(BatchTest, VerboseSaysForEachPictureWhatASingleRunSays) {
    // With one job the messages come in input order, so they can be compared with the single runs
    // put one after another.
    const Outcome batch = RunInProcess({"encode", "-v", "-j", "1", In("a.bmp"), In("sub/c.bmp"), "-o", Out()});
    ASSERT_EQ(batch.status, 0) << batch.err;
    std::string single;
    for (const char* name : {"a", "sub/c"}) {
        // Writes to the path the batch used for the same picture, "sub/c" becoming c.qvx in the
        // output folder, so that a path in the messages reads the same in both.
        const Outcome one = RunInProcess(
            {"encode", "-v", In(std::string(name) + ".bmp"), Out(fs::path(name).filename().string() + ".qvx")});
        ASSERT_EQ(one.status, 0) << one.err;
        single += one.out;
    }
    // Makes sure there is something to compare, since two empty outputs would be equal as well. A
    // 16 x 16 picture has 16 cells.
    EXPECT_NE(single.find("Encoded 16 cells"), std::string::npos) << single;
    EXPECT_EQ(batch.out, single);
}

// The records the report gives, one line each, as python3 reads them.
constexpr const char* kReadJson = R"(import json, sys
report = json.load(open(sys.argv[1]))
for p in report["pictures"]:
    psnr = p["psnr"]["rgb"] if p["psnr"] else "-"
    psnr = "%.2f" % psnr if isinstance(psnr, float) else psnr
    print(p["input"].split("/")[-1], p["status"], p["width"], p["height"], p["depth"], p["encoder"],
          psnr, p["data_bytes"], len(p["outputs"]), "w" if p["warnings"] else "", float(p["time_ms"]) >= 0)
s = report["summary"]
print(s["encoded"], s["failed"], s["skipped"], s["below_quality"], s["total_ms"] > 0)
)";

// Prints the same columns as the JSON script, so one set of expected rows serves both. The outputs
// share one field, separated by semicolons, and an empty PSNR is shown as a dash. There is no
// summary here, so the output is one line shorter.
constexpr const char* kReadCsv = R"(import csv, sys
rows = list(csv.DictReader(open(sys.argv[1], newline="")))
for r in rows:
    print(r["input"].split("/")[-1], r["status"], r["width"], r["height"], r["depth"], r["encoder"],
          r["psnr_rgb"] or "-", r["data_bytes"], len([o for o in r["outputs"].split(";") if o]),
          "w" if r["warnings"] else "", float(r["time_ms"]) >= 0)
)";

TEST_F(BatchTest, ReportReadsAsJsonAndAsCsv) {
    // A true-colour picture with a half-transparent half, for the fitted encoder and its warning
    // of soft edges.
    IndexedImage clear;
    ASSERT_TRUE(clear.Create(8, 8, 32));
    clear.SetHasAlpha(true);
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            std::uint8_t* pixel = clear.GetPixelAddress(x, y);
            pixel[0] = static_cast<std::uint8_t>(x * 30);
            pixel[1] = static_cast<std::uint8_t>(y * 30);
            pixel[2] = 90;
            // Alpha 100 is neither clear nor opaque, which is what makes the encoder warn about
            // soft edges.
            pixel[3] = x < 4 ? 255 : 100;
        }
    }
    ASSERT_EQ(clear.Save(In("sub/clear.png"), ImageFormat::Png), SaveStatus::Ok);
    // The PSNR the report must give: the decoded picture against its source.
    ASSERT_EQ(RunInProcess({"encode", "--fit-palette", In("a.bmp"), At("a.qvx"), "--bmp", At("a-single.bmp")}).status,
              0);
    IndexedImage source;
    IndexedImage result;
    ASSERT_EQ(source.Load(In("a.bmp")), LoadStatus::Ok);
    ASSERT_EQ(result.Load(At("a-single.bmp")), LoadStatus::Ok);
    // The expected figure comes from a single run with the same options and a comparison made
    // here, so the report is not measured against itself.
    const std::string psnr = FormatPsnr(ComparePictures(source, result)->Psnr());

    for (const char* ending : {".json", ".csv"}) {
        SCOPED_TRACE(ending);
        fs::remove_all(Out());
        const std::string report = At(std::string("report") + ending);
        const Outcome outcome = RunInProcess(
            {"encode", "--fit-palette", "-r", In(""), "-o", Out(), "--picture", "bmp", "--report", report});
        EXPECT_EQ(outcome.status, 1) << outcome.err;
        const std::string printed = Python(std::string(ending) == ".json" ? kReadJson : kReadCsv, report);
        std::istringstream lines(printed);
        std::vector<std::string> rows;
        for (std::string line; std::getline(lines, line);) {
            rows.push_back(line);
        }
        // Six pictures under the tree, and with JSON one more line for the summary. Asserted,
        // because the rows are then read by index.
        ASSERT_EQ(rows.size(), std::string(ending) == ".json" ? 7u : 6u) << printed;
        // In input order: the folder's files by name, then the sub-folder's.
        EXPECT_EQ(rows[0], "a.bmp ok 16 16 8 fitted " + psnr + " 1088 2  True");
        EXPECT_TRUE(rows[1].starts_with("b.png ok 24 8 8 fitted ")) << rows[1];
        // A picture that could not be loaded has no size to report and shows zeros. The odd one
        // below was loaded before it was refused, so its 18 x 16 x 8 is there. The double blank is
        // the empty warnings column.
        EXPECT_EQ(rows[2], "broken.png failed 0 0 0 fitted - 0 0  True");
        EXPECT_TRUE(rows[3].starts_with("odd.bmp failed 18 16 8 fitted - 0 0")) << rows[3];
        EXPECT_TRUE(rows[4].starts_with("c.bmp ok 8 8 8 fitted ")) << rows[4];
        EXPECT_TRUE(rows[5].starts_with("clear.png ok 8 8 32 fitted ")) << rows[5];
        // 8 x 8 pixels are 4 cells, so the data file has 1024 + 4 * 4 = 1,040 bytes. The w stands
        // for the warning.
        EXPECT_TRUE(rows[5].ends_with(" 1040 2 w True")) << rows[5];
        if (std::string(ending) == ".json") {
            // Encoded, failed, skipped and below quality, in this order; the last word says that
            // the total time is above zero.
            EXPECT_EQ(rows[6], "4 2 0 0 True");
        }
    }
}

// A sprite keyed by the fitted encoder: its report and its gate measure the pixels with alpha
// 128 or more, which keep a colour, not the keyed ones, which show the key.
TEST_F(BatchTest, ReportAndGateOfAKeyedPictureSkipItsKeyedPixels) {
    IndexedImage sprite;
    ASSERT_TRUE(sprite.Create(16, 16, 32));
    sprite.SetHasAlpha(true);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            std::uint8_t* pixel = sprite.GetPixelAddress(x, y);
            const bool opaque = x < 6;
            // Opaque pixels of many colours per cell, so that the encode is not exact; keyed ones
            // green, far from the magenta key.
            pixel[0] = opaque ? static_cast<std::uint8_t>((x * y * 9) & 255) : 0;
            pixel[1] = opaque ? static_cast<std::uint8_t>(y * 16) : 255;
            pixel[2] = opaque ? static_cast<std::uint8_t>(x * 40) : 0;
            // Columns 5 and 6 sit on the two sides of the threshold, 128 being kept and 127 keyed.
            // A comparison that is off by one would move a whole column and change the figure.
            pixel[3] = opaque ? (x == 5 ? 128 : 255) : (x == 6 ? 127 : 0);
        }
    }
    ASSERT_EQ(sprite.Save(In("sprite.png"), ImageFormat::Png), SaveStatus::Ok);
    const Outcome outcome = RunInProcess({"encode", "--fit-palette", In("sprite.png"), "-o", Out(), "--picture", "bmp",
                                          "--report", At("report.json")});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    IndexedImage decoded;
    ASSERT_EQ(decoded.Load(Out("sprite.bmp")), LoadStatus::Ok);

    // The figure over the pixels with alpha 128 or more, worked out here, and the one over all
    // pixels, which counts the keyed pixels' green against the key.
    double squared = 0;
    int kept = 0;
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            if (sprite.GetPixelAddress(x, y)[3] < 128) {
                continue;
            }
            ++kept;
            const std::uint32_t a = sprite.GetPixel(x, y);
            const std::uint32_t b = decoded.GetPixel(x, y);
            // Takes the three colour channels at shifts 0, 8 and 16 and leaves the top byte out,
            // so alpha does not count as an error.
            for (int shift = 0; shift < 24; shift += 8) {
                const double d = static_cast<double>((a >> shift) & 0xFF) - static_cast<double>((b >> shift) & 0xFF);
                squared += d * d;
            }
        }
    }
    // Six opaque columns of 16 rows. It confirms that the alpha values of the sprite are still
    // those set above.
    ASSERT_EQ(kept, 6 * 16);
    // An exact result would mean a division by zero below and an infinite figure, which no gate
    // could be placed above.
    ASSERT_GT(squared, 0.0);
    // The mean error is taken over three samples for each kept pixel, and 255 is the largest
    // possible value of a sample.
    const double keptPsnr = 10.0 * std::log10(255.0 * 255.0 * 3 * kept / squared);
    IndexedImage colours;
    ASSERT_TRUE(colours.Create(16, 16, 32));
    // The copy is never told that it has alpha, so comparing it counts all 256 pixels. Both
    // pictures have the same size and depth, so their bits can be copied as one block.
    std::copy_n(sprite.Bits(), sprite.BitsSize(), colours.Bits());  // the same pixels, alpha left out
    const double allPsnr = RgbPsnr(*ComparePictures(colours, decoded));
    // The two figures have to be clearly apart, or the report could use the wrong one and still
    // pass, and there would be no room for a gate between them.
    ASSERT_GT(keptPsnr, allPsnr + 3.0);

    const std::string printed = Python(kReadJson, At("report.json"));
    EXPECT_TRUE(printed.starts_with("sprite.png ok 16 16 32 fitted " + FormatFixed(keptPsnr, 2) + " ")) << printed;
    const std::string csv = At("report.csv");
    fs::remove_all(Out());
    ASSERT_EQ(RunInProcess({"encode", "--fit-palette", In("sprite.png"), "-o", Out(), "--report", csv}).status, 0);
    EXPECT_TRUE(Python(kReadCsv, csv).starts_with("sprite.png ok 16 16 32 fitted " + FormatPsnr(keptPsnr) + " "));

    // The gate between the two figures lets the picture through; above the kept figure it
    // does not.
    for (const auto& [gate, status] : {std::pair{(keptPsnr + allPsnr) / 2, 0}, std::pair{keptPsnr + 0.5, 99}}) {
        fs::remove_all(Out());
        // At the midpoint the run passes only if the gate uses the kept pixels, because the figure
        // over all pixels is below it. Half a decibel above the kept figure it has to refuse, with
        // status 99 and no data file.
        const Outcome gated = RunInProcess(
            {"encode", "--fit-palette", "--min-psnr", FormatFixed(gate, 2), In("sprite.png"), "-o", Out()});
        EXPECT_EQ(gated.status, status) << gate << gated.err;
        EXPECT_EQ(fs::exists(Out("sprite.qvx")), status == 0) << gate;
    }
}

TEST_F(BatchTest, MinimumPsnrWritesOnlyTheBetterPicture) {
    SavePicture(In("smooth.bmp"), 32, 32, 24, 0);
    SavePicture(In("noisy.bmp"), 32, 32, 24, 120);
    double smooth = 0;
    double noisy = 0;
    // Each name travels with the address of the variable that receives its figure, so one loop
    // measures both pictures.
    for (const auto& [name, psnr] : {std::pair{"smooth", &smooth}, std::pair{"noisy", &noisy}}) {
        const std::string picture = In(std::string(name) + ".bmp");
        const std::string decoded = At(std::string(name) + ".bmp");
        ASSERT_EQ(RunInProcess({"encode", "--fit-palette", picture, At("x.qvx"), "--bmp", decoded}).status, 0);
        IndexedImage source;
        IndexedImage result;
        ASSERT_EQ(source.Load(picture), LoadStatus::Ok);
        ASSERT_EQ(result.Load(decoded), LoadStatus::Ok);
        *psnr = ComparePictures(source, result)->Psnr();
    }
    // More than one decibel between them leaves at least half a decibel on each side of the gate,
    // far more than the rounding to two decimals can take away.
    ASSERT_GT(smooth, noisy + 1.0);
    const std::string between = FormatFixed((smooth + noisy) / 2, 2);

    Outcome outcome = RunInProcess({"encode", "--fit-palette", "--min-psnr", between, In("smooth.bmp"), In("noisy.bmp"),
                                    "-o", Out(), "--picture", "png"});
    EXPECT_EQ(outcome.status, 99) << outcome.err;
    EXPECT_EQ(LastLine(outcome.err), "1 encoded, 0 failed, 1 below quality");
    // The picture below the gate leaves neither its data nor its decoded picture behind.
    EXPECT_EQ(FilesUnder(Out()), (std::set<std::string>{"smooth.qvx", "smooth.png"}));

    // A failure outranks the gate.
    fs::remove_all(Out());
    outcome = RunInProcess({"encode", "--fit-palette", "--min-psnr", between, In("smooth.bmp"), In("noisy.bmp"),
                            In("broken.png"), "-o", Out()});
    EXPECT_EQ(outcome.status, 1) << outcome.err;
    // Both kinds of trouble are still counted separately; only the exit status has to choose, and
    // it is 1.
    EXPECT_EQ(LastLine(outcome.err), "1 encoded, 1 failed, 1 below quality");

    // Below every picture's PSNR, the gate lets all through.
    outcome =
        RunInProcess({"encode", "--fit-palette", "--min-psnr", "1", In("smooth.bmp"), In("noisy.bmp"), "-o", Out()});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
}

// Runs the real program with standard error (and output) on a pseudo-terminal; returns all
// it wrote there and its exit status.
Outcome RunOnTerminal(const std::vector<std::string>& args) {
    int master = -1;
    // The child gets the new terminal as its standard input, output and error, so both of its
    // output streams arrive mixed in the one text returned as err.
    const pid_t child = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (child == 0) {
        // execv wants writable strings, so the arguments are copied. The pointers stay valid
        // because neither the copies nor the program name change after they are taken.
        std::vector<std::string> copies = args;
        std::vector<char*> argv;
        std::string program = QVX_CLI_PATH;
        argv.push_back(program.data());
        for (std::string& arg : copies) {
            argv.push_back(arg.data());
        }
        // execv finds the end of the arguments by this null pointer. It returns only on failure,
        // and then status 122 tells a program that did not start from one that ran.
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(122);
    }
    Outcome outcome;
    if (child < 0) {
        ADD_FAILURE() << "forkpty failed";
        return outcome;
    }
    char buffer[4096];
    for (;;) {
        // The output has to be read while the child runs, since a full terminal buffer would make
        // it wait. An interrupted read is tried again; any other end of data leaves the loop.
        const ssize_t got = ::read(master, buffer, sizeof buffer);
        if (got > 0) {
            outcome.err.append(buffer, static_cast<std::size_t>(got));
        } else if (got < 0 && errno == EINTR) {
            continue;
        } else {
            // Linux says EIO once the child's side is closed.
            break;
        }
    }
    ::close(master);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child ended by a signal has no exit status, and -1 cannot be mistaken for one.
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

TEST_F(BatchTest, ProgressBarOnlyOnATerminal) {
    // One job, so the bar advances one picture at a time and the states looked for below do
    // appear.
    const std::vector<std::string> args = {"encode", In(""), "-o", Out(), "-j", "1"};
    const Outcome terminal = RunOnTerminal(args);
    EXPECT_EQ(terminal.status, 1);
    // Drawn in place, counting to the end, then cleared before the summary.
    EXPECT_NE(terminal.err.find("\r\033[K[....................] 0/4 "), std::string::npos) << terminal.err;
    // The bar is 20 characters wide: 2 of 4 pictures fill 10 of them.
    EXPECT_NE(terminal.err.find("[##########..........] 2/4 "), std::string::npos) << terminal.err;
    EXPECT_NE(terminal.err.find("\r\033[K[####################] 4/4 "), std::string::npos) << terminal.err;
    EXPECT_NE(terminal.err.find("\r\033[K2 encoded, 2 failed"), std::string::npos) << terminal.err;

    fs::remove_all(Out());
    std::vector<std::string> quiet = args;
    quiet.push_back("-q");
    const Outcome silenced = RunOnTerminal(quiet);
    EXPECT_EQ(silenced.status, 1);
    // Looks for the whole sequence that starts a bar, because a terminal turns each newline into a
    // carriage return and newline, so a carriage return alone proves nothing here.
    EXPECT_EQ(silenced.err.find('\r' + std::string("\033[K[")), std::string::npos) << silenced.err;
    EXPECT_NE(silenced.err.find("2 encoded, 2 failed"), std::string::npos) << silenced.err;

    // Through a pipe: only the failures and the summary.
    fs::remove_all(Out());
    std::string command = std::string(QVX_CLI_PATH) + " encode '" + In("") + "' -o '" + Out() + "' 2>&1";
    std::string piped;
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        piped.append(buffer, got);
    }
    // The shell passes on the status of the program it ran, so 1 is the program's own result for
    // the two failed pictures.
    EXPECT_EQ(WEXITSTATUS(::pclose(pipe)), 1);
    // No terminal translates newlines on this path, so a single carriage return would already be a
    // trace of the bar.
    EXPECT_EQ(piped.find('\r'), std::string::npos) << piped;
    EXPECT_EQ(piped.find('\033'), std::string::npos) << piped;
    EXPECT_EQ(LastLine(piped), "2 encoded, 2 failed");
}

TEST(ProgressBarLine, ShowsCountNameAndTimes) {
    // The time left is the average time so far times the pictures still to do: 10 seconds for 1 of
    // 4 leaves 3 * 10 = 30. It is omitted when nothing is done yet and when all is done. 3,725
    // seconds need hours and read 1:02:05. A name of 48 characters is cut at the front to 32,
    // three of them dots.
    EXPECT_EQ(CProgressBar::Line(0, 4, "a.png", 0.4), "[....................] 0/4 a.png 0:00");
    EXPECT_EQ(CProgressBar::Line(1, 4, "a.png", 10.0), "[#####...............] 1/4 a.png 0:10, 0:30 left");
    EXPECT_EQ(CProgressBar::Line(4, 4, "", 3725.0), "[####################] 4/4 1:02:05");
    // A long name keeps its end.
    EXPECT_EQ(CProgressBar::Line(1, 2, std::string(40, 'x') + "/end.png", 1.0),
              "[##########..........] 1/2 ..." + std::string(21, 'x') + "/end.png 0:01, 0:01 left");
}

}  // namespace
}  // namespace qvx
