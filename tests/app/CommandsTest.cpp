// The five commands of the main dialog, driven through their buttons on the real dialog. The
// user's answers to the file dialogs are scripted, and what was shown (file dialogs, messages,
// pictures) is checked in the order it was shown.
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "ScriptedDialogServices.h"
#include "app/DisplayImage.h"
#include "app/QVX.h"
#include "app/QVXDlg.h"
#include "app/Resource.h"
#include "codec/Codec.h"
#include "platform/WinApp.h"

namespace {

using qvx::CellStore;
using qvx::FileDialogKind;
using qvx::IndexedImage;

constexpr const char* kOpenSourceFilter = "256 color Bitmap (*.bmp)|*.bmp|All Files (*.*)|*.*||";
constexpr const char* kSaveBmpFilter = "Bitmap File (*.bmp)|*.bmp|All Files (*.*)|*.*||";
constexpr const char* kSaveDataFilter = "Color Cell Compressed Bitmap (*.qvx)|*.qvx|All Files (*.*)|*.*||";
constexpr const char* kOpenCellFileFilter = "QVX encoded Bitmap (*.qvx)|*.qvx|All Files (*.*)|*.*||";

constexpr const char* kNot8Bit = "Sorry, image must be an 8bpp bitmap";
constexpr const char* kWidthRefused = "Sorry, image width must be factor of 4";
constexpr const char* kHeightRefused = "Sorry, image height must be factor of 4";
constexpr const char* kEncodingComplete = "Encoding complete.";
constexpr const char* kSaveComplete = "Save to file complete.";
constexpr const char* kNoResolution = "Error.  Load bmp image in desired resolution first...";
constexpr const char* kLoadFailed = "File not found or invalid format";

std::string BmpSuite(const char* name) {
    return std::string(QVX_TEST_DATA_DIR) + "/bmpsuite/" + name;
}

std::vector<std::uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// An 8-bit picture whose cells mix several colours of a palette with distinct entries, so an
// encode changes its pixels; seed makes pictures of the same size differ.
IndexedImage MakePicture(int width, int height, unsigned seed) {
    IndexedImage image;
    EXPECT_TRUE(image.Create(width, height, 8));
    qvx::ColorTable palette{};
    for (unsigned i = 0; i < palette.size(); ++i) {
        palette[i] = qvx::RgbQuad{static_cast<std::uint8_t>(i * 7 + seed), static_cast<std::uint8_t>(255 - i),
                                  static_cast<std::uint8_t>(i * 3 + 40 * seed), 0};
    }
    image.SetColorTable(0, 256, palette.data());
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            *image.GetPixelAddress(x, y) = static_cast<std::uint8_t>(x * 37 + y * 11 + x * y * 5 + seed * 29);
        }
    }
    return image;
}

// The main dialog with its state in view.
class CInspectableDlg : public CQVXDlg {
public:
    const IndexedImage& Image() const { return m_image; }
    const CellStore& Cells() const { return m_cells; }
    const std::string& OpenName() const { return m_openName; }
    const std::string& SaveName() const { return m_saveName; }
    QPixmap ShownBitmap() const { return m_picture.GetBitmap(); }
};

// One run of the main dialog as the program's main window, with the user's answers scripted.
struct Session {
    Session() {
        EXPECT_TRUE(dlg.Create());
        theApp.m_pMainWnd = &dlg;
    }
    ~Session() { theApp.m_pMainWnd = nullptr; }

    void Click(int id) {
        auto* button = qobject_cast<QPushButton*>(dlg.GetDlgItem(id));
        ASSERT_NE(button, nullptr) << "button " << id;
        button->click();
    }
    // Presses a button whose file dialog the user leaves with this answer (nothing: Cancel).
    void ClickAnswering(int id, std::optional<std::string> answer) {
        ui.fileAnswers.push_back(std::move(answer));
        Click(id);
    }
    QWidget* Window() const { return dlg.GetSafeHwnd(); }

    ScriptedDialogServices ui;
    CInspectableDlg dlg;
};

// Everything a command could change, to show that a command changed nothing.
struct DialogState {
    explicit DialogState(const Session& s)
        : width(s.dlg.Image().GetWidth()),
          height(s.dlg.Image().GetHeight()),
          bpp(s.dlg.Image().GetBPP()),
          bits(s.dlg.Image().Bits(), s.dlg.Image().Bits() + s.dlg.Image().BitsSize()),
          colorTable(s.dlg.Image().ColorTableRef()),
          palette(s.dlg.Cells().m_palette),
          masks(s.dlg.Cells().m_masks),
          colorPairs(s.dlg.Cells().m_colorPairs),
          openName(s.dlg.OpenName()),
          saveName(s.dlg.SaveName()),
          shownBitmap(s.dlg.ShownBitmap().cacheKey()) {}

    int width, height, bpp;
    std::vector<std::uint8_t> bits;
    qvx::ColorTable colorTable;
    qvx::ColorTable palette;
    std::vector<std::uint8_t> masks, colorPairs;
    std::string openName, saveName;
    qint64 shownBitmap;

    friend bool operator==(const DialogState&, const DialogState&) = default;
};

void ExpectRequest(const qvx::FileDialogRequest& request, FileDialogKind kind, const std::string& extension,
                   const std::string& initialName, unsigned flags, const char* filter) {
    EXPECT_EQ(request.kind, kind);
    EXPECT_EQ(request.defaultExtension, extension);
    EXPECT_EQ(request.initialName, initialName);
    EXPECT_EQ(request.flags, flags);
    EXPECT_EQ(request.filter, filter);
}

// A message of the dialog's own: owned by it, OK only, no icon, the application's name above.
void ExpectPlainMessage(const Session& s, const ShownMessage& message, const std::string& text) {
    EXPECT_EQ(message.text, text);
    EXPECT_EQ(message.caption, qvx::AfxGetAppName());
    EXPECT_EQ(message.type, qvx::MB_OK);
    EXPECT_EQ(message.owner, s.Window());
}

void ExpectStopMessage(const Session& s, const ShownMessage& message, const std::string& text) {
    EXPECT_EQ(message.text, text);
    EXPECT_EQ(message.caption, qvx::AfxGetAppName());
    EXPECT_EQ(message.type, qvx::MB_OK | qvx::MB_ICONSTOP);
    EXPECT_EQ(message.owner, s.Window());
}

// The picture shown is the 8-bit picture itself: same size, same indices, same colour table.
void ExpectShows(const QImage& shown, const IndexedImage& expected) {
    ASSERT_EQ(shown.format(), QImage::Format_Indexed8);
    ASSERT_EQ(shown.width(), expected.GetWidth());
    ASSERT_EQ(shown.height(), expected.GetHeight());
    ASSERT_EQ(shown.colorTable().size(), 256);
    for (int i = 0; i < 256; ++i) {
        const qvx::RgbQuad& entry = expected.ColorTableRef()[static_cast<std::size_t>(i)];
        ASSERT_EQ(shown.colorTable()[i], qRgb(entry.red, entry.green, entry.blue)) << "colour " << i;
    }
    for (int y = 0; y < shown.height(); ++y) {
        for (int x = 0; x < shown.width(); ++x) {
            ASSERT_EQ(shown.pixelIndex(x, y), *expected.GetPixelAddress(x, y)) << "pixel " << x << ',' << y;
        }
    }
}

void ExpectSamePicture(const IndexedImage& actual, const IndexedImage& expected) {
    ASSERT_EQ(actual.GetWidth(), expected.GetWidth());
    ASSERT_EQ(actual.GetHeight(), expected.GetHeight());
    ASSERT_EQ(actual.GetBPP(), expected.GetBPP());
    EXPECT_EQ(actual.ColorTableRef(), expected.ColorTableRef());
    for (int y = 0; y < actual.GetHeight(); ++y) {
        ASSERT_EQ(std::memcmp(actual.GetPixelAddress(0, y), expected.GetPixelAddress(0, y),
                              static_cast<std::size_t>(actual.GetWidth())), 0) << "row " << y;
    }
}

// A blank 8-bit picture: every index 0 and every colour-table entry zero.
void ExpectBlank(const IndexedImage& image, int width, int height) {
    ASSERT_EQ(image.GetWidth(), width);
    ASSERT_EQ(image.GetHeight(), height);
    ASSERT_EQ(image.GetBPP(), 8);
    EXPECT_EQ(image.ColorTableRef(), qvx::ColorTable{});
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            ASSERT_EQ(*image.GetPixelAddress(x, y), 0) << "pixel " << x << ',' << y;
        }
    }
}

class Commands : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    std::string Path(const char* name) const { return QDir(m_dir.path()).filePath(name).toStdString(); }

    std::string WritePicture(const char* name, const IndexedImage& image) const {
        const std::string path = Path(name);
        EXPECT_EQ(image.Save(path, qvx::ImageFormatBMP), qvx::SaveStatus::Ok);
        return path;
    }

    QStringList FilesInFolder() const { return QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden); }

    QTemporaryDir m_dir;
};

TEST_F(Commands, TypicalRoadShowsTheEncodedPictureAgainWhenItsDataIsRead) {
    const IndexedImage sourcePicture = MakePicture(16, 12, 1);
    const std::string source = WritePicture("source.bmp", sourcePicture);
    const std::string other = WritePicture("other.bmp", MakePicture(16, 12, 2));
    const std::string data = Path("cells.qvx");
    const std::string savedBmp = Path("encoded.bmp");

    // What an encode of the source must give, worked out on a copy.
    IndexedImage expected = sourcePicture;
    CellStore expectedCells;
    ASSERT_EQ(qvx::EncodeCells(expected, expectedCells), qvx::EncodeOutcome::Done);

    Session s;
    s.ClickAnswering(IDC_OPEN_SOURCE_IMAGE, source);
    ASSERT_EQ(s.ui.fileRequests.size(), 1u);
    ExpectRequest(s.ui.fileRequests[0], FileDialogKind::Open, "", "", 0, kOpenSourceFilter);
    EXPECT_EQ(s.ui.fileOwners[0], s.Window());
    EXPECT_TRUE(s.ui.messages.empty());
    ASSERT_EQ(s.ui.pictures.size(), 1u);
    ExpectShows(s.ui.pictures[0], sourcePicture);
    EXPECT_EQ(s.dlg.ShownBitmap().size(), QSize(16, 12));

    s.Click(IDC_ENCODE);
    // The message is shown while the picture still shows the source.
    EXPECT_EQ(s.ui.events, (std::vector<std::string>{"file dialog", "picture", "message: Encoding complete.", "picture"}));
    ASSERT_EQ(s.ui.messages.size(), 1u);
    ExpectPlainMessage(s, s.ui.messages[0], kEncodingComplete);
    ASSERT_EQ(s.ui.pictures.size(), 2u);
    const QImage encodedView = s.ui.pictures[1];
    ExpectShows(encodedView, expected);
    EXPECT_NE(encodedView, s.ui.pictures[0]) << "the encode changed no pixel, so this road proves little";

    s.ClickAnswering(IDC_SAVE_DATA, data);
    ASSERT_EQ(s.ui.fileRequests.size(), 2u);
    ExpectRequest(s.ui.fileRequests[1], FileDialogKind::Save, "qvx", source, qvx::OFN_OVERWRITEPROMPT, kSaveDataFilter);
    ASSERT_EQ(s.ui.messages.size(), 2u);
    ExpectPlainMessage(s, s.ui.messages[1], kSaveComplete);
    const std::vector<std::uint8_t> written = ReadBytes(data);
    ASSERT_EQ(written.size(), 1024u + 4u * 12u);
    EXPECT_EQ(std::memcmp(written.data(), sourcePicture.ColorTableRef().data(), 1024), 0);
    for (std::size_t cell = 0; cell < 12; ++cell) {
        const std::uint8_t* record = written.data() + 1024 + 4 * cell;
        EXPECT_EQ(record[0], expectedCells.m_colorPairs[2 * cell]) << "cell " << cell;
        EXPECT_EQ(record[1], expectedCells.m_colorPairs[2 * cell + 1]) << "cell " << cell;
        EXPECT_EQ(record[2], expectedCells.m_masks[2 * cell]) << "cell " << cell;
        EXPECT_EQ(record[3], expectedCells.m_masks[2 * cell + 1]) << "cell " << cell;
    }

    s.ClickAnswering(IDC_SAVE_BMP, savedBmp);
    ASSERT_EQ(s.ui.fileRequests.size(), 3u);
    ExpectRequest(s.ui.fileRequests[2], FileDialogKind::Save, "bmp", source, qvx::OFN_OVERWRITEPROMPT, kSaveBmpFilter);
    ASSERT_EQ(s.ui.messages.size(), 3u);
    ExpectPlainMessage(s, s.ui.messages[2], kSaveComplete);
    IndexedImage reloaded;
    ASSERT_EQ(reloaded.Load(savedBmp), qvx::LoadStatus::Ok);
    ExpectSamePicture(reloaded, expected);

    s.ClickAnswering(IDC_OPEN_SOURCE_IMAGE, other);
    ExpectRequest(s.ui.fileRequests[3], FileDialogKind::Open, "", source, 0, kOpenSourceFilter);
    ASSERT_EQ(s.ui.pictures.size(), 3u);
    EXPECT_NE(s.ui.pictures[2], encodedView);

    s.ClickAnswering(IDC_OPEN_CELL_FILE, data);
    ASSERT_EQ(s.ui.fileRequests.size(), 5u);
    ExpectRequest(s.ui.fileRequests[4], FileDialogKind::Open, "", other, 0, kOpenCellFileFilter);
    EXPECT_EQ(s.ui.fileOwners[4], s.Window());
    EXPECT_EQ(s.ui.messages.size(), 3u) << "reading a data file shows no message";
    ASSERT_EQ(s.ui.pictures.size(), 4u);
    ExpectShows(s.ui.pictures[3], expected);
    EXPECT_EQ(s.ui.pictures[3], encodedView);
    ExpectSamePicture(s.dlg.Image(), expected);
    EXPECT_EQ(s.dlg.OpenName(), other);
    EXPECT_EQ(s.dlg.SaveName(), other);
}

TEST_F(Commands, EncodeRefusesPicturesItCannotCutIntoCells) {
    struct Case {
        const char* what;
        std::string picture;  // empty: nothing opened
        const char* message;
    };
    const std::vector<Case> cases = {
        {"no picture", "", kNot8Bit},
        {"24-bit picture", BmpSuite("g/rgb24.bmp"), kNot8Bit},
        {"4-bit picture", BmpSuite("g/pal4.bmp"), kNot8Bit},
        {"width 13", WritePicture("w13.bmp", MakePicture(13, 16, 3)), kWidthRefused},
        {"height 13", WritePicture("h13.bmp", MakePicture(16, 13, 3)), kHeightRefused},
        {"width and height 13: width is checked first", WritePicture("wh13.bmp", MakePicture(13, 13, 3)), kWidthRefused},
        {"127 x 64 8-bit picture", BmpSuite("g/pal8.bmp"), kWidthRefused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Session s;
        if (!c.picture.empty()) {
            s.ClickAnswering(IDC_OPEN_SOURCE_IMAGE, c.picture);
            ASSERT_TRUE(s.ui.messages.empty()) << "the picture did not load";
        }
        const std::size_t picturesBefore = s.ui.pictures.size();
        const DialogState before(s);

        s.Click(IDC_ENCODE);
        ASSERT_EQ(s.ui.messages.size(), 1u);
        ExpectPlainMessage(s, s.ui.messages[0], c.message);
        EXPECT_EQ(s.ui.pictures.size(), picturesBefore);
        EXPECT_TRUE(DialogState(s) == before) << "a refused encode changed the picture, the store or a name";
    }
}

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
        Session s;
        for (const std::string& path : c.opened) {
            s.ClickAnswering(IDC_OPEN_SOURCE_IMAGE, path);
        }
        const std::size_t dialogsBefore = s.ui.fileRequests.size();
        const std::size_t messagesBefore = s.ui.messages.size();
        const std::size_t picturesBefore = s.ui.pictures.size();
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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Session s;
        s.ClickAnswering(IDC_OPEN_SOURCE_IMAGE, source);
        s.Click(IDC_ENCODE);
        const std::size_t messagesBefore = s.ui.messages.size();
        const std::size_t picturesBefore = s.ui.pictures.size();
        const QStringList filesBefore = FilesInFolder();
        const DialogState before(s);

        s.ClickAnswering(c.button, std::nullopt);
        EXPECT_TRUE(s.ui.fileAnswers.empty()) << "the file dialog was not shown";
        EXPECT_EQ(s.ui.messages.size(), messagesBefore);
        EXPECT_EQ(s.ui.pictures.size(), picturesBefore);
        EXPECT_EQ(FilesInFolder(), filesBefore);
        EXPECT_TRUE(DialogState(s) == before);
    }
}

TEST_F(Commands, CancelledOpenCellFileLeavesABlankPictureThatEncodesToBlackCells) {
    const std::string source = WritePicture("source.bmp", MakePicture(16, 8, 6));
    const std::string data = Path("blank.qvx");
    Session s;
    s.ClickAnswering(IDC_OPEN_SOURCE_IMAGE, source);
    s.Click(IDC_ENCODE);  // leaves non-zero cells in the store
    ASSERT_EQ(s.ui.messages.size(), 1u);
    const std::size_t picturesBefore = s.ui.pictures.size();
    const qint64 shownBefore = s.dlg.ShownBitmap().cacheKey();

    s.ClickAnswering(IDC_OPEN_CELL_FILE, std::nullopt);
    EXPECT_TRUE(s.ui.fileAnswers.empty()) << "the file dialog was not shown";
    ExpectBlank(s.dlg.Image(), 16, 8);
    EXPECT_EQ(s.ui.messages.size(), 1u);
    EXPECT_EQ(s.ui.pictures.size(), picturesBefore);
    EXPECT_EQ(s.dlg.ShownBitmap().cacheKey(), shownBefore) << "the control still shows the previous picture";
    EXPECT_EQ(s.dlg.OpenName(), source);
    EXPECT_EQ(s.dlg.SaveName(), source);

    s.Click(IDC_ENCODE);
    ASSERT_EQ(s.ui.messages.size(), 2u);
    ExpectPlainMessage(s, s.ui.messages[1], kEncodingComplete);
    const CellStore& cells = s.dlg.Cells();
    EXPECT_EQ(cells.m_palette, qvx::ColorTable{});
    for (std::size_t i = 0; i < 2 * 8; ++i) {
        EXPECT_EQ(cells.m_masks[i], 0) << "mask byte " << i;
        EXPECT_EQ(cells.m_colorPairs[i], 0) << "index " << i;
    }
    ASSERT_EQ(s.ui.pictures.size(), picturesBefore + 1);
    const QImage black = s.ui.pictures.back().convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < black.height(); ++y) {
        for (int x = 0; x < black.width(); ++x) {
            ASSERT_EQ(black.pixel(x, y), qRgb(0, 0, 0)) << "pixel " << x << ',' << y;
        }
    }

    // Saved, the data is zero throughout: palette and every cell.
    s.ClickAnswering(IDC_SAVE_DATA, data);
    EXPECT_EQ(ReadBytes(data), std::vector<std::uint8_t>(1024 + 4 * 8, 0));
}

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
        {"a BMP with a bad header", BmpSuite("b/badheadersize.bmp")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Session s;
        s.ClickAnswering(IDC_OPEN_SOURCE_IMAGE, good);
        const qint64 shownBefore = s.dlg.ShownBitmap().cacheKey();

        s.ClickAnswering(IDC_OPEN_SOURCE_IMAGE, c.path);
        ASSERT_EQ(s.ui.messages.size(), 1u);
        // The application-level box: the warning icon, owned by the main window.
        EXPECT_EQ(s.ui.messages[0].text, kLoadFailed);
        EXPECT_EQ(s.ui.messages[0].caption, qvx::AfxGetAppName());
        EXPECT_EQ(s.ui.messages[0].type, qvx::MB_OK | qvx::MB_ICONEXCLAMATION);
        EXPECT_EQ(s.ui.messages[0].owner, s.Window());
        EXPECT_EQ(s.ui.pictures.size(), 1u);
        EXPECT_EQ(s.dlg.ShownBitmap().cacheKey(), shownBefore);
        EXPECT_TRUE(s.dlg.Image().IsNull());

        s.Click(IDC_ENCODE);
        s.Click(IDC_OPEN_CELL_FILE);
        ASSERT_EQ(s.ui.messages.size(), 3u);
        EXPECT_EQ(s.ui.messages[1].text, kNot8Bit);
        EXPECT_EQ(s.ui.messages[2].text, kNoResolution);

        // The Save dialogs offer the name that failed, the Open dialog the last one that loaded.
        s.ClickAnswering(IDC_SAVE_DATA, std::nullopt);
        s.ClickAnswering(IDC_SAVE_BMP, std::nullopt);
        s.ClickAnswering(IDC_OPEN_SOURCE_IMAGE, std::nullopt);
        ASSERT_EQ(s.ui.fileRequests.size(), 5u);
        EXPECT_EQ(s.ui.fileRequests[2].initialName, c.path);
        EXPECT_EQ(s.ui.fileRequests[3].initialName, c.path);
        EXPECT_EQ(s.ui.fileRequests[4].initialName, good);
    }
}

TEST_F(Commands, MissingDataFileIsAFileErrorThatLeavesTheBlankPicture) {
    const std::string source = WritePicture("source.bmp", MakePicture(8, 12, 8));
    const std::string missing = Path("typed-but-absent.qvx");
    Session s;
    s.ClickAnswering(IDC_OPEN_SOURCE_IMAGE, source);
    s.Click(IDC_ENCODE);
    const CellStore cellsBefore = s.dlg.Cells();
    const std::size_t picturesBefore = s.ui.pictures.size();

    s.ClickAnswering(IDC_OPEN_CELL_FILE, missing);
    ASSERT_EQ(s.ui.messages.size(), 2u);
    ExpectStopMessage(s, s.ui.messages[1], missing + " was not found.");
    ExpectBlank(s.dlg.Image(), 8, 12);
    EXPECT_EQ(s.ui.pictures.size(), picturesBefore) << "nothing was decoded, so nothing is refreshed";
    EXPECT_EQ(s.dlg.Cells().m_palette, cellsBefore.m_palette);
    EXPECT_EQ(s.dlg.Cells().m_masks, cellsBefore.m_masks);

    // The dialog goes on: the next command works as usual.
    s.Click(IDC_ENCODE);
    ASSERT_EQ(s.ui.messages.size(), 3u);
    EXPECT_EQ(s.ui.messages[2].text, kEncodingComplete);
}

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
        Session s;
        s.ClickAnswering(IDC_OPEN_SOURCE_IMAGE, source);
        s.Click(IDC_ENCODE);
        const QStringList filesBefore = FilesInFolder();
        const DialogState before(s);

        s.ClickAnswering(c.button, c.target);
        ASSERT_EQ(s.ui.messages.size(), 2u) << "one report, and no completion message";
        ExpectStopMessage(s, s.ui.messages[1], c.message);
        EXPECT_EQ(FilesInFolder(), filesBefore) << "no temporary file is left behind";
        EXPECT_TRUE(DialogState(s) == before);
    }
}

TEST_F(Commands, SavesBeforeAnyEncodeWriteZeroDataAndTheSourceAsLoaded) {
    const IndexedImage picture = MakePicture(12, 8, 10);
    const std::string source = WritePicture("source.bmp", picture);
    Session s;
    s.ClickAnswering(IDC_OPEN_SOURCE_IMAGE, source);
    s.ClickAnswering(IDC_SAVE_DATA, Path("unencoded.qvx"));
    s.ClickAnswering(IDC_SAVE_BMP, Path("unencoded.bmp"));
    ASSERT_EQ(s.ui.messages.size(), 2u);
    ExpectPlainMessage(s, s.ui.messages[0], kSaveComplete);
    ExpectPlainMessage(s, s.ui.messages[1], kSaveComplete);

    EXPECT_EQ(ReadBytes(Path("unencoded.qvx")), std::vector<std::uint8_t>(1024 + 4 * 6, 0));
    IndexedImage saved;
    ASSERT_EQ(saved.Load(Path("unencoded.bmp")), qvx::LoadStatus::Ok);
    ExpectSamePicture(saved, picture);
}

TEST_F(Commands, RememberedNamesPrefillEachDialog) {
    const std::string first = WritePicture("first.bmp", MakePicture(8, 8, 11));
    const std::string second = WritePicture("second.bmp", MakePicture(8, 8, 12));
    const std::string data = Path("data.qvx");
    const std::string bmp = Path("saved.bmp");

    Session s;
    // Which name each dialog offers, step by step: {open picture, save BMP, save data, open data}.
    const auto offered = [&s](bool withCellFile) {
        std::vector<std::string> names;
        std::vector<int> buttons = {IDC_OPEN_SOURCE_IMAGE, IDC_SAVE_BMP, IDC_SAVE_DATA};
        if (withCellFile) {
            buttons.push_back(IDC_OPEN_CELL_FILE);
        }
        for (const int button : buttons) {
            const std::size_t shown = s.ui.fileRequests.size();
            s.ClickAnswering(button, std::nullopt);
            names.push_back(s.ui.fileRequests.size() == shown + 1 ? s.ui.fileRequests.back().initialName : "(none)");
        }
        return names;
    };

    EXPECT_EQ(offered(false), (std::vector<std::string>{"", "", ""})) << "at start-up";

    s.ClickAnswering(IDC_OPEN_SOURCE_IMAGE, first);
    // The cancelled Open QVX File of the round below leaves a blank picture; reopen after it.
    EXPECT_EQ(offered(true), (std::vector<std::string>{first, first, first, first})) << "after opening a picture";

    s.ClickAnswering(IDC_OPEN_SOURCE_IMAGE, first);
    s.Click(IDC_ENCODE);
    s.ClickAnswering(IDC_SAVE_DATA, data);
    s.ClickAnswering(IDC_SAVE_BMP, bmp);
    s.ClickAnswering(IDC_OPEN_CELL_FILE, data);
    EXPECT_EQ(offered(true), (std::vector<std::string>{first, first, first, first}))
        << "saving and reading data files change no name";

    s.ClickAnswering(IDC_OPEN_SOURCE_IMAGE, second);
    s.ClickAnswering(IDC_OPEN_SOURCE_IMAGE, std::nullopt);
    EXPECT_EQ(s.dlg.OpenName(), second) << "a cancelled Open dialog changes no name";
    EXPECT_EQ(s.dlg.SaveName(), second);
}

TEST_F(Commands, OpeningThePicturesOwnPathAsDataReadsItsBytesAsCells) {
    // Right after opening, the Open dialog of "Open QVX File" offers the picture itself.
    const std::string source = WritePicture("source.bmp", MakePicture(8, 8, 13));
    const std::vector<std::uint8_t> bytes = ReadBytes(source);
    ASSERT_GE(bytes.size(), 1024u + 16u);
    Session s;
    s.ClickAnswering(IDC_OPEN_SOURCE_IMAGE, source);
    s.ClickAnswering(IDC_OPEN_CELL_FILE, source);
    EXPECT_EQ(s.ui.fileRequests.back().initialName, source);
    EXPECT_TRUE(s.ui.messages.empty());
    ASSERT_EQ(s.ui.pictures.size(), 2u);
    EXPECT_EQ(std::memcmp(s.dlg.Cells().m_palette.data(), bytes.data(), 1024), 0);
    // The first cell's record follows the palette: two indices, then the mask.
    EXPECT_EQ(s.dlg.Cells().m_colorPairs[0], bytes[1024]);
    EXPECT_EQ(s.dlg.Cells().m_colorPairs[1], bytes[1025]);
    EXPECT_EQ(s.dlg.Cells().m_masks[0], bytes[1026]);
    EXPECT_EQ(s.dlg.Cells().m_masks[1], bytes[1027]);
}

TEST_F(Commands, PictureControlTakesEachNewPictureInPlaceOfTheOld) {
    const std::string small = WritePicture("small.bmp", MakePicture(8, 4, 14));
    const std::string wide = WritePicture("wide.bmp", MakePicture(40, 12, 15));
    Session s;
    s.ClickAnswering(IDC_OPEN_SOURCE_IMAGE, small);
    QLabel* label = qobject_cast<QLabel*>(s.dlg.GetDlgItem(IDC_PICTURE));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->size(), QSize(8, 4));
    const QPoint corner = label->pos();

    s.ClickAnswering(IDC_OPEN_SOURCE_IMAGE, wide);
    EXPECT_EQ(label->size(), QSize(40, 12));
    EXPECT_EQ(label->pos(), corner) << "the picture's top-left corner stays put";
    EXPECT_EQ(label->pixmap().size(), QSize(40, 12));
    EXPECT_EQ(label->pixmap().toImage().convertToFormat(QImage::Format_RGB32),
              s.ui.pictures.back().convertToFormat(QImage::Format_RGB32));
}

TEST(DisplayCopy, ShowsEveryPixelInItsColourAtEveryDepth) {
    const char* const files[] = {"g/pal1.bmp", "g/pal4.bmp", "g/pal8.bmp", "g/pal8topdown.bmp",
                                 "g/rgb16.bmp", "g/rgb24.bmp", "g/rgb32.bmp"};
    for (const char* file : files) {
        SCOPED_TRACE(file);
        IndexedImage image;
        ASSERT_EQ(image.Load(BmpSuite(file)), qvx::LoadStatus::Ok);
        const QImage copy = MakeDisplayCopy(image);
        ASSERT_EQ(copy.size(), QSize(image.GetWidth(), image.GetHeight()));
        // 8-bit pictures keep their indices; the others are shown by colour.
        EXPECT_EQ(copy.format(), image.GetBPP() == 8 ? QImage::Format_Indexed8 : QImage::Format_RGB32);
        for (int y = 0; y < image.GetHeight(); ++y) {
            for (int x = 0; x < image.GetWidth(); ++x) {
                const std::uint32_t bgr = image.GetPixel(x, y);
                const QRgb expected = qRgb(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF);
                ASSERT_EQ(copy.pixel(x, y), expected) << "pixel " << x << ',' << y;
                if (image.GetBPP() == 8) {
                    ASSERT_EQ(copy.pixelIndex(x, y), *image.GetPixelAddress(x, y));
                }
            }
        }
    }
    EXPECT_TRUE(MakeDisplayCopy(IndexedImage()).isNull());
}

}  // namespace
