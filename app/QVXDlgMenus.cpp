// The main dialog's menu bar: File, Encode, View and Help. Every entry sends the command id of
// the button or context-menu entry it stands for, where there is one, so it runs the same
// handler with the same messages; the entries without one (Export, Quit, Encoder Settings,
// the zooms, Manual, About and the recent pictures) have their handlers here.
#include <algorithm>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QInputDialog>
#include <QSettings>
#include <QStringList>
#include <QUrl>

#include "app/AboutDlg.h"
#include "app/AppSettings.h"
#include "app/EncoderSettingsDialog.h"
#include "app/QVXDlg.h"
#include "app/Resource.h"
#include "app/Resources.h"
#include "cellfile/CellFile.h"
#include "export/DataExport.h"
#include "image/FileIo.h"
#include "platform/Accelerators.h"
#include "platform/FileDialog.h"
#include "platform/Translate.h"
#include "platform/UserInterface.h"
#include "platform/WinApp.h"
#include "ProgramVersion.h"

using qvx::Arg;
using qvx::Tr;

namespace {

// Builds the four menus from the dialog's present state and runs the commands that have no button.
// InstallMenuBar comes first: it reads the stored encoder settings and recent paths, then fills
// the bar through MenuPopup, which OnInitMenuPopup calls again whenever a menu opens. The recent
// paths are shared by the File menu, OnRecentPicture and the load and save methods, newest first,
// and a change to them is written to the settings at once. OnExport turns the working image and
// its cells into a complete block of bytes in memory before it writes the chosen file.
constexpr const char* kRecentPicturesKey = "RecentPictures/paths";
// Stores the form's name, not its position, so the remembered choice survives a reordering of the
// forms.
constexpr const char* kExportFormKey = "Export/paletteForm";

// The menus of the bar, in order.
enum MenuIndex : unsigned { kFileMenu, kEncodeMenu, kViewMenu, kHelpMenu, kMenuCount };

unsigned Check(bool checked) {
    return checked ? qvx::MF_CHECKED : 0u;
}

// Label and pattern alternate between bars, and a double bar ends the list. Only the labels are
// translated.
std::string ExportFilter() {
    return Tr("CQVXDlg", "C Header (*.h)") + "|*.h|" + Tr("CQVXDlg", "Container (*.bin)") + "|*.bin||";
}

}  // namespace

void CQVXDlg::InstallMenuBar() {
    static const qvx::Accelerator keys[] = {
        {QKeySequence(Qt::CTRL | Qt::Key_O), IDC_OPEN_SOURCE_IMAGE},
        {QKeySequence(Qt::CTRL | Qt::Key_S), IDC_SAVE_BMP},
        {QKeySequence(Qt::CTRL | Qt::Key_Q), ID_APP_EXIT},
    };
    // These keys work apart from the menu texts: the part after the tab in MenuPopup only displays
    // a key, so a changed key must be changed in both places.
    qvx::InstallAccelerators(*this, keys);

    std::unique_ptr<QSettings> settings = OpenAppSettings();
    m_encoderSettings = EncoderSettings::Load(*settings);
    // Must come before the bar is built, because MenuPopup lists m_recentPictures.
    LoadRecentPictures();

    qvx::CMenu bar;
    // The popups must be appended in MenuIndex order, since OnInitMenuPopup hands the index it
    // receives straight to MenuPopup.
    bar.AppendPopup(qvx::MF_STRING, MenuPopup(kFileMenu), Tr("CQVXDlg", "&File"));
    bar.AppendPopup(qvx::MF_STRING, MenuPopup(kEncodeMenu), Tr("CQVXDlg", "&Encode"));
    bar.AppendPopup(qvx::MF_STRING, MenuPopup(kViewMenu), Tr("CQVXDlg", "&View"));
    bar.AppendPopup(qvx::MF_STRING, MenuPopup(kHelpMenu), Tr("CQVXDlg", "&Help"));
    SetMenu(bar);
}

void CQVXDlg::OnInitMenuPopup(qvx::CMenu& popup, unsigned index) {
    // Each menu is made anew as it opens, so its checks and lists are those of this moment.
    popup = MenuPopup(index);
}

// Reads the dialog's state without changing it, so it can run at any time. An index outside
// MenuIndex gives an empty menu.
qvx::CMenu CQVXDlg::MenuPopup(unsigned index) const {
    qvx::CMenu menu;
    switch (index) {
    case kFileMenu: {
        menu.AppendMenu(qvx::MF_STRING, IDC_OPEN_SOURCE_IMAGE, Tr("CQVXDlg", "&Open Picture...\tCtrl+O"));
        menu.AppendMenu(qvx::MF_STRING, IDC_OPEN_CELL_FILE, Tr("CQVXDlg", "Open &Data..."));
        qvx::CMenu recent;
        // The entry's position is carried in its command id: the third path, i = 2, reads "&3 "
        // and the path, and sends ID_RECENT_PICTURE_FIRST + 2, from which OnRecentPicture gets 2
        // back. The ids from ID_RECENT_PICTURE_FIRST on must therefore stay free for
        // kRecentPictureCount entries.
        for (std::size_t i = 0; i < m_recentPictures.size(); ++i) {
            // Numbered 1 to 8, the number underlined for the keyboard.
            std::string text(1, '&');
            text += std::to_string(i + 1);
            text += ' ';
            text += m_recentPictures[i];
            recent.AppendMenu(qvx::MF_STRING, ID_RECENT_PICTURE_FIRST + static_cast<unsigned>(i), text);
        }
        menu.AppendPopup(qvx::MF_STRING, std::move(recent), Tr("CQVXDlg", "&Recent Pictures"));
        menu.AppendMenu(qvx::MF_SEPARATOR);
        menu.AppendMenu(qvx::MF_STRING, IDC_SAVE_BMP, Tr("CQVXDlg", "&Save Picture...\tCtrl+S"));
        menu.AppendMenu(qvx::MF_STRING, IDC_SAVE_DATA, Tr("CQVXDlg", "Save D&ata..."));
        menu.AppendMenu(qvx::MF_STRING, ID_FILE_EXPORT, Tr("CQVXDlg", "&Export..."));
        menu.AppendMenu(qvx::MF_SEPARATOR);
        menu.AppendMenu(qvx::MF_STRING, ID_APP_EXIT, Tr("CQVXDlg", "&Quit\tCtrl+Q"));
        break;
    }
    case kEncodeMenu:
        menu.AppendMenu(qvx::MF_STRING, IDC_ENCODE, Tr("CQVXDlg", "&Encode"));
        menu.AppendMenu(qvx::MF_STRING, ID_ENCODE_FITTED, Tr("CQVXDlg", "Encode with &Fitted Palette"));
        menu.AppendMenu(qvx::MF_STRING, ID_ENCODE_PALETTE_FROM, Tr("CQVXDlg", "Encode with &Palette From..."));
        menu.AppendMenu(qvx::MF_SEPARATOR);
        menu.AppendMenu(qvx::MF_STRING, ID_ENCODER_SETTINGS, Tr("CQVXDlg", "Encoder &Settings..."));
        break;
    case kViewMenu: {
        // Greys the three views that need an encoded source; "Picture" stays available. The checks
        // follow m_view, the chosen view, and not m_shownView, which tells what the control is
        // showing.
        const unsigned views = CanShowViews() ? qvx::MF_STRING : qvx::MF_GRAYED;
        menu.AppendMenu(qvx::MF_STRING | Check(m_view == ShownView::Current), ID_VIEW_PICTURE,
                        Tr("CQVXDlg", "&Picture"));
        menu.AppendMenu(views | Check(m_view == ShownView::Source), ID_SHOW_SOURCE, Tr("CQVXDlg", "&Source\tS"));
        menu.AppendMenu(views | Check(m_view == ShownView::Error), ID_SHOW_ERROR, Tr("CQVXDlg", "&Error\tE"));
        menu.AppendMenu(views | Check(m_view == ShownView::SideBySide), ID_VIEW_SIDE_BY_SIDE,
                        Tr("CQVXDlg", "Side &by Side"));
        menu.AppendMenu(qvx::MF_SEPARATOR);
        menu.AppendMenu(qvx::MF_STRING, ID_ZOOM_IN, Tr("CQVXDlg", "Zoom &In\tCtrl++"));
        menu.AppendMenu(qvx::MF_STRING, ID_ZOOM_OUT, Tr("CQVXDlg", "Zoom &Out\tCtrl+-"));
        menu.AppendMenu(qvx::MF_STRING, ID_ACTUAL_SIZE, Tr("CQVXDlg", "&Actual Size\tCtrl+0"));
        menu.AppendMenu(qvx::MF_STRING, ID_FIT_TO_WINDOW, Tr("CQVXDlg", "&Fit to Window"));
        break;
    }
    case kHelpMenu:
        menu.AppendMenu(qvx::MF_STRING, ID_HELP_MANUAL, Tr("CQVXDlg", "&Manual"));
        menu.AppendMenu(qvx::MF_STRING, ID_APP_ABOUT, LoadResourceString(IDS_ABOUTBOX));
        break;
    default:
        break;
    }
    return menu;
}

void CQVXDlg::OnAppExit() {
    // As closing the window: asks first while an encode is unsaved.
    OnCancel();
}

void CQVXDlg::OnAppAbout() {
    CAboutDlg dlgAbout;
    dlgAbout.DoModal();
}

void CQVXDlg::OnEncoderSettings() {
    // The dialog edits a copy, so cancelling leaves the settings in force untouched.
    // m_encodedSettings is not changed either, as it describes the picture already encoded.
    EncoderSettings settings = m_encoderSettings;
    if (!EditEncoderSettings(GetSafeHwnd(), settings)) {
        return;
    }
    m_encoderSettings = settings;
    // The temporary settings object lives until the end of this statement, and QSettings writes
    // pending changes when it is destroyed.
    m_encoderSettings.Save(*OpenAppSettings());
}

void CQVXDlg::OnZoomIn() {
    // The QPointer turns null when the view is destroyed with its window, hence the test here and
    // in the other zoom commands.
    if (m_pictureView != nullptr) {
        m_pictureView->ZoomBy(1, m_pictureView->ViewCentre());
    }
}

void CQVXDlg::OnZoomOut() {
    if (m_pictureView != nullptr) {
        m_pictureView->ZoomBy(-1, m_pictureView->ViewCentre());
    }
}

void CQVXDlg::OnActualSize() {
    if (m_pictureView != nullptr) {
        // Step 0 is the 1:1 size; steps above it enlarge and steps below it shrink.
        m_pictureView->SetZoomStep(0, m_pictureView->ViewCentre());
    }
}

void CQVXDlg::OnFitToWindow() {
    if (m_pictureView != nullptr) {
        m_pictureView->FitToWindow();
    }
}

void CQVXDlg::OnHelpManual() {
    // In a build the README beside the sources is nearest at hand; an installed program has
    // its manual page.
    const QString programFolder = QCoreApplication::applicationDirPath();
    // Two and three levels up, tried in that order: from /w/build/app the first gives
    // /w/README.md. If neither is a file, the manual page address stands.
    const QStringList readmes = {programFolder + "/../../README.md", programFolder + "/../../../README.md"};
    std::string url = "man:qvx(1)";
    for (const QString& readme : readmes) {
        if (QFileInfo(readme).isFile()) {
            url = QUrl::fromLocalFile(QFileInfo(readme).canonicalFilePath()).toString().toStdString();
            break;
        }
    }
    if (!qvx::DialogServices().OpenDocument(url)) {
        MessageBox(Tr("CQVXDlg", "The manual could not be opened here. Type \"man qvx\" in a terminal to read it."),
                   {}, qvx::MB_OK | qvx::MB_ICONINFORMATION);
    }
}

void CQVXDlg::OnRecentPicture(unsigned id, std::intptr_t) {
    // The subtraction is unsigned, so an id below the first wraps to a huge number and the one
    // test below rejects ids on both sides of the list.
    const std::size_t index = id - ID_RECENT_PICTURE_FIRST;
    if (index >= m_recentPictures.size()) {
        return;
    }
    // A copy: opening the picture reorders the list.
    const std::string path = m_recentPictures[index];
    OpenSourceImage(path);
}

void CQVXDlg::LoadRecentPictures() {
    const QStringList paths = OpenAppSettings()->value(kRecentPicturesKey).toStringList();
    m_recentPictures.clear();
    for (const QString& path : paths) {
        // Empty entries are skipped and don't count towards the limit; paths beyond it are
        // dropped. A missing key reads as an empty list.
        if (!path.isEmpty() && m_recentPictures.size() < static_cast<std::size_t>(kRecentPictureCount)) {
            // In memory a path is kept in the file system's encoding, in the settings as a
            // QString; SaveRecentPictures converts the other way.
            m_recentPictures.push_back(QFile::encodeName(path).toStdString());
        }
    }
}

void CQVXDlg::SaveRecentPictures() const {
    QStringList paths;
    for (const std::string& path : m_recentPictures) {
        paths.push_back(QFile::decodeName(QByteArray::fromStdString(path)));
    }
    OpenAppSettings()->setValue(kRecentPicturesKey, paths);
}

void CQVXDlg::RememberRecentPicture(const std::string& path) {
    // Erasing first keeps a path from appearing twice: with A, B, C, remembering C gives C, A, B.
    // Paths are compared byte for byte, so two spellings of one file are two entries. The argument
    // must not refer to an element of the list, which this erase would shift or destroy.
    std::erase(m_recentPictures, path);
    m_recentPictures.insert(m_recentPictures.begin(), path);
    if (m_recentPictures.size() > static_cast<std::size_t>(kRecentPictureCount)) {
        m_recentPictures.resize(static_cast<std::size_t>(kRecentPictureCount));
    }
    SaveRecentPictures();
}

void CQVXDlg::ForgetRecentPicture(const std::string& path) {
    // The settings are written only if the path was in the list.
    if (std::erase(m_recentPictures, path) > 0) {
        SaveRecentPictures();
    }
}

void CQVXDlg::OnExport() {
    // The cells of the picture on screen, as "Save Data" would write them.
    if (m_image.IsNull()) {
        MessageBox(Tr("CQVXDlg", "No picture is open."));
        return;
    }
    // Without this test the export could pair the working image with cells that belong to another
    // picture.
    if (!m_cellsFromPicture) {
        MessageBox(Tr("CQVXDlg", "Nothing has been encoded from this picture yet. Press Encode first."));
        return;
    }
    std::unique_ptr<QSettings> settings = OpenAppSettings();
    QStringList forms;
    for (const qvx::PaletteForm& form : qvx::PaletteForms()) {
        forms.push_back(QString::fromLatin1(form.name));
    }
    // indexOf gives -1 for a name that is unknown or was never stored, and the maximum turns that
    // into 0, the first form.
    const int remembered = std::max<int>(0, forms.indexOf(settings->value(kExportFormKey).toString()));
    bool chosen = false;
    // The list is not editable, so the returned name is one of those offered and can be looked up
    // again below.
    const QString formName = QInputDialog::getItem(
        GetSafeHwnd(), QString::fromStdString(Tr("CQVXDlg", "Export")),
        QString::fromStdString(Tr("CQVXDlg", "How the target stores each palette entry:")), forms, remembered, false,
        &chosen);
    if (!chosen) {
        return;
    }
    // Stored before the file is chosen, so the form is remembered even if the file dialog is
    // cancelled.
    settings->setValue(kExportFormKey, formName);

    qvx::CFileDialog cfd(false, "h", ChangeExtension(m_saveName, "h"), qvx::OFN_OVERWRITEPROMPT, ExportFilter());
    if (cfd.DoModal() != qvx::IDOK) {
        return;
    }
    const std::string filenameOut = cfd.GetPathName();
    qvx::ExportRequest request;
    request.form = qvx::FindPaletteForm(formName.toStdString());
    // The chosen path, not the filter picked in the dialog, decides between header and container,
    // and also supplies the identifier.
    request.header = qvx::IsHeaderExportPath(filenameOut);
    request.name = qvx::ExportIdentifierFor(filenameOut);
    const qvx::ExportResult exported =
        qvx::ExportData(qvx::CellFileContents(m_image, m_cells), m_image.GetWidth(), m_image.GetHeight(), request,
                        qvx::kProgramVersion);
    // A view of the result's own bytes, not a copy, so the result must outlive the write.
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(exported.bytes.data()),
                                              exported.bytes.size());
    if (const qvx::FileErrorCause cause = qvx::WriteFileAtomically(filenameOut, bytes);
        cause != qvx::FileErrorCause::None) {
        MessageBox(Arg(Tr("CFileException", qvx::FileErrorMessageTemplate(cause)), {filenameOut}), {},
                   qvx::MB_OK | qvx::MB_ICONSTOP);
        return;
    }
    // m_unsavedEncode stays as it was: an export doesn't count as saving, so closing still asks
    // about an unsaved encode.
    MessageBox(Tr("CQVXDlg", "Save to file complete."));
}
