#!/usr/bin/env bash
# Builds the libFuzzer targets once for each vector path that the byte scans
# can take (KEL_SIMD: scalar, sse2, avx2) and runs each target for SECONDS
# (default 25) from the seed corpus in fuzz/corpus. A path this processor
# lacks is skipped with a message. Any finding fails; its input is kept in
# build-fuzz-PATH/findings.
# Usage: scripts/fuzz.sh [SECONDS [PATH ...]]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-25}
shift || true
paths=("$@")
[ ${#paths[@]} -gt 0 ] || paths=(scalar sse2 avx2)
scripts/ensure-packages.sh cmake=cmake ninja=ninja-build clang++=clang
# libFuzzer's runtime for the clang that is installed and this machine's
# architecture, named as the compiler names its runtime libraries (builtins,
# fuzzer, ...). Debian packs it for clang N in libclang-rt-N-dev, or for a
# few versions (bookworm's clang 15) in libclang-common-N-dev.
builtins=$(clang++ --rtlib=compiler-rt -print-libgcc-file-name)
base=${builtins##*/}
runtime=${builtins%/*}/${base/builtins/fuzzer}
major=$(clang++ -dumpversion | cut -d. -f1)
rt_package=libclang-rt-$major-dev
apt-cache show "$rt_package" >/dev/null 2>&1 || rt_package=libclang-common-$major-dev
scripts/ensure-packages.sh "$runtime=$rt_package"
for path in "${paths[@]}"; do
  if ! scripts/cpu-has.sh "$path"; then
    echo "fuzzing: the $path path skipped, this processor lacks it"
    continue
  fi
  build=build-fuzz-$path
  # Each target reads its input in blocks of a size the input chooses, so that
  # lines, words and tags cross block ends all the time.
  cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKEL_FUZZ=ON -DKEL_TESTS=OFF -DKEL_WERROR=ON -DKEL_SIMD="$path" >/dev/null
  # The fuzzers alone: the rest of the tree is built and warned on by the
  # test builds, and a clang warning there stops no fuzzing.
  targets=(readers count sum keyed lines bases base_count)
  cmake --build "$build" --target "${targets[@]/%/_fuzz}"
  mkdir -p "$build/findings"
  for target in "${targets[@]}"; do
    work=$build/corpus-$target
    mkdir -p "$work"
    cp -n fuzz/corpus/$target/* "$work"/ 2>/dev/null || true
    echo "fuzzing $target on the $path path for ${seconds}s"
    "$build/fuzz/${target}_fuzz" -max_total_time="$seconds" -max_len=4096 \
      -artifact_prefix="$build/findings/$target-" -print_final_stats=0 "$work" \
      >"$build/$target.log" 2>&1 || { tail -40 "$build/$target.log"; exit 1; }
    grep -E "^#[0-9]+.*DONE|Done [0-9]+ runs" "$build/$target.log" | tail -1 || true
  done
done
