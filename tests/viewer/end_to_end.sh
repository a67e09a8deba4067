#!/bin/sh
# End-to-end runs of the real viewer on an X server (run under xvfb-run), each
# started from the command line, checked on a screenshot and closed through
# the window manager with a clean exit and a clean standard error:
#   1. the demo pair: four painted panels; hovering a tool and the canvas
#      and toggling the vectors with V print nothing;
#   2. one image: image 1 painted, image 2's panel empty;
#   3. image 2 not an image: the toolkit's error box, titled with the
#      window's name, the reason on stderr, image 2's panel empty (white);
#   4. a UTF-8 file name under LANG=C opens;
#   5. three paths: the usage and exit status 2, no window;
#   6. a clip with -b and -r: its first pair, then Page Down shows the next;
#   7. a block size the combo box does not offer: the message, status 2.
# Usage: end_to_end.sh QUENBY MAKE_DEMO_PAIR OUTPUT_DIRECTORY WRITE_CLIP
# Exit status 77 (skipped) when there is no display or a tool is missing.
set -u
QUENBY=$1
MAKE_DEMO_PAIR=$2
OUT=$3
WRITE_CLIP=$4
TITLE="Tarvolin 1.2"

[ -n "${DISPLAY:-}" ] || { echo "no X display"; exit 77; }
for tool in openbox wmctrl xdotool import convert; do
  command -v "$tool" >/dev/null 2>&1 || { echo "missing $tool"; exit 77; }
done

mkdir -p "$OUT/demo"
"$MAKE_DEMO_PAIR" "$OUT/demo" >/dev/null || { echo "cannot write the demo pair"; exit 1; }
FRAME1="$OUT/demo/frame_1.png"
FRAME2="$OUT/demo/frame_2.png"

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

failed=0
fail() {
  echo "$CASE: $*"
  failed=1
}

# start CASE LOCALE [ARGUMENT...]: starts the viewer (under LOCALE unless
# that is empty), waits for its window and the first run; sets WINDOW and
# the window's X, Y, WIDTH and HEIGHT.
start() {
  CASE=$1
  LOCALE=$2
  shift 2
  STDERR="$OUT/viewer_stderr_$CASE.txt"
  xdotool mousemove 0 0  # no hover text over the panels
  if [ -n "$LOCALE" ]; then
    LANG=$LOCALE LC_ALL=$LOCALE "$QUENBY" "$@" 2>"$STDERR" &
  else
    "$QUENBY" "$@" 2>"$STDERR" &
  fi
  VIEWER_PID=$!
  WINDOW=$(timeout 30 xdotool search --sync --name "^$TITLE\$" | head -n 1)
  [ -n "$WINDOW" ] || { fail "no window named $TITLE"; return 1; }
  sleep 2  # the first run and paint
  eval "$(xdotool getwindowgeometry --shell "$WINDOW")"
}

# panel_mean COLUMN ROW: mean brightness (0..1) of a 20 x 20 square in the
# middle of a panel of SHOT. The canvas lies between the menu and tool bars
# (about 90 pixels) and the status bar (about 25), the panels around its centre.
panel_mean() {
  px=$((X + WIDTH / 2 + $1 * WIDTH / 6 - 10))
  py=$((Y + 90 + $2 * (HEIGHT - 115) / 4 - 10))
  convert "$SHOT" -crop "20x20+$px+$py" +repage -format "%[fx:mean]" info:
}

expect_painted() {
  mean=$(panel_mean "$1" "$2")
  awk "BEGIN { exit !($mean > 0.95) }" && fail "panel $1,$2 is white (mean $mean)"
}

# panel_deviation COLUMN ROW: standard deviation (0..1) of the same square.
panel_deviation() {
  px=$((X + WIDTH / 2 + $1 * WIDTH / 6 - 10))
  py=$((Y + 90 + $2 * (HEIGHT - 115) / 4 - 10))
  convert "$SHOT" -crop "20x20+$px+$py" +repage -colorspace gray \
    -format "%[fx:standard_deviation]" info:
}

expect_textured() {
  deviation=$(panel_deviation "$1" "$2")
  awk "BEGIN { exit !($deviation < 0.02) }" && fail "panel $1,$2 is plain (deviation $deviation)"
}

expect_plain() {
  deviation=$(panel_deviation "$1" "$2")
  awk "BEGIN { exit !($deviation < 0.02) }" || fail "panel $1,$2 is textured (deviation $deviation)"
}

expect_empty() {
  mean=$(panel_mean "$1" "$2")
  awk "BEGIN { exit !($mean > 0.95) }" || fail "panel $1,$2 is not empty (mean $mean)"
}

screenshot() {
  SHOT="$OUT/viewer_end_to_end_$CASE.png"
  import -window root "$SHOT" || fail "no screenshot"
}

# Closes through the window manager; expects exit status 0 and none of the
# toolkit's complaints about the tool bar's layout or the status bar's help
# field on standard error.
close_viewer() {
  wmctrl -c "$TITLE"
  for _ in $(seq 100); do kill -0 "$VIEWER_PID" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$VIEWER_PID" 2>/dev/null; then
    fail "the viewer did not exit after the close request"
    kill "$VIEWER_PID"
    VIEWER_PID=""
    return
  fi
  wait "$VIEWER_PID"
  status=$?
  VIEWER_PID=""
  [ "$status" -eq 0 ] || fail "the viewer exited with status $status"
  if grep -E "Gtk-CRITICAL|Negative content width|\*\*\* BUG \*\*\*" "$STDERR"; then
    fail "toolkit complaints on stderr"
  fi
}

if start pair "" "$FRAME1" "$FRAME2"; then
  screenshot
  for row in 1 3; do
    for column in -1 1; do expect_painted "$column" "$row"; done
  done
  # The tools' help texts and the canvas's hover text; V shows the vectors.
  xdotool mousemove $((X + 60)) $((Y + 25)) sleep 1.5
  xdotool mousemove $((X + WIDTH / 2 + WIDTH / 6)) $((Y + HEIGHT / 3)) sleep 1.5
  xdotool windowactivate --sync "$WINDOW" key v sleep 1
  SHOT="$OUT/viewer_end_to_end_vectors.png"
  import -window root "$SHOT" || fail "no screenshot"
  close_viewer
fi

if start one_image "" "$FRAME1"; then
  screenshot
  expect_painted -1 1
  expect_empty 1 1
  close_viewer
fi

printf 'this is not an image\n' >"$OUT/demo/not_an_image.png"
if start not_an_image "" "$FRAME1" "$OUT/demo/not_an_image.png"; then
  BOX=$(timeout 10 xdotool search --sync --name "^$TITLE Error\$" | head -n 1)
  [ -n "$BOX" ] || fail "no error box named \"$TITLE Error\""
  [ -n "$BOX" ] && wmctrl -c "$TITLE Error" && sleep 1
  screenshot
  expect_painted -1 1
  expect_empty 1 1
  grep -q "quenby: cannot open $OUT/demo/not_an_image.png: not an image" "$STDERR" ||
    fail "no reason on stderr"
  close_viewer
fi

UTF8_NAME="$OUT/demo/fl$(printf '\303\270')wer $(printf '\303\251')t$(printf '\303\251').png"
cp "$FRAME1" "$UTF8_NAME"
if start utf8_name_under_c_locale C "$UTF8_NAME" "$FRAME2"; then
  screenshot
  for column in -1 1; do expect_painted "$column" 1; done
  grep -q "cannot open" "$STDERR" && fail "the UTF-8 name did not open"
  close_viewer
fi

CASE=three_paths
"$QUENBY" "$FRAME1" "$FRAME2" "$FRAME1" 2>"$OUT/viewer_stderr_$CASE.txt"
status=$?
[ "$status" -eq 2 ] || fail "exit status $status, not 2"
grep -q "^usage: quenby" "$OUT/viewer_stderr_$CASE.txt" || fail "no usage line"

# Frames 1 and 2 of the demo, then a plain grey one: pair 0 shows the
# textured frame 2 as image 2, pair 1 the grey frame.
GREY="$OUT/demo/grey.png"
convert -size 640x480 "xc:rgb(128,128,128)" "PNG24:$GREY" || fail "cannot write $GREY"
CLIP="$OUT/demo/clip.mkv"
"$WRITE_CLIP" "$CLIP" "$FRAME1" "$FRAME2" "$GREY" || fail "cannot write the clip"
if start clip "" -b 16 -r 32 "$CLIP"; then
  screenshot
  expect_textured -1 1
  expect_textured 1 1
  xdotool windowactivate --sync "$WINDOW" key Page_Down sleep 1.5
  SHOT="$OUT/viewer_end_to_end_clip_next_pair.png"
  import -window root "$SHOT" || fail "no screenshot"
  expect_textured -1 1
  expect_plain 1 1
  grep -q "cannot" "$STDERR" && fail "the clip did not open"
  close_viewer
fi

CASE=unoffered_block_size
"$QUENBY" -b 4 "$FRAME1" "$FRAME2" 2>"$OUT/viewer_stderr_$CASE.txt"
status=$?
[ "$status" -eq 2 ] || fail "exit status $status, not 2"
grep -q "^quenby: the viewer offers the block sizes 8, 16, 32 and 64\$" \
  "$OUT/viewer_stderr_$CASE.txt" || fail "no message naming the block sizes on offer"

[ "$failed" -eq 0 ] && echo "all end-to-end runs passed; screenshots in $OUT"
exit "$failed"
