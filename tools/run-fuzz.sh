#!/bin/sh
# Builds the libFuzzer targets with clang (AddressSanitizer and UBSan) into
# ./build-fuzz (or $FUZZ_BUILD_DIR) and runs each for SECONDS (default 60)
# from its seed corpus, tests/fuzz/corpus/<target>/. A crash, a sanitizer
# report or a broken property fails the run; the input that caused it is
# printed, kept in tests/fuzz/regressions/<target>/ (commit it there: the
# <target>_replay test then replays it in every build) and reproduced with
#   build-fuzz/fuzz/<target> tests/fuzz/regressions/<target>/<file>
# Inputs the fuzzer finds on the way stay in build-fuzz/fuzz-corpus/<target>/,
# so that a later run goes on from them.
set -e
cd "$(dirname "$0")/.."
seconds="${1:-60}"
dir="${FUZZ_BUILD_DIR:-build-fuzz}"

tools/install-deps.sh
CC=clang CXX=clang++ cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUENBY_FUZZ=ON \
  -DQUENBY_BUILD_VIEWER=OFF -DQUENBY_BUILD_BENCH=OFF
cmake --build "$dir" -j"$(nproc)" --target fuzz_targets

# Symbolised stack traces in every report.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}symbolize=1"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:+$UBSAN_OPTIONS:}print_stacktrace=1:halt_on_error=1"

# Prints the reproducer of a failed run and keeps it as a regression input.
report_crash() {
  target=$1
  artifacts=$2
  for input in "$artifacts"/*; do
    [ -f "$input" ] || continue
    regression="tests/fuzz/regressions/$target/$(basename "$input")"
    mkdir -p "tests/fuzz/regressions/$target"
    cp "$input" "$regression"
    echo "---- $target failed on $regression ($(wc -c <"$input") bytes):"
    od -A d -t x1 "$input" | head -n 40
    echo "---- reproduce with: $dir/fuzz/$target $regression"
  done
}

failed=""
for fuzzer in "$dir"/fuzz/fuzz_*; do
  [ -x "$fuzzer" ] || continue
  target=$(basename "$fuzzer")
  corpus="$dir/fuzz-corpus/$target"
  artifacts="$dir/fuzz-artifacts/$target"
  rm -rf "$artifacts"
  mkdir -p "$corpus" "$artifacts"
  echo "== $target for $seconds s"
  # The first folder receives what the fuzzer finds; the seeds stay as committed.
  if "$fuzzer" -max_total_time="$seconds" -timeout=30 -print_final_stats=1 \
       -artifact_prefix="$artifacts/" "$corpus" "tests/fuzz/corpus/$target" \
       >"$dir/fuzz-$target.log" 2>&1; then
    grep -E "DONE|stat::(number_of_executed_units|average_exec_per_sec)" "$dir/fuzz-$target.log"
  else
    # The whole report, without the fuzzer's progress lines.
    grep -v -E '^#[0-9]+[[:space:]]' "$dir/fuzz-$target.log" || true
    report_crash "$target" "$artifacts"
    failed="$failed $target"
  fi
done

if [ -n "$failed" ]; then
  echo "fuzzing failed:$failed"
  exit 1
fi
echo "every fuzz target ran $seconds s without a fault"
