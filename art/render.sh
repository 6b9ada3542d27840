#!/usr/bin/env bash
# Renders the SVG sources in art/svg into the committed pictures:
#   art/png/*.png       icons compiled into the programs as Qt resources (art/resources.qrc)
#   data/res/...        pictures the programs load by file name from res/ beside them, each also
#                       at 2x and 3x as NAME@2x.EXT and NAME@3x.EXT (Qt's high-DPI variants)
# Builds the small renderer (Qt's QSvgRenderer) first. ART_BUILD_DIR chooses its build folder.
# The animated pictures are assembled with ImageMagick's `convert`.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${ART_BUILD_DIR:-$root/build/art-render}

cmake -S "$here/tools" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j2 >/dev/null
render="$build/token_artrender"
svg="$here/svg"
png="$here/png"
res="$root/data/res"
mkdir -p "$png" "$res/Finger" "$res/FingerVein"
rm -f "$png"/*.png

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# demo_gif TEMPLATE OUT SCALE: the animated invitation, 20 frames at 10 per second, 100 x 100
# times SCALE. The template is an
# SVG with the placeholders @DY@ (finger height above the sensor), @GLOW@ (sensor light 0..1),
# @RX@ @RY@ @RO@ (ripple radii and opacity) and @LED@ (the key's lamp 0..1): the finger comes
# down in frames 0..5, rests on the sensor while it reads in 6..13 and lifts in 14..19.
demo_gif() {
  local template=$1 out=$2 scale=$3 dir
  dir=$(mktemp -d "$work/frames.XXXXXX")
  awk 'function ease(p) { return p * p * (3 - 2 * p) }
  BEGIN {
    for (i = 0; i < 20; ++i) {
      dy = 0; glow = 0; rx = 0; ry = 0; ro = 0; led = 0
      if (i <= 5) dy = -30 * (1 - ease(i / 5))
      else if (i >= 14) dy = -30 * ease((i - 13) / 6)
      if (i == 6 || i == 14) glow = 0.5
      else if (i > 6 && i < 14) glow = 1
      if (i >= 6 && i <= 13) { k = (i - 6) / 7; rx = 16 + 18 * k; ry = 4 + 5 * k; ro = 0.85 * (1 - k) }
      if (i >= 8 && i <= 15) led = 1
      printf "%02d %.2f %.2f %.2f %.2f %.2f %.2f\n", i, dy, glow, rx, ry, ro, led
    }
  }' | while read -r n dy glow rx ry ro led; do
    sed -e "s/@DY@/$dy/g" -e "s/@GLOW@/$glow/g" -e "s/@RX@/$rx/g" -e "s/@RY@/$ry/g" \
        -e "s/@RO@/$ro/g" -e "s/@LED@/$led/g" "$template" >"$dir/frame-$n.svg"
    "$render" "$dir/frame-$n.svg" "$dir/frame-$n.png" $((100 * scale)) $((100 * scale))
  done
  convert -delay 10 -loop 0 -dispose Background "$dir"/frame-*.png "$out"
}

icon() { # name sizes...
  local name=$1
  shift
  for s in "$@"; do
    "$render" "$svg/$name.svg" "$png/${name}_$s.png" "$s" "$s"
  done
}

for name in usbkey keylist container container-open certificate root-certificate \
            intermediate-certificate key private-key lock unlock rename sysinfo fingerprint \
            fingervein remote-unlock fingerprint-key error information valid warning; do
  icon "$name" 16 24 32 48
done
icon app-icon 16 24 32 48 64 128 256
icon tray-icon 16 22 24 32 48 64

# picture SVG OUT WIDTH HEIGHT [BACKGROUND]: a picture under res/ at its 1x size with the file
# name the programs look for, and the same at 2x and 3x beside it as NAME@2x.EXT and NAME@3x.EXT.
picture() {
  local source=$1 out=$2 w=$3 h=$4 background=${5:-}
  local stem=${out%.*} ext=${out##*.}
  "$render" "$source" "$out" "$w" "$h" ${background:+"$background"}
  for n in 2 3; do
    "$render" "$source" "$stem@${n}x.$ext" $((w * n)) $((h * n)) ${background:+"$background"}
  done
}

# Pictures under res/, with the file names the programs look for.
picture "$svg/banner.svg" "$res/top_img.jpg" 674 85
for kind in Finger FingerVein; do
  lower=$(echo "$kind" | tr 'A-Z' 'a-z')
  picture "$svg/$lower-ok.svg" "$res/$kind/FingerOK.png" 100 100
  picture "$svg/$lower-error.svg" "$res/$kind/FingerError.png" 100 100
  demo_gif "$svg/$lower-demo.svg.in" "$res/$kind/FingerDemo.gif" 1
  for n in 2 3; do
    demo_gif "$svg/$lower-demo.svg.in" "$res/$kind/FingerDemo@${n}x.gif" "$n"
  done
  picture "$svg/$lower-enrolled.svg" "$res/$kind/F1.bmp" 32 32 "#ffffff"
  picture "$svg/$lower-matched.svg" "$res/$kind/F2.bmp" 32 32 "#ffffff"
done
picture "$svg/finger-hands.svg" "$res/Finger/FingerHand.png" 400 190

# The resource file lists every icon under :/tokendesk/icons/.
{
  echo '<!DOCTYPE RCC>'
  echo '<RCC version="1.0">'
  echo '  <qresource prefix="/tokendesk/icons">'
  for f in "$png"/*.png; do
    b=$(basename "$f")
    echo "    <file alias=\"$b\">png/$b</file>"
  done
  echo '  </qresource>'
  echo '</RCC>'
} >"$here/resources.qrc"
echo "render.sh: pictures written to $png and $res"
