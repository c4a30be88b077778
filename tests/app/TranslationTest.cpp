// The dialog's texts go through the translation: with a translator installed that marks every
// text it is asked for, each text the user sees arrives marked, in the context of the class
// that shows it, with the arguments filled in after the translation. Without one, every text is
// exactly its source (which the other dialog tests check text by text).
#include <optional>
#include <string>
#include <vector>

#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include "MarkingTranslator.h"
#include "ScriptedDialogServices.h"
#include "TestPictures.h"
#include "app/AboutDlg.h"
#include "app/QVX.h"
#include "app/QVXDlg.h"
#include "app/QualityReport.h"
#include "app/Resource.h"
#include "image/IndexedImage.h"
#include "platform/StatusBar.h"
#include "platform/Translate.h"

namespace {

using qvx::Arg;
using qvx::Tr;

std::string Mark(const std::string& context, const std::string& text) {
    return MarkingTranslator::Mark(context, text);
}

TEST(Translate, ArgumentsGoIntoTheTranslatedTextInOnePass) {
    struct Case {
        const char* source;
        std::vector<std::string> arguments;
        std::string untranslated;
    };
    const Case cases[] = {
        {"Save to file complete.", {}, "Save to file complete."},
        {"Could not save the %1 file %2", {"BMP", "/tmp/a.bmp"}, "Could not save the BMP file /tmp/a.bmp"},
        // An argument is never searched for markers itself.
        {"%1 was not found.", {"/tmp/100%2 %1.qvx"}, "/tmp/100%2 %1.qvx was not found."},
        // Markers may come in any order and more than once; one without an argument stays.
        {"%2 before %1, %1 again, %3 stays", {"one", "two"}, "two before one, one again, %3 stays"},
        // A per cent sign that is no marker stays as it is.
        {"Differing pixels: %1 of %2 (%3%)", {"5", "16", "31.25"}, "Differing pixels: 5 of 16 (31.25%)"},
        {"", {"ignored"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        const auto fill = [&c] {
            switch (c.arguments.size()) {
            case 0:
                return Tr("Test", c.source);
            case 1:
                return Arg(Tr("Test", c.source), {c.arguments[0]});
            case 2:
                return Arg(Tr("Test", c.source), {c.arguments[0], c.arguments[1]});
            default:
                return Arg(Tr("Test", c.source), {c.arguments[0], c.arguments[1], c.arguments[2]});
            }
        };
        EXPECT_EQ(fill(), c.untranslated);
        MarkingTranslator translator;
        EXPECT_EQ(fill(), c.untranslated.empty() ? "" : Mark("Test", c.untranslated));
    }
}

// The main dialog as the program's main window, every text marked. It need not be shown:
// its buttons are clicked and its menu read from the code.
struct MarkedSession {
    MarkedSession() {
        EXPECT_TRUE(dlg.Create());
        theApp.m_pMainWnd = &dlg;
    }
    ~MarkedSession() { theApp.m_pMainWnd = nullptr; }

    QWidget* Window() const { return dlg.GetSafeHwnd(); }
    std::string Status() const {
        const auto* bar = dynamic_cast<const qvx::StatusBarLabel*>(dlg.GetDlgItem(IDC_STATUS_BAR));
        return bar != nullptr ? bar->text().toStdString() : "(no status bar)";
    }
    void Click(int id, std::optional<std::string> fileAnswer = std::nullopt) {
        if (fileAnswer) {
            ui.fileAnswers.push_back(fileAnswer);
        }
        auto* button = qobject_cast<QPushButton*>(dlg.GetDlgItem(id));
        ASSERT_NE(button, nullptr) << "button " << id;
        button->click();
    }
    std::string LastMessage() const { return ui.messages.empty() ? "(no message)" : ui.messages.back().text; }
    // The texts of the context menu's entries, in order, separators left out.
    std::vector<std::string> ContextMenu() {
        std::vector<std::string> texts;
        QTimer::singleShot(0, [&texts] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            ASSERT_NE(menu, nullptr) << "no context menu";
            for (const QAction* action : menu->actions()) {
                if (!action->isSeparator()) {
                    texts.push_back(action->text().toStdString());
                }
            }
            menu->close();
        });
        const QPoint inside(5, 5);
        QContextMenuEvent click(QContextMenuEvent::Mouse, inside, dlg.GetCanvas()->mapToGlobal(inside));
        QApplication::sendEvent(dlg.GetCanvas(), &click);
        return texts;
    }

    MarkingTranslator translator;
    ScriptedDialogServices ui;
    CQVXDlg dlg;
};

class Translation : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    std::string Path(const char* name) const { return QDir(m_dir.path()).filePath(name).toStdString(); }

    QTemporaryDir m_dir;
};

TEST_F(Translation, TheMainDialogsCaptionButtonsAndMenusAreTranslated) {
    MarkedSession s;
    EXPECT_EQ(s.Window()->windowTitle().toStdString(), Mark("CQVXDlg", "Color Cell Compression Utility"));
    const std::pair<int, const char*> buttons[] = {
        {qvx::IDOK, "OK"},
        {qvx::IDCANCEL, "Cancel"},
        {IDC_OPEN_SOURCE_IMAGE, "Open 8bpp Source Image"},
        {IDC_ENCODE, "Encode"},
        {IDC_SAVE_BMP, "Save BMP"},
        {IDC_SAVE_DATA, "Save Data"},
        {IDC_OPEN_CELL_FILE, "Open QVX File"},
    };
    for (const auto& [id, text] : buttons) {
        const auto* button = qobject_cast<QPushButton*>(s.dlg.GetDlgItem(id));
        ASSERT_NE(button, nullptr) << text;
        EXPECT_EQ(button->text().toStdString(), Mark("CQVXDlg", text));
    }

    const std::vector<std::string> expectedMenu = {
        Mark("CQVXDlg", "Show Source\tS"),
        Mark("CQVXDlg", "Show Error\tE"),
        Mark("CQVXDlg", "Quality...\tQ"),
        Mark("CDialogEx", "&Close"),
        Mark("CQVXDlg", "Encode with Fitted Palette"),
        Mark("StringTable", "&About QVX..."),
    };
    EXPECT_EQ(s.ContextMenu(), expectedMenu);

    s.dlg.SendMessage(qvx::Message::Command, qvx::ID_HELP);
    EXPECT_EQ(s.LastMessage(), Mark("CWinApp", std::string(qvx::kNoHelpText)));
}

TEST_F(Translation, TheAboutBoxIsTranslated) {
    MarkingTranslator translator;
    CAboutDlg about;
    ASSERT_TRUE(about.Create());
    EXPECT_EQ(about.GetSafeHwnd()->windowTitle().toStdString(), Mark("CAboutDlg", "About QVX"));
    std::vector<std::string> texts;
    for (const QLabel* label : about.GetSafeHwnd()->findChildren<QLabel*>()) {
        if (label->pixmap().isNull()) {
            texts.push_back(label->text().toStdString());
        }
    }
    EXPECT_EQ(texts, (std::vector<std::string>{Mark("CAboutDlg", "QVX, Version 1.0"),
                                               Mark("CAboutDlg", "Color Cell Compression")}));
    const auto* ok = qobject_cast<QPushButton*>(about.GetDlgItem(qvx::IDOK));
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->text().toStdString(), Mark("CAboutDlg", "OK"));
}

TEST_F(Translation, MessagesFiltersAndTheStatusBarAreTranslatedAlongTheCommands) {
    const std::string picture = Path("cells.bmp");
    ASSERT_EQ(qvx::test::MakePicture(8, 8, 2).Save(picture, qvx::ImageFormatBMP), qvx::SaveStatus::Ok);
    MarkedSession s;
    const std::string zoom = Mark("CQVXDlg", "Zoom " + Mark("CQVXDlg", "1:1"));
    EXPECT_EQ(s.Status(), Mark("CQVXDlg", "No picture is open") + "  |  " + zoom);

    s.Click(IDC_ENCODE);
    EXPECT_EQ(s.LastMessage(), Mark("CQVXDlg", "No picture is open."));
    s.Click(IDC_OPEN_CELL_FILE);
    EXPECT_EQ(s.LastMessage(), Mark("CQVXDlg", "Error.  Load bmp image in desired resolution first..."));

    const std::string missing = Path("missing.bmp");
    s.Click(IDC_OPEN_SOURCE_IMAGE, missing);
    EXPECT_EQ(s.LastMessage(), Mark("CQVXDlg", "File not found or invalid format"));
    EXPECT_EQ(s.Status(), Mark("CQVXDlg", "missing.bmp did not open: no picture is open") + "  |  " + zoom);

    s.Click(IDC_OPEN_SOURCE_IMAGE, picture);
    s.Click(IDC_SAVE_DATA);
    EXPECT_EQ(s.LastMessage(), Mark("CQVXDlg", "Nothing has been encoded from this picture yet. Press Encode first."));
    s.Click(IDC_ENCODE);
    // The codec words its outcomes; the dialog translates them as it shows them.
    EXPECT_EQ(s.LastMessage(), Mark("EncodeOutcome", "Encoding complete."));
    EXPECT_EQ(s.Status(),
              Mark("CQVXDlg", "cells.bmp  8 x 8  8 bpp") + "  |  " + Mark("CQVXDlg", "Encoded") + "  |  " + zoom);

    s.ui.messageAnswers.push_back(qvx::IDNO);
    s.Click(qvx::IDCANCEL);
    EXPECT_EQ(s.LastMessage(), Mark("CQVXDlg", "The encoded picture has not been saved. Close anyway?"));

    s.Click(IDC_SAVE_DATA, Path("cells.qvx"));
    EXPECT_EQ(s.LastMessage(), Mark("CQVXDlg", "Save to file complete."));
    s.Click(IDC_SAVE_BMP, Path("encoded.bmp"));
    EXPECT_EQ(s.LastMessage(), Mark("CQVXDlg", "Save to file complete."));
    s.Click(IDC_SAVE_BMP, Path("no folder/cells.bmp"));
    EXPECT_EQ(s.LastMessage(), Mark("CQVXDlg", "Could not save the BMP file " + Path("no folder/cells.bmp")));

    s.dlg.SendMessage(qvx::Message::SysCommand, IDM_ENCODE_FITTED);
    ASSERT_EQ(s.ui.progress.size(), 1u);
    EXPECT_EQ(s.ui.progress[0]->text, Mark("CQVXDlg", "Fitting a palette to the cells of the picture..."));
    EXPECT_EQ(s.LastMessage(), Mark("EncodeOutcome", "Encoding complete."));

    // A file error is worded from its cause, the path filled in after the translation.
    s.Click(IDC_OPEN_CELL_FILE, Path("missing.qvx"));
    EXPECT_EQ(s.LastMessage(), Mark("CFileException", Path("missing.qvx") + " was not found."));
    s.Click(IDC_OPEN_CELL_FILE, picture);
    EXPECT_EQ(s.LastMessage(), Mark("CQVXDlg", "cells.bmp is a BMP picture, not Color Cell data."));

    // The patterns of the file dialogs' filters stay as they are; their descriptions are
    // translated.
    const auto marked = [](const char* filter) {
        std::vector<qvx::FileFilter> entries = qvx::ParseFilterString(filter);
        for (qvx::FileFilter& entry : entries) {
            entry.description = Mark("CQVXDlg", entry.description);
        }
        return entries;
    };
    const std::vector<std::vector<qvx::FileFilter>> expectedFilters = {
        marked("Pictures (*.bmp;*.png;*.gif;*.jpg;*.jpeg;*.tif;*.tiff;*.webp;*.avif;*.heic;*.heif)|*.bmp;*.png;*.gif;*.jpg;*.jpeg;*.tif;*.tiff;*.webp;*.avif;*.heic;*.heif|"
               "256 color Bitmap (*.bmp)|*.bmp|All Files (*.*)|*.*||"),
        marked("Pictures (*.bmp;*.png;*.gif;*.jpg;*.jpeg;*.tif;*.tiff;*.webp;*.avif;*.heic;*.heif)|*.bmp;*.png;*.gif;*.jpg;*.jpeg;*.tif;*.tiff;*.webp;*.avif;*.heic;*.heif|"
               "256 color Bitmap (*.bmp)|*.bmp|All Files (*.*)|*.*||"),
        marked("Color Cell Compressed Bitmap (*.qvx)|*.qvx|All Files (*.*)|*.*||"),
        marked("Bitmap File (*.bmp)|*.bmp|PNG File (*.png)|*.png|All Files (*.*)|*.*||"),
        marked("Bitmap File (*.bmp)|*.bmp|PNG File (*.png)|*.png|All Files (*.*)|*.*||"),
        marked("QVX encoded Bitmap (*.qvx)|*.qvx|All Files (*.*)|*.*||"),
        marked("QVX encoded Bitmap (*.qvx)|*.qvx|All Files (*.*)|*.*||"),
    };
    ASSERT_EQ(s.ui.fileRequests.size(), expectedFilters.size());
    for (std::size_t i = 0; i < expectedFilters.size(); ++i) {
        SCOPED_TRACE(s.ui.fileRequests[i].filter);
        EXPECT_EQ(qvx::ParseFilterString(s.ui.fileRequests[i].filter), expectedFilters[i]);
    }
}

TEST_F(Translation, TheQualityBoxIsTranslatedLineByLine) {
    QualityFigures figures;
    figures.width = 8;
    figures.height = 4;
    figures.difference.pixelCount = 32;
    figures.dataFileBytes = 1032;
    figures.bmpFileBytes = EightBitBmpBytes(8, 4);
    const std::string plain = QualityReportText(figures);
    MarkingTranslator translator;
    const std::string translated = QualityReportText(figures);
    // Every line that says something is marked; the empty lines between the groups stay.
    QStringList plainLines = QString::fromStdString(plain).split(QLatin1Char('\n'));
    QStringList translatedLines = QString::fromStdString(translated).split(QLatin1Char('\n'));
    ASSERT_EQ(plainLines.size(), translatedLines.size()) << translated;
    for (qsizetype i = 0; i < plainLines.size(); ++i) {
        SCOPED_TRACE(plainLines[i].toStdString());
        if (plainLines[i].isEmpty()) {
            EXPECT_TRUE(translatedLines[i].isEmpty());
        } else {
            EXPECT_TRUE(translatedLines[i].startsWith(QStringLiteral("[QualityReport] ")));
        }
    }
    EXPECT_NE(translated.find(Mark("QualityReport", "Source file: unknown")), std::string::npos);
}

}  // namespace
