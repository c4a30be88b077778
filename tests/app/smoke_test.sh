#!/bin/sh
# Starts the utility in a private X server, waits for its main window, presses Escape and
# expects the program to end with exit status 0. Every wait is bounded, so it never hangs.
set -u

program="${1:?usage: smoke_test.sh PATH_TO_QVX}"
title="Color Cell Compression Utility"

# Runs inside the X server: the program, then the keyboard.
inside() {
    program="$1"
    title="$2"
    # The real X11 window, not the off-screen drawing the other tests use.
    QT_QPA_PLATFORM=xcb "$program" &
    pid=$!

    window="$(timeout 30 xdotool search --sync --onlyvisible --name "^${title}\$" | head -n 1)"
    if [ -z "$window" ]; then
        echo "smoke test: no window titled \"$title\" appeared" >&2
        kill "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
        exit 1
    fi
    # No window manager runs here, so the window is given the keyboard focus directly.
    xdotool windowfocus --sync "$window"
    xdotool key --clearmodifiers Escape

    # Wait up to 30 seconds for the program to end by itself.
    tries=0
    while kill -0 "$pid" 2>/dev/null; do
        tries=$((tries + 1))
        if [ "$tries" -gt 300 ]; then
            echo "smoke test: the program did not end after Escape" >&2
            kill "$pid" 2>/dev/null
            wait "$pid" 2>/dev/null
            exit 1
        fi
        sleep 0.1
    done
    wait "$pid"
    status=$?
    if [ "$status" -ne 0 ]; then
        echo "smoke test: the program ended with status $status" >&2
        exit 1
    fi
    echo "smoke test: window shown, Escape ended the program with status 0"
}

# Under AddressSanitizer: the X keyboard library copies length-delimited names that carry no
# terminating NUL with strndup, which strict string checks misreport as an overflow.
if [ -n "${ASAN_OPTIONS:-}" ]; then
    export ASAN_OPTIONS="${ASAN_OPTIONS}:strict_string_checks=0"
fi

if [ "${QVX_SMOKE_INSIDE:-}" = 1 ]; then
    inside "$program" "$title"
    exit $?
fi

QVX_SMOKE_INSIDE=1 timeout 90 xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$program"
