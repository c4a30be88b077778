#!/bin/sh
# Builds the indices-and-RGB565 path of the portable decoder for a Cortex-M0 and prints its
# code size (.text of the object; library helpers are linked later and not counted). Fails when
# it reaches 1 KiB; exits 77 (skipped) when the bare-metal compiler is not installed.
set -eu
decoder_dir=$1
test_dir=$2
if ! command -v arm-none-eabi-gcc >/dev/null 2>&1 || ! command -v arm-none-eabi-size >/dev/null 2>&1; then
  echo "arm-none-eabi-gcc is not installed: Cortex-M0 size not measured"
  exit 77
fi
object=$(mktemp --suffix=.o)
trap 'rm -f "$object"' EXIT
arm-none-eabi-gcc -std=c99 -Os -mthumb -mcpu=cortex-m0 -Wall -Wextra -pedantic -Werror \
  -I"$decoder_dir" -c "$test_dir/m0_path.c" -o "$object"
text=$(arm-none-eabi-size "$object" | awk 'NR == 2 { print $1 }')
echo "Cortex-M0 .text of open_bin + row_indices + row_rgb565: $text bytes"
echo "library helpers called: $(arm-none-eabi-nm -u "$object" | awk '{ print $2 }' | tr '\n' ' ')"
[ "$text" -lt 1024 ]
