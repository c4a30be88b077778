# Shared steps of scripts/run and scripts/test: install what is missing, then configure and build.
# Sourced, not run.

QVX_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# Debian packages the build, the tests and the dialog need.
QVX_PACKAGES=(
  cmake ninja-build g++ pkg-config
  libspng-dev libgif-dev libjpeg62-turbo-dev libtiff-dev libwebp-dev libavif-dev libheif-dev libexif-dev liblcms2-dev zlib1g-dev
  qt6-base-dev libgl-dev qt6-l10n-tools
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth xdotool
  clang libclang-rt-14-dev
  libcli11-dev python3 python3-skimage
  libimagequant-dev
  gcc-arm-linux-gnueabihf libc6-dev-armhf-cross gcc-mips-linux-gnu libc6-dev-mips-cross qemu-user gcc-arm-none-eabi
  scdoc desktop-file-utils appstream libxml2-utils shared-mime-info man-db lintian dpkg-dev file devscripts
)

qvx_install_missing() {
  local missing=() pkg
  for pkg in "${QVX_PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$pkg")
    fi
  done
  if [ ${#missing[@]} -eq 0 ]; then
    return 0
  fi
  echo "Installing missing packages: ${missing[*]}"
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1; then
      sudo=(sudo)
    else
      echo "error: these Debian packages are missing and installing them needs root:" >&2
      echo "  apt-get install ${missing[*]}" >&2
      echo "Run this script as root, or install them first." >&2
      exit 1
    fi
  fi
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# qvx_build PRESET [cmake options...]: configure and build the preset of CMakePresets.json
# (release, sanitize, fuzz, portable) into build/PRESET.
qvx_build() {
  local preset="$1"
  shift
  (cd "$QVX_ROOT" && cmake --preset "$preset" "$@" >/dev/null && cmake --build --preset "$preset" --parallel "$(nproc)")
}

# qvx_build_targets PRESET TARGET...: configure the preset and build only the named targets (and
# what they need), not the tests, benchmarks and fuzz targets beside them.
qvx_build_targets() {
  local preset="$1"
  shift
  (cd "$QVX_ROOT" && cmake --preset "$preset" >/dev/null &&
    cmake --build --preset "$preset" --parallel "$(nproc)" --target "$@")
}

# qvx_test PRESET [ctest options...]: run the tests of a built preset.
qvx_test() {
  local preset="$1"
  shift
  (cd "$QVX_ROOT" && ctest --preset "$preset" --parallel "$(nproc)" "$@")
}

# How the sanitizer runtimes report: stop at the first error with a stack trace, and find leaks.
qvx_sanitizer_env() {
  export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
  export LSAN_OPTIONS="suppressions=$QVX_ROOT/tests/lsan.supp"
}
