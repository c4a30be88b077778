// The program's command line: what each combination of arguments asks for, what --help,
// --version and an unknown option print, and that a picture named after "--" reaches the
// dialog even when its name starts with a dash. command_line_test.sh runs the built program.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <QDir>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include "ProgramVersion.h"
#include "TestPictures.h"
#include "app/CommandLine.h"
#include "app/QVX.h"
#include "app/Resource.h"
#include "platform/WinApp.h"
#include "platform/Wnd.h"
#include "tests/platform/ModalWatchdog.h"
#include "tests/platform/ScriptedDialogServices.h"

namespace {

using Action = CommandLine::Action;

// Parsing stops at the first option it meets. "--help --bogus" therefore asks for the help, while
// "--bogus --help" is a usage error that names --bogus. The first plain argument is the picture
// and later ones are dropped, so "a.bmp b.bmp" gives a.bmp. Behind "--" an argument is plain
// whatever it starts with, so "-- -- b.png" names a picture called "--".
TEST(CommandLine, FirstOptionDecidesAndDoubleDashEndsOptions) {
    struct Case {
        std::vector<std::string> arguments;
        Action action;
        std::optional<std::string> picture;
        std::string unknownOption;
    };
    const Case cases[] = {
        {{}, Action::RunDialog, std::nullopt, ""},
        {{"photo.png"}, Action::RunDialog, "photo.png", ""},
        {{"a.bmp", "b.bmp"}, Action::RunDialog, "a.bmp", ""},
        {{"--help"}, Action::ShowHelp, std::nullopt, ""},
        {{"-h"}, Action::ShowHelp, std::nullopt, ""},
        {{"--version"}, Action::ShowVersion, std::nullopt, ""},
        {{"photo.png", "--help"}, Action::ShowHelp, "photo.png", ""},
        {{"--help", "--bogus"}, Action::ShowHelp, std::nullopt, ""},
        {{"--bogus", "--help"}, Action::UsageError, std::nullopt, "--bogus"},
        {{"-x.png"}, Action::UsageError, std::nullopt, "-x.png"},
        {{"photo.png", "-v"}, Action::UsageError, "photo.png", "-v"},
        // Near misses of the known options are unknown too.
        {{"-help"}, Action::UsageError, std::nullopt, "-help"},
        {{"--help=all"}, Action::UsageError, std::nullopt, "--help=all"},
        {{"--Version"}, Action::UsageError, std::nullopt, "--Version"},
        // Qt's own options are no longer taken from the command line.
        {{"-style", "fusion"}, Action::UsageError, std::nullopt, "-style"},
        {{"--", "-x.png"}, Action::RunDialog, "-x.png", ""},
        {{"--", "--help"}, Action::RunDialog, "--help", ""},
        {{"--", "--", "b.png"}, Action::RunDialog, "--", ""},
        {{"-"}, Action::RunDialog, "-", ""},
        {{""}, Action::RunDialog, "", ""},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& argument : c.arguments) {
            // The quotes make an empty argument visible in a failure: qvx '' is a different row
            // from plain qvx.
            shown += " '" + argument + "'";
        }
        SCOPED_TRACE("qvx" + shown);
        const CommandLine parsed = ParseCommandLine(c.arguments);
        EXPECT_EQ(parsed.action, c.action);
        // The picture has a meaning only when the dialog is to run. For rows that end at an
        // option, such as "photo.png --help", the table's picture column is left unchecked.
        if (c.action == Action::RunDialog) {
            EXPECT_EQ(parsed.picture, c.picture);
        }
        EXPECT_EQ(parsed.unknownOption, c.unknownOption);
    }
}

// What AnswerCommandLine writes to standard output and standard error, and its status.
struct Answer {
    // Neither status expected by these tests, 0 or 2, so an answer that was never filled in fails
    // the status check.
    int status = -1;
    std::string out;
    std::string err;
};

// The rewind is needed twice over: writing left the position at the end, and C wants a positioning
// call between writing to a stream and reading from it. Appending by count keeps text longer than
// the 256-byte buffer whole.
std::string ReadAll(std::FILE* file) {
    std::rewind(file);
    std::string text;
    char buffer[256];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        text.append(buffer, got);
    }
    return text;
}

// Two temporary files take the place of standard output and standard error, so a test can tell
// which of the two a text went to.
Answer AnswerFor(const std::vector<std::string>& arguments) {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    EXPECT_NE(out, nullptr);
    EXPECT_NE(err, nullptr);
    Answer answer;
    if (out == nullptr || err == nullptr) {
        return answer;
    }
    answer.status = AnswerCommandLine(ParseCommandLine(arguments), out, err);
    // Both files are read before they are closed, because a file made by tmpfile is deleted when
    // it is closed.
    answer.out = ReadAll(out);
    answer.err = ReadAll(err);
    std::fclose(out);
    std::fclose(err);
    return answer;
}

TEST(CommandLine, HelpGivesTheUsageTheKeysAndTheOptions) {
    const Answer help = AnswerFor({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(help.out, kUsageText);
    // With a start position of 0, rfind can match at index 0 and nowhere else, so this asks
    // whether the help begins with the usage line.
    EXPECT_EQ(help.out.rfind("Usage: qvx [PICTURE]\n", 0), 0u) << help.out;
    for (const char* named : {"--version", "-h, --help", "S, E", "space bar", "Ctrl+0", "Ctrl+wheel", "Escape"}) {
        EXPECT_NE(help.out.find(named), std::string::npos) << named;
    }
    // No line is wider than a terminal.
    std::size_t lineStart = 0;
    // The difference lineEnd - lineStart is a line's length in bytes without its newline. A last
    // line with no newline makes find return npos, and the ASSERT must stop there: npos + 1 wraps
    // round to 0 and the walk would start again from the top.
    while (lineStart < help.out.size()) {
        const std::size_t lineEnd = help.out.find('\n', lineStart);
        ASSERT_NE(lineEnd, std::string::npos) << "the help ends with a newline";
        EXPECT_LE(lineEnd - lineStart, 80u) << help.out.substr(lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 1;
    }

    const Answer shortHelp = AnswerFor({"-h"});
    EXPECT_EQ(shortHelp.status, 0);
    EXPECT_EQ(shortHelp.out, help.out);
}

TEST(CommandLine, VersionPrintsTheProgramsVersion) {
    const Answer version = AnswerFor({"--version"});
    EXPECT_EQ(version.status, 0);
    // The expected text is built from the program's own version constant, so a new version needs
    // no change here.
    EXPECT_EQ(version.out, std::string("qvx ") + qvx::kProgramVersion + "\n");
    EXPECT_EQ(version.err, "");
}

TEST(CommandLine, UnknownOptionIsAUsageErrorThatNamesItAndTheWayOut) {
    for (const char* option : {"--bogus", "-x.png"}) {
        SCOPED_TRACE(option);
        const Answer answer = AnswerFor({option});
        EXPECT_EQ(answer.status, 2);
        EXPECT_EQ(answer.out, "");
        // The advice repeats the option after "--". For -x.png it reads 'qvx -- -x.png', which the
        // first table shows to be the way to open a picture of that name.
        EXPECT_EQ(answer.err, std::string("qvx: unknown option '") + option +
                                  "'\nTry 'qvx --help' for the options, or 'qvx -- " + option +
                                  "' to open a picture of that name.\n");
    }
}

// A name that starts with a dash gets "./" put before it, so "-x.png" becomes "./-x.png" and still
// means the same file. "/pictures/-x.png" starts with a slash and is passed on unchanged.
TEST(CommandLine, DialogIsGivenThePictureAloneWrittenSoThatItIsNoOption) {
    struct Case {
        std::vector<std::string> arguments;
        std::vector<std::string> dialogArguments;
    };
    const Case cases[] = {
        {{}, {}},
        {{"photo.png"}, {"photo.png"}},
        {{"a.bmp", "b.bmp"}, {"a.bmp"}},
        {{"--", "-x.png"}, {"./-x.png"}},
        {{"--", "--help"}, {"./--help"}},
        {{"-"}, {"./-"}},
        {{"/pictures/-x.png"}, {"/pictures/-x.png"}},
        {{"--", "-x.png", "-y.png"}, {"./-x.png"}},
    };
    for (const Case& c : cases) {
        // An empty list has no last element, so back() must not be called for the row without
        // arguments.
        SCOPED_TRACE(c.arguments.empty() ? std::string("no arguments") : c.arguments.back());
        EXPECT_EQ(DialogArguments(ParseCommandLine(c.arguments)), c.dialogArguments);
    }
}

TEST(CommandLine, PictureWhoseNameStartsWithADashOpensAfterTheDoubleDash) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const qvx::IndexedImage picture = qvx::test::MakePicture(8, 4, 3);
    ASSERT_EQ(picture.Save(QDir(dir.path()).filePath("-x.bmp").toStdString(), qvx::ImageFormatBMP),
              qvx::SaveStatus::Ok);
    // The current folder belongs to the whole process. It is put back after the dialog closes, or
    // later tests would resolve relative names in this test's temporary folder.
    const QString previousFolder = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));

    ScriptedDialogServices ui;
    const std::vector<std::string> arguments = {"--", "-x.bmp"};
    theApp.m_arguments = DialogArguments(ParseCommandLine(arguments));
    std::vector<std::string> seenAtStart;
    std::optional<qvx::FileDialogRequest> saveBmpRequest;
    ModalWatchdog watchdog;
    // A timer, not a zero-time call, so that everything the dialog queued at start has run.
    QTimer::singleShot(20, [&] {
        qvx::CWnd* main = qvx::AfxGetMainWnd();
        ASSERT_NE(main, nullptr);
        // The events are copied before the click on "Save BMP", which adds a file dialog to the
        // list.
        seenAtStart = ui.events;
        // The answer, a Cancel, is queued before the click because the click asks for it at once.
        // The request that the dialog makes carries the name it remembers, which is what the test
        // is after.
        ui.fileAnswers.push_back(std::nullopt);
        static_cast<QPushButton*>(main->GetDlgItem(IDC_SAVE_BMP))->click();
        if (!ui.fileRequests.empty()) {
            saveBmpRequest = ui.fileRequests.back();
        }
        static_cast<QPushButton*>(main->GetDlgItem(qvx::IDCANCEL))->click();
    });
    // The call returns once the timer's lambda has closed the dialog by its Cancel button. The
    // lambda writes to the locals above by reference, so it has to run while they are alive.
    EXPECT_FALSE(theApp.InitInstance());
    theApp.m_arguments.clear();
    QDir::setCurrent(previousFolder);

    EXPECT_FALSE(watchdog.fired);
    EXPECT_EQ(seenAtStart, std::vector<std::string>{"picture"}) << "the picture opened, with no message";
    ASSERT_EQ(ui.pictures.size(), 1u);
    EXPECT_EQ(ui.pictures[0].size(), QSize(8, 4));
    ASSERT_TRUE(saveBmpRequest.has_value());
    EXPECT_EQ(saveBmpRequest->initialName, QDir(dir.path()).filePath("-x.bmp").toStdString())
        << "the dialog remembers the picture by its full path, without the ./ it was given";
}

}  // namespace
