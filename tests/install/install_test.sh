#!/bin/sh
# Installs the project from an existing build into a scratch prefix, then
# builds a small program against the installed engine twice, once through
# find_package(Quenby) and once through pkg-config, and runs both. With an
# interpreter as third argument, the installed Python module must import from
# the installed tree alone and find a field.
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

python="${3:-}"
if [ -n "$python" ]; then
  module="$(find "$scratch/prefix" -name '_quenby*.so' | head -n 1)"
  [ -n "$module" ] || { echo "the Python module was not installed" >&2; exit 1; }
  PYTHONPATH="$(dirname "$(dirname "$module")")" "$python" -c "
import numpy, quenby
assert quenby.__file__.startswith('$scratch/prefix'), quenby.__file__
image = numpy.zeros((16, 16), numpy.uint8)
assert quenby.motion_field(image, image).dx.shape == (2, 2)"
fi
