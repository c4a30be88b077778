// The dialog layer's long commands: the work on a worker thread, the busy cursor, the progress
// dialog after its delay and its Cancel, with work that is not an encoder. The fitted encode of
// the main dialog (tests/app/FittedEncodeTest.cpp) is the command that uses them.
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

#include <QApplication>
#include <QElapsedTimer>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include "ScriptedDialogServices.h"
#include "platform/ProgressTask.h"
#include "platform/UserInterface.h"

namespace {

TEST(ProgressTask, RunsTheWorkOffTheInterfaceThreadAndReportsCancel) {
    ScriptedDialogServices ui;
    struct Case {
        const char* what;
        bool cancel;
    };
    for (const Case c : {Case{"run to its end", false}, Case{"cancelled", true}}) {
        SCOPED_TRACE(c.what);
        ui.progressCancels.push_back(c.cancel);
        const std::size_t shownBefore = ui.progress.size();
        std::thread::id workThread;
        bool sawCancel = false;
        const bool finished = qvx::RunWithProgress(nullptr, "Working", "Caption", [&](qvx::TaskControl& control) {
            workThread = std::this_thread::get_id();
            control.fraction = 0.25;
            // When cancelled, waits for the flag; never longer than a generous bound.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (c.cancel && !control.cancel && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            sawCancel = control.cancel;
        });
        EXPECT_EQ(finished, !c.cancel);
        EXPECT_EQ(sawCancel, c.cancel) << "Cancel must reach the work, and only then";
        EXPECT_NE(workThread, std::this_thread::get_id());
        ASSERT_EQ(ui.progress.size(), shownBefore + 1);
        EXPECT_EQ(ui.progress.back()->text, "Working");
        EXPECT_EQ(ui.progress.back()->caption, "Caption");
        EXPECT_FALSE(ui.progress.back()->open);
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    }

    // An exception from the work arrives on the calling thread, and the cursor comes back.
    EXPECT_THROW(qvx::RunWithProgress(nullptr, "Working", "Caption",
                                      [](qvx::TaskControl&) { throw std::runtime_error("out of luck"); }),
                 std::runtime_error);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST(ProgressTask, WithTheQtServicesTheDialogAppearsAfterHalfASecondAndItsCancelStopsTheWork) {
    // The work runs until it is cancelled; the user presses Cancel as soon as the dialog is
    // there. Only a lower bound on the time is checked, so a slow machine cannot fail it.
    QWidget owner;
    owner.show();
    QElapsedTimer clock;
    qint64 appearedAfter = -1;
    int cursorShape = -1;
    QTimer lookForTheDialog;
    QObject::connect(&lookForTheDialog, &QTimer::timeout, [&] {
        QProgressDialog* dialog = owner.findChild<QProgressDialog*>();
        if (dialog == nullptr || !dialog->isVisible() || appearedAfter >= 0) {
            return;
        }
        appearedAfter = clock.elapsed();
        if (const QCursor* cursor = QApplication::overrideCursor(); cursor != nullptr) {
            cursorShape = cursor->shape();
        }
        if (QPushButton* cancel = dialog->findChild<QPushButton*>(); cancel != nullptr) {
            cancel->click();
        }
    });
    lookForTheDialog.start(20);
    clock.start();
    bool sawCancel = false;
    const bool finished = qvx::RunWithProgress(&owner, "Working", "QVX", [&sawCancel](qvx::TaskControl& control) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!control.cancel && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        sawCancel = control.cancel;
    });
    lookForTheDialog.stop();
    EXPECT_FALSE(finished);
    EXPECT_TRUE(sawCancel);
    EXPECT_GE(appearedAfter, 500);
    EXPECT_EQ(cursorShape, Qt::BusyCursor);
    EXPECT_EQ(owner.findChild<QProgressDialog*>(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST(ProgressTask, QtProgressDialogShowsTheTextsAndItsCancelButtonCancels) {
    QWidget owner;
    owner.show();
    qvx::QtDialogServices qt;
    std::unique_ptr<qvx::IProgressDialog> progress = qt.ShowProgress(&owner, "Working on it", "QVX");
    QProgressDialog* dialog = owner.findChild<QProgressDialog*>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(dialog->isModal());
    EXPECT_EQ(dialog->windowTitle(), "QVX");
    EXPECT_EQ(dialog->labelText(), "Working on it");
    progress->SetProgress(0.5);
    EXPECT_EQ(dialog->value(), (dialog->minimum() + dialog->maximum()) / 2);
    EXPECT_FALSE(progress->WasCancelled());

    QPushButton* cancel = dialog->findChild<QPushButton*>();
    ASSERT_NE(cancel, nullptr);
    cancel->click();
    EXPECT_TRUE(progress->WasCancelled());
    progress.reset();
    EXPECT_EQ(owner.findChild<QProgressDialog*>(), nullptr) << "the dialog outlived its object";
}

}  // namespace
