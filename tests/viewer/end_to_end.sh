#!/bin/sh
# End-to-end run of the real viewer on an X server (run under xvfb-run):
# opens the demo pair from the command line, takes a screenshot, checks the
# four panels, closes the window through the window manager and expects a
# clean exit. Usage: end_to_end.sh QUENBY MAKE_DEMO_PAIR OUTPUT_DIRECTORY
# Exit status 77 (skipped) when there is no display or a tool is missing.
set -u
QUENBY=$1
MAKE_DEMO_PAIR=$2
OUT=$3
TITLE="Tarvolin 1.2"

[ -n "${DISPLAY:-}" ] || { echo "no X display"; exit 77; }
for tool in openbox wmctrl xdotool import convert; do
  command -v "$tool" >/dev/null 2>&1 || { echo "missing $tool"; exit 77; }
done

mkdir -p "$OUT/demo"
"$MAKE_DEMO_PAIR" "$OUT/demo" >/dev/null || { echo "cannot write the demo pair"; exit 1; }

WM_PID=""
VIEWER_PID=""
cleanup() {
  [ -n "$VIEWER_PID" ] && kill "$VIEWER_PID" 2>/dev/null
  [ -n "$WM_PID" ] && kill "$WM_PID" 2>/dev/null
}
trap cleanup EXIT

# A window manager turns the close request into WM_DELETE_WINDOW, as a
# click on the close box does.
openbox >/dev/null 2>&1 &
WM_PID=$!
for _ in $(seq 50); do wmctrl -m >/dev/null 2>&1 && break; sleep 0.1; done

"$QUENBY" "$OUT/demo/frame_1.png" "$OUT/demo/frame_2.png" 2>"$OUT/viewer_stderr.txt" &
VIEWER_PID=$!
WINDOW=$(timeout 30 xdotool search --sync --name "^$TITLE\$" | head -n 1)
[ -n "$WINDOW" ] || { echo "no window named $TITLE"; exit 1; }
sleep 2  # the first run and paint

SHOT="$OUT/viewer_end_to_end.png"
import -window root "$SHOT" || { echo "no screenshot"; exit 1; }
eval "$(xdotool getwindowgeometry --shell "$WINDOW")"

# Sample the middle of each panel: the canvas lies between the tool bar
# (about 90 pixels) and the status bar (about 25), the panels around its centre.
failed=0
top=$((Y + 90))
canvas_height=$((HEIGHT - 115))
for row in 1 3; do
  for column in -1 1; do
    px=$((X + WIDTH / 2 + column * WIDTH / 6 - 10))
    py=$((top + row * canvas_height / 4 - 10))
    mean=$(convert "$SHOT" -crop "20x20+$px+$py" +repage -format "%[fx:mean]" info:)
    if awk "BEGIN { exit !($mean > 0.95) }"; then
      echo "panel around ($px, $py) is white (mean $mean)"
      failed=1
    fi
  done
done

wmctrl -c "$TITLE"
for _ in $(seq 100); do kill -0 "$VIEWER_PID" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$VIEWER_PID" 2>/dev/null; then
  echo "the viewer did not exit after the close request"
  exit 1
fi
wait "$VIEWER_PID"
status=$?
VIEWER_PID=""
[ "$status" -eq 0 ] || { echo "the viewer exited with status $status"; failed=1; }
[ "$failed" -eq 0 ] && echo "four panels painted, clean exit; screenshot: $SHOT"
exit "$failed"
