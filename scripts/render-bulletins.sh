#!/usr/bin/env bash
# Renders the four bulletins of the sample day as a caller sees them on an
# 80-column CP437 screen, into docs/*.png. The tosses run under a fixed clock
# so that the pictures only change when the tools' output does.
# Usage: scripts/render-bulletins.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/ensure-packages.sh cmake=cmake ninja=ninja-build g++=g++ ansilove=ansilove \
  '/usr/lib/*/faketime/libfaketime.so.1=faketime'
build=${1:-build-demo}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKEL_TESTS=OFF >/dev/null
cmake --build "$build" >/dev/null
day=$(mktemp -d)
trap 'rm -rf "$day"' EXIT

times=("1992-03-05 09:05:03" "1992-03-05 13:30:41" "1992-03-05 21:15:09")
logs=(examples/logs/*.log)
for i in "${!logs[@]}"; do
  TZ=UTC faketime "${times[$i]}" "$build/keltos/keltos" "${logs[$i]}" \
    "$day/TOSS.ANS" "$day/TOSS.ASC" examples/areas.cfg >/dev/null
done
"$build/kelsum/kelsum" "$day/TOSS.ASC" "$day/DAILY.ANS" "$day/DAILY.ASC" \
  examples/names.cfg >/dev/null

# ansilove renders both kinds with the CP437 font of an 80-column screen; the
# ASCII bulletins hold no escape sequences and come out in plain grey.
for f in TOSS.ANS TOSS.ASC DAILY.ANS DAILY.ASC; do
  out=docs/$(tr 'A-Z.' 'a-z-' <<<"$f").png
  ansilove -q -t ans -c 80 -o "$out" "$day/$f" >/dev/null
  echo "$out"
done
