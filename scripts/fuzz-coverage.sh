#!/usr/bin/env bash
# Line coverage of each fuzz target's corpus: builds the targets once with
# clang's source-based coverage (-fprofile-instr-generate -fcoverage-mapping)
# into build-cov, replays each target's corpus (the seeds in tests/fuzz/corpus
# and what scripts/fuzz.sh found in build-fuzz/corpus, when there is any)
# once, and prints llvm-cov's line coverage of the sources under src/ that
# the target links, one line a target.
#   scripts/fuzz-coverage.sh [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)
dir=${KX7_COVERAGE_BUILD:-$top/build-cov}
found=${KX7_FUZZ_BUILD:-$top/build-fuzz}/corpus
jobs=${KX7_JOBS:-4}
flags="-fprofile-instr-generate -fcoverage-mapping"
CC=${CC:-clang-14} CXX=${CXX:-clang++-14} cmake -S "$top" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKX7_FUZZ=ON -DBUILD_TESTING=OFF -DKX7_BUILD_SHELL=OFF -DKX7_BUILD_BENCHMARKS=OFF \
  "-DCMAKE_C_FLAGS=$flags" "-DCMAKE_CXX_FLAGS=$flags" \
  "-DCMAKE_EXE_LINKER_FLAGS=-fprofile-instr-generate" >/dev/null
cmake --build "$dir" -j "$jobs" >/dev/null

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for seeds in "$top"/tests/fuzz/corpus/*/; do targets+=("$(basename "$seeds")"); done
fi
mkdir -p "$dir/profiles"
for name in "${targets[@]}"; do
  program="$dir/tests/fuzz/kx7_fuzz_$name"
  corpora=("$top/tests/fuzz/corpus/$name")
  [ -d "$found/$name" ] && corpora+=("$found/$name")
  rm -f "$dir/profiles/$name".*.profraw
  LLVM_PROFILE_FILE="$dir/profiles/$name.%p.profraw" "$program" -runs=0 "${corpora[@]}" \
    >"$dir/profiles/$name.log" 2>&1
  llvm-profdata-14 merge -sparse "$dir/profiles/$name".*.profraw -o "$dir/profiles/$name.profdata"
  inputs=$(find "${corpora[@]}" -type f | wc -l)
  totals=$(llvm-cov-14 report "$program" -instr-profile="$dir/profiles/$name.profdata" \
    -ignore-filename-regex='(/usr/|/tests/)' | tail -1)
  # TOTAL regions missed cover functions missed executed lines missed cover ...
  read -r _ _ _ _ _ _ _ lines missed cover _ <<<"$totals"
  echo "$name: $inputs inputs, lines $((lines - missed))/$lines ($cover) of src/ it links"
done
