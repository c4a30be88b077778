/*
 * Keeps the one thread object in g_thread and answers questions about the main window, name and
 * exception text through it, with fallbacks for when it does not exist.
 */
#include "platform/WinThread.h"

#include <QCoreApplication>

namespace qvx {

namespace {

CWinThread* g_thread = nullptr;

}  // namespace

CWinThread::CWinThread() {
    // One per program: the application object, constructed before start-up.
    g_thread = this;
}

CWinThread::~CWinThread() {
    // Only the registered object clears the pointer, so destroying another leaves it valid.
    if (g_thread == this) {
        g_thread = nullptr;
    }
}

CWinThread* AfxGetThread() {
    return g_thread;
}

CWnd* AfxGetMainWnd() {
    return g_thread != nullptr ? g_thread->m_pMainWnd : nullptr;
}

std::string AfxGetAppName() {
    if (g_thread != nullptr && !g_thread->m_pszAppName.empty()) {
        return g_thread->m_pszAppName;
    }
    return QCoreApplication::applicationName().toStdString();
}

std::string AfxGetExceptionText(const std::exception& error) {
    return g_thread != nullptr ? g_thread->GetExceptionText(error) : std::string(error.what());
}

}  // namespace qvx
