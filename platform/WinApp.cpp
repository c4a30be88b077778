/*
 * Holds the program's application object and drives it from start-up to exit. The constructor
 * records the object in g_app, so it must exist before AfxWinMain runs. AfxWinMain then fills in
 * its name and arguments and calls InitInstance, Run and ExitInstance in that order, leaving out
 * Run when InitInstance returns false.
 */
#include "platform/WinApp.h"

#include <QApplication>
#include <QFileInfo>
#include <QWidget>

#include "platform/Translate.h"
#include "platform/Wnd.h"

namespace qvx {

namespace {

CWinApp* g_app = nullptr;

}  // namespace

const MessageMap CWinApp::messageMap{&CCmdTarget::messageMap, {}};

CWinApp::CWinApp() {
    // One application object per program, constructed before start-up.
    g_app = this;
}

CWinApp::~CWinApp() {
    if (g_app == this) {
        g_app = nullptr;
    }
}

int CWinApp::Run() {
    return QApplication::exec();
}

void CWinApp::OnHelp() {
    AfxMessageBox(Tr("CWinApp", kNoHelpText), MB_OK | MB_ICONINFORMATION);
}

CWinApp* AfxGetApp() {
    return g_app;
}

int AfxMessageBox(std::string_view text, unsigned type) {
    // An icon the caller chose is kept; otherwise MB_YESNO (0x04) becomes 0x24, a question.
    if ((type & MB_ICONMASK) == 0) {
        switch (type & MB_TYPEMASK) {
        case MB_OK:
        case MB_OKCANCEL:
            type |= MB_ICONEXCLAMATION;
            break;
        case MB_YESNO:
        case MB_YESNOCANCEL:
            type |= MB_ICONQUESTION;
            break;
        default:
            break;
        }
    }
    QWidget* owner = nullptr;
    if (CWnd* main = AfxGetMainWnd(); main != nullptr) {
        owner = main->GetSafeHwnd();
    }
    // Without a main window, a dialog that is already open owns the box.
    if (owner == nullptr) {
        owner = QApplication::activeModalWidget();
    }
    return DialogServices().MessageBox(owner, text, AfxGetAppName(), type);
}

void AfxWinInit(int argc, char** argv) {
    if (g_app == nullptr || argc <= 0 || argv == nullptr || argv[0] == nullptr) {
        return;
    }
    if (g_app->m_pszAppName.empty()) {
        g_app->m_pszAppName = QFileInfo(QString::fromLocal8Bit(argv[0])).completeBaseName().toStdString();
    }
    g_app->m_arguments.assign(argv + 1, argv + argc);
}

int AfxWinMain(int argc, char** argv) {
    // Comes first because QApplication removes its own options from argc and argv.
    QApplication application(argc, argv);
    AfxWinInit(argc, argv);
    CWinApp* app = AfxGetApp();
    if (app == nullptr) {
        return 1;
    }
    if (!app->InitInstance()) {
        return app->ExitInstance();
    }
    const int status = app->Run();
    const int exitStatus = app->ExitInstance();
    // A nonzero loop status wins over ExitInstance's value.
    return status != 0 ? status : exitStatus;
}

}  // namespace qvx
