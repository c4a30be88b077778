/*
 * Packs the constructor's arguments into one request, which each run hands to the dialog services
 * along with an owner window looked up at that moment; only a confirmed choice leaves a path
 * behind.
 */
#include "platform/FileDialog.h"

#include <QApplication>

#include "platform/MessageMap.h"
#include "platform/WinThread.h"
#include "platform/Wnd.h"

namespace qvx {

CFileDialog::CFileDialog(bool openFileDialog, std::string_view defaultExtension, std::string_view fileName,
                         unsigned flags, std::string_view filter, CWnd* parentWnd)
    : m_parentWnd(parentWnd) {
    m_request.kind = openFileDialog ? FileDialogKind::Open : FileDialogKind::Save;
    m_request.defaultExtension = std::string(defaultExtension);
    m_request.initialName = std::string(fileName);
    m_request.flags = flags;
    m_request.filter = std::string(filter);
}

QWidget* CFileDialog::OwnerWindow() const {
    // A parent without a window counts as no parent, and the search goes on to the main window.
    if (m_parentWnd != nullptr && m_parentWnd->GetSafeHwnd() != nullptr) {
        return m_parentWnd->GetSafeHwnd();
    }
    if (CWnd* main = AfxGetMainWnd(); main != nullptr && main->GetSafeHwnd() != nullptr) {
        return main->GetSafeHwnd();
    }
    // Null when no modal dialog is open either.
    return QApplication::activeModalWidget();
}

std::intptr_t CFileDialog::DoModal() {
    // Cleared first, so that cancelling a second run does not leave the first run's path.
    m_pathName.clear();
    std::optional<std::string> chosen = DialogServices().RunFileDialog(OwnerWindow(), m_request);
    if (!chosen) {
        return IDCANCEL;
    }
    m_pathName = std::move(*chosen);
    return IDOK;
}

}  // namespace qvx
