#include "app/QVXDlg.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include <QFile>
#include <QFileInfo>

#include "app/AboutDlg.h"
#include "app/DisplayImage.h"
#include "app/Resource.h"
#include "app/Resources.h"
#include "cellfile/CellFile.h"
#include "codec/Codec.h"
#include "fit/FittedPalette.h"
#include "fit/PaletteFiles.h"
#include "image/PictureCompare.h"
#include "image/TransparentKey.h"
#include "platform/FileDialog.h"
#include "platform/ProgressTask.h"
#include "platform/Translate.h"
#include "platform/WinApp.h"

using qvx::Arg;
using qvx::Message;
using qvx::OnCommand;
using qvx::OnMessage;
using qvx::Tr;

namespace {

// A file dialog's filter string: each description in the user's language, then its patterns.
struct FilterEntry {
    const char* description;  // marked for translation in the context "CQVXDlg"
    const char* patterns;
};

std::string FilterString(std::initializer_list<FilterEntry> entries) {
    std::string filter;
    for (const FilterEntry& entry : entries) {
        filter += Tr("CQVXDlg", entry.description) + '|' + entry.patterns + '|';
    }
    return filter + '|';
}

std::string SourceImageFilter() {
    return FilterString({
        {QT_TRANSLATE_NOOP("CQVXDlg", "Pictures (*.bmp;*.png;*.gif;*.jpg;*.jpeg;*.tif;*.tiff;*.webp;*.avif;*.heic;*.heif)"),
         "*.bmp;*.png;*.gif;*.jpg;*.jpeg;*.tif;*.tiff;*.webp;*.avif;*.heic;*.heif"},
        {QT_TRANSLATE_NOOP("CQVXDlg", "256 color Bitmap (*.bmp)"), "*.bmp"},
        {QT_TRANSLATE_NOOP("CQVXDlg", "All Files (*.*)"), "*.*"},
    });
}

std::string SaveBmpFilter() {
    return FilterString({
        {QT_TRANSLATE_NOOP("CQVXDlg", "Bitmap File (*.bmp)"), "*.bmp"},
        {QT_TRANSLATE_NOOP("CQVXDlg", "PNG File (*.png)"), "*.png"},
        {QT_TRANSLATE_NOOP("CQVXDlg", "All Files (*.*)"), "*.*"},
    });
}

std::string SaveDataFilter() {
    return FilterString({
        {QT_TRANSLATE_NOOP("CQVXDlg", "Color Cell Compressed Bitmap (*.qvx)"), "*.qvx"},
        {QT_TRANSLATE_NOOP("CQVXDlg", "All Files (*.*)"), "*.*"},
    });
}

std::string OpenCellFileFilter() {
    return FilterString({
        {QT_TRANSLATE_NOOP("CQVXDlg", "QVX encoded Bitmap (*.qvx)"), "*.qvx"},
        {QT_TRANSLATE_NOOP("CQVXDlg", "All Files (*.*)"), "*.*"},
    });
}

std::string PaletteFileFilter() {
    return FilterString({
        {QT_TRANSLATE_NOOP("CQVXDlg", "Palettes (*.gpl;*.pal;*.qvx;*.png;*.gif;*.bmp)"),
         "*.gpl;*.pal;*.qvx;*.png;*.gif;*.bmp"},
        {QT_TRANSLATE_NOOP("CQVXDlg", "All Files (*.*)"), "*.*"},
    });
}

std::string NoPictureOpenText() {
    return Tr("CQVXDlg", "No picture is open.");
}

// The encoders' outcomes are worded once, in the codec, and translated here as the dialog
// shows them.
std::string EncodeOutcomeMessage(qvx::EncodeOutcome outcome) {
    return Tr("EncodeOutcome", qvx::EncodeOutcomeText(outcome));
}

constexpr const char* kNoDefaultExtension = "";
constexpr unsigned kNoFlags = 0;

// The last part of a path, as warnings name a file.
std::string FileNameOf(const std::string& path) {
    return std::filesystem::path(path).filename().string();
}

// "Save BMP" writes a PNG to a name ending in ".png", whatever its case, and a BMP to any other.
qvx::ImageFormat SavedPictureFormat(const std::string& path) {
    std::string ending = path.substr(path.size() - std::min<std::size_t>(path.size(), 4));
    std::transform(ending.begin(), ending.end(), ending.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ending == ".png" ? qvx::ImageFormat::Png : qvx::ImageFormatBMP;
}

// What the user should know about a data file that was read for the picture: that it is a
// picture file, or that its length does not fit the picture. Nothing for a file that fits, or
// for anything but a regular file, whose length is unknown.
std::optional<std::string> DataFileWarning(const std::string& path, const qvx::IndexedImage& image) {
    const std::string name = FileNameOf(path);
    if (const std::optional<qvx::ImageFormat> format = qvx::PictureFormatOfFile(path)) {
        return Arg(Tr("CQVXDlg", "%1 is a %2 picture, not Color Cell data."), {name, qvx::ImageFormatName(*format)});
    }
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
        return std::nullopt;
    }
    const std::uintmax_t length = std::filesystem::file_size(path, error);
    if (error) {
        return std::nullopt;
    }
    if (std::optional<std::string> mismatch = qvx::DescribeCellFileMismatch(name, length, image)) {
        return *mismatch + ".";
    }
    return std::nullopt;
}

}  // namespace

std::string ChangeExtension(std::string_view path, std::string_view extension) {
    if (path.empty()) {
        return {};
    }
    const std::size_t slash = path.find_last_of('/');
    const std::size_t nameStart = slash == std::string_view::npos ? 0 : slash + 1;
    const std::size_t dot = path.find_last_of('.');
    // A dot in a folder's name, or the leading dot of a hidden file, starts no extension.
    const bool hasExtension = dot != std::string_view::npos && dot > nameStart;
    std::string changed(path.substr(0, hasExtension ? dot : path.size()));
    changed += '.';
    changed += extension;
    return changed;
}

const qvx::MessageMapEntry CQVXDlg::messageEntries[] = {
    OnMessage<&CQVXDlg::OnSysCommand>(Message::SysCommand),
    OnMessage<&CQVXDlg::OnPaint>(Message::Paint),
    OnMessage<&CQVXDlg::OnQueryDragIcon>(Message::QueryDragIcon),
    OnCommand<&CQVXDlg::OnOpenSourceImage>(IDC_OPEN_SOURCE_IMAGE),
    OnCommand<&CQVXDlg::OnEncode>(IDC_ENCODE),
    OnCommand<&CQVXDlg::OnSaveBmp>(IDC_SAVE_BMP),
    OnCommand<&CQVXDlg::OnSaveData>(IDC_SAVE_DATA),
    OnCommand<&CQVXDlg::OnOpenCellFile>(IDC_OPEN_CELL_FILE),
    OnCommand<&CQVXDlg::OnShowSource>(ID_SHOW_SOURCE),
    OnCommand<&CQVXDlg::OnShowError>(ID_SHOW_ERROR),
    OnCommand<&CQVXDlg::OnQuality>(ID_QUALITY),
    OnCommand<&CQVXDlg::OnHoldSourceDown>(ID_HOLD_SOURCE_DOWN),
    OnCommand<&CQVXDlg::OnHoldSourceUp>(ID_HOLD_SOURCE_UP),
    OnMessage<&CQVXDlg::OnDropFiles>(Message::DropFiles),
    qvx::OnControl<&CQVXDlg::OnPictureZoomChanged>(STN_ZOOMCHANGED, IDC_PICTURE),
    // The menu bar's own commands.
    OnCommand<&CQVXDlg::OnExport>(ID_FILE_EXPORT),
    OnCommand<&CQVXDlg::OnAppExit>(ID_APP_EXIT),
    OnCommand<&CQVXDlg::OnEncodeFittedPalette>(ID_ENCODE_FITTED),
    OnCommand<&CQVXDlg::OnEncodeWithPaletteFrom>(ID_ENCODE_PALETTE_FROM),
    OnCommand<&CQVXDlg::OnEncoderSettings>(ID_ENCODER_SETTINGS),
    OnCommand<&CQVXDlg::OnViewPicture>(ID_VIEW_PICTURE),
    OnCommand<&CQVXDlg::OnSideBySide>(ID_VIEW_SIDE_BY_SIDE),
    OnCommand<&CQVXDlg::OnZoomIn>(ID_ZOOM_IN),
    OnCommand<&CQVXDlg::OnZoomOut>(ID_ZOOM_OUT),
    OnCommand<&CQVXDlg::OnActualSize>(ID_ACTUAL_SIZE),
    OnCommand<&CQVXDlg::OnFitToWindow>(ID_FIT_TO_WINDOW),
    OnCommand<&CQVXDlg::OnHelpManual>(ID_HELP_MANUAL),
    OnCommand<&CQVXDlg::OnAppAbout>(ID_APP_ABOUT),
    OnCommand<&CQVXDlg::OnRecentPicture>(ID_RECENT_PICTURE_FIRST + 0),
    OnCommand<&CQVXDlg::OnRecentPicture>(ID_RECENT_PICTURE_FIRST + 1),
    OnCommand<&CQVXDlg::OnRecentPicture>(ID_RECENT_PICTURE_FIRST + 2),
    OnCommand<&CQVXDlg::OnRecentPicture>(ID_RECENT_PICTURE_FIRST + 3),
    OnCommand<&CQVXDlg::OnRecentPicture>(ID_RECENT_PICTURE_FIRST + 4),
    OnCommand<&CQVXDlg::OnRecentPicture>(ID_RECENT_PICTURE_FIRST + 5),
    OnCommand<&CQVXDlg::OnRecentPicture>(ID_RECENT_PICTURE_FIRST + 6),
    OnCommand<&CQVXDlg::OnRecentPicture>(ID_RECENT_PICTURE_FIRST + 7),
};
static_assert(kRecentPictureCount == 8, "one message-map entry for each recent picture");
const qvx::MessageMap CQVXDlg::messageMap{&CDialogEx::messageMap, CQVXDlg::messageEntries};

CQVXDlg::CQVXDlg(qvx::CWnd* parent)
    : CDialogEx(FindDialogTemplate(IDD_QVX_DIALOG), parent), m_icon(LoadAppIcon(IDR_MAINFRAME)) {}

CQVXDlg::~CQVXDlg() = default;

void CQVXDlg::DoDataExchange(qvx::CDataExchange* pDX) {
    CDialogEx::DoDataExchange(pDX);
    qvx::DDX_Control(pDX, IDC_PICTURE, m_picture);
    qvx::DDX_Control(pDX, IDC_STATUS_BAR, m_status);
}

bool CQVXDlg::OnInitDialog() {
    CDialogEx::OnInitDialog();

    // After a separator, the fitted-palette encoder and then the About entry end the window
    // menu.
    if (qvx::CMenu* pSysMenu = GetSystemMenu(false); pSysMenu != nullptr) {
        const std::string strAboutMenu = LoadResourceString(IDS_ABOUTBOX);
        pSysMenu->AppendMenu(qvx::MF_SEPARATOR);
        pSysMenu->AppendMenu(qvx::MF_STRING, IDM_ENCODE_FITTED, Tr("CQVXDlg", "Encode with Fitted Palette"));
        pSysMenu->AppendMenu(qvx::MF_STRING, IDM_ENCODE_PALETTE_FROM, Tr("CQVXDlg", "Encode with Palette From..."));
        if (!strAboutMenu.empty()) {
            pSysMenu->AppendMenu(qvx::MF_STRING, IDM_ABOUTBOX, strAboutMenu);
        }
    }

    SetIcon(m_icon, true);
    SetIcon(m_icon, false);
    InstallViewKeys();
    InstallMenuBar();
    UpdateStatus();

    DragAcceptFiles(true);
    if (!m_startPicture.empty()) {
        // Opened once the dialog runs, so that a failure is reported over the shown window.
        qvx::MessageParams open;
        open.files = {m_startPicture};
        PostMessage(Message::DropFiles, std::move(open));
    }
    return true;
}

void CQVXDlg::OnSysCommand(unsigned nID, std::intptr_t lParam) {
    if ((nID & 0xFFF0) == IDM_ABOUTBOX) {
        CAboutDlg dlgAbout;
        dlgAbout.DoModal();
    } else if ((nID & 0xFFF0) == IDM_ENCODE_FITTED) {
        OnEncodeFittedPalette();
    } else if ((nID & 0xFFF0) == IDM_ENCODE_PALETTE_FROM) {
        OnEncodeWithPaletteFrom();
    } else {
        CDialogEx::OnSysCommand(nID, lParam);
    }
}

void CQVXDlg::OnPaint() {
    // A minimised window shows its icon through the window manager, so there is nothing to
    // draw in that state; otherwise the controls, the picture among them, paint themselves.
    if (!IsIconic()) {
        CDialogEx::OnPaint();
    }
}

QIcon CQVXDlg::OnQueryDragIcon() {
    return m_icon;
}

void CQVXDlg::OnOK() {
    if (MayClose()) {
        CDialogEx::OnOK();
    }
}

void CQVXDlg::OnCancel() {
    if (MayClose()) {
        CDialogEx::OnCancel();
    }
}

bool CQVXDlg::MayClose() {
    // No is the default, so a stray Enter keeps the work.
    return !m_unsavedEncode || MessageBox(Tr("CQVXDlg", "The encoded picture has not been saved. Close anyway?"), {},
                                          qvx::MB_YESNO | qvx::MB_ICONEXCLAMATION | qvx::MB_DEFBUTTON2) == qvx::IDYES;
}

qvx::IBitmapView* CQVXDlg::CreateBitmapView(int id, QWidget* parent, qvx::ControlNotifier notify) {
    if (id != IDC_PICTURE) {
        return CDialogEx::CreateBitmapView(id, parent, std::move(notify));
    }
    m_pictureView = new PictureView(parent, std::move(notify));
    return m_pictureView;
}

void CQVXDlg::RefreshPicture() {
    // A new picture is always shown as it is, whichever view was chosen before.
    m_view = m_shownView = ShownView::Current;
    // The control takes the new copy and lets go of the one it showed before.
    qvx::DialogServices().ShowPicture(m_picture, DisplayCopyOfImage());
    UpdateData(false);
    Invalidate(true);
    UpdateStatus();
}

void CQVXDlg::OnOpenSourceImage() {
    qvx::CFileDialog cfdLeft(true, kNoDefaultExtension, m_openName, kNoFlags, SourceImageFilter());
    if (cfdLeft.DoModal() != qvx::IDOK) {
        return;
    }
    const std::string filenameLeft = cfdLeft.GetPathName();
    OpenSourceImage(filenameLeft);
}

void CQVXDlg::OnDropFiles(const std::vector<std::string>& files) {
    // Of several files dropped at once, the first is opened.
    if (!files.empty()) {
        OpenSourceImage(files.front());
    }
}

void CQVXDlg::OpenAtStart(const std::string& path) {
    // Remembered as a full path, as the file dialogs give it.
    const QString full = QFileInfo(QFile::decodeName(QByteArray::fromStdString(path))).absoluteFilePath();
    m_startPicture = QFile::encodeName(full).toStdString();
}

void CQVXDlg::OpenSourceImage(const std::string& path) {
    // The Save dialogs offer the chosen name even when it turns out not to load.
    m_saveName = path;
    LeaveViews();
    DropSource();
    // Whatever happens next, the earlier picture and what was encoded from it are gone.
    m_cellsFromPicture = false;
    m_unsavedEncode = false;
    m_nonOpaquePixels = 0;
    m_nonOpaqueWarned = false;
    m_paletteAlpha.reset();
    m_keyIndex = -1;

    if (!m_image.IsNull()) {
        m_image.Destroy();
    }
    qvx::LoadInfo info;
    if (m_image.Load(path, &info) != qvx::LoadStatus::Ok) {
        // The image is empty now; the picture control keeps showing the previous picture.
        SetPictureOrigin(PictureOrigin::OpenFailed, path);
        ForgetRecentPicture(path);
        qvx::AfxMessageBox(Tr("CQVXDlg", "File not found or invalid format"));
        return;
    }
    m_openName = path;
    RememberRecentPicture(path);
    SetPictureOrigin(PictureOrigin::Opened, path);
    // A palettised file's transparent entries count too: the picture keeps only their colours.
    m_nonOpaquePixels = qvx::CountNonOpaquePixels(m_image, info.paletteAlpha ? &*info.paletteAlpha : nullptr);
    m_paletteAlpha = info.paletteAlpha;
    m_keyIndex = KeptKeyIndex();
    KeepSource(path);
    RefreshPicture();
}

void CQVXDlg::OnEncode() {
    if (m_image.IsNull()) {
        MessageBox(NoPictureOpenText());
        return;
    }
    const qvx::EncodeOutcome outcome = qvx::EncodeCells(m_image, m_cells);
    // The message comes first, so the picture changes only once the user has read it.
    MessageBox(EncodeOutcomeMessage(outcome));
    if (outcome == qvx::EncodeOutcome::Done) {
        // The indices are kept, and with them the key: the fitted encoder's, or a palette
        // picture's one transparent entry.
        m_nonOpaqueWarned = m_nonOpaqueWarned || m_keyIndex >= 0;
        m_pictureOrigin = PictureOrigin::Encoded;
        ShowEncoded();
    }
}

void CQVXDlg::ShowEncoded() {
    m_sourceEncoded = !m_source.IsNull();
    m_cellsFromPicture = true;
    m_unsavedEncode = true;
    RefreshPicture();
    // Said once for each opened picture, over the encoded result.
    if (m_nonOpaquePixels > 0 && !m_nonOpaqueWarned) {
        m_nonOpaqueWarned = true;
        MessageBox(qvx::NonOpaqueWarning(FileNameOf(m_openName), m_nonOpaquePixels) + ".", {},
                   qvx::MB_OK | qvx::MB_ICONEXCLAMATION);
    }
}

void CQVXDlg::OnEncodeFittedPalette() {
    EncodeFitted(nullptr);
}

void CQVXDlg::OnEncodeWithPaletteFrom() {
    if (m_image.IsNull()) {
        MessageBox(NoPictureOpenText());
        return;
    }
    qvx::CFileDialog dialog(true, kNoDefaultExtension, m_paletteName, kNoFlags, PaletteFileFilter());
    if (dialog.DoModal() != qvx::IDOK) {
        return;
    }
    m_paletteName = dialog.GetPathName();
    qvx::FilePalette palette;
    if (const std::optional<std::string> problem = qvx::ReadPaletteFile(m_paletteName, palette)) {
        MessageBox(*problem, {}, qvx::MB_OK | qvx::MB_ICONSTOP);
        return;
    }
    EncodeFitted(&palette);
}

QImage CQVXDlg::DisplayCopyOfImage() const {
    return MakeKeyedDisplayCopy(m_image, m_keyIndex);
}

int CQVXDlg::KeptKeyIndex() const {
    if (!m_paletteAlpha || m_image.GetBPP() != 8) {
        return -1;
    }
    return qvx::SingleTransparentEntry(*m_paletteAlpha).value_or(-1);
}

void CQVXDlg::EncodeFitted(const qvx::FilePalette* given) {
    // The refusals of "Encode", except that any depth will do; they come before any work.
    if (m_image.IsNull()) {
        MessageBox(NoPictureOpenText());
        return;
    }
    qvx::EncodeOutcome refusal = qvx::EncodeOutcome::Done;
    if (m_image.GetWidth() % qvx::kCellSide != 0) {
        refusal = qvx::EncodeOutcome::WidthNotMultipleOf4;
    } else if (m_image.GetHeight() % qvx::kCellSide != 0) {
        refusal = qvx::EncodeOutcome::HeightNotMultipleOf4;
    }
    if (refusal != qvx::EncodeOutcome::Done) {
        MessageBox(EncodeOutcomeMessage(refusal));
        return;
    }

    // The encoder works on copies on a worker thread; they replace the picture and the cells
    // only when it has finished and the user has not pressed Cancel.
    qvx::IndexedImage image = m_image;
    qvx::CellStore cells = m_cells;
    qvx::FitOutcome fit;
    const EncoderSettings settings = m_encoderSettings;
    const std::string progressText = Tr("CQVXDlg", "Fitting a palette to the cells of the picture...");
    // Transparent pixels take the key: the alpha is the picture's own, or its file's palette's.
    const qvx::PaletteAlpha* paletteAlpha = m_paletteAlpha ? &*m_paletteAlpha : nullptr;
    const bool finished =
        qvx::RunWithProgress(GetSafeHwnd(), progressText, qvx::AfxGetAppName(),
                             [&image, &cells, &fit, &settings, given, paletteAlpha](qvx::TaskControl& control) {
                                 qvx::FitOptions options;
                                 settings.ApplyTo(options);
                                 if (given != nullptr) {
                                     options.rules.givenCount = given->count;
                                     options.rules.given = given->entries;
                                 }
                                 options.cancel = &control.cancel;
                                 options.progress = [&control](double fraction) {
                                     control.fraction = fraction;
                                     return true;
                                 };
                                 fit = qvx::EncodeCellsWithFittedPalette(image, cells, options, paletteAlpha);
                             });
    if (!finished || fit.cancelled) {
        return;
    }
    if (!fit.rulesProblem.empty()) {
        MessageBox(fit.rulesProblem, {}, qvx::MB_OK | qvx::MB_ICONSTOP);
        return;
    }
    std::string softWarning;
    if (fit.outcome == qvx::EncodeOutcome::Done) {
        m_image = std::move(image);
        m_cells = std::move(cells);
        // Transparency kept by the key is not transparency dropped; soft edges it cut are
        // told of instead, once for each picture opened.
        m_keyIndex = fit.keyIndex;
        if (fit.keyIndex >= 0 && !m_nonOpaqueWarned) {
            m_nonOpaqueWarned = true;
            if (fit.softPixels > 0) {
                softWarning = qvx::SoftEdgeWarning(FileNameOf(m_openName), fit.softPixels) + ".";
            }
        }
    }
    // As after "Encode": the message, then the new picture. Running out of memory is an
    // error, told with the stop icon as any other that ends a command.
    MessageBox(EncodeOutcomeMessage(fit.outcome), {},
               fit.outcome == qvx::EncodeOutcome::OutOfMemory ? qvx::MB_OK | qvx::MB_ICONSTOP : qvx::MB_OK);
    if (fit.outcome == qvx::EncodeOutcome::Done) {
        m_pictureOrigin = PictureOrigin::EncodedFittedPalette;
        m_encodedSettings = settings;
        ShowEncoded();
        if (!softWarning.empty()) {
            MessageBox(softWarning, {}, qvx::MB_OK | qvx::MB_ICONEXCLAMATION);
        }
    }
}

void CQVXDlg::OnSaveBmp() {
    qvx::CFileDialog cfd(false, "bmp", ChangeExtension(m_saveName, "bmp"), qvx::OFN_OVERWRITEPROMPT, SaveBmpFilter());
    if (cfd.DoModal() != qvx::IDOK) {
        return;
    }
    const std::string filenameOut = cfd.GetPathName();
    const qvx::ImageFormat format = SavedPictureFormat(filenameOut);
    // A PNG keeps the key transparent.
    const qvx::PaletteAlpha keyAlpha = qvx::KeyAlpha(m_keyIndex);
    if (qvx::SaveWithEntryAlpha(m_image, filenameOut, format, m_keyIndex >= 0 ? &keyAlpha : nullptr) !=
        qvx::SaveStatus::Ok) {
        // The save replaces a file only once it is complete, so an earlier one is still intact.
        MessageBox(Arg(Tr("CQVXDlg", "Could not save the %1 file %2"), {qvx::ImageFormatName(format), filenameOut}), {},
                   qvx::MB_OK | qvx::MB_ICONSTOP);
        return;
    }
    m_unsavedEncode = false;
    MessageBox(Tr("CQVXDlg", "Save to file complete."));
}

void CQVXDlg::OnSaveData() {
    // Only cells that belong to the picture on screen are written: a store left from an
    // earlier picture, or never filled, would be saved as if it were this one's data.
    if (m_image.IsNull()) {
        MessageBox(NoPictureOpenText());
        return;
    }
    if (!m_cellsFromPicture) {
        MessageBox(Tr("CQVXDlg", "Nothing has been encoded from this picture yet. Press Encode first."));
        return;
    }
    // The data file is offered under its own extension, so Return alone never replaces the
    // picture it came from.
    qvx::CFileDialog cfd(false, "qvx", ChangeExtension(m_saveName, "qvx"), qvx::OFN_OVERWRITEPROMPT, SaveDataFilter());
    if (cfd.DoModal() != qvx::IDOK) {
        return;
    }
    const std::string filenameOut = cfd.GetPathName();
    // A file error ends the command here.
    qvx::WriteCellFile(filenameOut, m_image, m_cells);
    m_unsavedEncode = false;
    MessageBox(Tr("CQVXDlg", "Save to file complete."));
}

void CQVXDlg::OnOpenCellFile() {
    // The data file carries no size: the open picture gives the cell grid.
    const int width = m_image.GetWidth();
    const int height = m_image.GetHeight();
    if (static_cast<long long>(width) * height == 0) {
        MessageBox(Tr("CQVXDlg", "Error.  Load bmp image in desired resolution first..."));
        return;
    }

    // The cells are decoded into a blank picture of the working image's size, which takes the
    // working image's place only once the file has been read: a cancel or a file error leaves
    // the user's picture as it was.
    qvx::IndexedImage decoded;
    if (!decoded.Create(width, height, 8)) {
        MessageBox(Arg(Tr("CQVXDlg", "Could not create a blank %1 x %2 picture to decode into."),
                       {std::to_string(width), std::to_string(height)}),
                   {}, qvx::MB_OK | qvx::MB_ICONSTOP);
        return;
    }

    qvx::CFileDialog cfdLeft(true, kNoDefaultExtension, ChangeExtension(m_openName, "qvx"), kNoFlags,
                             OpenCellFileFilter());
    if (cfdLeft.DoModal() != qvx::IDOK) {
        return;
    }
    const std::string filenameIn = cfdLeft.GetPathName();
    // A file error ends the command here.
    qvx::ReadCellFile(filenameIn, decoded, m_cells);
    qvx::DecodeCells(decoded, m_cells);
    // A picture from a data file has no source.
    DropSource();
    m_image = std::move(decoded);
    m_keyIndex = -1;
    SetPictureOrigin(PictureOrigin::Decoded, filenameIn);
    m_cellsFromPicture = true;
    m_unsavedEncode = false;
    m_nonOpaquePixels = 0;
    RefreshPicture();
    // The file is read as data whatever it holds; the user hears when it cannot be what was meant.
    if (const std::optional<std::string> warning = DataFileWarning(filenameIn, m_image)) {
        MessageBox(*warning, {}, qvx::MB_OK | qvx::MB_ICONEXCLAMATION);
    }
}
