#!/bin/sh
# Builds everything with AddressSanitizer and UBSan into ./build-san (or
# $SAN_BUILD_DIR) and runs the whole test suite under Xvfb. Any sanitizer
# report, a leak included, fails the test that caused it.
set -e
cd "$(dirname "$0")/.."
dir="${SAN_BUILD_DIR:-build-san}"

tools/install-deps.sh
BUILD_DIR="$dir" tools/build.sh -DQUENBY_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug

export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=1:symbolize=1"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:+$UBSAN_OPTIONS:}print_stacktrace=1:halt_on_error=1"
# Leaks of libraries outside the project, each explained in the file.
export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$(pwd)/tools/lsan.supp:print_suppressions=0"
# GTK's accessibility bridge opens a D-Bus connection at start-up that it
# never closes; the windows under test need no screen reader.
export NO_AT_BRIDGE=1
xvfb-run -a -s "-screen 0 1280x1024x24" ctest --test-dir "$dir" --output-on-failure
