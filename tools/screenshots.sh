#!/bin/sh
# Brings the documentation's pictures of the window up to date: starts the
# viewer of ./build (or $BUILD_DIR) on an X server of its own (Xvfb) with a
# window manager, on the demo pair and, when the shared data is beside the
# checkout, on a real pair, and saves the window into docs/images/ (or
# OUTPUT_DIRECTORY):
#   viewer-demo.png          the demo pair, vectors shown
#   viewer-demo-block.png    the demo pair, one block clicked: its window and match
#   window.png               flower 720p, 16 x 16 blocks, +/- 16: vectors and the SAD overlay
#   cost-surface.png         flower 720p, three-step search: one block's cost surface
#   viewer-quarter.png       flower 720p at quarter pixel with epzs, zoomed on a clicked
#                            block: the path, the refinement's checks, both matches
#   viewer-truth.png         the demo pair with its true motion: the overlay of the
#                            error against the true motion
# Usage: tools/screenshots.sh [OUTPUT_DIRECTORY]
set -eu
cd "$(dirname "$0")/.."
dir="${BUILD_DIR:-build}"
out="${1:-docs/images}"
size=1440x860

if [ -z "${QUENBY_SCREENSHOTS_SERVER:-}" ]; then
  for tool in xvfb-run openbox xdotool wmctrl import; do
    command -v "$tool" > /dev/null || { echo "screenshots.sh: $tool is missing (tools/install-deps.sh)" >&2; exit 1; }
  done
  for program in viewer/quenby tools/make_demo_pair; do
    [ -x "$dir/$program" ] || { echo "screenshots.sh: build $dir/$program first (tools/build.sh)" >&2; exit 1; }
  done
  # A screen larger than the window, so that nothing is cut off.
  exec env QUENBY_SCREENSHOTS_SERVER=1 xvfb-run -a -s "-screen 0 1600x1000x24" "$0" "$@"
fi

mkdir -p "$out"
scratch="$(mktemp -d)"
wm=""
viewer=""
cleanup() {
  [ -n "$viewer" ] && kill "$viewer" 2> /dev/null
  [ -n "$wm" ] && kill "$wm" 2> /dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT
openbox > /dev/null 2>&1 &
wm=$!
for _ in $(seq 50); do wmctrl -m > /dev/null 2>&1 && break; sleep 0.1; done
"$dir/tools/make_demo_pair" "$scratch" > /dev/null
title="Tarvolin 1.2"

# open ARGUMENT...: starts the viewer, sizes its window, waits for the first
# run; sets window and the window's X, Y, WIDTH and HEIGHT.
open() {
  xdotool mousemove 0 0  # no tool tip in the picture
  NO_AT_BRIDGE=1 "$dir/viewer/quenby" "$@" 2> "$scratch/stderr" &
  viewer=$!
  window=$(timeout 30 xdotool search --sync --name "^$title\$" | head -n 1)
  [ -n "$window" ] || { cat "$scratch/stderr" >&2; echo "screenshots.sh: no window" >&2; exit 1; }
  xdotool windowsize --sync "$window" "${size%x*}" "${size#*x}" windowmove --sync "$window" 0 0
  sleep 3  # the run at the new size, and its paint
  eval "$(xdotool getwindowgeometry --shell "$window")"
}

keys() {
  xdotool windowactivate --sync "$window" key --delay 150 "$@"
  sleep 1.5
}

save() {
  xdotool mousemove 0 0
  sleep 0.5
  import -window "$window" "$out/$1"
  echo "$out/$1"
}

close() {
  wmctrl -c "$title"
  for _ in $(seq 100); do kill -0 "$viewer" 2> /dev/null || break; sleep 0.1; done
  kill "$viewer" 2> /dev/null || true
  viewer=""
}

open -b 16 -r 16 "$scratch/frame_1.png" "$scratch/frame_2.png"
keys v
save viewer-demo.png
# A block of the round object in image 2 (the top right panel).
xdotool mousemove $((X + WIDTH * 3 / 4 - 40)) $((Y + HEIGHT / 4)) click 1
sleep 2
save viewer-demo-block.png
close

# The demo pair's true motion, opened through File > Open true motion...
# (the fourth item) and its dialog, then View > Overlay's last item.
open -b 16 -r 16 "$scratch/frame_1.png" "$scratch/frame_2.png"
keys alt+f Down Down Down Return
sleep 1
xdotool type --delay 20 "$scratch/true_motion.flo"
keys Return
keys alt+v Up Up Up Up Up Up Up Up Right Down Down Down Down Down Return
save viewer-truth.png
close

data="../shared/data"
if [ -e "$data/flower_720p_1.png" ]; then
  open -b 16 -r 16 "$data/flower_720p_1.png" "$data/flower_720p_2.png"
  # View > Overlay > SAD per block, through the menus as a user reaches it:
  # counted up from the menu's last item, as the items above it differ
  # between a pair of images and a clip (Fit, Actual pixels, Zoom out,
  # Zoom in, Panel titles, Panel, Error gain, then Overlay).
  keys v alt+v Up Up Up Up Up Up Up Up Right Down Return
  save window.png
  close
  # View > Cost surface, three items above Overlay, then the block at
  # (592, 160) of image 2, where tss stops at (0, 4) with SAD 2177, a local
  # minimum beside the exact (1, 0) with SAD 934.
  open -b 16 -r 16 --method tss "$data/flower_720p_1.png" "$data/flower_720p_2.png"
  keys alt+v Up Up Up Up Up Up Up Up Up Up Up Return
  xdotool mousemove $((X + WIDTH / 2 + 321)) $((Y + HEIGHT / 4 - 74)) click 1
  sleep 2
  save cost-surface.png
  close

  # Quarter pixel with epzs, image 1's panel alone (View > Panel > Image 1,
  # the sixth item from the end): the wheel zooms about 30 times around the
  # block at (1088, 448) of the bark (the panel spans 1372 pixels from 35
  # across, 68 down), where epzs and its refinement end half a pixel from
  # the exact match; a click on it, and a middle drag to the view's middle.
  open -b 16 -r 16 --method epzs --precision quarter "$data/flower_720p_1.png" \
    "$data/flower_720p_2.png"
  keys alt+v Up Up Up Up Up Up Right Down Return
  px=$((35 + 1096 * 1372 / 1280))
  py=$((68 + 456 * 1372 / 1280))
  # Relative to the window's client area, whatever its decoration.
  xdotool mousemove --window "$window" "$px" "$py" click --repeat 15 --delay 150 4
  sleep 1
  xdotool click 1
  sleep 1
  xdotool mousedown 2
  for step in 1 2 3 4; do
    xdotool mousemove --window "$window" "$((px + (721 - px) * step / 4))" \
      "$((py + (451 - py) * step / 4))"
    sleep 0.3
  done
  xdotool mouseup 2
  sleep 2
  save viewer-quarter.png
  close
else
  echo "screenshots.sh: $data is absent: no picture of a real pair" >&2
fi
