// The common file dialog: an Open or a Save dialog described the way the commands know it
// (default extension, initial name, OFN_* flags, "desc|pattern|...||" filter) and shown through
// the dialog services, so tests can script the user's choice.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/UserInterface.h"

class QWidget;

namespace qvx {

class CWnd;

class CFileDialog {
public:
    // openFileDialog: true for an Open dialog, false for a Save dialog. defaultExtension comes
    // without the dot and is appended to a typed name that has none. fileName gives the folder
    // the dialog starts in and the name shown in its name box. parentWnd owns the dialog; without
    // one, the application's main window does.
    CFileDialog(bool openFileDialog, std::string_view defaultExtension, std::string_view fileName, unsigned flags,
                std::string_view filter, CWnd* parentWnd = nullptr);

    // Returns IDOK when the user chose a file, IDCANCEL when the dialog was left any other way.
    std::intptr_t DoModal();

    // The chosen full path after DoModal returned IDOK; empty otherwise.
    const std::string& GetPathName() const { return m_pathName; }

    const FileDialogRequest& GetRequest() const { return m_request; }

private:
    QWidget* OwnerWindow() const;

    FileDialogRequest m_request;
    CWnd* m_parentWnd;
    std::string m_pathName;
};

}  // namespace qvx
