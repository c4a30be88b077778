// The main dialog's picture views and quality box, offered in its context menu and on keys:
// "Show Source" puts the picture as it was opened in the current picture's place (so does the
// space bar while it is held), "Show Error" a heat map of how far each pixel moved, and
// "Quality..." puts figures on the difference.
#include <filesystem>
#include <new>
#include <system_error>

#include "app/DisplayImage.h"
#include "app/ErrorMap.h"
#include "app/QVXDlg.h"
#include "app/QualityReport.h"
#include "app/Resource.h"
#include "cellfile/CellFile.h"
#include "image/PictureCompare.h"
#include "platform/Accelerators.h"
#include "platform/Translate.h"

using qvx::Tr;

void CQVXDlg::InstallViewKeys() {
    static const qvx::Accelerator keys[] = {
        {QKeySequence(Qt::Key_S), ID_SHOW_SOURCE},
        {QKeySequence(Qt::Key_E), ID_SHOW_ERROR},
        {QKeySequence(Qt::Key_Q), ID_QUALITY},
    };
    qvx::InstallAccelerators(*this, keys);
    qvx::InstallHeldKey(*this, Qt::Key_Space, ID_HOLD_SOURCE_DOWN, ID_HOLD_SOURCE_UP);
}

void CQVXDlg::OnContextMenu(const QPoint& globalPos) {
    const unsigned views = CanShowViews() ? qvx::MF_STRING : qvx::MF_GRAYED;
    const auto checked = [this](ShownView view) { return m_view == view ? qvx::MF_CHECKED : 0u; };
    qvx::CMenu menu;
    menu.AppendMenu(views | checked(ShownView::Source), ID_SHOW_SOURCE, Tr("CQVXDlg", "Show Source\tS"));
    menu.AppendMenu(views | checked(ShownView::Error), ID_SHOW_ERROR, Tr("CQVXDlg", "Show Error\tE"));
    menu.AppendMenu(qvx::MF_SEPARATOR);
    menu.AppendMenu(m_source.IsNull() ? qvx::MF_GRAYED : qvx::MF_STRING, ID_QUALITY, Tr("CQVXDlg", "Quality...\tQ"));
    TrackSystemMenu(globalPos, &menu);
}

bool CQVXDlg::CanShowViews() const {
    return !m_source.IsNull() && m_sourceEncoded;
}

void CQVXDlg::ShowChosenView() {
    ShownView wanted = m_sourceHeld ? ShownView::Source : m_view;
    if (!CanShowViews()) {
        wanted = ShownView::Current;
    }
    if (wanted == m_shownView) {
        return;
    }
    QImage picture;
    switch (wanted) {
    case ShownView::Current:
        picture = DisplayCopyOfImage();
        break;
    case ShownView::Source:
        picture = MakeDisplayCopy(m_source);
        break;
    case ShownView::Error:
        picture = MakeErrorMap(m_source, m_image);
        break;
    case ShownView::SideBySide:
        picture = MakeSideBySide(MakeDisplayCopy(m_source), MakeDisplayCopy(m_image));
        break;
    }
    qvx::DialogServices().ShowPicture(m_picture, picture);
    m_shownView = wanted;
    Invalidate(true);
    UpdateStatus();
}

void CQVXDlg::LeaveViews() {
    m_view = ShownView::Current;
    if (m_shownView != ShownView::Current) {
        qvx::DialogServices().ShowPicture(m_picture, DisplayCopyOfImage());
        m_shownView = ShownView::Current;
        Invalidate(true);
        UpdateStatus();
    }
}

void CQVXDlg::KeepSource(const std::string& path) {
    // The earlier copy is gone already, so at most one copy is ever kept.
    DropSource();
    try {
        m_source = m_image;
    } catch (const std::bad_alloc&) {
        // Without the memory for a copy the picture opens all the same, without its views.
        m_source.Destroy();
        return;
    }
    std::error_code error;
    const std::uintmax_t bytes = std::filesystem::file_size(path, error);
    if (!error) {
        m_sourceFileBytes = bytes;
    }
}

void CQVXDlg::DropSource() {
    m_source.Destroy();
    m_sourceFileBytes.reset();
    m_sourceEncoded = false;
}

void CQVXDlg::OnShowSource() {
    if (CanShowViews()) {
        m_view = m_view == ShownView::Source ? ShownView::Current : ShownView::Source;
        ShowChosenView();
    }
}

void CQVXDlg::OnShowError() {
    if (CanShowViews()) {
        m_view = m_view == ShownView::Error ? ShownView::Current : ShownView::Error;
        ShowChosenView();
    }
}

void CQVXDlg::OnSideBySide() {
    if (CanShowViews()) {
        m_view = m_view == ShownView::SideBySide ? ShownView::Current : ShownView::SideBySide;
        ShowChosenView();
    }
}

void CQVXDlg::OnViewPicture() {
    m_view = ShownView::Current;
    ShowChosenView();
}

void CQVXDlg::OnHoldSourceDown() {
    m_sourceHeld = true;
    ShowChosenView();
}

void CQVXDlg::OnHoldSourceUp() {
    m_sourceHeld = false;
    ShowChosenView();
}

void CQVXDlg::OnQuality() {
    if (m_source.IsNull()) {
        return;
    }
    // Only an open picture keeps a source and nothing but an encode changes it afterwards, so
    // the two always have the same size.
    const std::optional<qvx::PictureDifference> difference = qvx::ComparePictures(m_source, m_image);
    if (!difference) {
        return;
    }
    QualityFigures figures;
    figures.width = m_image.GetWidth();
    figures.height = m_image.GetHeight();
    figures.difference = *difference;
    figures.dataFileBytes = qvx::CellFileBytes(m_image);
    figures.bmpFileBytes = EightBitBmpBytes(m_image.GetWidth(), m_image.GetHeight());
    figures.sourceFileBytes = m_sourceFileBytes;
    MessageBox(QualityReportText(figures), {}, qvx::MB_OK | qvx::MB_ICONINFORMATION);
}
