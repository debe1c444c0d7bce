#!/usr/bin/env bash
# Builds the tools and the test suite once for each vector path that the
# byte scans can take (KEL_SIMD: scalar, sse2, avx2) and runs on each the
# tests of the code that has vector paths: the unit and differential tests,
# kelday's readers of the names and the toss log (read_word, LineMatcher),
# and the real binaries compared byte for byte. The suites that no path
# changes (kelday's routine, the message bases, the tossers, and the tools'
# locks, kills and faults, which are about files, not bytes scanned) run in
# test.sh's build and its sanitizer build. A path this processor lacks is
# skipped with a message. The default build, which chooses its path at run
# time, is test.sh's.
# Usage: scripts/simd-check.sh [PATH ...]
set -euo pipefail
cd "$(dirname "$0")/.."
paths=("$@")
[ ${#paths[@]} -gt 0 ] || paths=(scalar sse2 avx2)
same_on_every_path='(^|/)(Kelday(Dates|Day|Durable|Faults|Kill|PowerCut|State|TakeOver)|Hpt[A-Za-z]*|Bases|BaseCount|BasesConfig|HostileBases|RealBases|Tosser|FaultShim|(Keltos|Kelsum)(Concurrency|Faults|Kill|Locks|SameFile|Scratch|Signals|Sync))\.'
for path in "${paths[@]}"; do
  if ! scripts/cpu-has.sh "$path"; then
    echo "simd check: the $path path skipped, this processor lacks it"
    continue
  fi
  build=build-simd-$path
  cmake -S . -B "$build" -G Ninja -DKEL_WERROR=ON -DKEL_SIMD="$path" >/dev/null
  cmake --build "$build"
  echo "simd check: the $path path"
  ctest --test-dir "$build" --output-on-failure --no-tests=error -j"$(nproc)" \
    -E "$same_on_every_path"
done
