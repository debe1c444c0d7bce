#!/usr/bin/env bash
# The routine of a BBS day, for a sysop to adapt.
#
# After every toss, the tosser's after-toss hook runs
#     nightly.sh after-toss BULLETIN_DIR CONFIG_DIR TOSSER_LOG
# Tossers append to one log. So that each toss is counted once, the log is
# moved aside in one rename, under a name of its own; keltos reports that
# toss's lines, and they are then added to an archive log beside it.
#
# Once a day, after midnight, the daily event runs
#     nightly.sh daily-event BULLETIN_DIR CONFIG_DIR
# It moves the day's toss report aside first, so that a toss while it runs
# goes to tomorrow's report, and then lets kelsum sum what was moved. A day
# without mail has no toss report; it is summed as an empty one and shows 0
# messages in 0 areas instead of yesterday's summary.
#
# The files: BULLETIN_DIR holds TOSS.ANS and TOSS.ASC (by keltos), DAILY.ANS
# and DAILY.ASC (by kelsum), and yesterday's TOSS.ANS.old and TOSS.ASC.old;
# CONFIG_DIR holds areas.cfg (keltos) and names.cfg (kelsum).
#
# Cron runs commands with PATH=/usr/bin:/bin on Debian. The Debian package
# installs the tools there; for a build installed under /usr/local, set
# PATH=/usr/local/bin:/usr/bin:/bin in the crontab, or KELTOS and KELSUM to
# the tools' full paths.
set -euo pipefail
what=${1:?after-toss or daily-event} bulletins=${2:?bulletin folder} config=${3:?config folder}
keltos=${KELTOS:-keltos} kelsum=${KELSUM:-kelsum}

case $what in
  after-toss)
    log=${4:?tosser log}
    [ -e "$log" ] || exit 0  # nothing tossed since the last run
    toss=$log.$(date +%Y%m%d-%H%M%S).$$
    mv "$log" "$toss"
    # On a failure the bulletins are as they were and the toss's log stays
    # under its own name, for a run by hand.
    "$keltos" "$toss" "$bulletins/TOSS.ANS" "$bulletins/TOSS.ASC" "$config/areas.cfg"
    cat "$toss" >>"$log.archive"
    rm "$toss"
    ;;
  daily-event)
    for f in TOSS.ANS TOSS.ASC; do
      if [ -e "$bulletins/$f" ]; then
        mv -f "$bulletins/$f" "$bulletins/$f.old"
      else
        : >"$bulletins/$f.old"
      fi
    done
    "$kelsum" "$bulletins/TOSS.ASC.old" "$bulletins/DAILY.ANS" "$bulletins/DAILY.ASC" \
      "$config/names.cfg"
    ;;
  *)
    echo "unknown step: $what" >&2
    exit 2
    ;;
esac
