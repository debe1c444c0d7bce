#!/usr/bin/env bash
# Builds the libFuzzer targets once for each vector path that the byte scans
# can take (KEL_SIMD: scalar, sse2, avx2) and runs each target for SECONDS
# (default 25) from the seed corpus in fuzz/corpus, on each path its code
# has: keltos's, kelfeed's and the keyed lines' on all three, the readers'
# and kelsum's on scalar and SSE2 (they have no AVX2 code), the message
# bases' on one path (they have no vector code). The runs go side by side,
# one a processor, as each is one thread. A path this processor lacks is
# skipped with a message; a name that is no path, or none that runs here,
# fails. Each target runs once at least: one none of whose paths is asked
# for runs on the first path that runs. Any finding fails; its input is kept
# in build-fuzz-PATH/findings.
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
# The paths on which a target's code differs.
paths_of() {
  case $1 in
    count|keyed|lines) echo scalar sse2 avx2 ;;
    readers|sum) echo scalar sse2 ;;
    *) echo scalar ;;
  esac
}
targets=(readers count sum keyed lines bases base_count)
runs=()
# The paths this processor has, of those asked for; a name that is no path
# fails rather than fuzzing nothing.
usable=()
for path in "${paths[@]}"; do
  set +e
  scripts/cpu-has.sh "$path"
  has=$?
  set -e
  case $has in
    0) usable+=("$path") ;;
    1) echo "fuzzing: the $path path skipped, this processor lacks it" ;;
    *) exit 2 ;;
  esac
done
if [ ${#usable[@]} -eq 0 ]; then
  echo "fuzzing: none of the paths ${paths[*]} runs here" >&2
  exit 1
fi
# A target none of whose paths is asked for, or runs here, such as one
# without vector code, runs on the first path that runs: each runs once at
# least.
placed_on() {
  local path
  for path in $(paths_of "$1"); do
    case " ${usable[*]} " in *" $path "*) echo "$path"; return ;; esac
  done
  echo "${usable[0]}"
}
for path in "${usable[@]}"; do
  wanted=()
  for target in "${targets[@]}"; do
    case " $(paths_of "$target") " in
      *" $path "*) wanted+=("$target") ;;
      *) [ "$(placed_on "$target")" != "$path" ] || wanted+=("$target") ;;
    esac
  done
  [ ${#wanted[@]} -gt 0 ] || continue
  build=build-fuzz-$path
  # Each target reads its input in blocks of a size the input chooses, so that
  # lines, words and tags cross block ends all the time.
  cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKEL_FUZZ=ON -DKEL_TESTS=OFF -DKEL_WERROR=ON -DKEL_SIMD="$path" >/dev/null
  # The fuzzers alone: the rest of the tree is built and warned on by the
  # test builds, and a clang warning there stops no fuzzing.
  cmake --build "$build" --target "${wanted[@]/%/_fuzz}"
  mkdir -p "$build/findings"
  for target in "${wanted[@]}"; do
    work=$build/corpus-$target
    mkdir -p "$work"
    cp -n fuzz/corpus/$target/* "$work"/ 2>/dev/null || true
    runs+=("$path $target")
  done
  rm -f "$build/failed"
done

fuzz_one() {
  local path=$1 target=$2 build=build-fuzz-$1
  "$build/fuzz/${target}_fuzz" -max_total_time="$seconds" -max_len=4096 \
    -artifact_prefix="$build/findings/$target-" -print_final_stats=0 "$build/corpus-$target" \
    >"$build/$target.log" 2>&1
}
echo "fuzzing ${#runs[@]} runs of ${seconds}s, $(nproc) at a time"
running=0
for run in "${runs[@]}"; do
  if [ "$running" -ge "$(nproc)" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  # shellcheck disable=SC2086
  { fuzz_one $run || echo "$run" >>"build-fuzz-${run%% *}/failed"; } &
  running=$((running + 1))
done
wait
failed=()
for run in "${runs[@]}"; do
  path=${run%% *} target=${run#* }
  log=build-fuzz-$path/$target.log
  if grep -qxF "$run" "build-fuzz-$path/failed" 2>/dev/null; then
    echo "fuzzing $target on the $path path failed:"
    tail -40 "$log"
    failed+=("$run")
  else
    echo "fuzzing $target on the $path path: $(grep -E "^#[0-9]+.*DONE|Done [0-9]+ runs" "$log" | tail -1 || true)"
  fi
done
[ ${#failed[@]} -eq 0 ]
