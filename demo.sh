#!/usr/bin/env bash
# Builds the tools and runs a sample BBS day from examples/: three tosses
# reported by keltos, then the daily summary by kelsum. Shows every bulletin.
set -euo pipefail
cd "$(dirname "$0")"
scripts/ensure-packages.sh cmake=cmake ninja=ninja-build g++=g++
build=${BUILD_DIR:-build-demo}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKEL_TESTS=OFF >/dev/null
cmake --build "$build" >/dev/null
export KELTOS=$PWD/$build/keltos/keltos KELSUM=$PWD/$build/kelsum/kelsum

day=$build/sample-day
rm -rf "$day"
mkdir -p "$day"

# Bulletins are CP437 with CR LF; show them as this terminal expects, but
# without the ANSI bulletins' clear-screen, which would wipe what came before.
show() {
  printf '\n===== %s =====\n' "$1"
  iconv -f CP437 -t UTF-8 "$1" | tr -d '\r' | sed 's/\x1b\[2J//g'
  printf '\e[0m\n'
}

# The tosser appends each toss to its log; the after-toss hook reports it.
for log in examples/logs/*.log; do
  cat "$log" >>"$day/TOSS.LOG"
  printf '\n$ examples/nightly.sh after-toss  (%s)\n' "$(basename "$log")"
  examples/nightly.sh after-toss "$day" examples "$day/TOSS.LOG" |
    iconv -f CP437 -t UTF-8 | tr -d '\r'
done
show "$day/TOSS.ASC"
show "$day/TOSS.ANS"

printf '\n$ examples/nightly.sh daily-event\n'
examples/nightly.sh daily-event "$day" examples | iconv -f CP437 -t UTF-8 | tr -d '\r'
show "$day/DAILY.ASC"
show "$day/DAILY.ANS"
printf '\nThe bulletins are in %s.\n' "$day"
