#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan + UBSan) and runs each for
# SECONDS (default 60), all at once, over its seed corpus in tests/fuzz/corpus.
# New inputs the fuzzer finds go to build-fuzz/corpus/<target>, not into the
# repository; a crash leaves its input in build-fuzz/crashes/ and fails the
# run: add it to the target's corpus folder once it is mended.
#   scripts/fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)
seconds=${1:-60}
case $seconds in '' | *[!0-9]*) echo "fuzz.sh: SECONDS must be a whole number, not '$seconds'" >&2; exit 2 ;; esac

dir=${KX7_FUZZ_BUILD:-$top/build-fuzz}
jobs=$(nproc 2>/dev/null || echo 2)
CC=${CC:-clang-14} CXX=${CXX:-clang++-14} cmake -S "$top" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKX7_WERROR=ON -DKX7_FUZZ=ON -DBUILD_TESTING=OFF -DKX7_BUILD_SHELL=OFF \
  -DKX7_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$dir" -j "$jobs" >/dev/null

export ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:detect_leaks=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
mkdir -p "$dir/crashes"
pids=()
names=()
for seeds in "$top"/tests/fuzz/corpus/*/; do
  name=$(basename "$seeds")
  found="$dir/corpus/$name"
  mkdir -p "$found"
  # The network port's target holds what a hostile server sends within a
  # bound of its own; the process's memory must stay small too.
  limits=()
  case $name in network_port) limits=(-rss_limit_mb=512) ;; esac
  "$dir/tests/fuzz/kx7_fuzz_$name" -max_total_time="$seconds" -print_final_stats=1 "${limits[@]}" \
    -artifact_prefix="$dir/crashes/$name-" "$found" "$seeds" >"$dir/$name.log" 2>&1 &
  pids+=($!)
  names+=("$name")
done
failed=0
for i in "${!pids[@]}"; do
  log="$dir/${names[$i]}.log"
  if wait "${pids[$i]}"; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "fuzz ${names[$i]}: ${runs:-?} executions in ${seconds} s, no failure" >&2
  else
    echo "fuzz ${names[$i]}: FAILED; see $log and $dir/crashes/" >&2
    tail -40 "$log" >&2
    failed=1
  fi
done
exit $failed
