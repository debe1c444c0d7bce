#!/usr/bin/env bash
# Cross-builds the tools for Windows (mingw-w64), 64-bit ARM and 32-bit ARM,
# runs the sample day and a table of tricky cases with each build (under wine
# and qemu-user), and compares every byte they write, console and exit status
# included, with what the native build writes.
# Usage: scripts/cross-check.sh [TARGET ...]   (default: all three)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
scripts/ensure-packages.sh cmake=cmake ninja=ninja-build g++=g++ \
  x86_64-w64-mingw32-g++-posix=g++-mingw-w64-x86-64 wine=wine /usr/lib/wine/wine64=wine64 \
  aarch64-linux-gnu-g++=g++-aarch64-linux-gnu \
  arm-linux-gnueabihf-g++=g++-arm-linux-gnueabihf \
  qemu-aarch64=qemu-user qemu-arm=qemu-user
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(mingw-w64-x86_64 aarch64-linux-gnu arm-linux-gnueabihf)
work=$root/build-cross
rm -rf "$work/runs"
mkdir -p "$work/runs"

build() {  # build DIR [TOOLCHAIN]
  local args=(-S . -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKEL_TESTS=OFF -DKEL_PROBE=ON
              -DKEL_WERROR=ON)
  [ -z "${2:-}" ] || args+=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/$2.cmake")
  cmake "${args[@]}" >/dev/null
  cmake --build "$1" >/dev/null
}

# How each build is started: a command prefix and the executable suffix.
runner() {
  case $1 in
    native) echo "" ;;
    mingw-w64-x86_64) echo "wine" ;;
    aarch64-linux-gnu) echo "qemu-aarch64 -L /usr/aarch64-linux-gnu" ;;
    arm-linux-gnueabihf) echo "qemu-arm -L /usr/arm-linux-gnueabihf" ;;
  esac
}
export WINEDEBUG=-all WINEPREFIX=$work/wine TZ=UTC0

# The inputs of every case, made once and copied into each run.
inputs=$work/inputs
rm -rf "$inputs"
mkdir -p "$inputs"
cp examples/areas.cfg examples/names.cfg examples/logs/*.log "$inputs"/
printf 'old bulletin\r\n\x1ASAUCE00%0121d' 0 >"$inputs/sauce.ans"
printf 'old bulletin\r\n\x1A' >"$inputs/sauce.asc"
# A tail too large to be kept in memory while the section is written.
{ printf 'old bulletin\r\n\x1A'; head -c 70000 /dev/zero | tr '\0' 's'; } >"$inputs/bigtail.ans"
{ printf 'Tossing '; head -c 300000 /dev/zero | tr '\0' 'x'; printf ' SYSOP x\r\nTECH\r\n'; } \
  >"$inputs/long.log"
# Sections larger than a write buffer, so that they reach the bulletins
# before the run fails at its end.
seq -f 'AREA%g' 6000 | sed 's/$/\r/' >"$inputs/many.cfg"
seq -f 'Tossing AREA%g' 6000 | sed 's/$/\r/' >"$inputs/many.log"
# A log over 2 GiB whose second tag stands after a hole of NUL bytes.
printf 'Tossing SYSOP\r\n' >"$inputs/big.log"
truncate -s 2200000000 "$inputs/big.log"
printf 'Tossing SYSOP\r\n' >>"$inputs/big.log"

# Runs the cases with one build; each case leaves its console, its status and
# its files in a folder of its own.
run_cases() {  # run_cases NAME BUILD_DIR
  local name=$1 dir=$2 ext="" run
  run=$(runner "$name")
  [ "$name" != mingw-w64-x86_64 ] || ext=.exe
  local keltos="$dir/keltos/keltos$ext" kelsum="$dir/kelsum/kelsum$ext"
  local out=$work/runs/$name
  mkdir -p "$out"
  case_dir() {
    mkdir -p "$out/$1"
    cp "$inputs"/*.cfg "$inputs"/toss-*.log "$inputs"/long.log "$inputs"/sauce.* "$out/$1"/
    echo "$out/$1"
  }
  step() {  # step CASE TOOL ARGS...: runs one tool in the case's folder
    local d=$out/$1 tool=$2
    shift 2
    (cd "$d" && set +e; $run "$tool" "$@" >>console 2>>console.err; echo "status $?" >>console)
  }
  local d
  d=$(case_dir day)
  for log in toss-0905.log toss-1330.log toss-2115.log; do
    step day "$keltos" "$log" TOSS.ANS TOSS.ASC areas.cfg
  done
  step day "$kelsum" TOSS.ASC DAILY.ANS DAILY.ASC names.cfg
  d=$(case_dir sauce)
  step sauce "$keltos" toss-0905.log sauce.ans sauce.asc areas.cfg
  cp "$inputs/bigtail.ans" "$d/"
  step sauce "$keltos" toss-0905.log bigtail.ans sauce.asc areas.cfg
  d=$(case_dir failure)
  step failure "$keltos" missing.log T.ANS T.ASC areas.cfg
  step failure "$kelsum" missing.asc D.ANS D.ASC names.cfg
  step failure "$keltos" toss-0905.log T.ANS T.ASC
  # The console's reader goes away after much of the sections was written:
  # both bulletins are put back as they were.
  d=$(case_dir undone)
  cp "$inputs"/many.log "$d/"
  (cd "$d" && set +e; $run "$keltos" many.log sauce.ans sauce.asc many.cfg 2>console.err |
    head -c 200000 >/dev/null; echo "status ${PIPESTATUS[0]}" >console)
  rm -f "$d/many.log"
  d=$(case_dir long)
  step long "$keltos" long.log T.ANS T.ASC areas.cfg
  d=$(case_dir big)
  ln -s "$inputs/big.log" "$d/big.log" 2>/dev/null || cp --sparse=always "$inputs/big.log" "$d/"
  step big "$keltos" big.log T.ANS T.ASC areas.cfg
  rm -f "$d/big.log"
  # Runs at once on the same new bulletins: the locks put their sections one
  # after the other, whole.
  d=$(case_dir together)
  for i in 1 2 3 4; do
    (cd "$d" && set +e; $run "$keltos" toss-1330.log T.ANS T.ASC areas.cfg >"console.$i" \
      2>"console.err.$i"; echo "status $?" >>"console.$i") &
  done
  wait
  d=$(case_dir stamp)
  (cd "$d" && $run "$dir/stamp_probe$ext" >stamps)
  # Copied inputs are the same everywhere; what the tools wrote stays.
  find "$out" -name '*.cfg' -delete -o -name 'toss-*.log' -delete -o -name long.log -delete
  # The time of a run is in each report header; it is checked by the probe.
  find "$out" -type f \( -name '*.ANS' -o -name '*.ASC' -o -name 'sauce.*' -o -name 'bigtail.*' \) -exec \
    sed -i 's/\[KEL-TOS\]\(\x1b\[[0-9;]*m\)\? ... ... .. ..:..:.. ..../[KEL-TOS]\1 STAMP/' {} +
}

echo "native build"
build "$work/native"
run_cases native "$work/native"
status=0
for target in "${targets[@]}"; do
  echo "cross build: $target"
  build "$work/$target" "$target"
  run_cases "$target" "$work/$target"
  if [ "$target" = mingw-w64-x86_64 ]; then
    (cd "$work/$target" && cpack -G ZIP >/dev/null)
    python3 - "$work/$target"/keltos-*-windows-x86_64.zip <<'EOF'
import sys, zipfile
names = {n.split("/", 1)[1] for n in zipfile.ZipFile(sys.argv[1]).namelist()}
want = {"keltos.exe", "kelsum.exe", "README.md", "LICENSE", "examples/areas.cfg",
        "examples/names.cfg"}
missing = want - names
if missing:
    sys.exit(f"the Windows zip lacks {sorted(missing)}")
print(f"  {sys.argv[1].rsplit('/', 1)[1]}: {len(names)} entries")
EOF
  fi
  # A cross build of the C++ runtime may warn on standard error; the tools
  # themselves write only to standard output.
  if diff -r -x 'console.err*' "$work/runs/native" "$work/runs/$target" >"$work/$target.diff"; then
    echo "  $target: every byte as the native build's"
  else
    echo "  $target: DIFFERS from the native build:"
    head -40 "$work/$target.diff"
    status=1
  fi
done
# The native run itself must hold what the cases are about.
grep -q "Thu Jan 01 00:00:00 1970" "$work/runs/native/stamp/stamps"
grep -q "Fri Jan 01 00:00:00 2100" "$work/runs/native/stamp/stamps"
grep -q "(2 message(s) tossed)" "$work/runs/native/big/T.ASC"
[ "$(grep -c "KEL-TOS" "$work/runs/native/together/T.ASC")" -eq 4 ]
cmp "$inputs/sauce.ans" "$work/runs/native/undone/sauce.ans"
grep -q "status 1" "$work/runs/native/undone/console"
grep -q $'\r$' "$work/runs/native/day/console"
exit $status
