#!/bin/sh
# Builds Quenby, writes a demo frame pair with known motion into build/demo
# and opens it in the viewer.
set -e
cd "$(dirname "$0")/.."
tools/build.sh
mkdir -p build/demo
build/tools/make_demo_pair build/demo
exec build/viewer/quenby build/demo/frame_1.png build/demo/frame_2.png
