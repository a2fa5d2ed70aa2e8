#!/usr/bin/env bash
# Builds the program on a fresh Debian 12 machine (installing what is
# missing) and starts it with the virtual controller: a live terminal.
# Extra arguments go to kx7sim (for example: scripts/run.sh --help).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh run
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DKX7_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build build -j "$jobs" --target kx7sim kx7-controller
if [ $# -eq 0 ]; then set -- --demo; fi
exec build/src/shell/kx7sim "$@"
