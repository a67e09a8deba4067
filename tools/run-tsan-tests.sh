#!/bin/sh
# Builds the engine and its tests with ThreadSanitizer (clang) into
# ./build-tsan (or $TSAN_BUILD_DIR) and runs the tests of work on several
# threads: one engine's workers, and several engines running jobs at once.
# Any data race reported fails the run.
set -e
cd "$(dirname "$0")/.."
dir="${TSAN_BUILD_DIR:-build-tsan}"

tools/install-deps.sh
CC=clang CXX=clang++ cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUENBY_TSAN=ON \
  -DQUENBY_BUILD_VIEWER=OFF -DQUENBY_BUILD_BENCH=OFF
cmake --build "$dir" -j"$(nproc)" --target engine_tests

export TSAN_OPTIONS="${TSAN_OPTIONS:+$TSAN_OPTIONS:}halt_on_error=1:second_deadlock_stack=1:allocator_may_return_null=1"
# A child made by fork() of a threaded process cannot start threads under
# ThreadSanitizer, so the tests that fork run in the other stages only.
"$dir/tests/engine_tests" \
  --gtest_filter='EngineLibrary.*:SearchVariants.*:RunInParallel.*:RetainedStorage.*:FractionalSearch.*:OtherCosts.*:-RunInParallel.AForkedChild*'
