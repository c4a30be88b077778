// Runs a check in a forked child, so that it may lower its own limits or change its view of the
// file system without touching the test runner. The child hands back a text: empty when all
// was well, otherwise what went wrong (or "skip: why" when the check cannot run here).
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <exception>
#include <functional>
#include <string>

namespace qvx::test {

struct ChildResult {
    bool exitedNormally = false;
    int signal = 0;
    std::string text;
};

inline ChildResult RunInChild(const std::function<std::string()>& body) {
    ChildResult result;
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
        result.text = "pipe failed";
        return result;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        result.text = "fork failed";
        return result;
    }
    if (child == 0) {
        ::close(pipeFds[0]);
        // Nothing may escape into the test runner's copy of itself in the child.
        std::string text;
        try {
            text = body();
        } catch (const std::exception& error) {
            text = std::string("exception: ") + error.what();
        } catch (...) {
            text = "exception";
        }
        std::size_t written = 0;
        while (written < text.size()) {
            const ssize_t n = ::write(pipeFds[1], text.data() + written, text.size() - written);
            if (n <= 0) {
                break;
            }
            written += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    char buffer[512];
    for (ssize_t got; (got = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) {
        result.text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    result.exitedNormally = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return result;
}

}  // namespace qvx::test
