#!/usr/bin/env bash
# The whole test suite, from a fresh Debian 12 machine: installs what is
# missing, then builds and runs the tests three times: a normal build with
# warnings as errors, an AddressSanitizer + UndefinedBehaviorSanitizer build,
# and a ThreadSanitizer build of the platform-free layers (Qt itself is not
# built for ThreadSanitizer). After the normal build it builds the Debian
# package and checks it (scripts/check-package.sh). Any failure or sanitizer
# report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)

scripts/install-deps.sh test

jobs=$(nproc 2>/dev/null || echo 2)
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:detect_leaks=1"
export LSAN_OPTIONS="suppressions=$top/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"

run_suite() {  # name, cmake options...
  local name=$1; shift
  local dir="$top/build-test/$name"
  echo "=== $name: configure and build" >&2
  cmake -S "$top" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKX7_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  echo "=== $name: tests" >&2
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 300
}

run_suite default
echo "=== default: package" >&2
scripts/check-package.sh "$top/build-test/default"
run_suite asan-ubsan -DKX7_SANITIZE="address;undefined" -DKX7_BUILD_BENCHMARKS=OFF
run_suite tsan -DKX7_SANITIZE=thread -DKX7_BUILD_SHELL=OFF -DKX7_BUILD_BENCHMARKS=OFF
echo "=== all test suites passed" >&2
