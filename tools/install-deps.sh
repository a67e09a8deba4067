#!/bin/sh
# Installs every Debian/Ubuntu package that building, running and testing
# Quenby needs. Does nothing when they are all present already.
set -e

PACKAGES="
  build-essential cmake pkg-config libpng-dev libdeflate-dev
  libwxgtk3.2-dev
  libgtk-3-dev
  libopencv-core-dev libopencv-imgproc-dev
  libavformat-dev libavcodec-dev libswscale-dev libavutil-dev libavfilter-dev zlib1g-dev
  libcli11-dev nlohmann-json3-dev
  libgtest-dev libgmock-dev googletest
  xvfb xauth xdotool x11-utils imagemagick openbox wmctrl
  help2man desktop-file-utils
  clang llvm libclang-rt-dev
  pybind11-dev python3-dev python3-numpy python3-pytest python3-distributed
  python3-venv python3-pip python3-setuptools python3-wheel ccache
"

missing=""
for p in $PACKAGES; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends $missing
