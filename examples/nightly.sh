#!/usr/bin/env bash
# The routine of a BBS night, for a sysop to adapt.
#
# After every toss, the tosser's after-toss hook runs:
#     keltos TOSS.LOG TOSS.ANS TOSS.ASC AREAS.CFG
# Once a day, after midnight, the daily event runs:
#     kelsum TOSS.ASC DAILY.ANS DAILY.ASC NAMES.CFG
# and then starts a fresh toss report, so that tomorrow's summary counts only
# tomorrow's mail. The toss bulletins are moved aside rather than deleted, so
# yesterday's stay readable.
#
# Usage: examples/nightly.sh after-toss|daily-event BULLETIN_DIR CONFIG_DIR [LOG]
set -euo pipefail
what=${1:?after-toss or daily-event} bulletins=${2:?bulletin folder} config=${3:?config folder}
keltos=${KELTOS:-keltos} kelsum=${KELSUM:-kelsum}

case $what in
  after-toss)
    "$keltos" "${4:?tosser log}" "$bulletins/TOSS.ANS" "$bulletins/TOSS.ASC" "$config/areas.cfg"
    ;;
  daily-event)
    "$kelsum" "$bulletins/TOSS.ASC" "$bulletins/DAILY.ANS" "$bulletins/DAILY.ASC" \
      "$config/names.cfg"
    # Only once the summary is written does the old report go.
    for f in TOSS.ANS TOSS.ASC; do
      [ -e "$bulletins/$f" ] && mv -f "$bulletins/$f" "$bulletins/$f.old"
    done
    ;;
  *)
    echo "unknown step: $what" >&2
    exit 2
    ;;
esac
