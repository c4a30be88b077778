// The dialog's texts go through the translation: with a translator installed that marks every
// text it is asked for, each text the user sees arrives marked, in the context of the class
// that shows it, with the arguments filled in after the translation. Without one, every text is
// exactly its source (which the other dialog tests check text by text). Tr and Arg themselves
// are tested with the dialog layer (tests/platform/TranslateTest.cpp).
#include <optional>
#include <string>
#include <vector>

#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include "DialogRun.h"
#include "DialogTexts.h"
#include "TestPictures.h"
#include "app/AboutDlg.h"
#include "app/QVX.h"
#include "app/QVXDlg.h"
#include "app/QualityReport.h"
#include "app/Resource.h"
#include "image/IndexedImage.h"
#include "platform/StatusBar.h"
#include "tests/platform/MarkingTranslator.h"
#include "tests/platform/ScriptedDialogServices.h"

namespace {

// DialogRun, the dialog's texts, the test pictures and the checks of tests/support.
using namespace qvx::test;

std::string Mark(const std::string& context, const std::string& text) {
    return MarkingTranslator::Mark(context, text);
}

// The texts of the context menu's entries, in order.
std::vector<std::string> Texts(const std::vector<MenuEntry>& entries) {
    std::vector<std::string> texts;
    for (const MenuEntry& entry : entries) {
        texts.push_back(entry.text.toStdString());
    }
    return texts;
}

// The main dialog's tests make the marking translator before the dialog, so that every text
// the dialog is made with is marked too. The dialog need not be shown: its buttons are clicked
// and its menu read from the code.
class Translation : public DialogTest {};

TEST_F(Translation, TheMainDialogsCaptionButtonsAndMenusAreTranslated) {
    MarkingTranslator translator;
    DialogRun s;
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
        Mark("CQVXDlg", "Encode with Palette From..."),
        Mark("StringTable", "&About QVX..."),
    };
    EXPECT_EQ(Texts(s.ContextMenu()), expectedMenu);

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
    const std::string picture = WritePicture("cells.bmp", MakePicture(8, 8, 2));
    MarkingTranslator translator;
    DialogRun s;
    const std::string zoom = Mark("CQVXDlg", "Zoom " + Mark("CQVXDlg", "1:1"));
    EXPECT_EQ(s.Status(), Mark("CQVXDlg", "No picture is open") + "  |  " + zoom);

    s.Click(IDC_ENCODE);
    EXPECT_EQ(s.LastMessage(), Mark("CQVXDlg", "No picture is open."));
    s.Click(IDC_OPEN_CELL_FILE);
    EXPECT_EQ(s.LastMessage(), Mark("CQVXDlg", "Error.  Load bmp image in desired resolution first..."));

    const std::string missing = Path("missing.bmp");
    s.ClickAnswering(IDC_OPEN_SOURCE_IMAGE, missing);
    EXPECT_EQ(s.LastMessage(), Mark("CQVXDlg", "File not found or invalid format"));
    EXPECT_EQ(s.Status(), Mark("CQVXDlg", "missing.bmp did not open: no picture is open") + "  |  " + zoom);

    s.ClickAnswering(IDC_OPEN_SOURCE_IMAGE, picture);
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

    s.ClickAnswering(IDC_SAVE_DATA, Path("cells.qvx"));
    EXPECT_EQ(s.LastMessage(), Mark("CQVXDlg", "Save to file complete."));
    s.ClickAnswering(IDC_SAVE_BMP, Path("encoded.bmp"));
    EXPECT_EQ(s.LastMessage(), Mark("CQVXDlg", "Save to file complete."));
    s.ClickAnswering(IDC_SAVE_BMP, Path("no folder/cells.bmp"));
    EXPECT_EQ(s.LastMessage(), Mark("CQVXDlg", "Could not save the BMP file " + Path("no folder/cells.bmp")));

    s.EncodeFitted();
    ASSERT_EQ(s.ui.progress.size(), 1u);
    EXPECT_EQ(s.ui.progress[0]->text, Mark("CQVXDlg", "Fitting a palette to the cells of the picture..."));
    EXPECT_EQ(s.LastMessage(), Mark("EncodeOutcome", "Encoding complete."));

    // A file error is worded from its cause, the path filled in after the translation.
    s.ClickAnswering(IDC_OPEN_CELL_FILE, Path("missing.qvx"));
    EXPECT_EQ(s.LastMessage(), Mark("CFileException", Path("missing.qvx") + " was not found."));
    s.ClickAnswering(IDC_OPEN_CELL_FILE, picture);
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
        marked(kOpenSourceFilter), marked(kOpenSourceFilter),   marked(kSaveDataFilter),     marked(kSaveBmpFilter),
        marked(kSaveBmpFilter),    marked(kOpenCellFileFilter), marked(kOpenCellFileFilter),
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
