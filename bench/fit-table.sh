#!/bin/sh
# The fitted encoder on photographs, as a user runs it, side by side with pngquant: per
# picture the wall time of `pngquant 256`, then for efforts 1, 5 (the default) and 9 the wall
# time of `qvx-cli encode --fit-palette` (whole process) with its ratio to pngquant's, the PSNR
# and SSIM against the picture, the same with --perceptual, the PSNR of libimagequant + the
# standard encoder (from qvx_fit_bench) and the default's peak resident size. Prints a
# Markdown table.
#
#   bench/fit-table.sh BUILD_DIR PICTURE.png...
#
# Needs pngquant (apt-get install pngquant) and a build with qvx-cli and qvx_fit_bench.
set -eu
build=${1:?usage: fit-table.sh BUILD_DIR PICTURE.png...}
shift
cli=$build/cli/qvx-cli
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/bench/qvx_fit_bench" "$@" >"$work/road"
wall() {
    /usr/bin/time -f '%e %M' -o "$work/time" "$@" >/dev/null
    cat "$work/time"
}
echo "| picture | pngquant s | effort | qvx-cli s | / pngquant | PSNR dB | SSIM | perceptual PSNR dB | perceptual SSIM | liq+std PSNR dB | peak MiB |"
echo "|---|---|---|---|---|---|---|---|---|---|---|"
# PSNR and SSIM of an encode with the given options, against the picture.
quality() {
    "$cli" encode --fit-palette "$@" --force "$picture" "$work/out.qvx" --bmp "$work/out.png" >/dev/null
    figures=$("$cli" compare --json "$picture" "$work/out.png")
    echo "$figures" | sed 's/.*"rgb": \([0-9.]*\).*/\1/'
    echo "$figures" | sed 's/.*"ssim": \([0-9.]*\).*/\1/'
}
for picture in "$@"; do
    name=$(basename "$picture")
    road=$(awk -v n="$name" '$1 == n { print $2 }' "$work/road")
    pngquant=$(wall pngquant 256 --force --output "$work/pq.png" "$picture" | cut -d' ' -f1)
    for effort in 1 5 9; do
        set -- $(wall "$cli" encode --fit-palette --effort "$effort" --force "$picture" "$work/out.qvx")
        seconds=$1
        peak=$2
        set -- $(quality --effort "$effort")
        psnr=$1
        ssim=$2
        set -- $(quality --effort "$effort" --perceptual)
        perceptualPsnr=$1
        perceptualSsim=$2
        memory=
        if [ "$effort" = 5 ]; then
            memory=$(awk -v k="$peak" 'BEGIN { printf "%.0f", k / 1024 }')
        fi
        awk -v p="$name" -v q="$pngquant" -v e="$effort" -v s="$seconds" -v d="$psnr" -v m="$ssim" -v r="$road" \
            -v pd="$perceptualPsnr" -v pm="$perceptualSsim" -v mem="$memory" \
            'BEGIN { printf "| %s | %.2f | %d | %.2f | %.2f | %.2f | %.4f | %.2f | %.4f | %.2f | %s |\n", p, q, e, s, s / q, d, m, pd, pm, r, mem }'
    done
done
