#!/usr/bin/env bash
# The whole test suite, from a fresh Debian 12 machine: installs what is
# missing, then builds and runs the tests three times: a normal build with
# warnings as errors, an AddressSanitizer + UndefinedBehaviorSanitizer build,
# and a ThreadSanitizer build of the platform-free layers (Qt itself is not
# built for ThreadSanitizer). After the normal build it builds the Debian
# package and checks it (scripts/check-package.sh). Then everything is built
# with clang 14 (warnings as errors too), and the fuzz targets run for a short
# while each, all at once. Any failure or sanitizer report fails the run.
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

# The tree keeps the house format; a file that drifts fails the run.
echo "=== format check" >&2
git ls-files -z -- '*.h' '*.cpp' | xargs -0 clang-format --dry-run --Werror

run_suite() {  # one of the presets of CMakePresets.json
  local name=$1
  echo "=== $name: configure and build" >&2
  cmake --preset "$name" >/dev/null
  cmake --build --preset "$name" -j "$jobs"
  echo "=== $name: tests" >&2
  ctest --preset "$name" -j "$jobs"
}

run_suite default
echo "=== default: package" >&2
scripts/check-package.sh "$top/build-test/default"
run_suite asan-ubsan
run_suite tsan
echo "=== clang: configure and build everything" >&2
CC=clang-14 CXX=clang++-14 cmake -S "$top" -B "$top/build-test/clang" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKX7_WERROR=ON >/dev/null
cmake --build "$top/build-test/clang" -j "$jobs"
echo "=== fuzz targets, 20 s each" >&2
KX7_FUZZ_BUILD="$top/build-test/fuzz" scripts/fuzz.sh 20
echo "=== all test suites passed" >&2
