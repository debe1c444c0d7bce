#!/usr/bin/env bash
# The routine of a BBS day, for a sysop to adapt.
#
# After every toss, the script that runs the tosser runs
#     nightly.sh after-toss BULLETIN_DIR CONFIG_DIR TOSSER_LOG
# e.g. for crashmail, which has no after-toss hook of its own:
#     crashmail SETTINGS /bbs/crashmail.prefs TOSS &&
#       nightly.sh after-toss /bbs/bulletins /bbs/config /bbs/log/crashmail.log
# Tossers append to one log. So that each toss is counted once, the log is
# moved into a spool beside it, under a name that sorts oldest first; keltos
# reports every spooled log, oldest first, and each one reported is renamed
# at once and then added to an archive log beside it. A log that keltos could
# not report (a full disk, a bulletin that cannot be opened) stays in the
# spool and is reported by the next run. So a toss is never lost, and it is
# counted twice only if the script is killed while keltos writes its
# sections or in the instant between the end of keltos and that rename.
# Run it when the tosser has closed its log, as above: lines that a tosser
# still writes after the log was moved go to the spooled log once keltos has
# read it, and are archived uncounted.
#
# Once a day, after midnight, the daily event runs
#     nightly.sh daily-event BULLETIN_DIR CONFIG_DIR
# It moves the day's toss report to a "being summed" name, so that a toss
# while it runs goes to tomorrow's report, lets kelsum sum it, and only then
# renames it to TOSS.ASC.old. An event that failed or was killed leaves the
# report under that name, and running the event again sums the same report:
# the daily bulletins come out as one run would have made them. A day
# without mail has no toss report; it is summed as an empty one and shows 0
# messages in 0 areas instead of yesterday's summary.
#
# The files: BULLETIN_DIR holds TOSS.ANS and TOSS.ASC (by keltos), DAILY.ANS
# and DAILY.ASC (by kelsum), yesterday's TOSS.ANS.old and TOSS.ASC.old, the
# names kelsum is given (DAILY.names) and the lock that lets one step run at a
# time (nightly.lock). CONFIG_DIR holds areas.cfg (keltos) and names.cfg
# (kelsum), and tosser.pat when the tosser's log needs kelfeed.
#
# tosser.pat: a tosser that logs a summary per area instead of one line per
# message, e.g. crashmail's "= 24-Dec-26 17:36:21 Area FIDO -- 3 messages", is
# read through kelfeed with the pattern in the first line of
# CONFIG_DIR/tosser.pat, tied by its "^" to the lines crashmail begins itself:
#     ^= {field} {field} Area {tag} -- {count} messages
#
# Names: keltos shows at most 15 characters of an area tag, and kelsum finds
# the name as shown. So kelsum is given each name of names.cfg cut to 15
# characters; two names that become one are summed as one, with a warning,
# and a name listed twice is summed once.
#
# Cron runs commands with PATH=/usr/bin:/bin on Debian. The Debian package
# installs the tools there; for a build installed under /usr/local, set
# PATH=/usr/local/bin:/usr/bin:/bin in the crontab, or KELTOS, KELSUM and
# KELFEED to the tools' full paths.
set -euo pipefail
export LC_ALL=C  # spool names sort byte by byte, and names are cut by bytes

me=nightly.sh
fail() { echo "$me: $*" >&2; exit 1; }
usage() {
  echo "usage: $me after-toss BULLETIN_DIR CONFIG_DIR TOSSER_LOG" >&2
  echo "       $me daily-event BULLETIN_DIR CONFIG_DIR" >&2
  exit 2
}
need_tool() {  # need_tool COMMAND VARIABLE
  command -v "$1" >/dev/null || fail "cannot find the tool '$1' (set $2 or PATH)"
}
need_file() {
  [ -f "$1" ] || fail "cannot find '$1'"
}

[ $# -ge 3 ] || usage
what=$1 bulletins=$2 config=$3
keltos=${KELTOS:-keltos} kelsum=${KELSUM:-kelsum} kelfeed=${KELFEED:-kelfeed}
case $what in
  after-toss) [ $# -eq 4 ] || usage; log=$4 ;;
  daily-event) [ $# -eq 3 ] || usage ;;
  *) usage ;;
esac
[ -d "$bulletins" ] || fail "cannot find the bulletin folder '$bulletins'"
[ -d "$config" ] || fail "cannot find the config folder '$config'"
need_tool flock FLOCK
pattern=""
if [ "$what" = after-toss ]; then
  need_tool "$keltos" KELTOS
  need_file "$config/areas.cfg"
  if [ -e "$config/tosser.pat" ]; then
    need_tool "$kelfeed" KELFEED
    IFS= read -r pattern <"$config/tosser.pat" || true
    pattern=${pattern%$'\r'}
    [ -n "$pattern" ] || fail "'$config/tosser.pat' has no pattern in its first line"
    # kelfeed would take a first line such as --help as an option.
    [[ $pattern == *'{tag}'* ]] || fail "the pattern in '$config/tosser.pat' has no {tag}"
  fi
  # Only a missing log in an existing folder means that nothing was tossed.
  [ -d "$(dirname -- "$log")" ] || fail "cannot find the folder of the log '$log'"
else
  need_tool "$kelsum" KELSUM
  need_file "$config/names.cfg"
fi

# One step at a time: two tosses, or a toss and the daily event.
lock=$bulletins/nightly.lock
exec 9>>"$lock" || fail "cannot open the lock '$lock'"
flock -w 300 9 || fail "another run still holds '$lock' after 5 minutes"

case $what in
  after-toss)
    # A log reported but not yet archived by a killed run.
    done_log=$log.reported
    if [ -e "$done_log" ]; then
      cat -- "$done_log" >>"$log.archive"
      rm -- "$done_log"
    fi

    spooled=("$log".toss-*)
    [ -e "${spooled[0]}" ] || spooled=()
    if [ -e "$log" ]; then
      # UTC, so that a change of summer time cannot sort a toss before an
      # older one; a clock that stands still or goes back puts the new name
      # after the last one all the same.
      name=$log.toss-$(date -u +%Y%m%d-%H%M%S.%N)
      if [ ${#spooled[@]} -gt 0 ] && [[ ! $name > ${spooled[-1]} ]]; then
        name=${spooled[-1]}.1
      fi
      mv -- "$log" "$name"
      spooled+=("$name")
    fi
    [ ${#spooled[@]} -gt 0 ] || exit 0  # nothing tossed since the last run

    areas=$config/areas.cfg
    if [ -n "$pattern" ]; then
      "$kelfeed" -a <"$areas" >"$log.areas" 9>&- ||
        fail "kelfeed could not key '$areas'; the tosses stay in the spool"
      areas=$log.areas
    fi
    for toss in "${spooled[@]}"; do
      lines=$toss
      if [ -n "$pattern" ]; then
        "$kelfeed" "$pattern" <"$toss" >"$log.lines" 9>&- ||
          fail "kelfeed could not read '$toss'; it stays in the spool for the next run"
        lines=$log.lines
      fi
      # keltos keeps the routine's lock: should this script be killed while
      # it runs, no other run reports the log again before it has ended.
      "$keltos" "$lines" "$bulletins/TOSS.ANS" "$bulletins/TOSS.ASC" "$areas" ||
        fail "keltos could not report '$toss'; it stays in the spool for the next run"
      mv -- "$toss" "$done_log"
      cat -- "$done_log" >>"$log.archive"
      rm -- "$done_log"
    done
    rm -f -- "$log.lines"
    ;;

  daily-event)
    report=$bulletins/TOSS
    # An event that did not finish left its report being summed: that report
    # is summed again as it is, and what was tossed since stays for tomorrow.
    # The ASCII report, which is summed, is set aside last, so that a stop
    # between the two leaves the ANSI one to this run.
    if [ ! -e "$report.ASC.summing" ]; then
      for f in "$report.ANS" "$report.ASC"; do
        [ ! -e "$f.summing" ] || continue
        if [ -e "$f" ]; then
          mv -- "$f" "$f.summing"
        else
          : >"$f.summing"
        fi
      done
    fi

    names=$bulletins/DAILY.names
    sed '/\x1a/{s/\x1a.*//;q}' "$config/names.cfg" |
      awk -v RS='[ \t\n\v\f\r]+' -v me="$me" '
        $0 == "" { next }
        {
          cut = substr($0, 1, 15)
          if (!(cut in seen)) {
            seen[cut] = $0
          } else {
            if (seen[cut] != $0)
              printf "%s: warning: names.cfg has %s and %s, which the toss report shows alike as %s; they are summed as one\n",
                me, seen[cut], $0, cut > "/dev/stderr"
            next  # a name listed again would be summed and counted again
          }
          printf "%s\r\n", cut
        }' >"$names"
    # kelsum keeps the routine's lock, as keltos does.
    "$kelsum" "$report.ASC.summing" "$bulletins/DAILY.ANS" "$bulletins/DAILY.ASC" "$names" ||
      fail "kelsum could not sum '$report.ASC.summing'; the event run again sums it"
    # The ASCII report's rename is the one that ends the event, so it comes
    # last: an event stopped before it is summed again in full.
    [ ! -e "$report.ANS.summing" ] || mv -f -- "$report.ANS.summing" "$report.ANS.old"
    mv -f -- "$report.ASC.summing" "$report.ASC.old"
    ;;
esac
