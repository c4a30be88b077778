#!/bin/sh
# Runs the built program with no display at all (no DISPLAY, no WAYLAND_DISPLAY, no Qt platform
# named): --help, -h and --version answer and exit 0, and an unknown option, a picture name
# that starts with a dash among them, is a usage error with status 2 that names it. With "--"
# before it, such a name is a picture: the program goes on to start its window instead.
set -u

program="${1:?usage: command_line_test.sh PATH_TO_QVX}"
failures=0

fail() {
    echo "command line test: $*" >&2
    failures=$((failures + 1))
}

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
# A file of that name exists, so a refusal cannot be a failed open.
printf 'BM' >"$work/-x.png"

# Runs the program without a display; leaves its status in $status and its output in the
# files out and err.
run() {
    env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 20 "$program" "$@" >out 2>err
    status=$?
}

run --help
[ "$status" -eq 0 ] || fail "--help ended with status $status: $(cat err)"
head -n 1 out | grep -qx 'Usage: qvx \[PICTURE\]' || fail "--help does not start with the usage: $(head -n 1 out)"
grep -q -- '--version' out || fail "--help does not name --version"
grep -q 'Ctrl+0' out || fail "--help does not list the keys"
[ -s err ] && fail "--help wrote to standard error: $(cat err)"
cp out help

run -h
[ "$status" -eq 0 ] || fail "-h ended with status $status"
cmp -s out help || fail "-h does not print what --help prints"

run --version
[ "$status" -eq 0 ] || fail "--version ended with status $status"
grep -qx 'qvx [0-9.]*' out || fail "--version printed '$(cat out)'"

for option in --bogus -x.png; do
    run "$option"
    [ "$status" -eq 2 ] || fail "$option ended with status $status, not 2 (a usage error)"
    [ -s out ] && fail "$option wrote to standard output: $(cat out)"
    grep -q -- "unknown option '$option'" err || fail "$option: the message does not name it: $(cat err)"
    grep -q -- "qvx --help" err || fail "$option: the message does not point to --help: $(cat err)"
done

# After "--" the name is a picture: the window starts (off screen here) and is still open when
# the time is up, instead of a usage error.
env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen timeout 3 "$program" -- -x.png >out 2>err
status=$?
[ "$status" -eq 124 ] || fail "'-- -x.png' ended with status $status instead of opening the window: $(cat err)"
grep -q 'unknown option' err && fail "'-- -x.png' was taken for an option"

if [ "$failures" -ne 0 ]; then
    exit 1
fi
echo "command line test: --help, -h, --version and unknown options answered without a display"
