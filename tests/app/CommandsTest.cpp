// The five commands of the main dialog, driven through their buttons on the real dialog. The
// user's answers to the file dialogs are scripted, and what was shown (file dialogs, messages,
// pictures) is checked in the order it was shown.
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include "DialogRun.h"
#include "DialogTexts.h"
#include "TestPictures.h"
#include "app/DisplayImage.h"
#include "app/QVX.h"
#include "app/QVXDlg.h"
#include "app/Resource.h"
#include "cellfile/CellFile.h"
#include "codec/Codec.h"
#include "fit/FittedPalette.h"
#include "image/ImageFiles.h"
#include "platform/WinApp.h"
#include "tests/platform/ModalWatchdog.h"
#include "tests/platform/ScriptedDialogServices.h"
#include "tests/support/CellFileLayout.h"
#include "tests/support/Files.h"
#include "tests/support/PictureWriters.h"
#include "tests/support/SamePicture.h"

namespace {

using qvx::CellStore;
using qvx::FileDialogKind;
using qvx::IndexedImage;
// DialogRun, the dialog's texts, the test pictures and the checks of tests/support.
using namespace qvx::test;

void ExpectRequest(const qvx::FileDialogRequest& request, FileDialogKind kind, const std::string& extension,
                   const std::string& initialName, unsigned flags, const char* filter) {
    EXPECT_EQ(request.kind, kind);
    EXPECT_EQ(request.defaultExtension, extension);
    EXPECT_EQ(request.initialName, initialName);
    EXPECT_EQ(request.flags, flags);
    EXPECT_EQ(request.filter, filter);
}

// The picture shown is the 8-bit picture itself: same size, same indices, same colour table.
void ExpectShows(const QImage& shown, const IndexedImage& expected) {
    // The format comes first because the colour table and pixelIndex() have a meaning only for an
    // indexed picture. An ASSERT in this helper leaves the helper alone; the test that called it
    // goes on.
    ASSERT_EQ(shown.format(), QImage::Format_Indexed8);
    ASSERT_EQ(shown.width(), expected.GetWidth());
    ASSERT_EQ(shown.height(), expected.GetHeight());
    ASSERT_EQ(shown.colorTable().size(), 256);
    for (int i = 0; i < 256; ++i) {
        // The entry is read by field name because the two sides order the colours differently:
        // RgbQuad starts with blue, while qRgb takes red first. qRgb also sets full opacity, so an
        // entry with transparency in the shown table would fail.
        const qvx::RgbQuad& entry = expected.ColorTableRef()[static_cast<std::size_t>(i)];
        ASSERT_EQ(shown.colorTable()[i], qRgb(entry.red, entry.green, entry.blue)) << "colour " << i;
    }
    for (int y = 0; y < shown.height(); ++y) {
        for (int x = 0; x < shown.width(); ++x) {
            ASSERT_EQ(shown.pixelIndex(x, y), *expected.GetPixelAddress(x, y)) << "pixel " << x << ',' << y;
        }
    }
}

class Commands : public DialogTest {};

// One dialog goes through the whole chain, and each stage works on what the stage before left. The
// lists in s.ui grow from the start of the run, so fileRequests[4] is the fifth file dialog, the
// one of "Open QVX File". A step put in between shifts the indices after it.
TEST_F(Commands, TypicalRoadShowsTheEncodedPictureAgainWhenItsDataIsRead) {
    const IndexedImage sourcePicture = MakePicture(16, 12, 1);
    const std::string source = WritePicture("source.bmp", sourcePicture);
    const std::string other = WritePicture("other.bmp", MakePicture(16, 12, 2));
    const std::string data = Path("cells.qvx");
    const std::string savedBmp = Path("encoded.bmp");

    // What an encode of the source must give, worked out on a copy.
    IndexedImage expected = sourcePicture;
    CellStore expectedCells;
    // EncodeCells changes the picture it is given into what its cells can show, as well as filling
    // the store. It gets a copy so that sourcePicture stays as loaded for the comparisons below.
    ASSERT_EQ(qvx::EncodeCells(expected, expectedCells), qvx::EncodeOutcome::Done);

    DialogRun s;
    s.ClickAnswering(IDC_OPEN_SOURCE_IMAGE, source);
    ASSERT_EQ(s.ui.fileRequests.size(), 1u);
    // The offered name is empty because no picture has been opened in this run yet.
    ExpectRequest(s.ui.fileRequests[0], FileDialogKind::Open, "", "", 0, kOpenSourceFilter);
    EXPECT_EQ(s.ui.fileOwners[0], s.Window());
    EXPECT_TRUE(s.ui.messages.empty());
    ASSERT_EQ(s.ui.pictures.size(), 1u);
    ExpectShows(s.ui.pictures[0], sourcePicture);
    EXPECT_EQ(s.dlg.ShownBitmap().size(), QSize(16, 12));

    s.Click(IDC_ENCODE);
    // The message is shown while the picture still shows the source.
    EXPECT_EQ(s.ui.events,
              (std::vector<std::string>{"file dialog", "picture", "message: Encoding complete.", "picture"}));
    ASSERT_EQ(s.ui.messages.size(), 1u);
    ExpectPlainMessage(s, s.ui.messages[0], kEncodingComplete);
    ASSERT_EQ(s.ui.pictures.size(), 2u);
    // Kept until the end, where the picture decoded from the saved file must equal it.
    const QImage encodedView = s.ui.pictures[1];
    ExpectShows(encodedView, expected);
    EXPECT_NE(encodedView, s.ui.pictures[0]) << "the encode changed no pixel, so this road proves little";

    s.ClickAnswering(IDC_SAVE_DATA, data);
    ASSERT_EQ(s.ui.fileRequests.size(), 2u);
    ExpectRequest(s.ui.fileRequests[1], FileDialogKind::Save, "qvx", Path("source.qvx"), qvx::OFN_OVERWRITEPROMPT,
                  kSaveDataFilter);
    ASSERT_EQ(s.ui.messages.size(), 2u);
    ExpectPlainMessage(s, s.ui.messages[1], kSaveComplete);
    const std::vector<std::uint8_t> written = ReadBytes(data);
    EXPECT_TRUE(IsCellFileOf(written, expectedCells, 12));
    // The palette fills the first 1,024 bytes: 256 entries of 4 bytes. The size is asserted first
    // so that memcmp does not read past the end of a short file. Comparing with the source's
    // colour table also shows that encoding changes the pixels' indices and leaves the colours
    // alone.
    ASSERT_GE(written.size(), 1024u);
    EXPECT_EQ(std::memcmp(written.data(), sourcePicture.ColorTableRef().data(), 1024), 0) << "the picture's palette";

    s.ClickAnswering(IDC_SAVE_BMP, savedBmp);
    ASSERT_EQ(s.ui.fileRequests.size(), 3u);
    ExpectRequest(s.ui.fileRequests[2], FileDialogKind::Save, "bmp", source, qvx::OFN_OVERWRITEPROMPT, kSaveBmpFilter);
    ASSERT_EQ(s.ui.messages.size(), 3u);
    ExpectPlainMessage(s, s.ui.messages[2], kSaveComplete);
    // The picture is loaded back from the disk, so the check covers what was written and not just
    // what the dialog holds in memory.
    IndexedImage reloaded;
    ASSERT_EQ(reloaded.Load(savedBmp), qvx::LoadStatus::Ok);
    EXPECT_TRUE(SamePicture(reloaded, expected));

    s.ClickAnswering(IDC_OPEN_SOURCE_IMAGE, other);
    // The offered name is still the source's. Saving to encoded.bmp and cells.qvx did not change
    // what the dialog remembers.
    ExpectRequest(s.ui.fileRequests[3], FileDialogKind::Open, "", source, 0, kOpenSourceFilter);
    ASSERT_EQ(s.ui.pictures.size(), 3u);
    // Another picture must be on screen before the data is read. Otherwise a command that
    // refreshed nothing would leave the encoded picture standing and pass the final comparison.
    EXPECT_NE(s.ui.pictures[2], encodedView);

    s.ClickAnswering(IDC_OPEN_CELL_FILE, data);
    ASSERT_EQ(s.ui.fileRequests.size(), 5u);
    // The name offered comes from the picture opened last, other.bmp, with the extension changed.
    // That picture also gives the size to decode into, 16 x 12, which is the size the cells were
    // made for.
    ExpectRequest(s.ui.fileRequests[4], FileDialogKind::Open, "", Path("other.qvx"), 0, kOpenCellFileFilter);
    EXPECT_EQ(s.ui.fileOwners[4], s.Window());
    EXPECT_EQ(s.ui.messages.size(), 3u) << "reading a data file shows no message";
    ASSERT_EQ(s.ui.pictures.size(), 4u);
    ExpectShows(s.ui.pictures[3], expected);
    EXPECT_EQ(s.ui.pictures[3], encodedView);
    EXPECT_TRUE(SamePicture(s.dlg.Image(), expected));
    // Reading a data file replaces the picture but not the names: both still belong to the picture
    // that was opened last.
    EXPECT_EQ(s.dlg.OpenName(), other);
    EXPECT_EQ(s.dlg.SaveName(), other);
}

// Cells are 4 x 4 pixels, so width and height must be multiples of 4. With 13 there is one pixel
// left over, and with 127 there are three (31 x 4 = 124). The last row has the right depth and is
// refused for its width alone. An empty path in the table means that no picture is opened.
TEST_F(Commands, EncodeRefusesPicturesItCannotCutIntoCells) {
    const Refusal cases[] = {
        {"no picture", "", kNoPicture},
        {"24-bit picture", BmpSuitePath("g/rgb24.bmp"), kNot8Bit},
        {"4-bit picture", BmpSuitePath("g/pal4.bmp"), kNot8Bit},
        {"width 13", WritePicture("w13.bmp", MakePicture(13, 16, 3)), kWidthRefused},
        {"height 13", WritePicture("h13.bmp", MakePicture(16, 13, 3)), kHeightRefused},
        {"width and height 13: width is checked first", WritePicture("wh13.bmp", MakePicture(13, 13, 3)),
         kWidthRefused},
        {"127 x 64 8-bit picture", BmpSuitePath("g/pal8.bmp"), kWidthRefused},
    };
    for (const Refusal& refusal : cases) {
        ExpectRefusal(refusal, [](DialogRun& s) { s.Click(IDC_ENCODE); });
    }
}

// There are two ways to have no picture: none was opened, or the last one chosen failed to load.
// The second row opens a good picture first, which shows that a failed load drops the earlier
// picture rather than falling back on it.
TEST_F(Commands, OpenCellFileWithoutAPictureAsksForOneAndChangesNothing) {
    const std::string unreadable = Path("missing.bmp");
    const std::string good = WritePicture("good.bmp", MakePicture(8, 8, 4));
    struct Case {
        const char* what;
        std::vector<std::string> opened;  // pictures chosen before, in order
    };
    const Case cases[] = {
        {"nothing opened since start-up", {}},
        {"the last chosen picture did not load", {good, unreadable}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DialogRun s;
        for (const std::string& path : c.opened) {
            s.ClickAnswering(IDC_OPEN_SOURCE_IMAGE, path);
        }
        // The counts are taken after the preparation, because the row with the missing file has
        // already shown one message for the failed load and two file dialogs.
        const std::size_t dialogsBefore = s.ui.fileRequests.size();
        const std::size_t messagesBefore = s.ui.messages.size();
        const std::size_t picturesBefore = s.ui.pictures.size();
        // A snapshot taken before the command is compared with a new one after it, so a change the
        // single checks do not name is caught too.
        const DialogState before(s);

        s.Click(IDC_OPEN_CELL_FILE);
        EXPECT_EQ(s.ui.fileRequests.size(), dialogsBefore) << "no file dialog before a picture is open";
        ASSERT_EQ(s.ui.messages.size(), messagesBefore + 1);
        ExpectPlainMessage(s, s.ui.messages.back(), kNoResolution);
        EXPECT_EQ(s.ui.pictures.size(), picturesBefore);
        EXPECT_TRUE(s.dlg.Image().IsNull());
        EXPECT_TRUE(DialogState(s) == before);
    }
}

// The picture is opened and encoded first because some commands refuse before they get to their
// file dialog: "Save Data" wants cells made from the picture, and "Open QVX File" wants a picture
// for its size. Without this preparation there would be no dialog to cancel.
TEST_F(Commands, CancellingAFileDialogEndsTheCommandWithNothingChanged) {
    const std::string source = WritePicture("source.bmp", MakePicture(16, 8, 5));
    struct Case {
        const char* what;
        int button;
    };
    const Case cases[] = {
        {"Open 8bpp Source Image", IDC_OPEN_SOURCE_IMAGE},
        {"Save BMP", IDC_SAVE_BMP},
        {"Save Data", IDC_SAVE_DATA},
        {"Open QVX File", IDC_OPEN_CELL_FILE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DialogRun s;
        s.ClickAnswering(IDC_OPEN_SOURCE_IMAGE, source);
        s.Click(IDC_ENCODE);
        const std::size_t messagesBefore = s.ui.messages.size();
        const std::size_t picturesBefore = s.ui.pictures.size();
        // The folder listing is compared afterwards to show that a cancelled save creates no file.
        const QStringList filesBefore = FilesInFolder();
        const DialogState before(s);

        s.ClickAnswering(c.button, std::nullopt);
        // An answer still in the queue means that no dialog asked for it. The checks below would
        // then pass without having tested a cancel.
        EXPECT_TRUE(s.ui.fileAnswers.empty()) << "the file dialog was not shown";
        EXPECT_EQ(s.ui.messages.size(), messagesBefore);
        EXPECT_EQ(s.ui.pictures.size(), picturesBefore);
        EXPECT_EQ(FilesInFolder(), filesBefore);
        EXPECT_TRUE(DialogState(s) == before);
    }
}

// Each row makes two runs that differ in one step, the failed or cancelled "Open QVX File". After
// a last encode in both, the picture, the store and the view must be equal, so the detour left
// nothing behind that a later command could pick up.
TEST_F(Commands, OpenCellFileThatIsCancelledOrFailsKeepsThePictureForTheNextEncode) {
    const std::string source = WritePicture("source.bmp", MakePicture(16, 8, 6));
    const std::string missing = Path("typed-but-absent.qvx");
    const std::string folder = Path("a-folder");
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder)));
    struct Case {
        const char* what;
        bool encodedBefore;
        std::optional<std::string> answer;  // nothing: Cancel
        std::string message;                // the report, or empty for none
    };
    // The text "(any)" marks a report whose wording is not checked. For a folder the test asks for
    // one more message with the stop icon and leaves its text open.
    const std::vector<Case> cases = {
        {"cancelled, picture as opened", false, std::nullopt, ""},
        {"cancelled, picture encoded", true, std::nullopt, ""},
        {"missing file, picture as opened", false, missing, missing + " was not found."},
        {"missing file, picture encoded", true, missing, missing + " was not found."},
        {"a folder", false, folder, "(any)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The same steps with no detour through "Open QVX File".
        DialogRun plain;
        plain.ClickAnswering(IDC_OPEN_SOURCE_IMAGE, source);
        // Both runs must encode the same number of times. An encode changes the pixels, so a
        // second encode starts from the result of the first and not from the source.
        if (c.encodedBefore) {
            plain.Click(IDC_ENCODE);
        }
        plain.Click(IDC_ENCODE);

        DialogRun s;
        s.ClickAnswering(IDC_OPEN_SOURCE_IMAGE, source);
        if (c.encodedBefore) {
            s.Click(IDC_ENCODE);
        }
        const std::size_t messagesBefore = s.ui.messages.size();
        const std::size_t picturesBefore = s.ui.pictures.size();
        const DialogState before(s);

        s.ClickAnswering(IDC_OPEN_CELL_FILE, c.answer);
        EXPECT_TRUE(s.ui.fileAnswers.empty()) << "the file dialog was not shown";
        if (c.message.empty()) {
            EXPECT_EQ(s.ui.messages.size(), messagesBefore);
        } else {
            ASSERT_EQ(s.ui.messages.size(), messagesBefore + 1);
            EXPECT_EQ(s.ui.messages.back().type, qvx::MB_OK | qvx::MB_ICONSTOP);
            if (c.message != "(any)") {
                ExpectStopMessage(s, s.ui.messages.back(), c.message);
            }
        }
        EXPECT_EQ(s.ui.pictures.size(), picturesBefore) << "nothing was decoded, so nothing is refreshed";
        EXPECT_TRUE(DialogState(s) == before) << "the picture, the store, the names or the display changed";

        // The encode uses whatever the dialog holds now. Had the failed open left a blank or
        // half-read picture, the result would differ from that of the plain run.
        s.Click(IDC_ENCODE);
        EXPECT_EQ(s.ui.messages.back().text, kEncodingComplete);
        EXPECT_TRUE(SamePicture(s.dlg.Image(), plain.dlg.Image()));
        // The three parts of the store are compared one by one, so a failure tells whether the
        // palette, the masks or the colour pairs went wrong.
        EXPECT_EQ(s.dlg.Cells().m_palette, plain.dlg.Cells().m_palette);
        EXPECT_EQ(s.dlg.Cells().m_masks, plain.dlg.Cells().m_masks);
        EXPECT_EQ(s.dlg.Cells().m_colorPairs, plain.dlg.Cells().m_colorPairs);
        EXPECT_EQ(s.ui.pictures.back(), plain.ui.pictures.back());
    }
}

// A failed load leaves the dialog in a mixed state on purpose of the checks below: no working
// picture, the old picture still on screen, and two remembered names that differ. Commands have to
// go by the working picture, not by what the screen shows.
TEST_F(Commands, PictureThatDoesNotLoadIsReportedAndOnlyItsNameIsKept) {
    const std::string good = WritePicture("good.bmp", MakePicture(12, 8, 7));
    const std::string garbage = Path("garbage.bmp");
    std::ofstream(garbage) << "this is not a picture";
    struct Case {
        const char* what;
        std::string path;
    };
    const Case cases[] = {
        {"a typed name of no file", Path("typed-but-absent.bmp")},
        {"a file that is not a picture", garbage},
        {"a BMP with a bad header", BmpSuitePath("b/badheadersize.bmp")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DialogRun s;
        s.ClickAnswering(IDC_OPEN_SOURCE_IMAGE, good);
        // Qt gives a picture a new cache key when its contents are replaced or altered. An
        // unchanged key shows that the display was not refreshed at all, not even with an equal
        // picture.
        const qint64 shownBefore = s.dlg.ShownBitmap().cacheKey();

        s.ClickAnswering(IDC_OPEN_SOURCE_IMAGE, c.path);
        ASSERT_EQ(s.ui.messages.size(), 1u);
        // The application-level box: the warning icon, owned by the main window.
        ExpectMessage(s, s.ui.messages[0], kLoadFailed, qvx::MB_OK | qvx::MB_ICONEXCLAMATION);
        EXPECT_EQ(s.ui.pictures.size(), 1u);
        EXPECT_EQ(s.dlg.ShownBitmap().cacheKey(), shownBefore);
        EXPECT_TRUE(s.dlg.Image().IsNull());

        // Nothing is open to encode or to save as data, and no size to read data for.
        s.Click(IDC_ENCODE);
        s.Click(IDC_OPEN_CELL_FILE);
        s.Click(IDC_SAVE_DATA);
        // One message for the failed load and one refusal from each of the three commands make
        // four.
        ASSERT_EQ(s.ui.messages.size(), 4u);
        EXPECT_EQ(s.ui.messages[1].text, kNoPicture);
        EXPECT_EQ(s.ui.messages[2].text, kNoResolution);
        EXPECT_EQ(s.ui.messages[3].text, kNoPicture);
        // The two requests are those of the two Open commands above. The three refused commands
        // stopped before they got to a file dialog.
        EXPECT_EQ(s.ui.fileRequests.size(), 2u);

        // The Save dialog offers the name that failed; the Open dialog offers the last one
        // that loaded.
        s.ClickAnswering(IDC_SAVE_BMP, std::nullopt);
        s.ClickAnswering(IDC_OPEN_SOURCE_IMAGE, std::nullopt);
        // The two cancelled dialogs are added to the two from before, so index 2 is the "Save BMP"
        // request and index 3 the Open request.
        ASSERT_EQ(s.ui.fileRequests.size(), 4u);
        EXPECT_EQ(s.ui.fileRequests[2].initialName, c.path);
        EXPECT_EQ(s.ui.fileRequests[3].initialName, good);
    }
}

// The target fails in two ways: its folder does not exist, or a plain file stands where the folder
// should be. The picture is encoded first because "Save Data" would otherwise refuse before the
// target name is ever used.
TEST_F(Commands, SaveIntoAFolderThatCannotHoldTheFileIsReported) {
    const std::string source = WritePicture("source.bmp", MakePicture(8, 8, 9));
    const std::string plainFile = Path("plain-file");
    std::ofstream(plainFile) << "x";
    struct Case {
        const char* what;
        int button;
        std::string target;
        std::string message;
    };
    const std::string noFolderBmp = Path("no-such-folder/out.bmp");
    const std::string noFolderData = Path("no-such-folder/out.qvx");
    const std::string underFileBmp = plainFile + "/out.bmp";
    const std::string underFileData = plainFile + "/out.qvx";
    const std::vector<Case> cases = {
        {"BMP into a folder that does not exist", IDC_SAVE_BMP, noFolderBmp,
         "Could not save the BMP file " + noFolderBmp},
        {"BMP under a plain file", IDC_SAVE_BMP, underFileBmp, "Could not save the BMP file " + underFileBmp},
        {"data into a folder that does not exist", IDC_SAVE_DATA, noFolderData,
         noFolderData + " is not a valid file name, or its folder does not exist."},
        {"data under a plain file", IDC_SAVE_DATA, underFileData,
         underFileData + " is not a valid file name, or its folder does not exist."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DialogRun s;
        s.ClickAnswering(IDC_OPEN_SOURCE_IMAGE, source);
        s.Click(IDC_ENCODE);
        const QStringList filesBefore = FilesInFolder();
        const DialogState before(s);

        s.ClickAnswering(c.button, c.target);
        // The first message is "Encoding complete." from the preparation, so the report of the
        // failed save is the second.
        ASSERT_EQ(s.ui.messages.size(), 2u) << "one report, and no completion message";
        ExpectStopMessage(s, s.ui.messages[1], c.message);
        EXPECT_EQ(FilesInFolder(), filesBefore) << "no temporary file is left behind";
        EXPECT_TRUE(DialogState(s) == before);
    }
}

// Cells may be saved only while they belong to the picture that is open. Opening B after encoding
// A ends that for A's cells, even though the sizes match and nothing about the store's shape would
// show it. A new encode or a data file that was read makes a matching pair of cells and picture
// again.
TEST_F(Commands, SaveDataWritesOnlyCellsMadeFromThePictureOnScreen) {
    // Two pictures of one size, so that the cells of either would fit the other.
    const IndexedImage pictureA = MakePicture(16, 8, 30);
    const IndexedImage pictureB = MakePicture(16, 8, 31);
    const std::string a = WritePicture("a.bmp", pictureA);
    const std::string b = WritePicture("b.bmp", pictureB);
    // What each encoder makes of them, worked out on copies.
    IndexedImage encodedA = pictureA;
    CellStore cellsA;
    ASSERT_EQ(qvx::EncodeCells(encodedA, cellsA), qvx::EncodeOutcome::Done);
    IndexedImage fittedB = pictureB;
    // The store starts as a copy of A's cells because the dialog's store also holds them when B is
    // encoded in that row. Whatever the fitted encoder might leave untouched is then the same on
    // both sides.
    CellStore cellsFittedB = cellsA;
    ASSERT_TRUE(qvx::EncodeCellsWithFittedPalette(fittedB, cellsFittedB).Succeeded());
    const std::vector<std::uint8_t> dataA = qvx::CellFileContents(encodedA, cellsA);
    const std::string dataAPath = Path("a-cells.qvx");
    // The file is written by the library and not by the dialog, so the rows that read it do not
    // depend on "Save Data", the command under test.
    qvx::WriteCellFile(dataAPath, encodedA, cellsA);
    const std::string saved = Path("saved.qvx");

    using Road = std::function<void(DialogRun&)>;
    // The path is captured by value because the returned step outlives this call. One row passes a
    // temporary, Path("absent.bmp"), and a captured reference to it would be dead by the time the
    // step runs.
    const auto open = [](const std::string& path) {
        return [path](DialogRun& s) { s.ClickAnswering(IDC_OPEN_SOURCE_IMAGE, path); };
    };
    const Road encode = [](DialogRun& s) { s.Click(IDC_ENCODE); };
    const Road encodeFitted = [](DialogRun& s) { s.EncodeFitted(); };
    const Road openData = [&](DialogRun& s) { s.ClickAnswering(IDC_OPEN_CELL_FILE, dataAPath); };
    const Road cancelOpenData = [](DialogRun& s) { s.ClickAnswering(IDC_OPEN_CELL_FILE, std::nullopt); };
    struct Case {
        const char* what;
        std::vector<Road> road;
        const char* refusal;                 // the message when nothing may be saved
        std::vector<std::uint8_t> expected;  // else the file written
    };
    // The two rows that read A's data file with B open expect A's bytes. Reading the file puts A's
    // cells and the picture decoded from them in place of B, so saving gives the same file back.
    const std::vector<Case> cases = {
        {"open A, encode, open B", {open(a), encode, open(b)}, kNothingEncoded, {}},
        {"open A", {open(a)}, kNothingEncoded, {}},
        {"open A, encode, open B, Open QVX File cancelled",
         {open(a), encode, open(b), cancelOpenData},
         kNothingEncoded,
         {}},
        {"nothing open", {}, kNoPicture, {}},
        {"open A, encode, then a picture that does not load",
         {open(a), encode, open(Path("absent.bmp"))},
         kNoPicture,
         {}},
        {"open A, encode", {open(a), encode}, nullptr, dataA},
        {"open A, encode, open B, fitted encode",
         {open(a), encode, open(b), encodeFitted},
         nullptr,
         qvx::CellFileContents(fittedB, cellsFittedB)},
        {"open B, Open QVX File", {open(b), openData}, nullptr, dataA},
        {"open A, encode, open B, Open QVX File", {open(a), encode, open(b), openData}, nullptr, dataA},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The rows share one target file. Left over from an earlier row, it would make a refused
        // save look as if it had written something.
        QFile::remove(QString::fromStdString(saved));
        DialogRun s;
        for (const Road& step : c.road) {
            step(s);
        }
        const std::size_t eventsBefore = s.ui.events.size();
        const DialogState before(s);

        // The answer is queued for the refused rows as well. If a dialog did open there, the save
        // would go through and the checks below would see the file; when none opens, the unused
        // answer is cleared.
        s.ui.fileAnswers.push_back(saved);
        s.Click(IDC_SAVE_DATA);
        // The events before the save belong to the road and differ from row to row, so only the
        // tail from eventsBefore on is compared.
        const std::vector<std::string> shown(s.ui.events.begin() + static_cast<std::ptrdiff_t>(eventsBefore),
                                             s.ui.events.end());
        if (c.refusal != nullptr) {
            // Refused before the file dialog: nothing could be written, whatever the name.
            EXPECT_EQ(shown, std::vector<std::string>{std::string("message: ") + c.refusal});
            ExpectPlainMessage(s, s.ui.messages.back(), c.refusal);
            EXPECT_FALSE(QFile::exists(QString::fromStdString(saved)));
            s.ui.fileAnswers.clear();
        } else {
            EXPECT_EQ(shown, (std::vector<std::string>{"file dialog", std::string("message: ") + kSaveComplete}));
            EXPECT_EQ(ReadBytes(saved), c.expected);
        }
        // Saving changes neither the picture nor the names nor the store, whether the save was
        // done or refused.
        EXPECT_TRUE(DialogState(s) == before);
    }
}

// Unlike "Save Data", "Save BMP" needs no encode: it writes the working picture as it stands, here
// the source with its pixels unchanged.
TEST_F(Commands, SaveBmpBeforeAnyEncodeWritesTheSourceAsLoaded) {
    const IndexedImage picture = MakePicture(12, 8, 10);
    const std::string source = WritePicture("source.bmp", picture);
    DialogRun s;
    s.ClickAnswering(IDC_OPEN_SOURCE_IMAGE, source);
    s.ClickAnswering(IDC_SAVE_BMP, Path("unencoded.bmp"));
    ASSERT_EQ(s.ui.messages.size(), 1u);
    ExpectPlainMessage(s, s.ui.messages[0], kSaveComplete);
    IndexedImage saved;
    ASSERT_EQ(saved.Load(Path("unencoded.bmp")), qvx::LoadStatus::Ok);
    EXPECT_TRUE(SamePicture(saved, picture));
}

TEST_F(Commands, SaveBmpWritesAPngToANameEndingInPng) {
    const std::string source = WritePicture("source.bmp", MakePicture(16, 8, 32));
    struct Case {
        const char* name;
        bool png;
    };
    // The last extension alone decides, and its case does not matter. "out.png.bmp" ends in .bmp
    // and gives a BMP, and "outpng" has no extension at all. Names with other endings, such as
    // out.jpg, also get a BMP under the name as typed.
    const Case cases[] = {
        {"out.png", true},      {"OUT.PNG", true}, {"mixed.Png", true}, {"out.bmp", false},
        {"out.png.bmp", false}, {"outpng", false}, {"out.jpg", false},
    };
    DialogRun s;
    s.ClickAnswering(IDC_OPEN_SOURCE_IMAGE, source);
    s.Click(IDC_ENCODE);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        s.ClickAnswering(IDC_SAVE_BMP, Path(c.name));
        ExpectPlainMessage(s, s.ui.messages.back(), kSaveComplete);
        const std::vector<std::uint8_t> bytes = ReadBytes(Path(c.name));
        // The longer of the two signatures has 8 bytes. The check keeps std::equal, which is given
        // no end for the file's bytes, from reading past them.
        ASSERT_GE(bytes.size(), 8u);
        const std::vector<std::uint8_t> pngSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
        const std::vector<std::uint8_t> bmpSignature = {'B', 'M'};
        const std::vector<std::uint8_t>& signature = c.png ? pngSignature : bmpSignature;
        EXPECT_TRUE(std::equal(signature.begin(), signature.end(), bytes.begin()));
        // Either way the file holds the encoded picture, indices and colour table alike.
        IndexedImage reloaded;
        // Loading has to go by what the file holds: out.jpg holds a BMP here and must load like
        // the others.
        ASSERT_EQ(reloaded.Load(Path(c.name)), qvx::LoadStatus::Ok);
        EXPECT_TRUE(SamePicture(reloaded, s.dlg.Image()));
    }
    // A failed PNG save names the format it tried.
    const std::string noFolder = Path("no-such-folder/out.png");
    s.ClickAnswering(IDC_SAVE_BMP, noFolder);
    ExpectStopMessage(s, s.ui.messages.back(), "Could not save the PNG file " + noFolder);
}

// The dialog remembers two names. The Open dialog offers the last picture that loaded, as it was
// named; the other three offer the last one chosen, with the extension their own kind of file
// needs. The steps run on one dialog, so the expected names depend on the steps before.
TEST_F(Commands, EachFileDialogOffersTheRememberedNameWithItsOwnExtension) {
    const std::string first = WritePicture("first.bmp", MakePicture(8, 8, 11));
    const std::string second = WritePicture("second.bmp", MakePicture(8, 8, 12));
    const std::string noExtension = WritePicture("scan", MakePicture(8, 8, 13));
    const std::string absent = Path("typo.png");

    DialogRun s;
    // The name each dialog offers, the user cancelling every one: {Open 8bpp Source Image,
    // Save BMP, Save Data, Open QVX File}; "(none)" where the command shows no dialog.
    const auto offered = [&s] {
        std::vector<std::string> names;
        // The order of the buttons is the order of the four names in the table. Cancelling leaves
        // the dialog as it was, so asking for the names does not disturb the next step.
        for (const int button : {IDC_OPEN_SOURCE_IMAGE, IDC_SAVE_BMP, IDC_SAVE_DATA, IDC_OPEN_CELL_FILE}) {
            const std::size_t shown = s.ui.fileRequests.size();
            s.ui.fileAnswers.push_back(std::nullopt);
            s.Click(button);
            if (s.ui.fileRequests.size() == shown + 1) {
                names.push_back(s.ui.fileRequests.back().initialName);
            } else {
                // The command refused and showed no dialog, so its answer is still queued. It has
                // to be taken out, or the next dialog that opens would use it and the queue would
                // run one answer ahead from there on.
                s.ui.fileAnswers.pop_back();
                names.push_back("(none)");
            }
        }
        return names;
    };
    using Names = std::vector<std::string>;
    struct Step {
        const char* what;
        std::function<void()> act;
        Names expected;
    };
    // The last step brings the two names apart: typo.png fails to load, so the Open dialog still
    // offers "scan", while "Save BMP" offers typo.bmp. With no picture left, the other two
    // commands show no dialog.
    const std::vector<Step> road = {
        // "Save Data" shows its dialog only for cells made from the picture on screen.
        {"start-up", [] {}, {"", "", "(none)", "(none)"}},
        {"a picture opened",
         [&] { s.ClickAnswering(IDC_OPEN_SOURCE_IMAGE, first); },
         {first, first, "(none)", Path("first.qvx")}},
        {"encoded", [&] { s.Click(IDC_ENCODE); }, {first, first, Path("first.qvx"), Path("first.qvx")}},
        {"encoded, saved both ways and its data read back",
         [&] {
             // The files written and read here have names of their own, cells.qvx and encoded.bmp.
             // The expected names stay those of first.bmp, so none of these commands changes what
             // is remembered.
             s.Click(IDC_ENCODE);
             s.ClickAnswering(IDC_SAVE_DATA, Path("cells.qvx"));
             s.ClickAnswering(IDC_SAVE_BMP, Path("encoded.bmp"));
             s.ClickAnswering(IDC_OPEN_CELL_FILE, Path("cells.qvx"));
         },
         {first, first, Path("first.qvx"), Path("first.qvx")}},
        {"another picture opened, then an Open dialog cancelled",
         [&] {
             // Opening the second picture makes the cells of the first unusable for saving, hence
             // the "(none)" for "Save Data". The cancelled dialog after it must not bring back
             // first.bmp.
             s.ClickAnswering(IDC_OPEN_SOURCE_IMAGE, second);
             s.ClickAnswering(IDC_OPEN_SOURCE_IMAGE, std::nullopt);
         },
         {second, second, "(none)", Path("second.qvx")}},
        {"a picture whose name has no extension",
         [&] { s.ClickAnswering(IDC_OPEN_SOURCE_IMAGE, noExtension); },
         {noExtension, Path("scan.bmp"), "(none)", Path("scan.qvx")}},
        {"encoded", [&] { s.Click(IDC_ENCODE); }, {noExtension, Path("scan.bmp"), Path("scan.qvx"), Path("scan.qvx")}},
        {"a name that does not load",
         [&] { s.ClickAnswering(IDC_OPEN_SOURCE_IMAGE, absent); },
         {noExtension, Path("typo.bmp"), "(none)", "(none)"}},
    };
    for (const Step& step : road) {
        SCOPED_TRACE(step.what);
        step.act();
        EXPECT_EQ(offered(), step.expected);
    }
}

// The extension starts at the last dot of the file name, that is, after the last slash, and a dot
// that begins the name does not count. "photo.tar.bmp" therefore loses just ".bmp", and a name
// without an extension has one added.
TEST(ChangeExtension, ReplacesOrAddsTheExtensionOfTheFileName) {
    struct Case {
        const char* path;
        const char* expected;
    };
    const Case cases[] = {
        {"/home/me/photo.bmp", "/home/me/photo.qvx"},
        {"/home/me/photo.qvx", "/home/me/photo.qvx"},
        {"/home/me/photo.BMP", "/home/me/photo.qvx"},
        {"/home/me/photo.tar.bmp", "/home/me/photo.tar.qvx"},
        {"/home/me/photo", "/home/me/photo.qvx"},
        {"/home/me.d/photo", "/home/me.d/photo.qvx"},  // the folder's dot is not the name's
        {"/home/me/.photo", "/home/me/.photo.qvx"},    // a hidden file's dot starts its name
        {"photo.bmp", "photo.qvx"},
        {"", ""},  // nothing remembered: nothing offered
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ChangeExtension(c.path, "qvx"), c.expected) << c.path;
    }
    // The other direction, as when "Save BMP" offers a name: the new extension comes from the
    // argument and is not fixed.
    EXPECT_EQ(ChangeExtension("/home/me/photo.qvx", "bmp"), "/home/me/photo.bmp");
}

TEST_F(Commands, OpeningThePicturesOwnPathAsDataReadsItsBytesAsCells) {
    // A name typed into the Open dialog of "Open QVX File" is read as a data file whatever it
    // holds, and then the user is told it is a picture; the dialog itself offers the picture's
    // name with the data file's extension.
    const std::string source = WritePicture("source.bmp", MakePicture(8, 8, 13));
    const std::vector<std::uint8_t> bytes = ReadBytes(source);
    // An 8 x 8 picture has four cells of 4 bytes, 16 bytes after the palette of 1,024. The file
    // has to be at least that long for the comparisons below to stay within its bytes.
    ASSERT_GE(bytes.size(), 1024u + 16u);
    DialogRun s;
    s.ClickAnswering(IDC_OPEN_SOURCE_IMAGE, source);
    s.ClickAnswering(IDC_OPEN_CELL_FILE, source);
    EXPECT_EQ(s.ui.fileRequests.back().initialName, Path("source.qvx"));
    ASSERT_EQ(s.ui.messages.size(), 1u);
    EXPECT_EQ(s.ui.messages[0].text, "source.bmp is a BMP picture, not Color Cell data.");
    // The first picture is the source and the second is what its bytes give when taken as cells.
    // The message informs the user and does not stop the decoding.
    ASSERT_EQ(s.ui.pictures.size(), 2u);
    // The first 1,024 bytes go into the palette as they are, the BMP's header among them.
    EXPECT_EQ(std::memcmp(s.dlg.Cells().m_palette.data(), bytes.data(), 1024), 0);
    // The first cell's record follows the palette: two indices, then the mask.
    EXPECT_EQ(s.dlg.Cells().m_colorPairs[0], bytes[1024]);
    // The file keeps a cell's four bytes together, while the store splits them over two arrays:
    // both indices go to m_colorPairs and both mask bytes to m_masks. For the first cell these are
    // bytes 1024 and 1025, then 1026 and 1027.
    EXPECT_EQ(s.dlg.Cells().m_colorPairs[1], bytes[1025]);
    EXPECT_EQ(s.dlg.Cells().m_masks[0], bytes[1026]);
    EXPECT_EQ(s.dlg.Cells().m_masks[1], bytes[1027]);
}

// A file of the wrong length or kind is still read and shown, and the warning comes on top. Each
// row therefore checks two things: the text of the warning, and that the store and picture are the
// same as the library's own reading gives without a dialog.
TEST_F(Commands, OpenCellFileWarnsWhenTheFileDoesNotFitThePicture) {
    // A 16 x 8 picture has 8 cells: a complete data file is 1,056 bytes.
    const IndexedImage picture = MakePicture(16, 8, 33);
    const std::string source = WritePicture("source.bmp", picture);
    CellStore cells;
    for (std::size_t i = 0; i < cells.m_masks.size(); ++i) {
        // The two patterns differ in step and start, so a swapped or shifted byte shows up. The
        // cast keeps the low eight bits: at i = 37 the mask value 260 becomes 4. The loop runs to
        // the length of the masks and writes the colour pairs by the same index, so the pairs must
        // be at least as long.
        cells.m_masks[i] = static_cast<std::uint8_t>(i * 7 + 1);
        cells.m_colorPairs[i] = static_cast<std::uint8_t>(i * 3 + 2);
    }
    // The palette's first colour is blue 0x42, green 0x4D: the two letters a BMP starts with.
    cells.m_palette[0] = qvx::RgbQuad{'B', 'M', 0x20, 0};
    const std::vector<std::uint8_t> complete = qvx::CellFileContents(picture, cells);
    // The palette of 1,024 bytes and eight cells of 4 bytes make 1,056.
    ASSERT_EQ(complete.size(), 1056u);
    // Makes a file of a chosen length from the complete one. A smaller length cuts it off, and a
    // larger one fills up with 0x5A, so 1024 + 4 * 40 gives 1,184 bytes of which the last 128 are
    // filler.
    const auto cut = [&](std::size_t length) {
        std::vector<std::uint8_t> bytes = complete;
        bytes.resize(length, 0x5A);
        return bytes;
    };
    const std::vector<std::uint8_t> grey(16 * 8, 0x60);
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::string warning;  // empty: none
    };
    // The warning divides what follows the palette by 4. In ragged.qvx 35 bytes follow, which is 8
    // cells and 3 bytes over. Below 1,024 bytes there is no cell to count, so the text speaks of
    // bytes instead. complete.qvx starts with the letters BM and must give no warning: two
    // matching letters are not enough to call a file a BMP.
    const std::vector<Case> cases = {
        {"complete.qvx", complete, ""},
        {"short.qvx", cut(1024 + 4 * 3), "short.qvx holds 3 cells; a 16x8 picture has 8."},
        {"long.qvx", cut(1024 + 4 * 40), "long.qvx holds 40 cells; a 16x8 picture has 8."},
        {"ragged.qvx", cut(1024 + 4 * 8 + 3), "ragged.qvx holds 8 cells and 3 bytes; a 16x8 picture has 8."},
        {"tiny.qvx", cut(14), "tiny.qvx holds 14 bytes, less than its palette of 1,024; a 16x8 picture has 8 cells."},
        {"empty.qvx", {}, "empty.qvx holds 0 bytes, less than its palette of 1,024; a 16x8 picture has 8 cells."},
        {"photo.jpg", qvx::test::WriteJpeg(16, 8, 1, grey, 90), "photo.jpg is a JPEG picture, not Color Cell data."},
        {"copy.png", qvx::EncodePng(picture), "copy.png is a PNG picture, not Color Cell data."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Path(c.name);
        {
            // The inner block ends the stream's life, which writes out its buffer and closes the
            // file before anything reads it.
            std::ofstream out(path, std::ios::binary);
            out.write(reinterpret_cast<const char*>(c.bytes.data()), static_cast<std::streamsize>(c.bytes.size()));
        }
        // What the reading rule gives without any warning: the store as the file fills it.
        IndexedImage expected;
        // The data file holds no width or height, so the picture that is decoded into must have
        // its size beforehand. ReadCellFile then fills the store and the palette, and DecodeCells
        // turns the cells into pixels.
        ASSERT_TRUE(expected.Create(16, 8, 8));
        CellStore expectedCells;
        qvx::ReadCellFile(path, expected, expectedCells);
        qvx::DecodeCells(expected, expectedCells);

        // A new dialog for each file starts with a fresh store, like expectedCells. After a short
        // file, cells left from an earlier row would otherwise stand where the file has none.
        DialogRun s;
        s.ClickAnswering(IDC_OPEN_SOURCE_IMAGE, source);
        const std::size_t eventsBefore = s.ui.events.size();
        s.ClickAnswering(IDC_OPEN_CELL_FILE, path);
        const std::vector<std::string> shown(s.ui.events.begin() + static_cast<std::ptrdiff_t>(eventsBefore),
                                             s.ui.events.end());
        if (c.warning.empty()) {
            EXPECT_EQ(shown, (std::vector<std::string>{"file dialog", "picture"}));
        } else {
            // The warning comes once the picture is shown, in a box with the warning icon.
            EXPECT_EQ(shown, (std::vector<std::string>{"file dialog", "picture", "message: " + c.warning}));
            // An ASSERT, because back() on an empty list is undefined and the next check calls it.
            ASSERT_FALSE(s.ui.messages.empty());
            ExpectMessage(s, s.ui.messages.back(), c.warning, qvx::MB_OK | qvx::MB_ICONEXCLAMATION);
        }
        EXPECT_TRUE(SamePicture(s.dlg.Image(), expected));
        ExpectShows(s.ui.pictures.back(), expected);
        EXPECT_EQ(s.dlg.Cells().m_palette, expectedCells.m_palette);
        EXPECT_EQ(s.dlg.Cells().m_masks, expectedCells.m_masks);
        EXPECT_EQ(s.dlg.Cells().m_colorPairs, expectedCells.m_colorPairs);
    }
}

// The second picture is both wider and higher than the first, so a control that kept its old size
// would cut it off and fail the size checks.
TEST_F(Commands, PictureControlTakesEachNewPictureInPlaceOfTheOld) {
    const std::string small = WritePicture("small.bmp", MakePicture(8, 4, 14));
    const std::string wide = WritePicture("wide.bmp", MakePicture(40, 12, 15));
    DialogRun s;
    s.ClickAnswering(IDC_OPEN_SOURCE_IMAGE, small);
    // The cast gives null when the control is not a QLabel, and the ASSERT below stops the test
    // before the pointer is used.
    QLabel* label = qobject_cast<QLabel*>(s.dlg.GetDlgItem(IDC_PICTURE));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->size(), QSize(8, 4));
    const QPoint corner = label->pos();

    s.ClickAnswering(IDC_OPEN_SOURCE_IMAGE, wide);
    EXPECT_EQ(label->size(), QSize(40, 12));
    EXPECT_EQ(label->pos(), corner) << "the picture's top-left corner stays put";
    EXPECT_EQ(label->pixmap().size(), QSize(40, 12));
    // A pixmap's inner format depends on the platform, while the recorded picture is an indexed
    // one. Both are converted to RGB32 so that colours are compared and not formats.
    EXPECT_EQ(label->pixmap().toImage().convertToFormat(QImage::Format_RGB32),
              s.ui.pictures.back().convertToFormat(QImage::Format_RGB32));
}

// The window holds two views side by side in their behaviour: the picture scrolls in its own area,
// and the row of buttons moves only to bring a focused button into view. The test records where
// the buttons are, scrolls by wheel, bars and keys, and compares their positions after each.
TEST_F(Commands, ButtonsStayInPlaceWhileThePictureScrollsUnderThem) {
    const std::string large = WritePicture("large.bmp", MakePicture(1600, 1200, 16));
    DialogRun s;
    QWidget* window = s.Window();
    window->show();
    // Scroll ranges and focus depend on a window that is really laid out and shown, so the test
    // waits for that before it measures anything.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    // Narrower than the row of buttons with OK and Cancel, and smaller than the picture.
    window->resize(700, 450);
    s.ClickAnswering(IDC_OPEN_SOURCE_IMAGE, large);
    // Lets the pending resize and layout events run. Positions read before that could still be
    // those of the old window size.
    QApplication::processEvents();

    // Positions are taken relative to the window and not to the parent widget. Scrolling moves the
    // parent, so a control's place within it would stay the same and hide the movement.
    const auto inWindow = [&s](const QWidget* control) { return ClientPosition(s.dlg, control); };
    const int buttonIds[] = {qvx::IDOK,    qvx::IDCANCEL, IDC_OPEN_SOURCE_IMAGE, IDC_ENCODE,
                             IDC_SAVE_BMP, IDC_SAVE_DATA, IDC_OPEN_CELL_FILE};
    std::map<int, QPoint> buttonsAt;
    for (const int id : buttonIds) {
        ASSERT_NE(s.dlg.GetDlgItem(id), nullptr) << id;
        buttonsAt[id] = inWindow(s.dlg.GetDlgItem(id));
    }
    const auto expectButtonsInPlace = [&] {
        for (const int id : buttonIds) {
            EXPECT_EQ(inWindow(s.dlg.GetDlgItem(id)), buttonsAt[id]) << "button " << id;
        }
    };
    QWidget* picture = s.dlg.GetDlgItem(IDC_PICTURE);
    const QPoint corner = inWindow(picture);
    // Dialog units scale with the dialog's font, so the expected corner is worked out from the
    // dialog's own base units and no pixel position is fixed here.
    EXPECT_EQ(corner, qvx::MapDialogRect(QRect(30, 54, 0, 0), s.dlg.GetBaseUnits()).topLeft())
        << "not scrolled, the picture's top-left corner is at (30, 54) dialog units";

    // In a QScrollArea the scrolled widget is a child of the viewport, and the viewport is a child
    // of the area. Two steps up from the canvas therefore lead to the area.
    auto* area = qobject_cast<QScrollArea*>(s.dlg.GetCanvas()->parentWidget()->parentWidget());
    ASSERT_NE(area, nullptr);
    ASSERT_EQ(area->widget(), s.dlg.GetCanvas());
    QScrollBar* horizontal = area->horizontalScrollBar();
    QScrollBar* vertical = area->verticalScrollBar();
    // Without a range there would be nothing to scroll, and the checks that things move or stay
    // would prove nothing. The picture of 1600 x 1200 in a window of 700 x 450 has to give both
    // bars a range.
    ASSERT_GT(horizontal->maximum(), 0);
    ASSERT_GT(vertical->maximum(), 0);

    // A wheel turn over the picture scrolls the picture and nothing else.
    const QPoint overPicture(area->viewport()->width() / 2, area->viewport()->height() / 2);
    // Qt counts wheel turns in eighths of a degree, so -120 is one notch of 15 degrees on a common
    // mouse wheel, turned towards the user. That scrolls down.
    QWheelEvent wheelDown(overPicture, area->viewport()->mapToGlobal(overPicture), QPoint(), QPoint(0, -120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(area->viewport(), &wheelDown);
    EXPECT_GT(vertical->value(), 0);
    expectButtonsInPlace();

    horizontal->setValue(horizontal->maximum());
    vertical->setValue(vertical->maximum());
    QApplication::processEvents();
    // With both bars at their far ends the picture has moved left and up by exactly their values,
    // which ties the picture's position to the bars of this one area.
    EXPECT_EQ(inWindow(picture), corner - QPoint(horizontal->value(), vertical->value()));
    expectButtonsInPlace();

    // A wheel turned over the buttons, down or sideways, moves nothing.
    QWidget* bandView = s.dlg.GetBand()->parentWidget();
    const QPoint overButtons(10, 10);
    // The second turn is the sideways one. The band is wider than the window and could follow it,
    // which must not happen.
    for (const QPoint turn : {QPoint(0, -120), QPoint(-120, 0)}) {
        QWheelEvent wheelOverButtons(overButtons, bandView->mapToGlobal(overButtons), QPoint(), turn, Qt::NoButton,
                                     Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(bandView, &wheelOverButtons);
        expectButtonsInPlace();
    }
    EXPECT_EQ(vertical->value(), vertical->maximum());

    // Tab brings a button that lies beyond the window's right edge into view, and back again.
    window->activateWindow();
    // Keyboard focus needs an active window. Without one, focusWidget() may be null and the key
    // presses below would have no target.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    QWidget* ok = s.dlg.GetDlgItem(qvx::IDOK);
    // OK must lie at least partly beyond the right edge at the start, or bringing it into view
    // would need no movement and the Tab check would be empty.
    ASSERT_GT(buttonsAt[qvx::IDOK].x() + ok->width(), window->width()) << "OK is in view already";
    // True only when the whole control lies within the window; a button that is half cut off does
    // not count as in view.
    const auto inView = [&](const QWidget* control) {
        return window->rect().contains(QRect(inWindow(control), control->size()));
    };
    // The walk starts at the last button of the row so that one Tab leaves the buttons and the
    // next comes round to OK, the first in the order.
    s.dlg.GetDlgItem(IDC_OPEN_CELL_FILE)->setFocus(Qt::MouseFocusReason);
    // After the last button the picture takes the focus, so the keys can scroll it.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), area);
    const int tabbedTo[] = {qvx::IDOK, qvx::IDCANCEL, IDC_OPEN_SOURCE_IMAGE};
    // Each key goes to whatever has the focus now, so a wrong stop in the Tab order ends the walk
    // at the first place it differs.
    for (const int id : tabbedTo) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        ASSERT_EQ(QApplication::focusWidget(), s.dlg.GetDlgItem(id));
        EXPECT_TRUE(inView(s.dlg.GetDlgItem(id))) << "button " << id;
    }
    // Going back to the first command must also undo the band's scrolling in full: the button
    // stands at its recorded place and not merely somewhere in view.
    EXPECT_EQ(inWindow(s.dlg.GetDlgItem(IDC_OPEN_SOURCE_IMAGE)), buttonsAt[IDC_OPEN_SOURCE_IMAGE]);
    EXPECT_EQ(inWindow(picture), corner - QPoint(horizontal->value(), vertical->value()))
        << "moving the focus among the buttons does not scroll the picture";
}

// Drags files onto a control of the window, as from a file manager, and lets go there.
// Returns whether the window took the drag.
bool DropOn(QWidget* target, const QList<QUrl>& urls) {
    // The events hold a pointer to this object and do not own it, so it has to live until both
    // have been sent. sendEvent delivers at once, which makes a local variable enough.
    QMimeData data;
    data.setUrls(urls);
    const QPoint at(2, 2);
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    // The drop is sent only after the enter event was accepted, as in a real drag. A refused enter
    // ends the matter, and the window gets no drop event.
    if (!enter.isAccepted()) {
        return false;
    }
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    return drop.isAccepted();
}

QUrl FileUrl(const std::string& path) {
    return QUrl::fromLocalFile(QString::fromStdString(path));
}

// Two dialogs start from the same open picture. One is given the file through the Open dialog, the
// other by a drop, and then messages, pictures and names are compared. Failing files are among the
// rows because the drop must report them in the same way.
TEST_F(Commands, DroppedFileTakesTheRoadOfAChosenOne) {
    const std::string first = WritePicture("first.bmp", MakePicture(8, 8, 17));
    const std::string dropped = WritePicture("dropped.bmp", MakePicture(12, 8, 18));
    const std::string another = WritePicture("another.bmp", MakePicture(16, 8, 19));
    const std::string garbage = Path("garbage.bmp");
    std::ofstream(garbage) << "this is not a picture";
    const std::string missing = Path("gone.bmp");
    struct Case {
        const char* what;
        std::vector<std::string> droppedFiles;
        std::string chosen;  // what the same user picks in the Open dialog instead
    };
    const std::vector<Case> cases = {
        {"a picture", {dropped}, dropped},
        {"a file that is not a picture", {garbage}, garbage},
        {"a file that is gone", {missing}, missing},
        {"several files: the first is opened", {dropped, another}, dropped},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DialogRun chose;
        chose.ClickAnswering(IDC_OPEN_SOURCE_IMAGE, first);
        // Both runs have shown first.bmp by now. The counts mark where the compared part begins.
        const std::size_t choseBefore = chose.ui.events.size();
        chose.ClickAnswering(IDC_OPEN_SOURCE_IMAGE, c.chosen);

        DialogRun drop;
        drop.ClickAnswering(IDC_OPEN_SOURCE_IMAGE, first);
        const std::size_t dropBefore = drop.ui.events.size();
        QList<QUrl> urls;
        for (const std::string& path : c.droppedFiles) {
            urls << FileUrl(path);
        }
        EXPECT_TRUE(DropOn(drop.dlg.GetDlgItem(IDC_PICTURE), urls));

        // The same things shown, in the same order, less the file dialog the drop needs not.
        const std::vector<std::string> choseShown(chose.ui.events.begin() + choseBefore, chose.ui.events.end());
        const std::vector<std::string> dropShown(drop.ui.events.begin() + dropBefore, drop.ui.events.end());
        ASSERT_FALSE(choseShown.empty());
        EXPECT_EQ(choseShown.front(), "file dialog");
        // For the good picture the chosen road shows "file dialog", "picture" and the drop just
        // "picture". Leaving out the first event of the chosen road must make the two lists equal.
        EXPECT_EQ(dropShown, std::vector<std::string>(choseShown.begin() + 1, choseShown.end()));
        EXPECT_FALSE(dropShown.empty()) << "the drop showed nothing";
        // The sizes are asserted first because the loop uses one index for both lists.
        ASSERT_EQ(drop.ui.messages.size(), chose.ui.messages.size());
        for (std::size_t i = 0; i < drop.ui.messages.size(); ++i) {
            EXPECT_EQ(drop.ui.messages[i].text, chose.ui.messages[i].text);
            EXPECT_EQ(drop.ui.messages[i].caption, chose.ui.messages[i].caption);
            EXPECT_EQ(drop.ui.messages[i].type, chose.ui.messages[i].type);
            // The owner is compared with the drop's own window, since the two runs have a window
            // each and their owners cannot be equal.
            EXPECT_EQ(drop.ui.messages[i].owner, drop.Window());
        }
        ASSERT_EQ(drop.ui.pictures.size(), chose.ui.pictures.size());
        EXPECT_EQ(drop.ui.pictures.back(), chose.ui.pictures.back());
        EXPECT_EQ(drop.dlg.Image().IsNull(), chose.dlg.Image().IsNull());
        // After a failed load both pictures are null and there are no pixels to compare; the check
        // above has already shown that the two agree on that.
        if (!chose.dlg.Image().IsNull()) {
            EXPECT_TRUE(SamePicture(drop.dlg.Image(), chose.dlg.Image()));
        }
        EXPECT_EQ(drop.dlg.OpenName(), chose.dlg.OpenName());
        EXPECT_EQ(drop.dlg.SaveName(), chose.dlg.SaveName());
    }
}

TEST_F(Commands, DragWithoutALocalFileIsRefused) {
    const std::string first = WritePicture("first.bmp", MakePicture(8, 8, 20));
    DialogRun s;
    s.ClickAnswering(IDC_OPEN_SOURCE_IMAGE, first);
    const std::vector<std::string> eventsBefore = s.ui.events;
    const DialogState before(s);
    // Two drags with nothing to open: a web address, which is no local file, and an empty list.
    // Both are turned down at the enter event, so no message appears either.
    EXPECT_FALSE(DropOn(s.dlg.GetDlgItem(IDC_PICTURE), {QUrl("https://example.org/picture.bmp")}));
    EXPECT_FALSE(DropOn(s.dlg.GetDlgItem(IDC_PICTURE), {}));
    EXPECT_EQ(s.ui.events, eventsBefore);
    EXPECT_TRUE(DialogState(s) == before);
}

// The start goes through InitInstance, as in the program, and not through DialogRun, because the
// opening of a named picture belongs to the start. The modal dialog holds up the test's own code,
// so everything done to it is done from a timer.
TEST_F(Commands, PictureNamedOnTheCommandLineOpensAtStart) {
    const IndexedImage picture = MakePicture(12, 8, 21);
    WritePicture("start.bmp", picture);
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        std::vector<std::string> events;  // what the user sees before touching anything
        std::string offeredForPicture;    // the name "Save BMP" then offers
    };
    // The names in the last column are full paths though the arguments are relative, and this
    // holds for the file that does not load as well: absent.png is remembered and offered as
    // absent.bmp in the current folder.
    const std::vector<Case> cases = {
        {"no argument", {}, {}, ""},
        {"a picture, named relative to the current folder", {"start.bmp"}, {"picture"}, Path("start.bmp")},
        {"a file that is not there", {"absent.png"}, {std::string("message: ") + kLoadFailed}, Path("absent.bmp")},
    };
    const QString previousFolder = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(m_dir.path()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // New for each row, so the recorded events, messages and requests start out empty and the
        // indices below count from 0.
        ScriptedDialogServices ui;
        theApp.m_arguments = c.arguments;
        std::vector<std::string> seenAtStart;
        std::vector<QWidget*> messageOwners;
        QWidget* mainWindow = nullptr;
        ModalWatchdog watchdog;
        // A timer, not a zero-time call, so that everything the dialog queued at start has run.
        QTimer::singleShot(20, [&] {
            qvx::CWnd* main = qvx::AfxGetMainWnd();
            // An ASSERT inside the lambda leaves the lambda alone and not the test, so the checks
            // after InitInstance still run.
            ASSERT_NE(main, nullptr);
            mainWindow = main->GetSafeHwnd();
            seenAtStart = ui.events;
            // The owners are copied as plain pointers while the window exists. Later they are only
            // compared with mainWindow and not used, because the window may be gone by then.
            for (const ShownMessage& message : ui.messages) {
                messageOwners.push_back(message.owner);
            }
            // "Save BMP" is used to read the remembered name because it shows its dialog even with
            // no picture open, as the row without arguments needs.
            ui.fileAnswers.push_back(std::nullopt);
            static_cast<QPushButton*>(main->GetDlgItem(IDC_SAVE_BMP))->click();
            // Cancel closes the main dialog, and with that InitInstance can return.
            static_cast<QPushButton*>(main->GetDlgItem(qvx::IDCANCEL))->click();
        });
        EXPECT_FALSE(theApp.InitInstance());
        EXPECT_FALSE(watchdog.fired);

        EXPECT_EQ(seenAtStart, c.events);
        for (QWidget* owner : messageOwners) {
            EXPECT_EQ(owner, mainWindow);
        }
        // Only one row shows a message and only one shows a picture, so these checks depend on
        // what was recorded. Whether something should have been shown is settled by the event list
        // above.
        if (!ui.messages.empty()) {
            EXPECT_EQ(ui.messages[0].type, qvx::MB_OK | qvx::MB_ICONEXCLAMATION);
            EXPECT_EQ(ui.messages[0].caption, kAppName);
        }
        if (!ui.pictures.empty()) {
            ExpectShows(ui.pictures[0], picture);
        }
        ASSERT_EQ(ui.fileRequests.size(), 1u);
        EXPECT_EQ(ui.fileRequests[0].initialName, c.offeredForPicture);
    }
    // theApp is shared by the whole test program, so the arguments are cleared to keep a later
    // start from opening this test's picture.
    theApp.m_arguments.clear();
    QDir::setCurrent(previousFolder);
}

TEST(DisplayCopy, ShowsEveryPixelInItsColourAtEveryDepth) {
    // The list covers 1, 4, 8, 16, 24 and 32 bits, and one 8-bit picture whose rows are stored
    // from the top down, so a copy that assumed the usual bottom-up order would come out mirrored.
    const char* const files[] = {"g/pal1.bmp",  "g/pal4.bmp",  "g/pal8.bmp", "g/pal8topdown.bmp",
                                 "g/rgb16.bmp", "g/rgb24.bmp", "g/rgb32.bmp"};
    for (const char* file : files) {
        SCOPED_TRACE(file);
        IndexedImage image;
        ASSERT_EQ(image.Load(BmpSuitePath(file)), qvx::LoadStatus::Ok);
        const QImage copy = MakeDisplayCopy(image);
        ASSERT_EQ(copy.size(), QSize(image.GetWidth(), image.GetHeight()));
        // 8-bit pictures keep their indices; the others are shown by colour.
        EXPECT_EQ(copy.format(), image.GetBPP() == 8 ? QImage::Format_Indexed8 : QImage::Format_RGB32);
        for (int y = 0; y < image.GetHeight(); ++y) {
            for (int x = 0; x < image.GetWidth(); ++x) {
                // GetPixel has red in the low byte, then green, then blue, while Qt's QRgb has
                // blue lowest. Pure red is 0x0000FF on the one side and 0xFFFF0000 on the other,
                // so the parts are taken out one by one and put together again by qRgb.
                const std::uint32_t bgr = image.GetPixel(x, y);
                const QRgb expected = qRgb(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF);
                ASSERT_EQ(copy.pixel(x, y), expected) << "pixel " << x << ',' << y;
                if (image.GetBPP() == 8) {
                    // Equal colours are not enough at 8 bits: two entries of the colour table can
                    // be the same colour, so the index itself is compared too.
                    ASSERT_EQ(copy.pixelIndex(x, y), *image.GetPixelAddress(x, y));
                }
            }
        }
    }
    // With no picture to copy, the result is a null QImage and not an error.
    EXPECT_TRUE(MakeDisplayCopy(IndexedImage()).isNull());
}

}  // namespace
