// The application object of the dialog layer's tests: the layer's own base class, as a program
// built on the layer defines one of its own. Message boxes take their caption from it, and the
// file dialogs their owner from its main window.
#include "platform/WinApp.h"

qvx::CWinApp theTestApp;
