#!/bin/sh
# Configures and builds Quenby into ./build (or $BUILD_DIR), Release unless the
# extra arguments, which go to the CMake configure step, say otherwise.
set -e
cd "$(dirname "$0")/.."
dir="${BUILD_DIR:-build}"
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release "$@"
cmake --build "$dir" -j"$(nproc)"
