// The application object: its start-up runs the main dialog and then ends the program.
#pragma once

#include <exception>
#include <string>

#include "platform/WinApp.h"

class CQVXApp : public qvx::CWinApp {
public:
    CQVXApp();
    ~CQVXApp() override;

    bool InitInstance() override;
    const qvx::MessageMap* GetMessageMap() const override { return &messageMap; }
    // A file error is worded from its cause and its file, in the user's language.
    std::string GetExceptionText(const std::exception& error) const override;

protected:
    static const qvx::MessageMapEntry messageEntries[];
    static const qvx::MessageMap messageMap;
};

extern CQVXApp theApp;

// The two lines written to standard error when the main dialog cannot be created.
inline constexpr const char* kDialogCreationFailedTrace =
    "Warning: dialog creation failed, so application is terminating unexpectedly.\n";
inline constexpr const char* kControlsInDialogTrace =
    "Warning: if you are using MFC controls on the dialog, you cannot #define "
    "_AFX_NO_MFC_CONTROLS_IN_DIALOGS.\n";
