#!/bin/sh
# The viewer answers --help and refuses bad arguments without any display:
# on a console, over ssh, and for help2man when the man page is built.
# Usage: no_display.sh QUENBY
set -u
unset DISPLAY WAYLAND_DISPLAY
help=$("$1" --help) || { echo "--help: exit status $?"; exit 1; }
echo "$help" | grep -q '^Usage: quenby \[OPTIONS\]' || { echo "--help: no usage in: $help"; exit 1; }
refusal=$("$1" --block 7 2>&1)
status=$?
[ "$status" -eq 2 ] || { echo "--block 7: exit status $status, not 2: $refusal"; exit 1; }
echo "$refusal" | grep -q '^usage: quenby' || { echo "--block 7: no usage line in: $refusal"; exit 1; }
