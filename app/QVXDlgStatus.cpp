// The main dialog's status bar: one line that names the file the working image came from, its
// size and depth, what the picture control shows (the picture as opened, encoded or decoded,
// or the source or error view) and the zoom, e.g.
// "photo.bmp  640 x 480  8 bpp  |  Encoded  |  Zoom 1:1".
#include <string>

#include <QByteArray>
#include <QFile>
#include <QFileInfo>

#include "app/QVXDlg.h"
#include "platform/Translate.h"

using qvx::Arg;
using qvx::Tr;

namespace {

constexpr const char* kSeparator = "  |  ";

// Decodes the path's bytes the way Qt decodes file names, then keeps what follows the last slash.
// An empty path, or one that ends in a slash, gives an empty name.
std::string FilePart(const std::string& path) {
    return QFileInfo(QFile::decodeName(QByteArray::fromStdString(path))).fileName().toStdString();
}

}  // namespace

// Each zoom step doubles or halves the scale, so the step is used as a shift count: 3 gives 1 <<
// 3, "8x", and -2 gives 1 << 2, "1/4x".
std::string ZoomText(int zoomStep) {
    if (zoomStep == 0) {
        return Tr("CQVXDlg", "1:1");
    }
    if (zoomStep > 0) {
        return Arg(Tr("CQVXDlg", "%1x"), {std::to_string(1LL << zoomStep)});
    }
    return Arg(Tr("CQVXDlg", "1/%1x"), {std::to_string(1LL << -zoomStep)});
}

// The name is stored for a failed open too, because StatusText names the file that did not open.
// The text is built during this call from m_image and m_shownView, so both must be up to date
// before it, or the bar shows the old state until the next UpdateStatus.
void CQVXDlg::SetPictureOrigin(PictureOrigin origin, const std::string& path) {
    m_pictureOrigin = origin;
    m_pictureName = FilePart(path);
    UpdateStatus();
}

void CQVXDlg::UpdateStatus() {
    m_status.SetText(StatusText());
}

void CQVXDlg::OnPictureZoomChanged() {
    UpdateStatus();
}

// Builds the whole line afresh from the dialog's current members and changes none of them. Without
// a picture view the zoom reads 1:1.
std::string CQVXDlg::StatusText() const {
    const std::string zoom =
        Arg(Tr("CQVXDlg", "Zoom %1"), {ZoomText(m_pictureView != nullptr ? m_pictureView->ZoomStep() : 0)});
    // Tested ahead of the null image below, which would otherwise hide the failed file's name
    // behind the general "No picture is open".
    if (m_pictureOrigin == PictureOrigin::OpenFailed) {
        return Arg(Tr("CQVXDlg", "%1 did not open: no picture is open"), {m_pictureName}) + kSeparator + zoom;
    }
    if (m_pictureOrigin == PictureOrigin::None || m_image.IsNull()) {
        return Tr("CQVXDlg", "No picture is open") + kSeparator + zoom;
    }

    // Only the source view takes its size and depth from m_source. The error and side-by-side
    // views report those of m_image, not of the composed picture on screen.
    const qvx::IndexedImage& shown = m_shownView == ShownView::Source ? m_source : m_image;
    std::string view;
    switch (m_shownView) {
    case ShownView::Source:
        view = Tr("CQVXDlg", "Source");
        break;
    case ShownView::Error:
        view = Tr("CQVXDlg", "Error");
        break;
    case ShownView::SideBySide:
        view = Tr("CQVXDlg", "Source and picture side by side");
        break;
    case ShownView::Current:
        switch (m_pictureOrigin) {
        case PictureOrigin::Opened:
            view = Tr("CQVXDlg", "As opened");
            break;
        case PictureOrigin::Encoded:
            view = Tr("CQVXDlg", "Encoded");
            break;
        case PictureOrigin::EncodedFittedPalette:
            view = Arg(Tr("CQVXDlg", "Encoded with fitted palette, %1"), {m_encodedSettings.Describe()});
            break;
        case PictureOrigin::Decoded:
            view = Tr("CQVXDlg", "Decoded");
            break;
        // Both origins have returned above, so neither leaves the view text empty here.
        case PictureOrigin::None:
        case PictureOrigin::OpenFailed:
            break;
        }
        break;
    }
    const std::string picture =
        Arg(Tr("CQVXDlg", "%1  %2 x %3  %4 bpp"), {m_pictureName, std::to_string(shown.GetWidth()),
                                                   std::to_string(shown.GetHeight()), std::to_string(shown.GetBPP())});
    return picture + kSeparator + view + kSeparator + zoom;
}
