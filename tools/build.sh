#!/bin/sh
# Configures and builds Quenby into ./build (Release). Extra arguments go to
# the CMake configure step.
set -e
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release "$@"
cmake --build build -j"$(nproc)"
