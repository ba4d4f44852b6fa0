#!/bin/sh
# Renders the program's pictures from their vector sources in common/res/svg/
# into the compiled-in resources. The rendered files are committed, so building
# needs neither tool. Needs librsvg2-bin (rsvg-convert) and imagemagick.
set -eu
cd "$(dirname "$0")/.."
PATH="/usr/bin:$PATH" # Debian's ImageMagick, before any other "convert"
src=common/res/svg
res=common/res
frames=$(mktemp -d)
trap 'rm -rf "$frames"' EXIT
mkdir -p "$res/osd"

for size in 16 32 48; do
    rsvg-convert -w "$size" -h "$size" "$src/icon.svg" -o "$res/icons/icon-${size}x${size}.png"
done
rsvg-convert -w 24 -h 24 "$src/warning.svg" -o "$res/icons/warning.png"
for name in plus minus up down; do # the menu dialog's list buttons
    rsvg-convert -w 16 -h 16 "$src/$name.svg" -o "$res/icons/$name.png"
done
rsvg-convert -w 240 -h 132 "$src/logo.svg" -o "$res/images/logo.png"
rsvg-convert -w 400 -h 120 "$src/no-signal.svg" -o "$res/images/no-signal.png"

# The on-screen display's pictures, every one in svg/osd: light glyphs; the code
# adds shadows and opacity. Each button also gets a "-pressed" variant (the
# glyph a little smaller and brighter, as if pushed in and lit), all but the
# plain pictures listed here: the picture settings' two small buttons, the
# slider's block and the link mark. osd.qrc then lists what was rendered, so a
# new menu button's picture needs nothing here.
osd="$src/osd"
plain=" close defaults slider link "
rm -f "$res"/osd/*.png
for svg in "$osd"/*.svg; do
    name=$(basename "$svg" .svg)
    rsvg-convert "$svg" -o "$res/osd/$name.png"
    case "$plain" in *" $name "*) continue ;; esac
    width=$(sed -n 's/^<svg.* width="\([0-9]*\)".*/\1/p' "$osd/$name.svg")
    height=$(sed -n 's/^<svg.* height="\([0-9]*\)".*/\1/p' "$osd/$name.svg")
    # Scaled by 0.9 about the centre.
    shift="$(awk "BEGIN { print $width * 0.05 }") $(awk "BEGIN { print $height * 0.05 }")"
    sed -e "s/matrix(1 0 0 1 0 0)/matrix(0.9 0 0 0.9 $shift)/" -e 's/#e8e8e8/#ffffff/g' "$osd/$name.svg" \
        > "$frames/pressed.svg"
    rsvg-convert "$frames/pressed.svg" -o "$res/osd/$name-pressed.png"
done
{
    echo '<RCC>'
    echo "    <!-- The on-screen display's pictures, rendered by scripts/make-images.sh. -->"
    echo '    <qresource prefix="/">'
    (cd "$res" && LC_ALL=C ls osd/*.png) | sed 's|.*|        <file>&</file>|'
    echo '    </qresource>'
    echo '</RCC>'
} > "$res/osd.qrc"

# The waiting indicator: twelve frames, 30 degrees apart, 80 ms each.
i=0
while [ "$i" -lt 12 ]; do
    sed "s/ROTATION/$((i * 30))/" "$src/wait-indicator.svg" > "$frames/frame.svg"
    rsvg-convert -w 24 -h 24 "$frames/frame.svg" -o "$frames/$(printf '%02d' "$i").png"
    i=$((i + 1))
done
convert -delay 8 -loop 0 "$frames"/[0-9][0-9].png -alpha off "$res/images/wait-indicator.gif"

# The desktop's icons of the installed program, in the hicolor theme's sizes
# (installed by CMake from data/icons).
hicolor=data/icons/hicolor
for size in 16 22 24 32 48 64 128 256; do
    mkdir -p "$hicolor/${size}x${size}/apps"
    rsvg-convert -w "$size" -h "$size" "$src/icon.svg" -o "$hicolor/${size}x${size}/apps/example.tavrikon.Lumivane.png"
done
mkdir -p "$hicolor/scalable/apps"
cp "$src/icon.svg" "$hicolor/scalable/apps/example.tavrikon.Lumivane.svg"
