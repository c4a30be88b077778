// The user-interface thread's object as the windows see it: the target of commands that no
// window handles, the main window that owns dialogs and message boxes naming no owner, and
// the application's name that captions them. The application object is this thread object
// (CWinApp builds on it), so windows include this header and not the application's.
#pragma once

#include <string>

#include "platform/MessageMap.h"

namespace qvx {

class CWnd;

class CWinThread : public CCmdTarget {
public:
    CWinThread();
    ~CWinThread() override;

    CWnd* m_pMainWnd = nullptr;
    std::string m_pszAppName;  // the executable's base name unless set before start-up
};

// The thread object, or nullptr before it is constructed.
CWinThread* AfxGetThread();
CWnd* AfxGetMainWnd();
// The application's name: the caption of its message boxes.
std::string AfxGetAppName();

}  // namespace qvx
