#!/bin/sh
# Starts the utility in a private X server and drives it with real keystrokes: it opens an
# 8-bit picture through the file dialog, encodes it, saves the encoded picture as BMP through
# the Save dialog, and ends on Escape with exit status 0. With the command-line tool given as
# the second argument, the saved BMP must equal the one the tool writes for the same picture.
# Every wait is bounded, so it never hangs.
set -u

program="${1:?usage: smoke_test.sh PATH_TO_QVX [PATH_TO_QVX_CLI]}"
cli="${2:-}"
# The program runs in a folder of its own, so the paths are made absolute first.
absolute() { echo "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"; }
program="$(absolute "$program")"
[ -n "$cli" ] && cli="$(absolute "$cli")"
title="Color Cell Compression Utility"
# Message boxes carry the application's name.
boxTitle="QVX"

fail() {
    echo "smoke test: $*" >&2
    if [ -n "${pid:-}" ]; then
        kill "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    fi
    exit 1
}

# Prints the id of the visible window whose title is exactly $1, waiting up to 20 seconds.
waitWindow() {
    timeout 20 xdotool search --sync --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1
}

# True while a visible window titled exactly $1 exists.
windowShown() {
    [ -n "$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1)" ]
}

# Waits up to 10 seconds for the window titled $1 to go away.
waitGone() {
    tries=0
    while windowShown "$1"; do
        tries=$((tries + 1))
        [ "$tries" -gt 100 ] && return 1
        sleep 0.1
    done
    return 0
}

# No window manager runs here, so each window is given the keyboard focus directly.
focusWindow() {
    xdotool windowfocus --sync "$1" || fail "could not focus window $1"
    sleep 0.2
}

key() {
    xdotool key --clearmodifiers "$@"
}

# Little-endian bytes of a number, and single bytes, through printf's octal escapes.
byte() {
    n=$(($1 & 255))
    printf "\\$(((n / 64) * 100 + ((n / 8) % 8) * 10 + n % 8))"
}
le16() { byte "$1"; byte $(($1 >> 8)); }
le32() { le16 $(($1 & 65535)); le16 $(($1 >> 16)); }

# A 16 x 16 8-bit BMP: a grey palette and pixels that mix several greys in every cell, so
# encoding changes them.
writePicture() {
    {
        printf 'BM'; le32 1334; le32 0; le32 1078
        le32 40; le32 16; le32 16; le16 1; le16 8; le32 0; le32 256; le32 2835; le32 2835; le32 256; le32 0
        i=0
        while [ "$i" -lt 256 ]; do byte "$i"; byte "$i"; byte "$i"; byte 0; i=$((i + 1)); done
        y=0
        while [ "$y" -lt 16 ]; do
            x=0
            while [ "$x" -lt 16 ]; do byte $((x * 37 + y * 11 + x * y * 5)); x=$((x + 1)); done
            y=$((y + 1))
        done
    } >"$1"
}

# In the dialog titled $1, replaces the name box's text with $2 and presses Enter. The name
# box completes names in a popup that may take the first Enter, so Enter is pressed again
# while the dialog stays open.
chooseFile() {
    dialog="$(waitWindow "$1")"
    [ -n "$dialog" ] || fail "no file dialog titled \"$1\" appeared"
    focusWindow "$dialog"
    key ctrl+a
    xdotool type --delay 10 "$2"
    sleep 0.3
    for attempt in 1 2 3; do
        key Return
        waitGone "$1" && return 0
        windowShown "$1" && focusWindow "$dialog"
    done
    fail "the \"$1\" dialog did not take the name $2"
}

# Waits for a message box and presses its OK button.
confirmMessage() {
    box="$(waitWindow "$boxTitle")"
    [ -n "$box" ] || fail "no message box appeared after $1"
    focusWindow "$box"
    key Return
    waitGone "$boxTitle" || fail "the message box after $1 did not close"
}

# Runs inside the X server: the program, then the keyboard.
inside() {
    work="$(mktemp -d)"
    trap 'rm -rf "$work"' EXIT
    picture="$work/picture.bmp"
    saved="$work/encoded.bmp"
    writePicture "$picture"

    cd "$work" || fail "no work folder"
    # What the program remembers between runs stays in the work folder, not the user's.
    export XDG_CONFIG_HOME="$work/config"
    # The real X11 window, not the off-screen drawing the other tests use.
    QT_QPA_PLATFORM=xcb "$program" &
    pid=$!

    window="$(waitWindow "$title")"
    [ -n "$window" ] || fail "no window titled \"$title\" appeared"
    focusWindow "$window"

    # The OK button has the focus at start; two tabs reach "Open 8bpp Source Image". Enter
    # presses the focused button (the space bar belongs to the source view in this dialog).
    key Tab Tab Return
    chooseFile "Open" "$picture"

    # One tab on reaches "Encode" (the picture takes no focus).
    focusWindow "$window"
    key Tab Return
    confirmMessage "Encode"

    # And one more "Save BMP".
    focusWindow "$window"
    key Tab Return
    chooseFile "Save As" "$saved"
    confirmMessage "Save BMP"
    [ -f "$saved" ] || fail "Save BMP wrote no file"

    if [ -n "$cli" ]; then
        "$cli" encode "$picture" "$work/expected.qvx" --bmp "$work/expected.bmp" >/dev/null ||
            fail "the command-line tool could not encode the picture"
        cmp -s "$saved" "$work/expected.bmp" || fail "the saved picture is not the encoded one"
        cmp -s "$saved" "$picture" && fail "the saved picture is the source: nothing was encoded"
    fi

    focusWindow "$window"
    key Escape

    # Wait up to 30 seconds for the program to end by itself.
    tries=0
    while kill -0 "$pid" 2>/dev/null; do
        tries=$((tries + 1))
        [ "$tries" -gt 300 ] && fail "the program did not end after Escape"
        sleep 0.1
    done
    wait "$pid"
    status=$?
    pid=""
    [ "$status" -eq 0 ] || fail "the program ended with status $status"
    echo "smoke test: opened, encoded and saved through the real dialogs; Escape ended the program with status 0"
}

# Under AddressSanitizer: the X keyboard library copies length-delimited names that carry no
# terminating NUL with strndup, which strict string checks misreport as an overflow.
if [ -n "${ASAN_OPTIONS:-}" ]; then
    export ASAN_OPTIONS="${ASAN_OPTIONS}:strict_string_checks=0"
fi

if [ "${QVX_SMOKE_INSIDE:-}" = 1 ]; then
    inside
    exit $?
fi

QVX_SMOKE_INSIDE=1 timeout 90 xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$program" "$cli"
