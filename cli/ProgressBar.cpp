/*
 * Keeps a single status line up to date by returning to its start, clearing it and writing it
 * again. Started, Finished, Say and Clear take m_mutex, and the Locked helpers expect it to be
 * held already, since the mutex is not recursive. m_drawn records whether a bar is showing, so
 * that clearing writes nothing when there is none.
 */
#include "cli/ProgressBar.h"

#include <algorithm>
#include <cmath>

namespace qvx {
namespace {

constexpr int kBarWidth = 20;
constexpr std::size_t kNameWidth = 32;

// "1:05", or "12:01:05" past an hour.
std::string Clock(double seconds) {
    // Rounds to whole seconds before splitting, so 59.6 gives "1:00" and not "0:60".
    const long total = std::lround(std::max(0.0, seconds));
    const long hours = total / 3600;
    const long minutes = total / 60 % 60;
    const long rest = total % 60;
    auto two = [](long value) {
        std::string text = value < 10 ? "0" : "";
        return text.append(std::to_string(value));
    };
    return hours > 0 ? std::to_string(hours) + ":" + two(minutes) + ":" + two(rest)
                     : std::to_string(minutes) + ":" + two(rest);
}

// Back to the start of the line, and the line cleared.
constexpr const char* kClearLine = "\r\033[K";

}  // namespace

CProgressBar::CProgressBar(std::ostream& err, bool enabled, int total)
    : m_err(err), m_enabled(enabled), m_total(total), m_start(std::chrono::steady_clock::now()) {}

std::string CProgressBar::Line(int done, int total, const std::string& name, double elapsedSeconds) {
    // Rounds down: 3 of 8 fills 60 / 8 = 7 of the 20 places. A total of 0 shows a full bar instead
    // of dividing by zero.
    const int filled = total > 0 ? done * kBarWidth / total : kBarWidth;
    std::string line = "[";
    line.append(filled, '#').append(kBarWidth - filled, '.').append("] ");
    line.append(std::to_string(done)).append("/").append(std::to_string(total));
    if (!name.empty()) {
        // The end of a long name says more than its start.
        line += ' ';
        if (name.size() > kNameWidth) {
            // Three dots and the last 29 bytes keep the name at kNameWidth.
            line.append("...").append(name, name.size() - kNameWidth + 3);
        } else {
            line += name;
        }
    }
    line.append(" ").append(Clock(elapsedSeconds));
    if (done > 0 && done < total) {
        // Assumes the rest go at the average pace so far: 3 of 8 in 30 seconds leaves 10 * 5 = 50,
        // shown as "0:50 left".
        line.append(", ").append(Clock(elapsedSeconds / done * (total - done))).append(" left");
    }
    return line;
}

void CProgressBar::Started(const std::string& name) {
    const std::lock_guard lock(m_mutex);
    m_current = name;
    DrawLocked();
}

void CProgressBar::Finished() {
    const std::lock_guard lock(m_mutex);
    ++m_done;
    DrawLocked();
}

void CProgressBar::Say(std::ostream& stream, const std::string& text) {
    const std::lock_guard lock(m_mutex);
    if (text.empty()) {
        return;
    }
    ClearLocked();
    // The text must end in a newline, or the redraw would wipe its last line from the terminal. It
    // is written even when the bar is disabled.
    stream << text << std::flush;
    DrawLocked();
}

void CProgressBar::Clear() {
    const std::lock_guard lock(m_mutex);
    ClearLocked();
}

void CProgressBar::DrawLocked() {
    if (!m_enabled) {
        return;
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
    m_err << kClearLine << Line(m_done, m_total, m_current, elapsed) << std::flush;
    m_drawn = true;
}

void CProgressBar::ClearLocked() {
    if (m_drawn) {
        m_err << kClearLine << std::flush;
        m_drawn = false;
    }
}

}  // namespace qvx
