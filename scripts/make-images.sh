#!/bin/sh
# Renders the program's pictures from their vector sources in common/res/svg/
# into the compiled-in resources. The rendered files are committed, so building
# needs neither tool. Needs librsvg2-bin (rsvg-convert) and imagemagick.
set -eu
cd "$(dirname "$0")/.."
PATH="/usr/bin:$PATH" # Debian's ImageMagick, before any other "convert"
src=common/res/svg
res=common/res

for size in 16 32 48; do
    rsvg-convert -w "$size" -h "$size" "$src/icon.svg" -o "$res/icons/icon-${size}x${size}.png"
done
rsvg-convert -w 24 -h 24 "$src/warning.svg" -o "$res/icons/warning.png"
rsvg-convert -w 240 -h 132 "$src/logo.svg" -o "$res/images/logo.png"

# The waiting indicator: twelve frames, 30 degrees apart, 80 ms each.
frames=$(mktemp -d)
trap 'rm -rf "$frames"' EXIT
i=0
while [ "$i" -lt 12 ]; do
    sed "s/ROTATION/$((i * 30))/" "$src/wait-indicator.svg" > "$frames/frame.svg"
    rsvg-convert -w 24 -h 24 "$frames/frame.svg" -o "$frames/$(printf '%02d' "$i").png"
    i=$((i + 1))
done
convert -delay 8 -loop 0 "$frames"/[0-9][0-9].png -alpha off "$res/images/wait-indicator.gif"
