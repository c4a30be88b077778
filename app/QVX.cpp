#include "app/QVX.h"

#include <cstdio>

#include <QApplication>

#include "app/QVXDlg.h"
#include "app/Resource.h"
#include "app/Resources.h"
#include "cellfile/File.h"
#include "image/FileError.h"
#include "platform/Translate.h"

const qvx::MessageMapEntry CQVXApp::messageEntries[] = {
    qvx::OnCommand<&CWinApp::OnHelp>(qvx::ID_HELP),
};
const qvx::MessageMap CQVXApp::messageMap{&CWinApp::messageMap, CQVXApp::messageEntries};

CQVXApp::CQVXApp() {
    // Message boxes carry the application's name as people read it, not the executable's.
    m_pszAppName = "QVX";
    // Restart after a crash or update is asked for; Linux has no restart manager to honour it.
    m_dwRestartManagerSupportFlags = qvx::AFX_RESTART_MANAGER_SUPPORT_RESTART;
}

CQVXApp::~CQVXApp() = default;

CQVXApp theApp;

std::string CQVXApp::GetExceptionText(const std::exception& error) const {
    if (const auto* file = dynamic_cast<const qvx::CFileException*>(&error); file != nullptr) {
        return qvx::Arg(qvx::Tr("CFileException", qvx::FileErrorMessageTemplate(file->GetCause())),
                        {file->GetFileName()});
    }
    return CWinApp::GetExceptionText(error);
}

bool CQVXApp::InitInstance() {
    // Common controls: Qt's widgets need no class registration; QApplication already exists.

    CWinApp::InitInstance();

    // The texts in the user's language, where a translation is installed: beside the program
    // in a build, or in the data folder next to the installed program's.
    const std::string programFolder = QCoreApplication::applicationDirPath().toStdString();
    qvx::InstallTranslations("qvx", {programFolder + "/translations", programFolder + "/../share/qvx/translations"});

    // Control container: the dialogs hold no embedded controls of other programs; nothing to enable.

    // Shell manager: Qt's file dialogs browse the file system themselves; none is created.

    // Visual manager: the widgets take the desktop's own style, so none is set. Windows and
    // file dialogs carry the application icon as well.
    QApplication::setWindowIcon(LoadAppIcon(IDR_MAINFRAME));

    // The settings key is named; the program stores no settings under it.
    SetRegistryKey("Local AppWizard-Generated Applications");

    CQVXDlg dlg;
    m_pMainWnd = &dlg;
    // A picture named on the command line ("Open with" on a desktop) opens at start.
    if (!m_arguments.empty()) {
        dlg.OpenAtStart(m_arguments.front());
    }
    const std::intptr_t nResponse = dlg.DoModal();
    if (nResponse == -1) {
        std::fputs(kDialogCreationFailedTrace, stderr);
        std::fputs(kControlsInDialogTrace, stderr);
    }
    // OK (1) and Cancel (2) need nothing more.
    m_pMainWnd = nullptr;

    // No shell manager or control-bar resources were made, so none are released. Returning
    // false ends the program instead of starting a message loop.
    return false;
}
