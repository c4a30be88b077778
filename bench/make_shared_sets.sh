#!/bin/sh
# Makes the real picture sets qvx_shared_bench is run on, from Debian's supertux-data and
# mate-backgrounds packages, with ImageMagick's convert (package imagemagick):
#
#   make_shared_sets.sh DIR
#
# writes DIR/sprites (creature frames, padded with transparent pixels to whole cells),
# DIR/tiles (the block and forest tiles, padded the same way), DIR/screens (game screens of
# 640 x 480 put together from a backdrop, a row of ground tiles, platforms and creatures) and
# DIR/photos (nature photographs scaled to cover 640 x 480 and cropped to it), all as 32-bit
# PNG. Nothing here is kept in the repository: the pictures come from the packages each time.
set -eu

out=${1:?usage: make_shared_sets.sh DIR}
game=/usr/share/games/supertux2/images
nature=/usr/share/backgrounds/mate/nature
for need in "$game/creatures/owl/left-0.png" "$nature/Dune.jpg"; do
    if [ ! -f "$need" ]; then
        echo "make_shared_sets.sh: $need is missing (apt-get install supertux-data mate-backgrounds)" >&2
        exit 1
    fi
done
command -v convert >/dev/null || { echo "make_shared_sets.sh: convert is missing (apt-get install imagemagick)" >&2; exit 1; }
mkdir -p "$out/sprites" "$out/tiles" "$out/screens" "$out/photos"

# A picture padded on the right and at the bottom with transparent pixels to sides that are
# multiples of 4: $1 in, $2 out.
pad_to_cells() {
    size=$(identify -format '%w %h' "$1")
    width=$(( (${size% *} + 3) / 4 * 4 ))
    height=$(( (${size#* } + 3) / 4 * 4 ))
    convert "$1" -background none -gravity northwest -extent "${width}x${height}" "PNG32:$2"
}

c=$game/creatures
for frame in $c/igel/walk-[0-2].png $c/kugelblitz/flying-[0-2].png $c/owl/left-[0-6].png \
    $c/zeekling/left-[0-3].png $c/toad/toad-idle-[01].png $c/mr_iceblock/iceblock-[0-7].png \
    $c/snowball/captain-left-[0-7].png; do
    creature=$(basename "$(dirname "$frame")")
    pad_to_cells "$frame" "$out/sprites/$creature-$(basename "$frame")"
done

for tile in $game/tiles/blocks/*.png $game/tiles/forest/*.png; do
    pad_to_cells "$tile" "$out/tiles/$(basename "$(dirname "$tile")")-$(basename "$tile")"
done

# A screen: a sky of a gradient, backdrop $2 over it scaled to cover 640 x 480, ground tile $3
# along the bottom two rows,
# a platform of block $4, and four creatures standing about; $1 is the file written.
screen() {
    convert -size 640x480 gradient:'#2850b0-#b0d8ff' \
        \( "$2" -resize '640x480^' -gravity center -background none -extent 640x480 \) -composite \
        -gravity northwest \
        \( -size 640x64 "tile:$3" \) -geometry +0+416 -composite \
        \( -size 192x32 "tile:$4" \) -geometry +352+288 -composite \
        "$c/owl/left-2.png" -geometry +96+352 -composite \
        "$c/snowball/captain-left-0.png" -geometry +260+368 -composite \
        "$c/mr_iceblock/iceblock-3.png" -geometry +420+244 -composite \
        "$c/kugelblitz/flying-1.png" -geometry +520+120 -composite \
        -background black -alpha remove "PNG32:$1"
}
b=$game/background
t=$game/tiles
screen "$out/screens/arctic.png" "$b/arcticskies/arcticskies1.png" "$t/blocks/brick0.png" "$t/blocks/block4.png"
screen "$out/screens/nighthills.png" "$b/forest/nighthills.png" "$t/blocks/brick1.png" "$t/blocks/block5.png"
screen "$out/screens/dawn.png" "$b/forest/dawn_hill_para_blur.png" "$t/blocks/brick2.png" "$t/blocks/block10.png"
screen "$out/screens/bluemountain.png" "$b/bluemountain/bluemountain2.png" "$t/blocks/rock_plate.png" \
    "$t/blocks/block11.png"

for photo in Aqua Dune GreenMeadow LadyBird Storm YellowFlower; do
    convert "$nature/$photo.jpg" -resize '640x480^' -gravity center -extent 640x480 "PNG32:$out/photos/$photo.png"
done
