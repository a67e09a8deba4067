#!/bin/sh
# Sets up a fresh machine, builds Quenby, writes a demo frame pair with known motion into
# build/demo (or $BUILD_DIR/demo) and opens it in the viewer.
set -e
cd "$(dirname "$0")/.."
dir="${BUILD_DIR:-build}"
tools/install-deps.sh
tools/build.sh
mkdir -p "$dir/demo"
"$dir/tools/make_demo_pair" "$dir/demo"
exec "$dir/viewer/quenby" "$dir/demo/frame_1.png" "$dir/demo/frame_2.png"
