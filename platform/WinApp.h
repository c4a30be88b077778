// The application base and the start-up code. The program defines one global object of a
// class derived from CWinApp; AfxWinMain creates the Qt application and calls that object's
// InitInstance. A dialog-based program runs its dialog inside InitInstance and returns false,
// which ends the process with exit status 0 instead of entering a message loop.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <QtGlobal>

#include "platform/MessageMap.h"
#include "platform/UserInterface.h"
#include "platform/WinThread.h"

namespace qvx {

inline constexpr unsigned AFX_RESTART_MANAGER_SUPPORT_RESTART = 0x01;

class CWinApp : public CWinThread {
public:
    CWinApp();
    ~CWinApp() override;

    const MessageMap* GetMessageMap() const override { return &messageMap; }

    // Prepares the application; returning false ends it.
    virtual bool InitInstance() { return true; }
    // Runs the message loop; returns the exit status.
    virtual int Run();
    virtual int ExitInstance() { return 0; }

    // The help command: no help file comes with the program, so this tells the user so.
    void OnHelp();

    // Names the settings key. The program stores no settings, so nothing is written.
    void SetRegistryKey(std::string_view key) { m_registryKey = key; }
    const std::string& GetRegistryKey() const { return m_registryKey; }

    unsigned m_dwRestartManagerSupportFlags = 0;
    // The command line's arguments after the program's name, Qt's own options taken out.
    std::vector<std::string> m_arguments;

protected:
    static const MessageMap messageMap;

private:
    std::string m_registryKey;
};

// The text OnHelp shows (translated in the context "CWinApp").
inline constexpr std::string_view kNoHelpText =
    QT_TRANSLATE_NOOP("CWinApp", "No help file is installed for this program.");

CWinApp* AfxGetApp();

// An application-level message box, owned by the main window, captioned with the
// application's name. An OK or OK/Cancel box without an icon gets the warning icon.
int AfxMessageBox(std::string_view text, unsigned type = MB_OK);

// Names the application after the executable (argv[0]) when it has no name yet, and keeps
// the arguments that follow.
void AfxWinInit(int argc, char** argv);

// The start-up code: creates the Qt application, runs the global application object's
// InitInstance and, when it returns true, its message loop. Returns the exit status.
int AfxWinMain(int argc, char** argv);

}  // namespace qvx
