#!/bin/sh
# Sets up a fresh machine, builds everything and runs every test (the viewer
# tests need an X server, so the whole suite runs under Xvfb).
set -e
cd "$(dirname "$0")/.."
tools/install-deps.sh
tools/build.sh
xvfb-run -a -s "-screen 0 1280x1024x24" ctest --test-dir build --output-on-failure
