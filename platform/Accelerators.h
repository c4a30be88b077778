// Keyboard accelerators of a window: keys that send commands through the window's message
// map while the window is the active one, as the menu entries they stand for do.
#pragma once

#include <span>

#include <QKeySequence>

namespace qvx {

class CWnd;

struct Accelerator {
    QKeySequence keys;
    unsigned command;
};

// Binds each key to its command for as long as the window exists. Call once the window is
// created (in OnInitDialog).
void InstallAccelerators(CWnd& window, std::span<const Accelerator> table);

// A key that is held rather than pressed: while the window is active, pressing the key sends
// pressCommand and letting it go sends releaseCommand; the keyboard's repeats while it is held
// send nothing. The key then serves only this purpose inside the window, whichever control has
// the focus (a push button does not click on it). The release command is also sent when the
// window loses the keyboard while the key is down, so a held state never outlives the hold.
void InstallHeldKey(CWnd& window, Qt::Key key, unsigned pressCommand, unsigned releaseCommand);

}  // namespace qvx
