#include "platform/ProgressTask.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>
#include <memory>

#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QProgressDialog>

#include "platform/UserInterface.h"

namespace qvx {

namespace {

// How long the user interface thread waits for the work between two looks at its windows.
constexpr std::chrono::milliseconds kPollInterval(15);

// Steps of the Qt progress bar.
constexpr int kProgressSteps = 1000;

QString ToQString(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The busy cursor over every window of the program while it exists.
class BusyCursor {
public:
    BusyCursor() { QApplication::setOverrideCursor(QCursor(Qt::WaitCursor)); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;

    // Still busy, but with the arrow beside it, so that Cancel looks like something to press.
    void AllowCancel() { QApplication::changeOverrideCursor(QCursor(Qt::BusyCursor)); }
};

class QtProgressDialog : public IProgressDialog {
public:
    QtProgressDialog(QWidget* owner, std::string_view text, std::string_view caption) : m_dialog(owner) {
        m_dialog.setWindowTitle(ToQString(caption));
        m_dialog.setLabelText(ToQString(text));
        m_dialog.setRange(0, kProgressSteps);
        m_dialog.setAutoReset(false);
        m_dialog.setAutoClose(false);
        // The caller decides when the dialog appears.
        m_dialog.setMinimumDuration(0);
        m_dialog.setWindowModality(Qt::ApplicationModal);
        m_dialog.setValue(0);
        m_dialog.show();
    }

    void SetProgress(double fraction) override {
        const int value = static_cast<int>(std::lround(std::clamp(fraction, 0.0, 1.0) * kProgressSteps));
        if (value != m_dialog.value()) {
            m_dialog.setValue(value);
        }
    }

    bool WasCancelled() override { return m_dialog.wasCanceled(); }

private:
    QProgressDialog m_dialog;
};

}  // namespace

std::unique_ptr<IProgressDialog> QtDialogServices::ShowProgress(QWidget* owner, std::string_view text,
                                                                std::string_view caption) {
    return std::make_unique<QtProgressDialog>(owner, text, caption);
}

bool RunWithProgress(QWidget* owner, std::string_view text, std::string_view caption,
                     const std::function<void(TaskControl&)>& work) {
    TaskControl control;
    BusyCursor cursor;
    QElapsedTimer clock;
    clock.start();
    const std::chrono::milliseconds delay = DialogServices().ProgressDelay();

    std::future<void> finished = std::async(std::launch::async, [&work, &control] { work(control); });
    // Should anything below throw, the work is told to stop before the future's destructor
    // waits for it.
    struct StopOnUnwind {
        TaskControl& control;
        ~StopOnUnwind() { control.cancel = true; }
    } stopOnUnwind{control};

    std::unique_ptr<IProgressDialog> dialog;
    bool cancelled = false;
    for (;;) {
        if (dialog == nullptr && clock.elapsed() >= delay.count()) {
            dialog = DialogServices().ShowProgress(owner, text, caption);
            cursor.AllowCancel();
        }
        if (dialog != nullptr) {
            dialog->SetProgress(control.fraction.load());
            if (!cancelled && dialog->WasCancelled()) {
                cancelled = true;
                control.cancel = true;
            }
        }
        if (finished.wait_for(kPollInterval) == std::future_status::ready) {
            break;
        }
        // Before the progress dialog is up, input stays queued, as it would behind a command
        // that ran on this thread; once it is up, it blocks input to every other window.
        QCoreApplication::processEvents(dialog != nullptr ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents);
    }
    dialog.reset();
    finished.get();
    return !cancelled;
}

}  // namespace qvx
