// The main dialog's status bar: one line that names the file the working image came from, its
// size and depth, what the picture control shows (the picture as opened, encoded or decoded,
// or the source or error view) and the zoom, e.g.
// "photo.bmp  640 x 480  8 bpp  |  Encoded  |  Zoom 1:1".
#include <string>

#include <QByteArray>
#include <QFile>
#include <QFileInfo>

#include "app/QVXDlg.h"

namespace {

constexpr const char* kSeparator = "  |  ";

std::string FilePart(const std::string& path) {
    return QFileInfo(QFile::decodeName(QByteArray::fromStdString(path))).fileName().toStdString();
}

}  // namespace

std::string ZoomText(int zoomStep) {
    if (zoomStep == 0) {
        return "1:1";
    }
    if (zoomStep > 0) {
        return std::to_string(1LL << zoomStep) + "x";
    }
    return "1/" + std::to_string(1LL << -zoomStep) + "x";
}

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

std::string CQVXDlg::StatusText() const {
    const std::string zoom = "Zoom " + ZoomText(m_pictureView != nullptr ? m_pictureView->ZoomStep() : 0);
    if (m_pictureOrigin == PictureOrigin::OpenFailed) {
        return m_pictureName + " did not open: no picture is open" + kSeparator + zoom;
    }
    if (m_pictureOrigin == PictureOrigin::None || m_image.IsNull()) {
        return std::string("No picture is open") + kSeparator + zoom;
    }

    const qvx::IndexedImage& shown = m_shownView == ShownView::Source ? m_source : m_image;
    std::string view;
    switch (m_shownView) {
    case ShownView::Source:
        view = "Source";
        break;
    case ShownView::Error:
        view = "Error";
        break;
    case ShownView::Current:
        switch (m_pictureOrigin) {
        case PictureOrigin::Opened:
            view = "As opened";
            break;
        case PictureOrigin::Encoded:
            view = "Encoded";
            break;
        case PictureOrigin::EncodedFittedPalette:
            view = "Encoded with fitted palette";
            break;
        case PictureOrigin::Decoded:
            view = "Decoded";
            break;
        case PictureOrigin::None:
        case PictureOrigin::OpenFailed:
            break;
        }
        break;
    }
    return m_pictureName + "  " + std::to_string(shown.GetWidth()) + " x " + std::to_string(shown.GetHeight()) + "  " +
           std::to_string(shown.GetBPP()) + " bpp" + kSeparator + view + kSeparator + zoom;
}
