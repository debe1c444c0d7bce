#!/bin/sh
# A board for crashmail, set up in one go: README.md quotes the part below
# "# --- crashmail" word for word, and scripts/check-package.sh runs it on a
# scratch board and tosses with what it made. Run it as the user that runs
# crashmail, after setting BBS and PREFS: sh crashmail.sh
set -eu

# --- crashmail
BBS=${BBS:-/bbs}                                # bulletins/, config/ and toss.sh go here
PREFS=${PREFS:-/bbs/crashmail.prefs}            # crashmail's settings
KELDAY=$(command -v kelday)
EXAMPLES=$(dirname "$KELDAY")/../share/doc/keltos/examples
LOG=$(sed -n 's/^LOGFILE *"\(.*\)".*/\1/p' "$PREFS")
[ -n "$LOG" ] || echo "Set LOGFILE in $PREFS"
grep -Eq '^LOGLEVEL +[3-6]' "$PREFS" || echo "Set LOGLEVEL 3 or more in $PREFS"
[ -w "$(dirname "$PREFS")" ] || echo "crashmail locks $PREFS with a file beside it: let $(id -un) write its folder"
mkdir -p "$BBS/bulletins" "$BBS/config"
# The areas callers see: each AREA of the prefs but BAD and DEFAULT ones.
awk '$1 == "AREA" { gsub(/"/, "", $2); if ($2 != "BAD" && $2 !~ /^DEFAULT/) print $2 }' \
  "$PREFS" >"$BBS/config/areas.cfg"
cp "$BBS/config/areas.cfg" "$BBS/config/names.cfg"
echo "crashmail $PREFS" >"$BBS/config/bases.cfg"
cp "$EXAMPLES/crashmail.pat" "$BBS/config/tosser.pat"
cat >"$BBS/toss.sh" <<END
#!/bin/sh
exec "$KELDAY" after-toss "$BBS/bulletins" "$BBS/config" "$LOG" \\
  -- "$(command -v crashmail)" SETTINGS "$PREFS" TOSS
END
chmod +x "$BBS/toss.sh"
(crontab -l 2>/dev/null | grep -v '# keltos$' || true
 echo "*/15 * * * *  '$BBS/toss.sh'  # keltos"
 echo "5 0 * * *  '$KELDAY' daily-event '$BBS/bulletins' '$BBS/config'  # keltos") | crontab -
