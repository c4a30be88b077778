#!/usr/bin/env bash
# Checks a built libqvx: its soname is libqvx.so.1, it exports exactly the functions its header
# declares (each in the version node LIBQVX_1), and nothing of the C++ inside; and the manual
# page, when given, names every one of those functions.
#   check_exports.sh LIBRARY HEADER [MANPAGE.scd]
set -euo pipefail
library="$1" header="$2" manual="${3:-}"
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

soname="$(readelf -d "$library" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')"
[ "$soname" = libqvx.so.1 ] || fail "the soname is '$soname', not libqvx.so.1"

# Defined dynamic symbols with their version: "qvx_encode@@LIBQVX_1".
exported="$(nm -D --defined-only --with-symbol-versions "$library" | awk '{print $3}' | grep -v '^LIBQVX_1$' | sort)"
declared="$(grep -oE '^QVX_API [^(]*\(' "$header" | sed -E 's/.*[ *]([a-z_0-9]+)\($/\1@@LIBQVX_1/' | sort)"
[ -n "$declared" ] || fail "no function found in $header"
if [ "$exported" != "$declared" ]; then
  fail "exported and declared symbols differ:"
  diff <(echo "$declared") <(echo "$exported") >&2 || true
fi
if [ -n "$manual" ]; then
  for function in $(sed 's/@@LIBQVX_1$//' <<<"$declared"); do
    grep -q "[^a-z_]${function}(" "$manual" || fail "$manual does not describe $function"
  done
fi
if [ "$failures" -ne 0 ]; then
  exit 1
fi
echo "$(wc -l <<<"$exported") functions exported, all declared in qvx.h; soname $soname"
