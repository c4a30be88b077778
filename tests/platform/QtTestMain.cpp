// Runs the tests of the dialog layer and of the dialog application inside a Qt application, as
// the program's start-up code would. The application object is the program's own in the dialog
// tests and the layer's base class in the layer's own (PlatformTestApp.cpp).
#include <cstdlib>

#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "platform/WinApp.h"

int main(int argc, char** argv) {
    // The tests draw off screen unless told otherwise; test discovery has no display either.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    testing::InitGoogleTest(&argc, argv);
    QApplication application(argc, argv);
    // What the program remembers between runs goes to a folder of the run's own, never to the
    // user's configuration.
    QTemporaryDir settingsFolder;
    if (!settingsFolder.isValid()) {
        return 1;
    }
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsFolder.path());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsFolder.path());
    qvx::AfxWinInit(argc, argv);
    return RUN_ALL_TESTS();
}
