#!/bin/sh
# The fitted encoder's memory: the peak resident size of `qvx-cli encode --fit-palette` against
# that of `qvx-cli info` on the same picture (which loads it and nothing more), in bytes per
# pixel, from GNU time's "Maximum resident set size". The goal is at most 4 bytes per pixel.
#
#   bench/fit-memory.sh QVX_CLI [PICTURE] [ENCODE OPTIONS...]
#
# Without a picture it makes a 6000 x 4000 one from a photograph of Debian's mate-backgrounds
# with ImageMagick's convert (both installed with apt-get: mate-backgrounds imagemagick).
set -eu
cli=${1:?usage: fit-memory.sh QVX_CLI [PICTURE] [ENCODE OPTIONS...]}
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ $# -gt 0 ]; then
    picture=$1
    shift
else
    picture=$work/photo-6000x4000.png
    convert /usr/share/backgrounds/mate/nature/Aqua.jpg -resize '6000x4000^' -gravity center \
        -extent 6000x4000 "$picture"
fi
peak() {
    /usr/bin/time -f '%M' -o "$work/time" "$@" >/dev/null
    cat "$work/time"
}
size=$("$cli" info "$picture" | awk '{print $1}')
width=${size%x*}
height=${size#*x}
info=$(peak "$cli" info "$picture")
encode=$(peak "$cli" encode --fit-palette "$@" "$picture" "$work/out.qvx")
echo "picture $picture ($width x $height)"
echo "info peak ${info} KiB, encode --fit-palette $* peak ${encode} KiB"
awk -v a="$info" -v b="$encode" -v p="$((width * height))" \
    'BEGIN { printf "encode above info: %.2f bytes per pixel (goal: at most 4)\n", (b - a) * 1024 / p }'
