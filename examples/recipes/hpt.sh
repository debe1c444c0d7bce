#!/bin/sh
# A board for hpt, set up in one go: README.md quotes the part below
# "# --- hpt" word for word, and scripts/check-package.sh runs it on a
# scratch board and tosses with what it made. Run it as the user that runs
# hpt, after setting BBS and FIDOCONFIG: sh hpt.sh
set -eu

# --- hpt
BBS=${BBS:-/bbs}                                # bulletins/, config/ and toss.sh go here
FIDOCONFIG=${FIDOCONFIG:-/etc/fido/config}      # hpt's fidoconfig
KELDAY=$(command -v kelday)
EXAMPLES=$(dirname "$KELDAY")/../share/doc/keltos/examples
LOG=$(awk 'tolower($1) == "logfiledir" { sub(/\/$/, "", $2); print $2 "/hpt.log" }' "$FIDOCONFIG")
[ -n "$LOG" ] || echo "Set LogFileDir in $FIDOCONFIG"
mkdir -p "$BBS/bulletins" "$BBS/config"
# The areas callers see: each EchoArea; hpt's total leaves out the others.
awk 'tolower($1) == "echoarea" { print $2 }' "$FIDOCONFIG" >"$BBS/config/areas.cfg"
cp "$BBS/config/areas.cfg" "$BBS/config/names.cfg"
echo "fidoconfig $FIDOCONFIG" >"$BBS/config/bases.cfg"
OUTSIDE=$(awk 'tolower($1) ~ /^(netmail|bad|dupe|local)area$/ { printf " %s", $2 }' "$FIDOCONFIG")
sed "s/^outside .*/outside$OUTSIDE/" "$EXAMPLES/hpt.pat" >"$BBS/config/tosser.pat"
cat >"$BBS/toss.sh" <<END
#!/bin/sh
exec "$KELDAY" after-toss "$BBS/bulletins" "$BBS/config" "$LOG" \\
  -- "$(command -v hpt)" -c "$FIDOCONFIG" toss
END
chmod +x "$BBS/toss.sh"
(crontab -l 2>/dev/null | grep -v '# keltos$' || true
 echo "*/15 * * * *  '$BBS/toss.sh'  # keltos"
 echo "5 0 * * *  '$KELDAY' daily-event '$BBS/bulletins' '$BBS/config'  # keltos") | crontab -
