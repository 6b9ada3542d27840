#!/usr/bin/env bash
# Renders the SVG sources in art/svg into the committed pictures:
#   art/png/*.png       icons compiled into the programs as Qt resources (art/resources.qrc)
#   data/res/...        pictures the programs load by file name from res/ beside them
# Builds the small renderer (Qt's QSvgRenderer) first. ART_BUILD_DIR chooses its build folder.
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

# Pictures under res/, with the file names the programs look for.
"$render" "$svg/banner.svg" "$res/top_img.jpg" 674 85
for kind in Finger FingerVein; do
  lower=$(echo "$kind" | tr 'A-Z' 'a-z')
  "$render" "$svg/$lower-ok.svg" "$res/$kind/FingerOK.png" 100 100
  "$render" "$svg/$lower-error.svg" "$res/$kind/FingerError.png" 100 100
  "$render" --gif "$svg/$lower-demo.svg" "$res/$kind/FingerDemo.gif" 100 100 20 10
  "$render" "$svg/$lower-enrolled.svg" "$res/$kind/F1.bmp" 32 32 "#ffffff"
  "$render" "$svg/$lower-matched.svg" "$res/$kind/F2.bmp" 32 32 "#ffffff"
done
"$render" "$svg/finger-hands.svg" "$res/Finger/FingerHand.png" 400 190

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
