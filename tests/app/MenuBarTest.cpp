// The main dialog's menu bar, driven on the real dialog with the user's answers scripted: its
// menus and entries; every entry that stands for a button or a context-menu entry runs the same
// handler, seen as the same dialogs, messages, pictures, files and state; the recent pictures
// across a restart; the encoder settings reaching the fitted encoder; Side by Side; Fit to
// Window; Export; and the manual.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <QAbstractScrollArea>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "DialogRun.h"
#include "DialogTexts.h"
#include "TestPictures.h"
#include "app/DisplayImage.h"
#include "app/EncoderSettingsDialog.h"
#include "app/PictureView.h"
#include "app/QVXDlg.h"
#include "app/Resource.h"
#include "cellfile/CellFile.h"
#include "codec/Codec.h"
#include "fit/FittedPalette.h"
#include "fit/PaletteFiles.h"
#include "image/ImageFiles.h"
#include "qvx_decode.h"
#include "tests/platform/ScriptedDialogServices.h"
#include "tests/support/SamePicture.h"

namespace {

using qvx::CellStore;
using qvx::Message;
using qvx::IndexedImage;
using namespace qvx::test;

// Adds nothing to DialogTest; it gives these tests a name of their own and the helpers for files
// and pictures.
class MenuBar : public DialogTest {};

// Drops the ampersands that mark keyboard mnemonics, so the expected lists can be written as the
// user reads them. Label() also leaves out the key named after the tab in an entry's text.
std::vector<QString> Labels(const std::vector<MenuEntry>& entries) {
    std::vector<QString> labels;
    for (const MenuEntry& entry : entries) {
        QString label = entry.Label();
        label.remove(QLatin1Char('&'));
        labels.push_back(label);
    }
    return labels;
}

// Reads in binary mode so that no line ending is changed. A file that cannot be opened gives an
// empty string, so callers comparing two files also check that there is something in them.
std::string FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs action once the next modal dialog is up, on that dialog.
void OnNextModal(std::function<void(QWidget*)> action) {
    // Has to be called before the command that opens the dialog, since that command blocks until
    // the dialog is closed. The action is moved into the timer's function because this call
    // returns long before it runs.
    QTimer::singleShot(0, [action = std::move(action)] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr) {
            // Reports the failure and leaves, so the action does not have to cope with a null
            // dialog.
            ADD_FAILURE() << "no modal dialog came up";
            return;
        }
        action(modal);
    });
}

// Compares titles and entries as whole lists, so an added, missing or moved entry fails. The later
// checks use positions in these lists.
TEST_F(MenuBar, HoldsFileEncodeViewAndHelpWithEveryCommand) {
    DialogRun run;
    EXPECT_EQ(run.MenuTitles(), (std::vector<QString>{"File", "Encode", "View", "Help"}));
    EXPECT_EQ(Labels(run.Menu("File")), (std::vector<QString>{"Open Picture...", "Open Data...", "Recent Pictures",
                                                               "Save Picture...", "Save Data...", "Export...", "Quit"}));
    EXPECT_EQ(Labels(run.Menu("Encode")),
              (std::vector<QString>{"Encode", "Encode with Fitted Palette", "Encode with Palette From...",
                                    "Encoder Settings..."}));
    EXPECT_EQ(Labels(run.Menu("View")), (std::vector<QString>{"Picture", "Source", "Error", "Side by Side", "Zoom In",
                                                               "Zoom Out", "Actual Size", "Fit to Window"}));
    EXPECT_EQ(Labels(run.Menu("Help")), (std::vector<QString>{"Manual", "About QVX..."}));

    // The keys are named beside their entries.
    const std::vector<MenuEntry> file = run.Menu("File");
    // These three compare the raw text, where the ampersand marks the mnemonic and the part after
    // the tab names the key.
    EXPECT_EQ(file[0].text, "&Open Picture...\tCtrl+O");
    EXPECT_EQ(file[3].text, "&Save Picture...\tCtrl+S");
    EXPECT_EQ(file[6].text, "&Quit\tCtrl+Q");
    // Nothing opened: no recent pictures and no views.
    EXPECT_FALSE(file[2].enabled) << "an empty Recent Pictures is grayed";
    const std::vector<MenuEntry> view = run.Menu("View");
    EXPECT_TRUE(view[0].checked) << "the picture itself is shown";
    // Positions 1 to 3 are Source, Error and Side by Side, which need an encoded picture before
    // there is something to show.
    for (int i = 1; i <= 3; ++i) {
        EXPECT_FALSE(view[static_cast<std::size_t>(i)].enabled) << view[static_cast<std::size_t>(i)];
    }
}

TEST_F(MenuBar, PutsTheClientAreaAndThePictureUnderTheBar) {
    // The window is shown, because positions are settled by the layout.
    DialogRun run(DialogRun::Display::Active);
    const QWidget* bar = reinterpret_cast<const QWidget*>(run.dlg.GetMenuBar());
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->mapTo(run.Window(), QPoint(0, 0)), QPoint(0, 0)) << "along the top of the window";
    const QWidget* picture = run.dlg.GetDlgItem(IDC_PICTURE);
    // The client area begins under the bar. The corner in dialog units is therefore converted to
    // pixels first, and the bar's height in pixels is added afterwards.
    EXPECT_EQ(picture->mapTo(run.Window(), QPoint(0, 0)),
              qvx::MapDialogRect(QRect(30, 54, 0, 0), run.dlg.GetBaseUnits()).topLeft() + QPoint(0, bar->height()))
        << "the picture's top-left corner at (30, 54) dialog units of the client area";
}

// A command reached two ways on two fresh dialogs prepared alike: what the user saw, what the
// dialog holds and what was written must be the same.
struct SameHandlerCase {
    // Names the case in the trace.
    const char* what;
    // The title of the menu and, in the next field, the label of the entry as passed to
    // ChooseMenu.
    const char* menu;
    const char* entry;
    std::function<void(DialogRun&)> other;  // the button, context entry or window-menu entry
    // Used up in order. An answer left over at the end fails the case, because the file dialog it
    // was meant for did not appear.
    std::vector<std::optional<std::string>> answers;  // the file dialogs' answers
    // The saves, the views and the closing question need an encoded picture before they do their
    // work.
    bool encodeFirst = false;
    std::string written;  // a file the command writes, compared and then removed
    std::vector<int> buttons;  // the buttons pressed in the message boxes
};

// Each case runs twice, once by the older way and once by the menu, and everything recorded is
// compared. The expected outcome is not spelled out here; the button or context entry is the
// reference.
TEST_F(MenuBar, EveryEntryRunsTheHandlerOfItsButtonOrContextEntry) {
    const std::string picture = WritePicture("picture.bmp", MakePicture(24, 16, 3));
    // A data file of the picture's size, from an encode of another picture.
    IndexedImage other = MakePicture(24, 16, 8);
    CellStore otherCells;
    ASSERT_EQ(qvx::EncodeCells(other, otherCells), qvx::EncodeOutcome::Done);
    const std::string data = Path("other.qvx");
    qvx::WriteCellFile(data, other, otherCells);
    const std::string savedPicture = Path("saved.bmp");
    const std::string savedData = Path("saved.qvx");
    // A palette file of 16 entries for "Encode with Palette From...".
    qvx::ColorTable table{};
    // The first component steps by 16 from 0 to 240, so the sixteen entries all differ and stay
    // within a byte.
    for (int e = 0; e < 16; ++e) {
        table[static_cast<std::size_t>(e)] = qvx::RgbQuad{static_cast<std::uint8_t>(e * 16), 40, 200, 0};
    }
    const std::string palette = Path("sixteen.gpl");
    // The result carries a problem if there was one, so an empty result means that the file was
    // written.
    ASSERT_FALSE(qvx::SavePaletteFile(palette, table, 16).has_value());

    // Both helpers capture their argument by value, since the functions they return are kept in
    // the table.
    const auto click = [](int id) { return [id](DialogRun& run) { run.Click(id); }; };
    const auto context = [](const char* label) { return [label](DialogRun& run) { run.ContextMenu(label); }; };
    // Cancelled, failing and refused commands stand beside the successful ones, because the two
    // ways must agree in those as well.
    const SameHandlerCase cases[] = {
        {"Open Picture", "File", "Open Picture...", click(IDC_OPEN_SOURCE_IMAGE), {picture}, false, "", {}},
        {"Open Picture cancelled", "File", "Open Picture...", click(IDC_OPEN_SOURCE_IMAGE), {std::nullopt}, false, "",
         {}},
        {"Open Picture of no picture", "File", "Open Picture...", click(IDC_OPEN_SOURCE_IMAGE), {Path("none.bmp")},
         false, "", {}},
        {"Open Data", "File", "Open Data...", click(IDC_OPEN_CELL_FILE), {data}, false, "", {}},
        {"Save Picture", "File", "Save Picture...", click(IDC_SAVE_BMP), {savedPicture}, true, savedPicture, {}},
        {"Save Data", "File", "Save Data...", click(IDC_SAVE_DATA), {savedData}, true, savedData, {}},
        {"Save Data with nothing encoded", "File", "Save Data...", click(IDC_SAVE_DATA), {}, false, "", {}},
        // The closing question is answered No, so the window stays for the comparison.
        {"Quit after an unsaved encode", "File", "Quit", click(qvx::IDCANCEL), {}, true, "", {qvx::IDNO}},
        {"Encode", "Encode", "Encode", click(IDC_ENCODE), {}, false, "", {}},
        {"Encode with Fitted Palette", "Encode", "Encode with Fitted Palette",
         [](DialogRun& run) { run.EncodeFitted(); }, {}, false, "", {}},
        {"Encode with Palette From", "Encode", "Encode with Palette From...",
         [](DialogRun& run) { run.dlg.SendMessage(Message::SysCommand, IDM_ENCODE_PALETTE_FROM); }, {palette}, false,
         "", {}},
        {"Source", "View", "Source", context("Show Source"), {}, true, "", {}},
        {"Error", "View", "Error", context("Show Error"), {}, true, "", {}},
    };
    for (const SameHandlerCase& c : cases) {
        SCOPED_TRACE(c.what);
        // What one run leaves to compare. It is copied out because the dialog it came from is gone
        // by the time of the comparison.
        struct Seen {
            std::vector<std::string> events;
            std::vector<qvx::FileDialogRequest> requests;
            // Optional because the state is built from a running dialog and there is none when
            // this struct is created.
            std::optional<DialogState> state;
            std::string status;
            std::string written;
            QImage shown;
        };
        // Both ways go through this one function, so they start from the same picture, the same
        // answers and the same preparation. The dialog lives just as long as the call, so nothing
        // carries over from one run to the next.
        const auto runOnce = [&](const std::function<void(DialogRun&)>& command) {
            Seen seen;
            DialogRun run;
            run.OpenPicture(picture);
            if (c.encodeFirst) {
                run.Click(IDC_ENCODE);
            }
            // Taken after the preparation, so that the events of opening and encoding are left
            // out.
            const std::size_t eventsBefore = run.ui.events.size();
            run.ui.messageAnswers.assign(c.buttons.begin(), c.buttons.end());
            for (const auto& answer : c.answers) {
                // Queued after the picture has been opened, so the preparation cannot use up an
                // answer meant for the command.
                run.ui.fileAnswers.push_back(answer);
            }
            command(run);
            seen.events.assign(run.ui.events.begin() + static_cast<std::ptrdiff_t>(eventsBefore), run.ui.events.end());
            seen.requests = run.ui.fileRequests;
            seen.state.emplace(run);
            // The shown picture is compared by its pixels; its cache key is the run's own.
            seen.state->shownBitmap = 0;
            seen.shown = run.dlg.ShownBitmap().toImage();
            seen.status = run.Status();
            EXPECT_TRUE(run.ui.fileAnswers.empty()) << "every file dialog expected was shown";
            if (!c.written.empty()) {
                seen.written = FileBytes(c.written);
                // Removed so that the second run starts without the file. Otherwise a menu entry
                // that wrote nothing would be compared with the file of the first run.
                std::filesystem::remove(c.written);
            }
            return seen;
        };
        // The older way runs to its end before the menu run starts, so there is one main window at
        // a time.
        const Seen byOther = runOnce(c.other);
        const Seen byMenu = runOnce([&c](DialogRun& run) { run.ChooseMenu(c.menu, c.entry); });
        EXPECT_EQ(byMenu.events, byOther.events);
        // The counts must agree before the loop, which indexes both lists with the same number.
        ASSERT_EQ(byMenu.requests.size(), byOther.requests.size());
        for (std::size_t i = 0; i < byMenu.requests.size(); ++i) {
            EXPECT_EQ(byMenu.requests[i].initialName, byOther.requests[i].initialName);
            EXPECT_EQ(byMenu.requests[i].filter, byOther.requests[i].filter);
            EXPECT_EQ(byMenu.requests[i].defaultExtension, byOther.requests[i].defaultExtension);
            EXPECT_EQ(byMenu.requests[i].flags, byOther.requests[i].flags);
        }
        // Both states were filled in by runOnce, so they can be read without a test for emptiness.
        EXPECT_TRUE(*byMenu.state == *byOther.state) << "the picture, the store or a name differs";
        EXPECT_EQ(byMenu.status, byOther.status);
        EXPECT_EQ(byMenu.shown, byOther.shown);
        if (!c.written.empty()) {
            // Two files that were not written would compare equal as empty strings, so this check
            // comes first.
            EXPECT_FALSE(byMenu.written.empty());
            EXPECT_EQ(byMenu.written, byOther.written);
        }
    }
}

TEST_F(MenuBar, ZoomEntriesDoWhatTheirKeysDo) {
    const std::string picture = WritePicture("picture.bmp", MakePicture(40, 32, 4));
    // An entry, the key that goes with it and the zoom step expected after either. Step 0 is 1:1,
    // and each step up or down doubles or halves the picture.
    struct Step {
        const char* entry;
        Qt::Key key;
        int stepAfter;
    };
    // The steps build on each other: up to 2, back to 1, then Actual Size to 0, and from there one
    // below actual size. Actual Size is thus tried from a zoom that differs from 0.
    const Step steps[] = {
        {"Zoom In", Qt::Key_Plus, 1}, {"Zoom In", Qt::Key_Plus, 2},    {"Zoom Out", Qt::Key_Minus, 1},
        {"Actual Size", Qt::Key_0, 0}, {"Zoom Out", Qt::Key_Minus, -1},
    };
    // One dialog at a time: the runs take turns as the program's main window.
    const auto road = [&](bool byMenu) {
        std::vector<std::pair<int, std::string>> seen;
        DialogRun run(DialogRun::Display::Active);
        run.OpenPicture(picture);
        for (const Step& step : steps) {
            SCOPED_TRACE(step.entry);
            if (byMenu) {
                run.ChooseMenu("View", step.entry);
            } else {
                // The zoom keys are pressed together with Ctrl.
                run.Key(step.key, Qt::ControlModifier);
            }
            EXPECT_EQ(run.Picture()->ZoomStep(), step.stepAfter);
            seen.emplace_back(run.Picture()->ZoomStep(), run.Status());
        }
        return seen;
    };
    // The zoom steps were already checked against the table in both runs. This comparison adds the
    // status text, which the table does not give.
    EXPECT_EQ(road(true), road(false));
}

// The paths File > Recent Pictures lists, in order, as the user opens it.
std::vector<std::string> RecentPictures(DialogRun& run) {
    // Stays empty when the submenu has no entries, which is how the tests see that nothing is
    // remembered.
    std::vector<std::string> paths;
    run.Menu("File");  // filled as when the user opens it
    for (QAction* action : run.dlg.GetMenuBar()->actions()) {
        // The mnemonic mark is removed before comparing, so its place in the title does not
        // matter.
        if (action->menu() == nullptr || action->text().remove('&') != "File") {
            continue;
        }
        for (QAction* inFile : action->menu()->actions()) {
            // Recent Pictures is the one entry of the File menu with a submenu, so the submenu is
            // enough to recognise it and its label is not needed.
            if (inFile->menu() == nullptr) {
                continue;
            }
            // Everything after the first space is taken as the path, so "&2 /a b/p1.bmp" gives "/a
            // b/p1.bmp" and a folder name with spaces stays whole.
            for (QAction* recent : inFile->menu()->actions()) {
                // "&N path": the number for the keyboard, then the path.
                paths.push_back(recent->text().section(' ', 1).toStdString());
            }
        }
    }
    return paths;
}

// Four runs in a row stand for a program that is started again and again. Each run has its own
// block, so that it has ended before the next one begins.
TEST_F(MenuBar, RecentPicturesAreKeptAcrossARestartMostRecentFirstAndAtMostEight) {
    std::vector<std::string> pictures;
    // Ten pictures are two more than the list holds. Each is made from its own number, so the
    // pixels can show which file was opened.
    for (unsigned i = 0; i < 10; ++i) {
        std::string name = std::to_string(i);
        name.insert(0, 1, 'p');
        name += ".bmp";
        pictures.push_back(WritePicture(name, MakePicture(8, 8, i)));
    }
    {
        DialogRun run;
        EXPECT_TRUE(RecentPictures(run).empty()) << "a fresh start remembers nothing";
        run.OpenPicture(pictures[0]);
        run.OpenPicture(pictures[1]);
        run.OpenPicture(pictures[0]);  // opened again: back at the top, listed once
        // Three openings of two files give two entries: p0 moved back to the top and was not
        // listed a second time.
        EXPECT_EQ(RecentPictures(run), (std::vector<std::string>{pictures[0], pictures[1]}));
    }
    {
        // Settings::Kept starts the dialog with what the run before it left behind, as a restart
        // would.
        DialogRun restarted(DialogRun::Display::Hidden, DialogRun::Settings::Kept);
        EXPECT_EQ(RecentPictures(restarted), (std::vector<std::string>{pictures[0], pictures[1]}));
        // Choosing one opens it as Open Picture does, and it moves to the top.
        restarted.ChooseMenu("File", QString("2 ") + QString::fromStdString(pictures[1]), "Recent Pictures");
        // The name, the status and the pixels are all checked, because a wrong entry could still
        // open some picture.
        EXPECT_EQ(restarted.dlg.OpenName(), pictures[1]);
        EXPECT_EQ(restarted.Status(), "p1.bmp  8 x 8  8 bpp  |  As opened  |  Zoom 1:1");
        EXPECT_TRUE(SamePicture(restarted.dlg.Image(), MakePicture(8, 8, 1)));
        // Opens p2 to p9, which are eight pictures. With p1 and p0 already listed that makes ten,
        // so the two older ones have to fall off the end.
        for (std::size_t i = 2; i < pictures.size(); ++i) {
            restarted.OpenPicture(pictures[i]);
        }
        // Reading the vector backwards gives p9 first and p2 last, the order in which the list
        // must show them.
        const std::vector<std::string> expected(pictures.rbegin(), pictures.rbegin() + 8);
        EXPECT_EQ(RecentPictures(restarted), expected) << "the last eight, most recent first";
    }
    {
        // A remembered picture that is gone fails as Open Picture fails, and leaves the list.
        std::filesystem::remove(pictures[9]);
        DialogRun restarted(DialogRun::Display::Hidden, DialogRun::Settings::Kept);
        restarted.ChooseMenu("File", QString("1 ") + QString::fromStdString(pictures[9]), "Recent Pictures");
        ASSERT_EQ(restarted.ui.messages.size(), 1u);
        EXPECT_EQ(restarted.ui.messages[0].text, kLoadFailed);
        // Seven entries remain, p8 down to p2. The free place is not filled with p1, which dropped
        // off in the run before.
        const std::vector<std::string> expected(pictures.rbegin() + 1, pictures.rbegin() + 8);
        EXPECT_EQ(RecentPictures(restarted), expected);
    }
    {
        // A run with its default arguments starts without the kept settings, so the list is empty
        // again.
        DialogRun fresh;
        EXPECT_TRUE(RecentPictures(fresh).empty());
    }
}

// Sets the Encoder Settings dialog's fields and presses OK, or Cancel.
void AnswerEncoderSettings(bool dither, double amount, bool ok) {
    // The values are captured by copy, because this function returns before the dialog opens and
    // its parameters are gone by then. Call it just before the menu command that shows the dialog.
    OnNextModal([=](QWidget* modal) {
        auto* dialog = dynamic_cast<EncoderSettingsDialog*>(modal);
        if (dialog == nullptr) {
            ADD_FAILURE() << "the modal dialog is not Encoder Settings";
            // A wrong dialog has to be closed as well, or the command that opened it would not
            // return.
            modal->close();
            return;
        }
        // The fields are found by their object names, so renaming one in the dialog has to be
        // followed here.
        dialog->findChild<QCheckBox*>("dither")->setChecked(dither);
        dialog->findChild<QDoubleSpinBox*>("ditherAmount")->setValue(amount);
        if (ok) {
            dialog->accept();
        } else {
            // The fields have been changed at this point, so a Cancel also shows that edited
            // values are thrown away.
            dialog->reject();
        }
    });
}

// The expected pictures come from calling the encoder directly with the same options. The dialog
// must then produce the same pixels, both at once and after a restart.
TEST_F(MenuBar, EncoderSettingsReachTheFittedEncoderAndAreKeptAcrossARestart) {
    const IndexedImage source = MakeDirectColourPicture(32, 24, 5);
    const std::string path = WritePicture("colours.bmp", source);
    const auto expectedWith = [&source](bool dither, double amount) {
        // The encoder replaces the picture it is given with its result, so each call works on a
        // copy of the source.
        IndexedImage image = source;
        CellStore cells;
        qvx::FitOptions options;
        options.dither.enabled = dither;
        options.dither.amount = amount;
        EXPECT_TRUE(qvx::EncodeCellsWithFittedPalette(image, cells, options).Succeeded());
        return image;
    };
    const IndexedImage half = expectedWith(true, 0.5);
    const IndexedImage plain = expectedWith(false, 1.0);
    // If both settings gave the same pixels the comparisons below would pass even when the
    // settings were ignored.
    ASSERT_FALSE(SamePicture(half, plain)) << "the picture must tell the settings apart";
    {
        DialogRun run;
        run.OpenPicture(path);
        // An amount of 0.5 appears in the status text as "dithering 50%".
        AnswerEncoderSettings(true, 0.5, true);
        run.ChooseMenu("Encode", "Encoder Settings...");
        run.ChooseMenu("Encode", "Encode with Fitted Palette");
        EXPECT_TRUE(SamePicture(run.dlg.Image(), half));
        EXPECT_EQ(run.Status(), "colours.bmp  32 x 24  8 bpp  |  Encoded with fitted palette, dithering 50%  |  Zoom 1:1");

        // Cancel keeps the settings as they were.
        run.OpenPicture(path);
        AnswerEncoderSettings(false, 1.0, false);
        run.ChooseMenu("Encode", "Encoder Settings...");
        run.EncodeFitted();
        // The rejected values had dithering off, so a Cancel that kept them would give the plain
        // picture here.
        EXPECT_TRUE(SamePicture(run.dlg.Image(), half));
    }
    {
        DialogRun restarted(DialogRun::Display::Hidden, DialogRun::Settings::Kept);
        restarted.OpenPicture(path);
        // The dialog opens with the kept values.
        OnNextModal([](QWidget* modal) {
            EXPECT_TRUE(modal->findChild<QCheckBox*>("dither")->isChecked());
            // An exact comparison is fine because 0.5 has an exact binary form.
            EXPECT_EQ(modal->findChild<QDoubleSpinBox*>("ditherAmount")->value(), 0.5);
            static_cast<QDialog*>(modal)->reject();
        });
        restarted.ChooseMenu("Encode", "Encoder Settings...");
        restarted.EncodeFitted();
        EXPECT_TRUE(SamePicture(restarted.dlg.Image(), half));

        // The amount stays at 0.5 while the expected plain picture was made with 1.0. They must
        // still match, as the amount has no effect with dithering off.
        AnswerEncoderSettings(false, 0.5, true);
        restarted.ChooseMenu("Encode", "Encoder Settings...");
        // The picture has just been replaced by its encoded form, so it is read from the file
        // again and the next encode starts from the source.
        restarted.OpenPicture(path);
        restarted.EncodeFitted();
        EXPECT_TRUE(SamePicture(restarted.dlg.Image(), plain));
        EXPECT_EQ(restarted.Status(),
                  "colours.bmp  32 x 24  8 bpp  |  Encoded with fitted palette, no dithering  |  Zoom 1:1");
    }
}

// A 16 x 12 sprite: a colour ramp whose left quarter and bottom row are fully transparent.
IndexedImage AlphaSprite() {
    IndexedImage image;
    // A 32 bit picture has a fourth byte for each pixel, which holds the alpha written below.
    EXPECT_TRUE(image.Create(16, 12, 32));
    image.SetHasAlpha(true);
    for (int y = 0; y < 12; ++y) {
        for (int x = 0; x < 16; ++x) {
            std::uint8_t* p = image.GetPixelAddress(x, y);
            // The largest values are 15 * 15 = 225, 11 * 20 = 220 and 90 + 15 * 9 = 225, so no
            // component overflows its byte.
            p[0] = static_cast<std::uint8_t>(x * 15);
            p[1] = static_cast<std::uint8_t>(y * 20);
            p[2] = static_cast<std::uint8_t>(90 + x * 9);
            // Alpha is either 0 or 255 with nothing between. The first 4 of 16 columns and the
            // last of 12 rows are transparent.
            p[3] = x < 4 || y == 11 ? 0 : 255;
        }
    }
    return image;
}

// For each case the encoder is called directly with the options and the dialog is set to the same
// values by its fields. The picture, the palette and the status text must then agree.
TEST_F(MenuBar, SpriteSettingsReachTheFittedEncoderAndTheStatusNamesThem) {
    const std::string path = Path("sprite.png");
    // Saved as PNG so that the alpha is still there when the dialog opens the file.
    ASSERT_EQ(AlphaSprite().Save(path, qvx::ImageFormat::Png), qvx::SaveStatus::Ok);
    struct Case {
        const char* mode;  // the list's row: 0 key, 1 flatten, 2 ignore
        int modeRow;
        int keyIndex;
        const char* keyColour;
        const char* flattenColour;
        int colours;
        int effort;
        bool perceptual;
        // The part of the status text that describes the settings; the file name, size and zoom
        // around it are added in the check.
        const char* described;
    };
    // The status names what differs from the defaults. The second case has 256 entries and key 0
    // in #FF00FF, so its text mentions just the effort. The spelling of the key colour varies on
    // purpose: lower case is shown in upper case, and the mark in front may be missing.
    const Case cases[] = {
        {"key", 0, 3, "#00ff00", "#FFFFFF", 16, 5, false, "16 colours, key 3 #00FF00, no dithering"},
        {"key defaults, effort 1", 0, 0, "FF00FF", "#FFFFFF", 256, 1, false, "effort 1, no dithering"},
        {"flatten, perceptual", 1, 0, "#FF00FF", "#102030", 256, 5, true,
         "flattened on #102030, perceptual, no dithering"},
        {"ignore, effort 9", 2, 0, "#FF00FF", "#FFFFFF", 8, 9, false,
         "8 colours, alpha ignored, effort 9, no dithering"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        // The encoder changes the picture it is given, so each case starts with a new sprite.
        IndexedImage expected = AlphaSprite();
        CellStore expectedCells;
        qvx::FitOptions options;
        // Translates the row of the list into the mode. This order must match the order of the
        // entries in the dialog's transparency list.
        options.rules.transparency = c.modeRow == 0   ? qvx::TransparencyMode::Key
                                     : c.modeRow == 1 ? qvx::TransparencyMode::Flatten
                                                      : qvx::TransparencyMode::Ignore;
        options.rules.keyIndex = c.keyIndex;
        // Read without a test, which holds because the colours in the table are all well formed.
        options.rules.keyColour = *qvx::ParseHexColour(c.keyColour);
        options.rules.flattenColour = *qvx::ParseHexColour(c.flattenColour);
        options.rules.colours = c.colours;
        options.effort = c.effort;
        options.perceptual = c.perceptual;
        ASSERT_TRUE(qvx::EncodeCellsWithFittedPalette(expected, expectedCells, options).Succeeded());

        DialogRun run;
        run.OpenPicture(path);
        OnNextModal([&c](QWidget* modal) {
            modal->findChild<QComboBox*>("transparency")->setCurrentIndex(c.modeRow);
            // Entries first: the key's entry stays below their number.
            modal->findChild<QSpinBox*>("colours")->setValue(c.colours);
            modal->findChild<QSpinBox*>("keyIndex")->setValue(c.keyIndex);
            modal->findChild<QLineEdit*>("keyColour")->setText(c.keyColour);
            modal->findChild<QLineEdit*>("flattenColour")->setText(c.flattenColour);
            modal->findChild<QSpinBox*>("effort")->setValue(c.effort);
            // All fields are set in every case, so that nothing is left to the dialog's starting
            // values.
            modal->findChild<QCheckBox*>("perceptual")->setChecked(c.perceptual);
            static_cast<QDialog*>(modal)->accept();
        });
        run.ChooseMenu("Encode", "Encoder Settings...");
        run.ChooseMenu("Encode", "Encode with Fitted Palette");
        EXPECT_TRUE(SamePicture(run.dlg.Image(), expected));
        // The palette is compared on its own as well, because two pictures can look the same with
        // their entries in another order.
        EXPECT_EQ(run.dlg.Cells().m_palette, expectedCells.m_palette);
        EXPECT_EQ(run.Status(),
                  std::string("sprite.png  16 x 12  8 bpp  |  Encoded with fitted palette, ") + c.described +
                      "  |  Zoom 1:1");
    }
}

// The first dialog is driven through a refused OK, a correction and an accepted OK. A second run
// then shows that the corrected values were the ones kept.
TEST_F(MenuBar, EncoderSettingsRefuseAColourThatIsNoColourAndKeepTheKeyAmongTheEntries) {
    {
    DialogRun run;
    OnNextModal([](QWidget* modal) {
        auto* dialog = static_cast<QDialog*>(modal);
        dialog->findChild<QLineEdit*>("keyColour")->setText("#12");
        // This OK must be refused. The function goes on with the same dialog afterwards, and the
        // second accept is the one that closes it.
        dialog->accept();
        EXPECT_TRUE(dialog->isVisible()) << "OK with a half-typed colour keeps the dialog open";
        // Asks whether the message would be visible inside the dialog, whatever the state of the
        // window itself.
        EXPECT_TRUE(dialog->findChild<QLabel*>("problem")->isVisibleTo(dialog));
        auto* keyIndex = dialog->findChild<QSpinBox*>("keyIndex");
        // Entry 200 exists as long as there are more than 200 entries. With 16 entries the highest
        // number is 15, so reducing the count must pull the key's entry down to it.
        keyIndex->setValue(200);
        dialog->findChild<QSpinBox*>("colours")->setValue(16);
        EXPECT_EQ(keyIndex->value(), 15) << "the key's entry follows the number of entries down";
        // Replaces the bad colour, without which the next OK would be refused again.
        dialog->findChild<QLineEdit*>("keyColour")->setText("#123456");
        dialog->findChild<QSpinBox*>("effort")->setValue(8);
        dialog->findChild<QCheckBox*>("perceptual")->setChecked(true);
        dialog->accept();
    });
    run.ChooseMenu("Encode", "Encoder Settings...");
    }
    DialogRun restarted(DialogRun::Display::Hidden, DialogRun::Settings::Kept);
    OnNextModal([](QWidget* modal) {
        EXPECT_EQ(modal->findChild<QLineEdit*>("keyColour")->text(), "#123456");
        // The test did not type 15; the dialog set it when the number of entries fell, and that
        // value must be the one stored.
        EXPECT_EQ(modal->findChild<QSpinBox*>("keyIndex")->value(), 15);
        EXPECT_EQ(modal->findChild<QSpinBox*>("colours")->value(), 16);
        EXPECT_EQ(modal->findChild<QSpinBox*>("effort")->value(), 8);
        EXPECT_TRUE(modal->findChild<QCheckBox*>("perceptual")->isChecked());
        static_cast<QDialog*>(modal)->reject();
    });
    restarted.ChooseMenu("Encode", "Encoder Settings...");
}

// GetPixel returns red in the lowest byte and blue in the third, the reverse of a QRgb. For
// example 0x00C82810 becomes red 16, green 40 and blue 200. The result can be compared with the
// pixels of a QImage in RGB32 format.
QRgb Colour(const IndexedImage& image, int x, int y) {
    const std::uint32_t bgr = image.GetPixel(x, y);
    return qRgb(static_cast<int>(bgr & 0xFF), static_cast<int>((bgr >> 8) & 0xFF), static_cast<int>((bgr >> 16) & 0xFF));
}

// Checks every pixel of the combined picture at 1:1, and then one pixel of each half at double
// size.
TEST_F(MenuBar, SideBySideShowsTheSourceLeftAndThePictureRightAtOneZoom) {
    const IndexedImage source = MakeDirectColourPicture(20, 12, 6);
    const std::string path = WritePicture("pair.bmp", source);
    DialogRun run(DialogRun::Display::Active);
    run.OpenPicture(path);
    // Entry 3 of the View menu is Side by Side.
    EXPECT_FALSE(run.Menu("View")[3].enabled) << "nothing encoded yet";
    run.EncodeFitted();
    // A copy of the encoded picture, against which the right half is compared.
    const IndexedImage encoded = run.dlg.Image();

    run.ChooseMenu("View", "Side by Side");
    EXPECT_TRUE(run.Menu("View")[3].checked);
    EXPECT_EQ(run.Status(), "pair.bmp  20 x 12  8 bpp  |  Source and picture side by side  |  Zoom 1:1");
    // Converted to one fixed format, so the pixel values do not depend on how the pixmap is stored
    // on the platform.
    const QImage shown = run.dlg.ShownBitmap().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(shown.size(), QSize(20 + kSideBySideGap + 20, 12));
    for (int y = 0; y < 12; ++y) {
        for (int x = 0; x < 20; ++x) {
            ASSERT_EQ(shown.pixel(x, y), Colour(source, x, y)) << "source at " << x << ", " << y;
            ASSERT_EQ(shown.pixel(20 + kSideBySideGap + x, y), Colour(encoded, x, y)) << "picture at " << x << ", " << y;
        }
        // The columns between the halves must hold the gap colour in every row, so neither picture
        // may spill into the other.
        for (int x = 20; x < 20 + kSideBySideGap; ++x) {
            ASSERT_EQ(shown.pixel(x, y), kSideBySideGapColour);
        }
    }
    // One view: at 1:1 one screen pixel a picture pixel, and a zoom scales both halves alike.
    PictureView* view = run.Picture();
    // 20 + 8 + 20 pixels make 48: the gap is part of the picture and is scaled together with it.
    EXPECT_EQ(view->DisplaySize(), QSize(48, 12));
    run.ChooseMenu("View", "Zoom In");
    EXPECT_EQ(view->DisplaySize(), QSize(96, 24));
    const QImage rendered = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // At double size the picture pixel (3, 5) covers columns 6 and 7 and rows 10 and 11; column 7
    // and row 10 are read. In the right half the same pixel starts 28 columns further on, the
    // width of 20 and the gap of 8, so column 63 is read.
    EXPECT_EQ(rendered.pixel(2 * 3 + 1, 2 * 5), Colour(source, 3, 5));
    EXPECT_EQ(rendered.pixel(2 * (28 + 3) + 1, 2 * 5), Colour(encoded, 3, 5));

    // Picture goes back to the encoded picture alone; a new picture ends the view too.
    run.ChooseMenu("View", "Picture");
    EXPECT_EQ(run.dlg.ShownBitmap().size(), QSize(20, 12));
    run.ChooseMenu("View", "Side by Side");
    // Opened while Side by Side is on, so the smaller size and the check mark on Picture show that
    // the view was left by itself.
    run.OpenPicture(path);
    EXPECT_EQ(run.dlg.ShownBitmap().size(), QSize(20, 12));
    EXPECT_TRUE(run.Menu("View")[0].checked);
}

// Tests the calculation alone, without a window, so that the limits can be tried to the exact
// pixel.
TEST(FitToWindow, TakesTheLargestPowerOfTwoAtWhichTheWholePictureFits) {
    struct Case {
        QSize picture;
        QSize room;
        // The number of device pixels to one unit of the room. At ratio 2 the room of 800 x 600
        // offers 1600 x 1200 pixels.
        double ratio;
        // The power of two: step 5 means 32 times, step 0 is 1:1 and step -3 is an eighth.
        int step;
    };
    const Case cases[] = {
        {{16, 16}, {800, 600}, 1.0, 5},      // a small sprite is enlarged, to 32x at most
        {{32, 24}, {800, 600}, 1.0, 4},      // 512 x 384 fits, 1024 x 768 does not
        {{800, 600}, {800, 600}, 1.0, 0},    // exactly the room
        {{801, 600}, {800, 600}, 1.0, -1},   // one pixel too wide
        {{1600, 1200}, {800, 600}, 1.0, -1},
        {{1601, 1200}, {800, 600}, 1.0, -2},  // half of 1601 rounds up to 801
        {{6400, 400}, {800, 600}, 1.0, -3},   // width decides
        {{20000, 20000}, {800, 600}, 1.0, -3},  // even 1/8x is too large: the smallest zoom
        {{400, 300}, {800, 600}, 2.0, 2},     // scaled by two, 4x takes 1600 x 1200 device pixels: the room
        {{100, 100}, {99, 800}, 1.0, -1},
        {{1, 1}, {0, 0}, 1.0, -3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.picture.width() << " x " << c.picture.height() << " in " << c.room.width()
                                        << " x " << c.room.height() << " at ratio " << c.ratio);
        // The last two rows check the lower end: a room one pixel too narrow halves the picture,
        // and a room without any size gives the smallest zoom.
        EXPECT_EQ(PictureView::LargestZoomStepThatFits(c.picture, c.room, c.ratio), c.step);
    }
}

// Uses one picture larger than the window and one much smaller, so the command has to shrink in
// one round and enlarge in the other.
TEST_F(MenuBar, FitToWindowShowsTheWholePictureAndActualSizeReturnsToOneToOne) {
    const std::string large = WritePicture("large.bmp", MakePicture(1600, 1200, 2));
    const std::string sprite = WritePicture("sprite.bmp", MakePicture(8, 8, 3));
    DialogRun run(DialogRun::Display::Active);
    run.Window()->resize(900, 700);
    // Lets the layout follow the new window size before it is used to work out the zoom.
    QApplication::processEvents();
    // The canvas lies in the viewport of the scroll area, so the area itself is two parents up.
    auto* area = qobject_cast<QAbstractScrollArea*>(run.dlg.GetCanvas()->parentWidget()->parentWidget());
    ASSERT_NE(area, nullptr);
    for (const auto& [path, size] : {std::pair{large, QSize(1600, 1200)}, std::pair{sprite, QSize(8, 8)}}) {
        SCOPED_TRACE(path);
        run.OpenPicture(path);
        run.ChooseMenu("View", "Fit to Window");
        QApplication::processEvents();
        PictureView* view = run.Picture();
        const int step = view->ZoomStep();
        // The command must agree with the calculation tested above, given the room and the screen
        // ratio that the view reports.
        EXPECT_EQ(step, PictureView::LargestZoomStepThatFits(size, view->RoomInView(), view->devicePixelRatioF()));
        // The view's rectangle in the coordinates of the viewport, so a picture that fits but is
        // scrolled partly out of view fails as well.
        const QRect placed(view->mapTo(area->viewport(), QPoint(0, 0)), view->size());
        EXPECT_TRUE(QRect(QPoint(0, 0), area->viewport()->size()).contains(placed))
            << "the whole picture is in view";
        // At the largest step the limit and not the room has stopped the zoom, so a further
        // doubling might still fit and is not checked.
        if (step < PictureView::kMaxZoomStep) {
            // One step more would not fit.
            const QSize twice = view->size() * 2;
            // One step doubles both sides, and it is enough that one of them no longer fits.
            EXPECT_TRUE(twice.width() > view->RoomInView().width() || twice.height() > view->RoomInView().height());
        }
        run.ChooseMenu("View", "Actual Size");
        EXPECT_EQ(view->ZoomStep(), 0);
    }
}

TEST_F(MenuBar, ExportWritesTheChosenFormOfThePictureShown) {
    const std::string path = WritePicture("logo.bmp", MakePicture(16, 8, 7));
    DialogRun run;
    run.OpenPicture(path);
    // Nothing encoded yet: refused as Save Data refuses.
    run.ChooseMenu("File", "Export...");
    EXPECT_EQ(run.LastMessage(), kNothingEncoded);

    run.Click(IDC_ENCODE);
    const std::string out = Path("logo.bin");
    // Export asks two things: the form in an input dialog and the file name in a file dialog. Both
    // answers are prepared before the command, which blocks until it is done.
    run.ui.fileAnswers.push_back(out);
    OnNextModal([](QWidget* modal) {
        auto* input = dynamic_cast<QInputDialog*>(modal);
        // If another dialog came up this leaves just the function, not the test.
        ASSERT_NE(input, nullptr);
        input->setTextValue("rgb565");
        input->accept();
    });
    run.ChooseMenu("File", "Export...");
    EXPECT_EQ(run.LastMessage(), kSaveComplete);
    ASSERT_FALSE(run.ui.fileRequests.empty());
    // The name offered is that of the picture with the extension .h. The user's answer ends in
    // .bin, and the file is read back below in the binary form.
    EXPECT_EQ(run.ui.fileRequests.back().initialName, Path("logo.h"));

    const std::string bytes = FileBytes(out);
    qvx_image exported{};
    // The file is read with the decoder's own functions, so the test covers what a user of the
    // exported file would get. The string with the bytes stays alive until the last row has been
    // read.
    ASSERT_EQ(qvx_open_bin(&exported, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), QVX_OK);
    EXPECT_EQ(exported.width, 16u);
    EXPECT_EQ(exported.height, 8u);
    EXPECT_EQ(exported.palette_form, static_cast<unsigned>(QVX_FORM_RGB565));
    // One index for each of the 16 pixels in a row; the buffer is filled again for every row.
    std::vector<std::uint8_t> row(16);
    for (std::uint32_t y = 0; y < 8; ++y) {
        qvx_row_indices(&exported, y, row.data());
        for (int x = 0; x < 16; ++x) {
            // The encoded picture has 8 bits a pixel, so the byte at a pixel's address is its
            // palette index and can be compared directly.
            ASSERT_EQ(row[static_cast<std::size_t>(x)], *run.dlg.Image().GetPixelAddress(x, static_cast<int>(y)))
                << x << ", " << y;
        }
    }
}

TEST_F(MenuBar, ManualOpensADocumentOrSaysWhereToReadIt) {
    DialogRun run;
    run.ChooseMenu("Help", "Manual");
    ASSERT_EQ(run.ui.documents.size(), 1u);
    const std::string& opened = run.ui.documents[0];
    // Either document will do, since which one is found depends on the machine the test runs on.
    EXPECT_TRUE(opened == "man:qvx(1)" || (opened.starts_with("file://") && opened.ends_with("/README.md"))) << opened;
    EXPECT_TRUE(run.ui.messages.empty());

    // From here on the scripted services report that the document could not be opened, which leads
    // to the message.
    run.ui.documentsOpen = false;
    run.ChooseMenu("Help", "Manual");
    // No message had come before, so this one belongs to the failed attempt.
    ASSERT_EQ(run.ui.messages.size(), 1u);
    EXPECT_NE(run.ui.messages[0].text.find("man qvx"), std::string::npos);
}

}  // namespace
