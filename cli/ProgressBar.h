// A one-line progress bar for batches, drawn on standard error when it is a terminal: pictures
// done of the total, the picture being worked on, the time taken and the time likely left.
// Other lines said meanwhile go through Say, which clears the bar first and draws it again.
#pragma once

#include <chrono>
#include <mutex>
#include <ostream>
#include <string>

namespace qvx {

class CProgressBar {
public:
    // Draws nothing unless enabled.
    CProgressBar(std::ostream& err, bool enabled, int total);

    void Started(const std::string& name);
    void Finished();
    // Writes text (whole lines) to the stream, keeping the bar below it.
    void Say(std::ostream& stream, const std::string& text);
    // Removes the bar, at the end of the run.
    void Clear();

    // The bar's line for done of total pictures after elapsed seconds, without the control
    // characters that redraw it.
    static std::string Line(int done, int total, const std::string& name, double elapsedSeconds);

private:
    void DrawLocked();
    void ClearLocked();

    std::ostream& m_err;
    const bool m_enabled;
    const int m_total;
    int m_done = 0;
    bool m_drawn = false;
    std::string m_current;
    std::chrono::steady_clock::time_point m_start;
    std::mutex m_mutex;
};

}  // namespace qvx
