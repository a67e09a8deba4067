#!/bin/sh
# tools/screenshots.sh into a scratch folder: every picture is the whole
# window (the size the script gives it), and the two of the demo pair differ only by the
# clicked block's marks, so the click reached the window. The true motion
# reached the window through its dialog (the colour bar's dark blue foot),
# and the clicked block at quarter pixel shows the refinement's checks
# (their two colours).
# Usage: screenshots_test.sh SOURCE_DIR BUILD_DIR
set -eu
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
BUILD_DIR="$2" "$1/tools/screenshots.sh" "$scratch" > /dev/null
window=$(sed -n 's/^size=//p' "$1/tools/screenshots.sh")
expected="viewer-demo.png viewer-demo-block.png viewer-truth.png"
[ -e "$1/../shared/data/flower_720p_1.png" ] && expected="$expected window.png cost-surface.png viewer-quarter.png"
for picture in $expected; do
  [ -e "$scratch/$picture" ] || { echo "no $picture"; exit 1; }
  size=$(identify -format '%wx%h' "$scratch/$picture")
  [ "$size" = "$window" ] || { echo "$picture is $size, not the window's $window"; exit 1; }
done
differing=$(compare -metric AE "$scratch/viewer-demo.png" "$scratch/viewer-demo-block.png" null: 2>&1 || true)
[ "$differing" -gt 50 ] && [ "$differing" -lt 20000 ] ||
  { echo "the click changed $differing pixels, not a block's marks"; exit 1; }

# count PICTURE COLOUR: how many pixels have exactly that colour.
count() {
  convert "$1" -fill black +opaque "$2" -fill white -opaque "$2" -format '%[fx:round(mean*w*h)]' info:
}
[ "$(count "$scratch/viewer-truth.png" 'rgb(0,0,96)')" -gt 10 ] ||
  { echo "viewer-truth.png shows no error against the true motion"; exit 1; }
if [ -e "$scratch/viewer-quarter.png" ]; then
  for colour in 'rgb(0,224,255)' 'rgb(160,255,96)'; do
    [ "$(count "$scratch/viewer-quarter.png" "$colour")" -gt 8 ] ||
      { echo "viewer-quarter.png has no refinement check in $colour"; exit 1; }
  done
fi
