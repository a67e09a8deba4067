#!/bin/sh
# Installs the project from an existing build into a scratch prefix and uses
# it as a program outside the project would:
#   - the programs, man pages, desktop entry and icons are where they belong;
#   - every installed header compiles with pkg-config's flags, and includes
#     the others as <quenby/...>;
#   - a small program against the engine alone, and one that runs a clip job
#     with its own sink, are built through find_package(Quenby) and through
#     pkg-config; the clip job's PSNR and field must equal those that the
#     installed quenby-batch --out writes, on a small clip made here and on
#     the shared data's clip when present.
# With an interpreter as third argument, the installed Python module must
# import from the installed tree alone and find a field.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR [PYTHON]
set -eu
build="$1"
source="$2"
python="${3:-}"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
prefix="$scratch/prefix"
fail() { echo "$*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" > /dev/null

for file in bin/quenby-batch share/man/man1/quenby-batch.1; do
  [ -e "$prefix/$file" ] || fail "$file was not installed"
done
if [ -e "$prefix/bin/quenby" ]; then
  for file in share/man/man1/quenby.1 share/applications/quenby.desktop share/pixmaps/quenby.xpm; do
    [ -e "$prefix/$file" ] || fail "$file was not installed"
  done
  if command -v desktop-file-validate > /dev/null; then
    desktop-file-validate "$prefix/share/applications/quenby.desktop"
  fi
  # The theme's icon: the XPM's pixels as ImageMagick reads them, its last
  # row repeated to make it square.
  icon="$prefix/share/icons/hicolor/32x32/apps/quenby.png"
  [ "$(identify -format '%wx%h' "$icon")" = 32x32 ] || fail "the icon is not 32 x 32"
  convert "$source/resources/app_icon.xpm" "rgb:$scratch/xpm.rgb"
  convert "$icon" -crop 32x31+0+0 +repage "rgb:$scratch/png.rgb"
  cmp -s "$scratch/xpm.rgb" "$scratch/png.rgb" || fail "the icon's pixels are not the XPM's"
  convert "$icon" -crop 32x1+0+30 +repage "rgb:$scratch/row30.rgb"
  convert "$icon" -crop 32x1+0+31 +repage "rgb:$scratch/row31.rgb"
  cmp -s "$scratch/row30.rgb" "$scratch/row31.rgb" || fail "the icon's last row is not the XPM's"
fi
grep -q '^\.SH OPTIONS' "$prefix/share/man/man1/quenby-batch.1" || fail "the man page lists no options"
grep -q '^.fB.-.-method' "$prefix/share/man/man1/quenby-batch.1" || fail "the man page lacks --method"

export PKG_CONFIG_PATH="$(find "$prefix" -name pkgconfig -type d | tr '\n' ':')"
if grep -rn '#include "' "$prefix/include/quenby"; then
  fail "installed headers include others by their names in the source tree"
fi
(cd "$prefix/include" && find quenby -name '*.h' | sort | sed 's/.*/#include <&>/') > "$scratch/all_headers.cpp"
[ "$(wc -l < "$scratch/all_headers.cpp")" -gt 20 ] || fail "too few headers installed"
c++ -std=c++17 -fsyntax-only $(pkg-config --cflags quenby) "$scratch/all_headers.cpp"

# With ccache, the scratch folder's paths are made relative, so that the
# next run's compilations of the same sources are found in the cache.
compiler="c++"
launcher=""
if command -v ccache > /dev/null; then
  export CCACHE_BASEDIR="$scratch"
  compiler="ccache c++"
  launcher="-DCMAKE_CXX_COMPILER_LAUNCHER=ccache"
fi
consumer="$source/tests/install/consumer"
cmake -S "$consumer" -B "$scratch/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_BUILD_TYPE=Release $launcher > /dev/null
cmake --build "$scratch/cmake-build" -j2 > /dev/null
$compiler -std=c++17 -O1 "$consumer/engine_consumer.cpp" $(pkg-config --cflags --libs quenby-engine) \
  -o "$scratch/pc-engine_consumer"
$compiler -std=c++17 -O1 "$consumer/clip_consumer.cpp" $(pkg-config --cflags --libs quenby) \
  -o "$scratch/pc-clip_consumer"
"$scratch/cmake-build/engine_consumer"
"$scratch/pc-engine_consumer"

# A raw 4:2:0 clip (no zero byte: awk may not print one) of three frames, 68 x 44 (strips right of and below the
# 8-pixel blocks), its texture moving 2 right and 1 down a frame.
LC_ALL=C awk 'BEGIN {
  w = 68; h = 44
  for (t = 0; t < 3; t++) {
    for (y = 0; y < h; y++)
      for (x = 0; x < w; x++) {
        sx = x - 2 * t; sy = y - t
        printf "%c", 1 + (sx * 37 + sy * 91 + sx * sy + 100000) % 251
      }
    for (i = 0; i < w * h / 2; i++) printf "%c", 128
  }
}' > "$scratch/clip.yuv"
[ "$(wc -c < "$scratch/clip.yuv")" -eq $((68 * 44 * 3 * 3 / 2)) ] || fail "the clip has the wrong size"

# compare CLIP [WxH]: quenby-batch's files, then both consumers held to them.
compare() {
  out="$scratch/batch-$(basename "$1")"
  "$prefix/bin/quenby-batch" -b 8 -r 4 --frames 0:2 --outputs field,summary --out "$out" \
    ${2:+--size "$2"} "$1" > /dev/null
  "$scratch/cmake-build/clip_consumer" "$1" "$out" ${2:+"$2"}
  "$scratch/pc-clip_consumer" "$1" "$out" ${2:+"$2"}
}
compare "$scratch/clip.yuv" 68x44
shared_clip="$source/../shared/data/office_720p.264"
if [ -e "$shared_clip" ]; then compare "$shared_clip"; fi

if [ -n "$python" ]; then
  module="$(find "$prefix" -name '_quenby*.so' | head -n 1)"
  [ -n "$module" ] || fail "the Python module was not installed"
  PYTHONPATH="$(dirname "$(dirname "$module")")" "$python" -c "
import numpy, quenby
assert quenby.__file__.startswith('$prefix'), quenby.__file__
image = numpy.zeros((16, 16), numpy.uint8)
assert quenby.motion_field(image, image).dx.shape == (2, 2)"
fi
