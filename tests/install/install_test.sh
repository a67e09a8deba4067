#!/bin/sh
# Installs the project from an existing build into a scratch prefix, then
# builds a small program against the installed engine twice, once through
# find_package(Quenby) and once through pkg-config, and runs both.
set -e
build="$1"
source="$2"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
cmake --install "$build" --prefix "$scratch/prefix" > /dev/null
cmake -S "$source/tests/install/consumer" -B "$scratch/cmake-build" \
  -DCMAKE_PREFIX_PATH="$scratch/prefix" > /dev/null
cmake --build "$scratch/cmake-build" > /dev/null
"$scratch/cmake-build/consumer"
PKG_CONFIG_PATH="$scratch/prefix/lib/pkgconfig:$(find "$scratch/prefix" -name pkgconfig -type d | tr '\n' ':')" \
  sh -c "c++ -std=c++17 '$source/tests/install/consumer/consumer.cpp' \$(pkg-config --cflags --libs quenby) -o '$scratch/pc-consumer'"
"$scratch/pc-consumer"
