#!/usr/bin/env bash
# Installs the build into a temporary DESTDIR and builds examples/encode.c against the installed
# libqvx both ways, with pkg-config and with CMake's find_package(qvx), from the install alone:
# no flag, run path or loaded library may lead into the build folder. Each program must write
# the bytes qvx-cli writes, and README's C example must be examples/encode.c. Then the installed
# Python module is imported from the install.
#   check_library.sh BUILD_DIR SOURCE_DIR PICTURE [PYTHON]
set -euo pipefail
build="$(cd "$1" && pwd -P)" source="$2" picture="$(realpath "$3")" python="${4:-}"

root="$(mktemp -d)"
trap 'rm -rf "$root"' EXIT
DESTDIR="$root" "${CMAKE:-cmake}" --install "$build" --prefix /usr >/dev/null
usr="$root/usr"
libdir="$(dirname "$(find "$usr" -name 'libqvx.so' | head -n 1)")"

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
# no_build_path WHAT TEXT: the text names nothing in the build folder.
no_build_path() {
  if grep -qF "$build" <<<"$2"; then
    fail "$1 leads into the build folder: $2"
  fi
}

work="$root/work"
mkdir "$work"
cd "$work"
"$usr/bin/qvx-cli" encode --fit-palette "$picture" expected.qvx >/dev/null

# The README's example is the example file itself.
readme_example="$(awk '/^## Use it from C/{c=1} c&&/^```c$/{p=1;next} p&&/^```$/{exit} p' "$source/README.md")"
[ "$readme_example" = "$(cat "$source/examples/encode.c")" ] || fail "README's C example is not examples/encode.c"

export PKG_CONFIG_PATH="$libdir/pkgconfig"
cflags="$(pkg-config --cflags qvx)" libs="$(pkg-config --libs qvx)"
no_build_path "pkg-config" "$cflags $libs"
# A sanitizer build's library needs its runtime in the program too.
extra=(${QVX_EXAMPLE_EXTRA_FLAGS:-})
cc -std=c99 -Wall -Wextra -pedantic -Werror "${extra[@]}" $cflags "$source/examples/encode.c" $libs -o encode-pkg-config ||
  fail "the example does not build with pkg-config"

cmake -S "$source/examples" -B cmake-build -G Ninja -DCMAKE_PREFIX_PATH="$usr" -DCMAKE_C_FLAGS="-Wall -Wextra -Werror ${extra[*]}" >cmake.log 2>&1 &&
  cmake --build cmake-build >>cmake.log 2>&1 || { cat cmake.log >&2; fail "the example does not build with CMake"; }
no_build_path "the CMake build of the example" "$(cat cmake-build/CMakeCache.txt cmake-build/build.ninja 2>/dev/null)"

for program in encode-pkg-config cmake-build/encode; do
  [ -x "$program" ] || continue
  no_build_path "$program's run path" "$(readelf -d "$program" | grep -E 'RPATH|RUNPATH' || true)"
  no_build_path "$program's libraries" "$(LD_LIBRARY_PATH="$libdir" ldd "$program")"
  rm -f out.qvx
  if printed="$(LD_LIBRARY_PATH="$libdir" "./$program" "$picture" out.qvx)"; then
    echo "$program: $printed"
    cmp -s out.qvx expected.qvx || fail "$program wrote other bytes than qvx-cli encode --fit-palette"
    grep -qE '^out.qvx: [0-9]+x[0-9]+, PSNR [0-9]+\.[0-9]{2} dB$' <<<"$printed" || fail "$program printed '$printed'"
  else
    fail "$program failed"
  fi
done
# A failure is told with the library's sentence and status.
if err="$(LD_LIBRARY_PATH="$libdir" ./encode-pkg-config "$work/missing.png" out.qvx 2>&1)"; then
  fail "the example succeeded on a missing picture"
fi
[ "$err" = "encode: $work/missing.png: no such file (no such file)" ] || fail "the example said '$err'"

if [ -n "$python" ]; then
  version="$(cd "$work" && PYTHONPATH="$usr/lib/python3/dist-packages" LD_LIBRARY_PATH="$libdir" LD_PRELOAD="${QVX_PYTHON_PRELOAD:-}" ASAN_OPTIONS="${QVX_PYTHON_ASAN_OPTIONS:-${ASAN_OPTIONS:-}}" "$python" -c 'import qvx; print(qvx.__version__)')" ||
    fail "the installed module does not import"
  [ "$version" = "$("$usr/bin/qvx-cli" --version | awk '{print $NF}')" ] || fail "the installed module's version is '$version'"
  module="$(find "$usr/lib/python3/dist-packages/qvx" -name '_qvx*.so')"
  no_build_path "the module's run path" "$(readelf -d "$module" | grep -E 'RPATH|RUNPATH' || true)"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures library install check(s) failed" >&2
  exit 1
fi
echo "The example builds against the installed library with pkg-config and CMake and writes qvx-cli's bytes"
