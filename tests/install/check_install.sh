#!/usr/bin/env bash
# Installs the build into a temporary DESTDIR and checks that every file is there and that the
# installed programs run from there without reaching back into the build folder.
#   check_install.sh BUILD_DIR PICTURE VERSION APP_ID WITH_GUI WITH_DOCS LIBDIR [PYTHON_MODULE_FILE]
set -euo pipefail
build="$1" picture="$(realpath "$2")" version="$3" app_id="$4" with_gui="$5" with_docs="$6" libdir="$7"
python_module="${8:-}"

root="$(mktemp -d)"
trap 'rm -rf "$root"' EXIT
DESTDIR="$root" "${CMAKE:-cmake}" --install "$build" --prefix /usr >/dev/null
usr="$root/usr"

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

expected=(bin/qvx-cli include/qvx/qvx_decode.h share/mime/packages/qvx.xml share/doc/qvx/copyright share/doc/qvx/changelog.gz)
# The library and what programs built on it need; each package's own copyright and change log.
expected+=("$libdir/libqvx.so.$version" include/qvx/qvx.h "$libdir/pkgconfig/qvx.pc")
build_type="$(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$build/CMakeCache.txt" | tr '[:upper:]' '[:lower:]')"
for file in qvxConfig.cmake qvxConfigVersion.cmake qvxTargets.cmake "qvxTargets-$build_type.cmake"; do
  expected+=("$libdir/cmake/qvx/$file")
done
for package in libqvx1 libqvx-dev; do
  expected+=("share/doc/$package/copyright" "share/doc/$package/changelog.gz")
done
if [ -n "$python_module" ]; then
  expected+=(share/doc/python3-qvx/copyright share/doc/python3-qvx/changelog.gz)
  for file in __init__.py __init__.pyi py.typed "$python_module"; do
    expected+=("lib/python3/dist-packages/qvx/$file")
  done
fi
if [ "$with_gui" = ON ]; then
  expected+=(bin/qvx "share/applications/$app_id.desktop" "share/metainfo/$app_id.metainfo.xml")
  for size in 16 24 32 48 64 128 256; do
    expected+=("share/icons/hicolor/${size}x${size}/apps/$app_id.png")
  done
fi
if [ "$with_docs" = ON ]; then
  expected+=(share/man/man1/qvx.1.gz share/man/man1/qvx-cli.1.gz share/man/man3/qvx.3.gz)
fi
for file in "${expected[@]}"; do
  # py.typed is empty by design.
  [ -s "$usr/$file" ] || [ "${file##*/}" = py.typed -a -e "$usr/$file" ] || fail "$file is not installed"
done
# Nothing is installed that the list above does not know of.
while IFS= read -r file; do
  case " ${expected[*]} " in
    *" ${file#"$usr/"} "*) ;;
    *) fail "unexpected installed file ${file#"$usr/"}" ;;
  esac
done < <(find "$usr" -type f)

if [ "$with_gui" = ON ]; then
  for size in 16 24 32 48 64 128 256; do
    icon="$usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png"
    # The PNG header's width and height, big-endian at bytes 16 and 20.
    read -r width height < <(od -An -j16 -N8 -tu1 "$icon" | awk '{print $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8}')
    [ "$width $height" = "$size $size" ] || fail "$icon is ${width}x${height}, not ${size}x${size}"
  done
fi

# The installed binaries must not look for anything in the build folder.
programs=("$usr/bin/qvx-cli")
[ "$with_gui" = ON ] && programs+=("$usr/bin/qvx")
build_real="$(cd "$build" && pwd -P)"
for program in "${programs[@]}"; do
  if readelf -d "$program" | grep -E 'RPATH|RUNPATH' | grep -qF "$build_real"; then
    fail "$program has a run path into the build folder: $(readelf -d "$program" | grep -E 'RPATH|RUNPATH')"
  fi
  libraries="$(ldd "$program")"
  if grep -qF "$build_real" <<<"$libraries"; then
    fail "$program loads a library from the build folder"
  fi
  if grep -q 'not found' <<<"$libraries"; then
    fail "$program misses a library: $(grep 'not found' <<<"$libraries")"
  fi
done

# The installed tool works from an unrelated folder: read a picture, decode a data file of
# exactly the right length for 8x8 pixels (palette and 4 cells), and read the result back.
work="$root/work"
mkdir "$work"
cd "$work"
info="$("$usr/bin/qvx-cli" info "$picture")" || fail "installed qvx-cli info failed"
[ "$info" = "127x64 8bpp" ] || fail "installed qvx-cli info printed '$info'"
head -c 1040 /dev/zero > cells.qvx
"$usr/bin/qvx-cli" decode cells.qvx --size 8x8 decoded.bmp || fail "installed qvx-cli decode failed"
info="$("$usr/bin/qvx-cli" info decoded.bmp)" || fail "installed qvx-cli cannot read its own output"
# The installed decoder header is usable from the include folder alone.
if command -v cc >/dev/null 2>&1; then
  printf '#include <qvx/qvx_decode.h>\nint main(void) { return qvx_form_entry_size(QVX_FORM_RGB565) == 2 ? 0 : 1; }\n' > decoder_check.c
  cc -std=c99 -Wall -Wextra -pedantic -Werror -I"$usr/include" decoder_check.c -o decoder_check && ./decoder_check ||
    fail "installed include/qvx/qvx_decode.h does not compile and run"
fi
[ "$info" = "8x8 8bpp" ] || fail "the decoded picture is '$info'"

if [ "$with_gui" = ON ]; then
  # No display is needed for the version.
  shown="$(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM= "$usr/bin/qvx" --version)" || fail "installed qvx --version failed"
  [ "$shown" = "qvx $version" ] || fail "qvx --version printed '$shown', not 'qvx $version'"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures install check(s) failed" >&2
  exit 1
fi
echo "Installed ${#expected[@]} files; the installed programs run from $usr/bin"
