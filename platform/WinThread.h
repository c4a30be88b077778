// The user-interface thread's object as the windows see it: the target of commands that no
// window handles, the main window that owns dialogs and message boxes naming no owner, and
// the application's name that captions them. The application object is this thread object
// (CWinApp builds on it), so windows include this header and not the application's.
#pragma once

#include <exception>
#include <string>

#include "platform/MessageMap.h"

namespace qvx {

class CWnd;

class CWinThread : public CCmdTarget {
public:
    CWinThread();
    ~CWinThread() override;

    // The text of the message box that reports an exception escaping a message handler: the
    // exception's own text. An application whose exceptions carry their parts (a file error's
    // cause and file) words them here in the user's language.
    virtual std::string GetExceptionText(const std::exception& error) const { return error.what(); }

    CWnd* m_pMainWnd = nullptr;
    std::string m_pszAppName;  // the executable's base name unless set before start-up
};

// The thread object, or nullptr before it is constructed.
CWinThread* AfxGetThread();
CWnd* AfxGetMainWnd();
// The application's name: the caption of its message boxes.
std::string AfxGetAppName();
// The thread object's text for an exception, or the exception's own without one.
std::string AfxGetExceptionText(const std::exception& error);

}  // namespace qvx
