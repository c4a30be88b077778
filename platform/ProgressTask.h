// Long commands: the work runs on a worker thread while the user interface shows the busy
// cursor and, once the work has run for a while, a progress dialog with Cancel.
#pragma once

#include <atomic>
#include <functional>
#include <string_view>

class QWidget;

namespace qvx {

// What the work and the user interface share while the work runs.
struct TaskControl {
    // Set when the user presses Cancel; the work should then stop soon.
    std::atomic<bool> cancel{false};
    // The fraction of the work done, 0 to 1, as the work last reported it.
    std::atomic<double> fraction{0.0};
};

// Runs work(control) on a worker thread and waits for it. While it waits, the calling (user
// interface) thread shows the busy cursor and keeps the windows painted; input meant for them
// waits until the work is over. Once the work has run for DialogServices().ProgressDelay(), a
// progress dialog from DialogServices() shows control.fraction, and its Cancel sets
// control.cancel.
//
// Returns true when the work ran to its end and the user did not press Cancel. When the user
// did, it returns false, whatever the work had done by then, so that the caller can keep what
// it had by discarding the work's results. An exception thrown by the work is thrown here.
bool RunWithProgress(QWidget* owner, std::string_view text, std::string_view caption,
                     const std::function<void(TaskControl&)>& work);

}  // namespace qvx
