#!/usr/bin/env bash
# Builds the tools and the test suite once for each vector path that the
# byte scans can take (KEL_SIMD: scalar, sse2, avx2) and runs the suite on
# each: the unit and differential tests, and the real binaries compared byte
# for byte. A path this processor lacks is skipped with a message. The
# default build, which chooses its path at run time, is test.sh's.
# Usage: scripts/simd-check.sh [PATH ...]
set -euo pipefail
cd "$(dirname "$0")/.."
paths=("$@")
[ ${#paths[@]} -gt 0 ] || paths=(scalar sse2 avx2)
for path in "${paths[@]}"; do
  if ! scripts/cpu-has.sh "$path"; then
    echo "simd check: the $path path skipped, this processor lacks it"
    continue
  fi
  build=build-simd-$path
  cmake -S . -B "$build" -G Ninja -DKEL_WERROR=ON -DKEL_SIMD="$path" >/dev/null
  cmake --build "$build"
  echo "simd check: the $path path"
  ctest --test-dir "$build" --output-on-failure --no-tests=error -j"$(nproc)"
done
