#!/usr/bin/env bash
# Cross-builds the tools for Windows (mingw-w64), 64-bit ARM and 32-bit ARM,
# runs the sample day and a table of tricky cases with each build (under wine
# and qemu-user), and compares every byte they write, console and exit status
# included, with what the native build writes.
# Usage: scripts/cross-check.sh [TARGET ...]   (default: all three)
# KEL_TOGETHER_ROUNDS=N sets the rounds of eight Windows runs at once (20).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
scripts/ensure-packages.sh cmake=cmake ninja=ninja-build g++=g++ \
  x86_64-w64-mingw32-g++-posix=g++-mingw-w64-x86-64 wine=wine /usr/lib/wine/wine64=wine64 \
  aarch64-linux-gnu-g++=g++-aarch64-linux-gnu \
  arm-linux-gnueabihf-g++=g++-arm-linux-gnueabihf \
  qemu-aarch64=qemu-user qemu-arm=qemu-user crashmail=crashmail groff=groff-base mandoc=mandoc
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
# wine keeps its server's folder in TMPDIR and leaves it there, so the check
# gives it a folder of its own, which goes when the check ends.
TMPDIR=$(mktemp -d)
export TMPDIR
# One wine server for the whole check: a run that starts while the server of
# the run before is shutting down can lose its connection ("recvmsg:
# Connection reset by peer"), which under load happened in about 1 of 20
# checks.
mkdir -p "$WINEPREFIX"
wineserver -p
trap 'wineserver -k 2>/dev/null || true; rm -rf "$TMPDIR"' EXIT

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

# Gives a run a standard output whose reader has gone.
closed_console='
import os, subprocess, sys
r, w = os.pipe()
os.close(r)
sys.exit(subprocess.call(sys.argv[1:], stdout=w))
'
# The time of a run is in each report header; it is checked by the probe.
unstamp='s/\[KEL-TOS\]\(\x1b\[[0-9;]*m\)\? ... ... .. ..:..:.. ..../[KEL-TOS]\1 STAMP/'

# Holds FILE in the folder DIR open in a Windows process, as a BBS does that
# shows it: for SECONDS, or until release. SHARE and ACCESS are those of
# cross/hold_file.cc.
# A holder that wine fails to start is started again, a few times: that is
# not what the check is about.
hold() {  # hold DIR FILE SHARE ACCESS SECONDS
  local attempt
  for attempt in 1 2 3; do
    rm -f "$1/.stop" "$1/.held"
    (cd "$1" && exec wine "$work/mingw-w64-x86_64/hold_file.exe" "$2" "$3" "$4" "$5" .stop \
      >.held) &
    holder=$!
    until grep -q '^held' "$1/.held" 2>/dev/null; do
      kill -0 "$holder" 2>/dev/null || break
      sleep 0.05
    done
    ! grep -q '^held' "$1/.held" 2>/dev/null || return 0
    wait "$holder" || true
  done
  echo "  could not hold $1/$2 open" >&2
  return 1
}
release() {  # release DIR: ends the hold and waits for its end
  touch "$1/.stop"
  wait "$holder"
  rm -f "$1/.stop" "$1/.held"
}

# Runs the cases with one build; each case leaves its console, its status and
# its files in a folder of its own.
run_cases() {  # run_cases NAME BUILD_DIR
  local name=$1 dir=$2 ext="" run
  run=$(runner "$name")
  [ "$name" != mingw-w64-x86_64 ] || ext=.exe
  local keltos="$dir/keltos/keltos$ext" kelsum="$dir/kelsum/kelsum$ext"
  local kelfeed="$dir/kelfeed/kelfeed$ext"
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
  held_step() {  # held_step CASE FILE SHARE ACCESS SECONDS TOOL ARGS...: a step that
                 # meets a Windows reader of FILE, one of SECONDS at most
    local c=$1 file=$2 share=$3 access=$4 seconds=$5
    shift 5
    [ "$name" != mingw-w64-x86_64 ] || hold "$out/$c" "$file" "$share" "$access" "$seconds"
    step "$c" "$@"
    [ "$name" != mingw-w64-x86_64 ] || release "$out/$c"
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
  # The console breaks during a run with sections larger than a write
  # buffer: its reader is gone before the run writes, whatever the speed of
  # the machine. Both bulletins stay as they were.
  d=$(case_dir undone)
  cp "$inputs"/many.log "$d/"
  (cd "$d" && set +e; python3 -c "$closed_console" $run "$keltos" many.log sauce.ans sauce.asc \
    many.cfg 2>console.err; echo "status $?" >console)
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
  # A BBS that shows a bulletin holds it open; on Windows such a reader may
  # deny writers, or hold DELETE access. The runs wait for the one and need
  # not wait for the other, and write what they write with no reader at all,
  # as the other systems do.
  d=$(case_dir reader)
  step reader "$keltos" toss-0905.log TOSS.ANS TOSS.ASC areas.cfg
  step reader "$kelsum" TOSS.ASC DAILY.ANS DAILY.ASC names.cfg
  held_step reader TOSS.ASC read read 3 "$keltos" toss-1330.log TOSS.ANS TOSS.ASC areas.cfg
  # Were the DELETE access waited for, the run would fail: it is held longer
  # than the lock wait.
  held_step reader TOSS.ASC read-write read-delete 120 \
    "$keltos" toss-2115.log TOSS.ANS TOSS.ASC areas.cfg
  held_step reader TOSS.ASC none read 3 "$kelsum" TOSS.ASC DAILY.ANS DAILY.ASC names.cfg
  held_step reader DAILY.ASC read read 3 "$kelsum" TOSS.ASC DAILY.ANS DAILY.ASC names.cfg
  # kelfeed is a filter: its output and messages are data, so standard error
  # counts too. The sample day's lines through keltos, CR and Ctrl-Z in the
  # input, a spill of the matches to a temporary file, each kind of error
  # and a reader that has gone.
  d=$(case_dir feed)
  printf 'Area FIDO -- 3 messages\r\nArea\tFIDO_SYSOP  --  2 mess\rages\r\nArea X_LONG_AREA_NAME -- 1 messages\x1AArea LOST -- 9 messages\r\n' \
    >"$d/crash.log"
  printf 'Area A -- 1 messages\r\nArea A -- 1000001 messages\r\n' >"$d/count.log"
  printf 'FIDO\r\n\r\nFIDO SYSOP\r\n' >"$d/blank.cfg"
  for i in $(seq 20000); do printf 'tossed to BBS_ADS\r\n'; done >"$d/spill.log"
  feed() {  # feed CASE INPUT OUTPUT ARGS...: kelfeed with standard input and output
    local c=$1 in=$2 to=$3
    shift 3
    (cd "$out/$c" && set +e; $run "$kelfeed" "$@" <"$in" >"$to" 2>>feed.err
     echo "status $?" >>feed.err)
  }
  feed feed areas.cfg keyed.lst -a
  feed feed toss-0905.log keyed.log 'tossed to {tag}'
  step feed "$keltos" keyed.log TOSS.ANS TOSS.ASC keyed.lst
  feed feed toss-1330.log keyed.log '{tag} <-'
  step feed "$keltos" keyed.log TOSS.ANS TOSS.ASC keyed.lst
  feed feed crash.log crash.out 'Area {tag} -- {count} messages'
  feed feed spill.log spill.out 'tossed to {tag}'
  feed feed count.log count.out 'Area {tag} -- {count} messages'
  feed feed blank.cfg blank.out -a
  feed feed crash.log usage.out '{tag} {tag}'
  feed feed crash.log help.out --help
  (cd "$d" && set +e; python3 -c "$closed_console" $run "$kelfeed" 'tossed to {tag}' \
    <spill.log 2>>feed.err; echo "status $?" >>feed.err)
  rm -f "$d/spill.log"
  d=$(case_dir stamp)
  (cd "$d" && $run "$dir/stamp_probe$ext" >stamps)
  # Copied inputs are the same everywhere; what the tools wrote stays.
  find "$out" -name '*.cfg' -delete -o -name 'toss-*.log' -delete -o -name long.log -delete
  find "$out" -type f \( -name '*.ANS' -o -name '*.ASC' -o -name 'sauce.*' -o -name 'bigtail.*' \) -exec \
    sed -i "$unstamp" {} +
}

# What only Windows runs meet; each check says when it fails and sets status.
windows_cases() {  # windows_cases BUILD_DIR
  local dir=$1 d=$work/windows
  rm -rf "$d"
  mkdir -p "$d/bound" "$d/reference"
  # A reader that stays past the lock wait (one second in this build): the
  # run gives the bulletin's open message and leaves both bulletins as they
  # were.
  cp "$inputs"/areas.cfg "$inputs"/toss-*.log "$d/bound"/
  (cd "$d/bound" && wine "$dir/keltos/keltos.exe" toss-0905.log TOSS.ANS TOSS.ASC areas.cfg \
    >/dev/null && cp TOSS.ANS TOSS.ANS.was && cp TOSS.ASC TOSS.ASC.was)
  hold "$d/bound" TOSS.ASC read read 120
  (cd "$d/bound" && set +e; wine "$dir/quick_lock_probe.exe" keltos toss-1330.log TOSS.ANS \
    TOSS.ASC areas.cfg >console 2>console.err; echo $? >status)
  release "$d/bound"
  if grep -aq "Unable to open ASCII output file 'TOSS.ASC'" "$d/bound/console" &&
     [ "$(cat "$d/bound/status")" = 1 ] &&
     cmp -s "$d/bound/TOSS.ANS.was" "$d/bound/TOSS.ANS" &&
     cmp -s "$d/bound/TOSS.ASC.was" "$d/bound/TOSS.ASC"; then
    echo "  a reader past the lock wait: the open message, status 1, bulletins kept"
  else
    echo "  a reader past the lock wait: WRONG, see $d/bound"
    status=1
  fi
  # Eight first runs on new bulletins, let go at one instant, round after
  # round: every run ends well and writes its whole section, as eight native
  # runs one after the other do.
  cp "$inputs"/areas.cfg "$inputs"/toss-1330.log "$d/reference"/
  (cd "$d/reference" && for i in 1 2 3 4 5 6 7 8; do
    "$work/native/keltos/keltos" toss-1330.log T.ANS T.ASC areas.cfg >console; done)
  sed -i "$unstamp" "$d/reference"/T.*
  local round i bad=0 r
  for round in $(seq "${KEL_TOGETHER_ROUNDS:-20}"); do
    r=$d/round.$round
    mkdir -p "$r"
    cp "$inputs"/areas.cfg "$inputs"/toss-1330.log "$r"/
    # A run that fails is one of the round's statuses, judged below.
    (cd "$r" && wine "$dir/run_together.exe" 8 console "$dir/keltos/keltos.exe" toss-1330.log \
      T.ANS T.ASC areas.cfg >statuses 2>run_together.err) || true
    sed -i "$unstamp" "$r"/T.*
    local whole=1
    [ "$(grep -c '^status 0' "$r/statuses")" -eq 8 ] || whole=
    for i in 1 2 3 4 5 6 7 8; do cmp -s "$d/reference/console" "$r/console.$i" || whole=; done
    cmp -s "$d/reference/T.ANS" "$r/T.ANS" && cmp -s "$d/reference/T.ASC" "$r/T.ASC" || whole=
    if [ -n "$whole" ]; then rm -rf "$r"; else bad=$((bad + 1)); fi
  done
  if [ "$bad" -eq 0 ]; then
    echo "  eight first runs at once, ${KEL_TOGETHER_ROUNDS:-20} rounds: every run whole"
  else
    echo "  eight first runs at once: $bad of ${KEL_TOGETHER_ROUNDS:-20} rounds WRONG, see $d/round.*"
    status=1
  fi
}

# The daily routine for Windows: kelday.exe under wine, with the tools
# beside it as the Windows zip has them, against the native kelday on the
# same inputs. Each side works in a folder of its own (bulletins, config and
# the tosser's log); what both leave must be alike, byte for byte, but for
# the time in the report headers and the names and records that hold the
# date or the time of the run.
routine_cases() {  # routine_cases BUILD_DIR
  local dir=$1 d=$work/routine side log n
  rm -rf "$d"
  mkdir -p "$d/native" "$d/windows" "$d/stall" "$d/marks"
  cp "$work/native/keltos/keltos" "$work/native/kelsum/kelsum" "$work/native/kelfeed/kelfeed" \
    "$work/native/kelday/kelday" "$d/native"/
  cp "$dir/keltos/keltos.exe" "$dir/kelsum/kelsum.exe" "$dir/kelfeed/kelfeed.exe" \
    "$dir/kelday/kelday.exe" "$d/windows"/
  # kelday.exe beside a keltos.exe and a kelsum.exe that stall, so that a
  # kill lands at a known point of its run.
  cp "$dir/kelday/kelday.exe" "$dir/kelfeed/kelfeed.exe" "$d/stall"/
  cp "$dir/stall_tool.exe" "$d/stall/keltos.exe"
  cp "$dir/stall_tool.exe" "$d/stall/kelsum.exe"
  win() { local p=$1; echo "Z:${p//\//\\}"; }
  local began
  began=$(date -u +%F)

  setup() {  # setup FOLDER AREAS NAMES [PATTERN]: a BBS with its config folder
    mkdir -p "$1/bbs" "$1/config" "$1/log"
    cp "$2" "$1/config/areas.cfg"
    cp "$3" "$1/config/names.cfg"
    [ -z "${4:-}" ] || cp "$4" "$1/config/tosser.pat"
  }
  kd() {  # kd FOLDER SIDE ARGS...: one kelday run of a side, its console kept
    local f=$1 k
    case $2 in
      native) k=$d/native/kelday ;;
      windows) k="wine $d/windows/kelday.exe" ;;
    esac
    shift 2
    # A toss belongs to the local day it is reported on, and the event sums
    # the day before: the tosses run 12 hours behind UTC, the events 12
    # hours ahead, so that the event's day is the next one on both sides.
    local tz=KEL+12
    case " $* " in *" daily-event "*) tz=KEL-12 ;; esac
    (cd "$f" && set +e; TZ=$tz $k "$@" >>console 2>>console.err; echo "status $?" >>console)
  }
  # Each file a side left, under its name with the dates and times made
  # alike, and a sum of its bytes without the time of the run; the
  # state by its number of archived logs.
  digest() {  # digest FOLDER
    (cd "$1" && find . -mindepth 1 ! -name 'console*' | LC_ALL=C sort | while IFS= read -r f; do
      local shown
      shown=$(sed -E 's/toss-[0-9]{8}-[0-9]{6}\.[0-9]{9}(\.[0-9]+)*/toss-TIME/
        s#/archive/[0-9]{8}#/archive/DAY#; s#/days/[0-9]{8}(-[0-9]+)?\.#/days/DAY.#' <<<"$f")
      if [ -d "$f" ]; then
        echo "$shown/"
      elif [ "${f##*/}" = kelday.state ]; then
        echo "$shown $(grep -c '^archived ' "$f") archived"
      else
        echo "$shown $(LC_ALL=C sed "$unstamp" "$f" | md5sum | cut -c1-32)"
      fi
    done | LC_ALL=C sort)
  }
  # The console and kelday's messages, the dates made alike.
  said() {  # said FOLDER
    cat "$1/console"
    grep -a '^kelday:' "$1/console.err" || true
  }
  alike() {  # alike CASE: both sides of a case left the same, and said the same
    local c=$d/$1
    digest "$c/native" >"$c/native.digest"
    digest "$c/windows" >"$c/windows.digest"
    if ! diff "$c/native.digest" "$c/windows.digest" >"$c/digest.diff"; then
      echo "  kelday.exe under wine: $1: what it left DIFFERS from the native kelday's, see $c/digest.diff"
      status=1
      return 1
    fi
    local side
    for side in native windows; do
      said "$c/$side" | LC_ALL=C sed -E 's/[0-9]{4}-[0-9]{2}-[0-9]{2}/DATE/g
        s/toss-[0-9]{8}-[0-9]{6}\.[0-9]{9}(\.[0-9]+)*/toss-TIME/g; s#\\#/#g' >"$c/$side.said"
    done
    if ! diff "$c/native.said" "$c/windows.said" >"$c/said.diff"; then
      echo "  kelday.exe under wine: $1: its console DIFFERS from the native kelday's, see $c/said.diff"
      status=1
      return 1
    fi
  }

  # The sample day: three tosses appended one after the other to one log,
  # an after-toss after each, then the daily event.
  for side in native windows; do
    setup "$d/day/$side" "$inputs/areas.cfg" "$inputs/names.cfg"
    for log in toss-0905 toss-1330 toss-2115; do
      cat "$inputs/$log.log" >>"$d/day/$side/log/TOSS.LOG"
      kd "$d/day/$side" "$side" after-toss bbs config log/TOSS.LOG
    done
    kd "$d/day/$side" "$side" daily-event bbs config
  done
  grep -aq "The BBS received 37 messages in 8 echo areas yesterday" "$d/day/native/bbs/DAILY.ASC" ||
    { echo "  kelday: the sample day gave a WRONG summary, see $d/day/native"; status=1; }
  alike day && echo "  kelday.exe under wine: the sample day, three tosses and a daily event, as kelday"
  digest "$d/day/native" >"$d/day.digest"

  # The daily event run again on the same day, after a toss: it leaves the
  # daily bulletins, the day's report and the kept one as they are, and the
  # toss waits for the next day.
  for side in native windows; do
    mkdir -p "$d/day/$side.was"
    cp -r "$d/day/$side/bbs" "$d/day/$side.was/"
    cat "$inputs/toss-0905.log" >>"$d/day/$side/log/TOSS.LOG"
    kd "$d/day/$side" "$side" after-toss bbs config log/TOSS.LOG
    kd "$d/day/$side" "$side" daily-event bbs config
  done
  local f kept=1
  for side in native windows; do
    for f in DAILY.ANS DAILY.ASC TOSS.ANS.old TOSS.ASC.old days; do
      diff -r "$d/day/$side.was/bbs/$f" "$d/day/$side/bbs/$f" >/dev/null || kept=
    done
    [ "$(grep -ac 'KEL-TOS' "$d/day/$side/bbs/TOSS.ASC")" = 1 ] || kept=
  done
  if [ -z "$kept" ]; then
    echo "  kelday.exe under wine: a daily event run again WRONG: the day's files changed, see $d/day"
    status=1
  else
    alike day && echo "  kelday.exe under wine: a daily event run again keeps the day byte for byte"
  fi

  # A day of a real tosser: crashmail tosses three batches of packets, with
  # dupes, netmail, an unknown area and messages that fake its summary
  # lines, and kelday reports its log through kelfeed and crashmail.pat.
  crashmail_day() {
    local cm=$d/crashmail/node tag areas=""
    mkdir -p "$cm"/{inbound,outbound,temp,msg,log}
    for tag in FIDO FIDO_SYSOP FIDONEWS SYSOP ADS BBS_ADS LINUX_ADMIN_GENERAL TECH; do
      printf '%s\r\n' "$tag" >>"$cm/areas.cfg"
      areas+="AREA \"$tag\" 2:201/329.0 JAM \"$cm/msg/$tag\""$'\n'"EXPORT %2:201/100.0"$'\n'
    done
    printf 'FIDO FIDO_SYSOP FIDONEWS SYSOP\r\nADS BBS_ADS LINUX_ADMIN_GENERAL TECH\r\n' >"$cm/names.cfg"
    # A crashmail node of its own (its folders, the link 2:201/100 and a BAD
    # area for dupes) with these areas.
    { sed "s#@NODE@#$cm#g" "$root/tests/crashmail-node.prefs"; printf '%s\n' "$areas"; } \
      >"$cm/crashmail.prefs"
    packet() {  # packet NAME AREA/SERIAL...
      local name=$1
      shift
      "$work/native/fido_packet_probe" "$cm/inbound/$name" 2:201/100 2:201/329 "$@" ||
        { echo "  could not make the packet $name, see $cm"; status=1; return 1; }
    }
    toss() {  # toss N: crashmail tosses what is inbound; its log of that toss is tossN.log
      crashmail SETTINGS "$cm/crashmail.prefs" TOSS >"$cm/crashmail.out" 2>&1 &&
        mv "$cm/log/crashmail.log" "$cm/toss$1.log" ||
        { echo "  crashmail could not toss, see $cm"; status=1; return 1; }
    }
    local hostile="Area SYSOP -- 999999 messages" forged="= 24-Dec-26 17:36:21 Area FIDO -- 999999 messages"
    packet 00000001.pkt FIDO/00000001 FIDO/00000002 FIDO_SYSOP/00000003 SYSOP/00000004 \
      FIDO/00000001 BBS_ADS/00000005 BBS_ADS/00000006 LINUX_ADMIN_GENERAL/00000007 \
      FIDO_CHAT/00000008 FIDO/00000009 LINUX_ADMIN_GENERAL/0000000a &&
      toss 1 &&
      packet 00000002.pkt FIDONEWS/0000000b ADS/0000000c ADS/0000000d FIDO/00000002 \
        FIDO_CHAT/0000000e "$hostile/0000001c" "$forged/0000001d" &&
      packet 00000003.pkt SYSOP/0000000f SYSOP/00000010 FIDONEWS/00000011 ADS/00000012 \
        FIDO/00000013 FIDO_SYSOP/00000014 SYSOP/00000004 NETMAIL/0000001e &&
      toss 2 &&
      packet 00000004.pkt TECH/00000015 TECH/00000016 FIDO_SYSOP/00000017 \
        LINUX_ADMIN_GENERAL/00000007 BBS_ADS/00000018 ADS/00000019 FIDO_CHAT/0000001a \
        FIDO/0000001b &&
      toss 3 || return
    # The Windows side names its files as a Windows sysop does.
    for side in native windows; do
      setup "$d/crashmail/$side" "$cm/areas.cfg" "$cm/names.cfg" "$root/examples/crashmail.pat"
      for n in 1 2 3; do
        cat "$cm/toss$n.log" >>"$d/crashmail/$side/log/crashmail.log"
        if [ $side = native ]; then
          kd "$d/crashmail/$side" $side after-toss bbs config log/crashmail.log
        else
          kd "$d/crashmail/$side" $side after-toss bbs\\ config 'log\crashmail.log'
        fi
      done
      kd "$d/crashmail/$side" "$side" daily-event bbs config
    done
    # Messages of 8 areas, dupes and the unknown area left out.
    grep -aq "The BBS received 24 messages in 8 echo areas yesterday" \
      "$d/crashmail/native/bbs/DAILY.ASC" ||
      { echo "  kelday: the crashmail day gave a WRONG summary, see $d/crashmail/native"; status=1; }
    alike crashmail && echo "  kelday.exe under wine: a crashmail day through kelfeed, as kelday"
  }
  crashmail_day

  # The sample day again, with kelday.exe killed: while keltos waits to
  # start, between the end of keltos and the archiving of its toss, and
  # after kelsum in the daily event. Every toss shows once in both
  # bulletins and the day is kept, as the native kelday left them unkilled;
  # and a tool that was running ended with kelday.exe.
  local k=$d/killed/windows m=$d/marks
  setup "$k" "$inputs/areas.cfg" "$inputs/names.cfg"
  killed() {  # killed TOOL WHEN ARGS...: kelday.exe killed when its TOOL stalls
    local tool=$1 when=$2 pid i tz=KEL+12
    shift 2
    case " $* " in *" daily-event "*) tz=KEL-12 ;; esac
    (cd "$k" && export TZ=$tz KEL_STALL_TOOL=$(win "$d/windows/$tool.exe") KEL_STALL_WHEN=$when \
      KEL_STALL_MARK=$(win "$m/stalled") && exec wine "$d/stall/kelday.exe" "$@" >>console \
      2>>console.err) &
    pid=$!
    for i in $(seq 1200); do
      [ ! -e "$m/stalled" ] || break
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.05
    done
    if [ ! -e "$m/stalled" ]; then
      wait "$pid" || true
      echo "  kelday.exe under wine: a killed $1: CANNOT TELL, its $tool never stalled, see $k"
      status=1
      return 1
    fi
    kill -9 "$pid"
    wait "$pid" 2>/dev/null || true
    # The mark goes with the last handle of the stand-in, when it ends.
    for i in $(seq 200); do
      [ -e "$m/stalled" ] || return 0
      sleep 0.05
    done
    echo "  kelday.exe under wine: a killed $1: WRONG, its $tool outlived kelday.exe"
    status=1
    return 1
  }
  killed_day() {
    # Killed while keltos waits to start, and after it reported the first
    # toss, before it was archived; then after kelsum summed the day,
    # before the event was recorded. What counts is the end: each toss once.
    cat "$inputs/toss-0905.log" >>"$k/log/TOSS.LOG"
    killed keltos before after-toss bbs config log/TOSS.LOG || return
    cat "$inputs/toss-1330.log" >>"$k/log/TOSS.LOG"
    killed keltos after after-toss bbs config log/TOSS.LOG || return
    cat "$inputs/toss-2115.log" >>"$k/log/TOSS.LOG"
    kd "$k" windows after-toss bbs config log/TOSS.LOG
    killed kelsum after daily-event bbs config || return
    kd "$k" windows daily-event bbs config
    digest "$k" >"$d/killed.digest"
    if diff "$d/day.digest" "$d/killed.digest" >"$d/killed.diff"; then
      echo "  kelday.exe under wine: killed in tosses and in the daily event: each toss once, the day kept"
    else
      echo "  kelday.exe under wine: killed runs DIFFER from an unkilled day, see $d/killed.diff"
      status=1
    fi
  }
  killed_day
  if [ "$(date -u +%F)" != "$began" ]; then
    echo "  kelday.exe under wine: CANNOT TELL, the date changed while the cases ran; run it again"
    status=1
  fi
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
    windows_cases "$work/$target"
    routine_cases "$work/$target"
    (cd "$work/$target" && cpack -G ZIP >/dev/null)
    python3 - "$work/$target"/keltos-*-windows-x86_64.zip <<'EOF'
import sys, zipfile
names = {n.split("/", 1)[1] for n in zipfile.ZipFile(sys.argv[1]).namelist()}
want = {"keltos.exe", "kelsum.exe", "kelfeed.exe", "kelday.exe", "README.md", "LICENSE",
        "examples/areas.cfg", "examples/names.cfg", "examples/crashmail.pat", "examples/hpt.pat",
        "examples/toss.cmd", "examples/daily.cmd"}
want |= {f"man/{tool}.{kind}" for tool in ("keltos", "kelsum", "kelfeed", "kelday")
         for kind in ("txt", "html")}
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
