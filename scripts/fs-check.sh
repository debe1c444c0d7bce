#!/usr/bin/env bash
# Runs the tools on the file systems of SD cards and USB sticks: exFAT and
# FAT32 images mounted through their FUSE drivers. On each, first runs at once
# on new bulletins must all end with status 0 and leave each bulletin with its
# title and every run's section, whole; the sample day must write the bytes it
# writes on a native folder, and so must a toss into bulletins with a Ctrl-Z
# and a SAUCE record. Where the driver itself loses what is added to a file
# (fusefat does), only the runs that add nothing are checked, and the script
# says so. Needs root (for the loop device exFAT's driver mounts) and
# /dev/fuse.
# Usage: scripts/fs-check.sh [TRIALS_OF_2 [TRIALS_OF_8]]   (default: 50 30)
set -euo pipefail
cd "$(dirname "$0")/.."
trials2=${1:-50} trials8=${2:-30}
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "fs-check: needs root to mount file systems" >&2; exit 1; }
  exec sudo -- "$0" "$@"
fi
scripts/ensure-packages.sh cmake=cmake ninja=ninja-build g++=g++ losetup=mount \
  fusermount3=fuse3 mount.exfat-fuse=exfat-fuse fusefat=fusefat mkfs.exfat=exfatprogs \
  mkfs.fat=dosfstools '/usr/lib/*/faketime/libfaketime.so.1=libfaketime'
if [ ! -c /dev/fuse ]; then
  echo "fs-check: /dev/fuse is missing, so no FUSE file system can be mounted here;" \
    "nothing was checked" >&2
  exit 1
fi

build=build-fs
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKEL_TESTS=OFF -DKEL_WERROR=ON \
  >/dev/null
cmake --build "$build" --target keltos kelsum >/dev/null
keltos=$PWD/$build/keltos/keltos kelsum=$PWD/$build/kelsum/kelsum
faketime_lib=$(compgen -G '/usr/lib/*/faketime/libfaketime.so.1' | head -1)

work=$(mktemp -d /tmp/kel-fs.XXXXXX)
mounts=() loops=()
cleanup() {
  local m l
  for m in "${mounts[@]}"; do
    umount "$m" 2>/dev/null || umount -l "$m" || echo "fs-check: could not unmount $m" >&2
  done
  for l in "${loops[@]}"; do losetup -d "$l" 2>/dev/null || true; done
  rm -rf --one-file-system "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

# Every run sees the same frozen clock, so that runs anywhere write the same
# bytes and sections of runs at once are alike.
fixed() {
  LD_PRELOAD=$faketime_lib FAKETIME="1992-03-05 09:05:03" FAKETIME_DONT_FAKE_MONOTONIC=1 "$@"
}

# The inputs, and what runs on the native folder write.
in=$work/in
mkdir -p "$in"
cp examples/areas.cfg examples/names.cfg examples/logs/toss-*.log "$in"/
printf 'old bulletin\r\n\x1ASAUCE00%0121d' 0 >"$in/sauce.bul"

# The sample day in folder $1, its console in file $2: three tosses, the
# daily summary, and a toss into bulletins with a SAUCE record.
sample_day() {
  local d=$1 console=$2 log
  mkdir "$d"
  cp "$in"/*.cfg "$in"/toss-*.log "$d"/
  (
    cd "$d"
    set +e
    for log in toss-0905.log toss-1330.log toss-2115.log; do
      fixed "$keltos" "$log" TOSS.ANS TOSS.ASC areas.cfg >>"$console"
      echo "status $?" >>"$console"
    done
    fixed "$kelsum" TOSS.ASC DAILY.ANS DAILY.ASC names.cfg >>"$console"
    echo "status $?" >>"$console"
    cp "$in/sauce.bul" SAUCE.ANS
    cp "$in/sauce.bul" SAUCE.ASC
    fixed "$keltos" toss-1330.log SAUCE.ANS SAUCE.ASC areas.cfg >>"$console"
    echo "status $?" >>"$console"
  )
}

native=$work/native
mkdir "$native"
sample_day "$native/day" "$native/day.console"
grep -c "status 0" "$native/day.console" | grep -qx 5
# One run and two runs on new bulletins give the title block and a section;
# a run without mail gives the title alone.
printf 'NOMAIL\r\n' >"$in/nomail.cfg"
mkdir "$native/race" "$native/nomail"
for i in 1 2; do
  (cd "$native/race" && fixed "$keltos" "$in/toss-1330.log" T.ANS T.ASC "$in/areas.cfg" \
    >"$native/console.mail")
  [ $i -eq 2 ] || cp "$native/race/T.ANS" "$native/one.ANS"
  [ $i -eq 2 ] || cp "$native/race/T.ASC" "$native/one.ASC"
done
(cd "$native/nomail" && fixed "$keltos" "$in/toss-1330.log" T.ANS T.ASC "$in/nomail.cfg" \
  >"$native/console.nomail")
for ext in ANS ASC; do
  one=$(stat -c %s "$native/one.$ext") two=$(stat -c %s "$native/race/T.$ext")
  tail -c $((two - one)) "$native/race/T.$ext" >"$native/section.$ext"
  head -c $((2 * one - two)) "$native/one.$ext" >"$native/title.$ext"
  cat "$native/title.$ext" "$native/section.$ext" "$native/section.$ext" |
    cmp -s - "$native/race/T.$ext" &&
    cmp -s "$native/title.$ext" "$native/nomail/T.$ext" ||
    { echo "fs-check: the runs on the native folder are not as expected" >&2; exit 1; }
done

# N first runs at once on new bulletins, in a folder of their own under
# FS_DIR, T times; with mail each adds a section, without mail none. Every run
# must end with status 0 and the console of a native run, each bulletin must
# hold the title and the N sections, whole, and nothing else may be left.
races() {  # races NAME FS_DIR N T mail|nomail
  local name=$1 fs=$2 n=$3 t=$4 kind=$5 trial i ext lost=0 failed=0 bad=0 start=$SECONDS
  local areas=$in/areas.cfg sections=$n
  [ "$kind" = mail ] || areas=$in/nomail.cfg sections=0
  mkdir "$fs/race-$kind-$n"
  for ((trial = 1; trial <= t; trial++)); do
    local d=$fs/race-$kind-$n/$trial out=$work/runs/$name-$kind-$n-$trial
    mkdir "$d"
    mkdir -p "$out"
    for ((i = 1; i <= n; i++)); do
      (cd "$d" && set +e
       fixed "$keltos" "$in/toss-1330.log" T.ANS T.ASC "$areas" >"$out/console.$i"
       echo $? >"$out/status.$i") &
    done
    wait
    local trial_bad=0
    for ((i = 1; i <= n; i++)); do
      if [ "$(cat "$out/status.$i")" != 0 ]; then
        failed=$((failed + 1)) trial_bad=1
        [ $failed -gt 1 ] || { echo "    a run's status: $(cat "$out/status.$i"), console:"
          tail -c 200 "$out/console.$i" | tr -d '\r'; echo; }
      elif ! cmp -s "$native/console.$kind" "$out/console.$i"; then
        trial_bad=1
      fi
    done
    for ext in ANS ASC; do
      [ -e "$d/T.$ext" ] || { trial_bad=1 lost=$((lost + 1)); continue; }
      [ "$(grep -ac '\[KEL-TOS\]' "$d/T.$ext")" -eq "$sections" ] || lost=$((lost + 1))
      { cat "$native/title.$ext"
        for ((i = 1; i <= sections; i++)); do cat "$native/section.$ext"; done; } |
        cmp -s - "$d/T.$ext" || trial_bad=1
    done
    [ "$(ls -A "$d" | tr '\n' ' ')" = "T.ANS T.ASC " ] || trial_bad=1
    bad=$((bad + trial_bad))
  done
  local what="with mail" short="short of sections"
  [ "$kind" = mail ] || what="without mail" short="missing"
  echo "  $n first runs at once $what, $t trials: $bad trials wrong, $lost bulletins" \
    "$short, $failed runs failed ($((SECONDS - start))s)"
  [ $bad -eq 0 ]
}

# Whether the file system's driver keeps what is added to a file written
# before, as every toss after the first does to a bulletin. fusefat 0.1a
# does not: it refuses such a write or puts it in the wrong place.
keeps_appends() {  # keeps_appends FS_DIR
  local f=$1/append.probe ok=0
  printf '%0300d' 0 >"$f" && printf 'x' >>"$f" 2>/dev/null &&
    [ "$(tr -d 0 <"$f")" = x ] && [ "$(stat -c %s "$f")" = 301 ] || ok=1
  rm -f "$f"
  return $ok
}

# Runs every check on a mounted file system; returns 1 when any fails.
check_fs() {  # check_fs NAME MOUNT_POINT
  local name=$1 mnt=$2 ok=0 f start=$SECONDS
  echo "$name:"
  races "$name" "$mnt" 2 "$trials2" nomail || ok=1
  races "$name" "$mnt" 8 "$trials8" nomail || ok=1
  if ! keeps_appends "$mnt"; then
    not_checked+=("$name")
    echo "  NOT CHECKED on $name: its FUSE driver loses writes that extend a file written" \
      "before (a probe of the driver alone shows it), so the sample day, the SAUCE" \
      "bulletin and first runs with mail cannot be checked on it"
  else
    local day_ok=0
    sample_day "$mnt/day" "$work/$name.console"
    cmp -s "$native/day.console" "$work/$name.console" ||
      { echo "  the sample day's console differs from the native folder's"; day_ok=1; }
    for f in TOSS.ANS TOSS.ASC DAILY.ANS DAILY.ASC SAUCE.ANS SAUCE.ASC; do
      if ! cmp -s "$native/day/$f" "$mnt/day/$f"; then
        echo "  the sample day's $f differs from the native folder's"
        day_ok=1
      fi
    done
    [ $day_ok -ne 0 ] && ok=1 ||
      echo "  the sample day and the SAUCE bulletin: every byte as on the native folder"
    races "$name" "$mnt" 2 "$trials2" mail || ok=1
    races "$name" "$mnt" 8 "$trials8" mail || ok=1
  fi
  echo "  $name took $((SECONDS - start))s"
  return $ok
}

status=0 not_checked=()

mkdir "$work/exfat"
truncate -s 64M "$work/exfat.img"
mkfs.exfat "$work/exfat.img" >/dev/null
# exFAT's driver mounts block devices only.
loop=$(losetup --find --show "$work/exfat.img") ||
  { echo "fs-check: no loop device for the exFAT image" >&2; exit 1; }
loops+=("$loop")
mount.exfat-fuse "$loop" "$work/exfat" >"$work/mount.log" 2>&1 ||
  { cat "$work/mount.log"; echo "fs-check: mounting exFAT through FUSE failed" >&2; exit 1; }
mounts+=("$work/exfat")
check_fs exFAT "$work/exfat" || status=1

mkdir "$work/fat"
truncate -s 64M "$work/fat.img"
mkfs.fat -F 32 -s 1 "$work/fat.img" >/dev/null
fusefat -o rw+ "$work/fat.img" "$work/fat" >"$work/mount.log" 2>&1 ||
  { cat "$work/mount.log"; echo "fs-check: mounting FAT through FUSE failed" >&2; exit 1; }
mounts+=("$work/fat")
check_fs FAT32 "$work/fat" || status=1

if [ $status -ne 0 ]; then
  echo "fs-check: FAILED"
elif [ ${#not_checked[@]} -gt 0 ]; then
  echo "fs-check: every check made passed; on ${not_checked[*]} only runs without mail were checked"
else
  echo "fs-check: every check passed"
fi
exit $status
