#!/usr/bin/env bash
# Builds the tools and runs a sample BBS day from examples/ through kelday:
# three tosses appended to one log, each reported after it came, then the
# daily event. Shows every bulletin.
set -euo pipefail
cd "$(dirname "$0")"
scripts/ensure-packages.sh cmake=cmake ninja=ninja-build g++=g++
build=${BUILD_DIR:-build-demo}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKEL_TESTS=OFF >/dev/null
cmake --build "$build" >/dev/null
# The tools as an install has them, side by side, where kelday looks first.
bin=$build/bin
mkdir -p "$bin"
cp "$build"/keltos/keltos "$build"/kelsum/kelsum "$build"/kelfeed/kelfeed \
  "$build"/kelday/kelday "$bin"/

day=$build/sample-day
rm -rf "$day"
mkdir -p "$day/bulletins" "$day/log"

# Bulletins are CP437 with CR LF; show them as this terminal expects, but
# without the ANSI bulletins' clear-screen, which would wipe what came before.
show() {
  printf '\n===== %s =====\n' "$1"
  iconv -f CP437 -t UTF-8 "$1" | tr -d '\r' | sed 's/\x1b\[2J//g'
  printf '\e[0m\n'
}
console() { iconv -f CP437 -t UTF-8 | tr -d '\r'; }

# A toss belongs to the local day it is reported on, and the daily event sums
# the day before: the tosses run 12 hours behind UTC and the event 12 hours
# ahead, so that the event comes on the day after the tosses.
# The tosser appends each toss to its log; the after-toss hook reports it,
# here with --verbose, which shows keltos's console.
for log in examples/logs/*.log; do
  cat "$log" >>"$day/log/TOSS.LOG"
  printf '\n$ kelday after-toss --verbose  (%s)\n' "$(basename "$log")"
  TZ=KEL+12 "$bin/kelday" after-toss --verbose "$day/bulletins" examples "$day/log/TOSS.LOG" |
    console
done
show "$day/bulletins/TOSS.ASC"
show "$day/bulletins/TOSS.ANS"

printf '\n$ kelday daily-event --verbose\n'
TZ=KEL-12 "$bin/kelday" daily-event --verbose "$day/bulletins" examples | console
show "$day/bulletins/DAILY.ASC"
show "$day/bulletins/DAILY.ANS"
printf '\nThe daily bulletins are in %s; the day'"'"'s toss report is TOSS.ASC.old and\n' \
  "$day/bulletins"
printf 'TOSS.ANS.old there, and kept in days/. "%s status %s examples" tells what waits.\n' \
  "$bin/kelday" "$day/bulletins"
