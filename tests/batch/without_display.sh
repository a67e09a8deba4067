#!/bin/sh
# The real quenby-batch with no display at all: the demo pair's three lines
# and exit status 0, a missing file's message and exit status 2, a kill
# in the middle of a clip's exports that leaves no partial file, and a
# SIGKILL that leaves only whole pair folders, whose leftovers a rerun clears.
# Usage: without_display.sh QUENBY_BATCH MAKE_DEMO_PAIR OUTPUT_DIRECTORY
set -u
BATCH=$1
MAKE_DEMO_PAIR=$2
OUT=$3/without_display
rm -rf "$OUT"
# As the README's first example: the demo folder does not exist yet.
"$MAKE_DEMO_PAIR" "$OUT/demo" >/dev/null || { echo "cannot write the demo pair"; exit 1; }
unset DISPLAY WAYLAND_DISPLAY

env -u DISPLAY "$BATCH" "$OUT/demo/frame_1.png" "$OUT/demo/frame_2.png" >"$OUT/lines.txt" 2>"$OUT/err.txt"
status=$?
[ "$status" -eq 0 ] || { echo "exit status $status:"; cat "$OUT/err.txt"; exit 1; }
[ "$(wc -l <"$OUT/lines.txt")" -eq 3 ] || { echo "not three lines:"; cat "$OUT/lines.txt"; exit 1; }
grep -q '^frame_1.png (640 x 480)$' "$OUT/lines.txt" || { cat "$OUT/lines.txt"; exit 1; }
grep -q '^duration = [0-9.]*s. PSNR = ' "$OUT/lines.txt" || { cat "$OUT/lines.txt"; exit 1; }

"$BATCH" "$OUT/demo/frame_1.png" "$OUT/demo/absent.png" >/dev/null 2>"$OUT/err.txt"
status=$?
[ "$status" -eq 2 ] || { echo "missing file: exit status $status"; exit 1; }
grep -q 'absent.png: no such file' "$OUT/err.txt" || { cat "$OUT/err.txt"; exit 1; }

# Many pairs with exports, stopped by SIGTERM while they run.
i=0
set --
while [ $i -lt 40 ]; do
  set -- "$@" "$OUT/demo/frame_$((i % 2 + 1)).png"
  i=$((i + 1))
done
"$BATCH" --sequence "$@" -b 4 -r 16 --out "$OUT/stopped" >/dev/null 2>&1 &
pid=$!
sleep 1
kill -TERM "$pid" 2>/dev/null
wait "$pid"
if find "$OUT/stopped" -name '.*partial*' | grep -q .; then
  echo "partial files left behind:"
  find "$OUT/stopped" -name '.*partial*'
  exit 1
fi
# SIGKILL cannot be caught: every pair folder there is still whole, and a
# rerun into the same folder clears what the killed run left.
"$BATCH" --sequence "$@" -b 4 -r 16 --out "$OUT/killed" >/dev/null 2>&1 &
pid=$!
sleep 1
kill -KILL "$pid" 2>/dev/null
wait "$pid"
for pair in "$OUT/killed"/pair_*; do
  [ -d "$pair" ] || continue
  count=$(ls -A "$pair" | wc -l)
  [ "$count" -eq 5 ] || { echo "$pair holds $count files after SIGKILL"; ls -A "$pair"; exit 1; }
done
"$BATCH" --sequence "$OUT/demo/frame_1.png" "$OUT/demo/frame_2.png" -b 4 -r 16 \
    --out "$OUT/killed" >/dev/null 2>"$OUT/err.txt" || { cat "$OUT/err.txt"; exit 1; }
if find "$OUT/killed" -name '.*partial*' | grep -q .; then
  echo "a rerun left what the killed run left:"
  find "$OUT/killed" -name '.*partial*'
  exit 1
fi
echo "no display needed; no partial file after a kill; whole pair folders after SIGKILL"
exit 0
