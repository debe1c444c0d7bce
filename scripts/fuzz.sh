#!/usr/bin/env bash
# Builds the libFuzzer targets and runs each for SECONDS (default 25) from the
# seed corpus in fuzz/corpus. Any finding fails; its input is kept in
# build-fuzz/findings.
# Usage: scripts/fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-25}
scripts/ensure-packages.sh cmake=cmake ninja=ninja-build clang++=clang \
  '/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a=libclang-rt-14-dev'
build=build-fuzz
# Each target reads its input in blocks of a size the input chooses, so that
# lines, words and tags cross block ends all the time.
cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKEL_FUZZ=ON -DKEL_TESTS=OFF -DKEL_WERROR=ON >/dev/null
cmake --build "$build"
mkdir -p "$build/findings"
for target in readers count sum keyed; do
  work=$build/corpus-$target
  mkdir -p "$work"
  cp -n fuzz/corpus/$target/* "$work"/ 2>/dev/null || true
  echo "fuzzing $target for ${seconds}s"
  "$build/fuzz/${target}_fuzz" -max_total_time="$seconds" -max_len=4096 \
    -artifact_prefix="$build/findings/$target-" -print_final_stats=0 "$work" \
    >"$build/$target.log" 2>&1 || { tail -40 "$build/$target.log"; exit 1; }
  grep -E "^#[0-9]+.*DONE|Done [0-9]+ runs" "$build/$target.log" | tail -1 || true
done
