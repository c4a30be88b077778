// Runs the dialog tests inside a Qt application, as the program's start-up code would.
#include <cstdlib>

#include <QApplication>

#include <gtest/gtest.h>

#include "platform/WinApp.h"

int main(int argc, char** argv) {
    // The tests draw off screen unless told otherwise; test discovery has no display either.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    testing::InitGoogleTest(&argc, argv);
    QApplication application(argc, argv);
    qvx::AfxWinInit(argc, argv);
    return RUN_ALL_TESTS();
}
