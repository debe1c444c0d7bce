#!/usr/bin/env bash
# Runs the set-up recipes that README.md quotes, examples/recipes/crashmail.sh
# and hpt.sh, as a sysop runs them, on scratch boards with the tools of an
# install: each makes its board and its crontab (a stand-in crontab keeps
# it), then a packet is tossed through the toss script it wrote and the
# daily event runs as cron runs its crontab line. Each toss and event must
# say nothing, and the bulletins must show the packet's messages.
# A recipe whose tosser or packet maker is missing is skipped with a message.
# Usage: scripts/check-recipes.sh PREFIX BUILD_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
prefix=$1
build=$(cd "$2" && pwd)
packet=$build/tests/fido_packet
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# A crontab that keeps the table in a file of the scratch board's.
mkdir "$tmp/stub"
cat >"$tmp/stub/crontab" <<'EOF'
#!/bin/sh
case "$1" in
  -l) [ -f "$CRONTAB_FILE" ] || { echo "no crontab for $(id -un)" >&2; exit 1; }
      cat "$CRONTAB_FILE" ;;
  -) cat >"$CRONTAB_FILE" ;;
  *) echo "crontab stand-in: $*" >&2; exit 2 ;;
esac
EOF
chmod +x "$tmp/stub/crontab"

# Runs a recipe with the install's tools first on PATH, twice, as a sysop
# who runs it again would: the crontab keeps one copy of its lines.
recipe() {  # recipe NAME TOSSER_FOLDER VAR=VALUE...
  local name=$1 tosser=$2 out
  shift 2
  for round in 1 2; do
    out=$(env "$@" CRONTAB_FILE="$tmp/$name.crontab" PATH="$prefix/bin:$tmp/stub:$tosser:$PATH" \
      sh "$root/examples/recipes/$name.sh" 2>&1) ||
      { echo "the $name recipe failed:"; echo "$out"; exit 1; }
    [ -z "$out" ] || { echo "the $name recipe said:"; echo "$out"; exit 1; }
  done
  [ "$(grep -c '# keltos$' "$tmp/$name.crontab")" -eq 2 ] ||
    { echo "the $name recipe's crontab does not hold its two lines once:"
      cat "$tmp/$name.crontab"; exit 1; }
}

# Tosses through the recipe's toss script as cron does, 12 hours behind UTC,
# then runs its crontab's daily event 12 hours ahead, so that the event sums
# the day of the toss. Both must be quiet; the daily bulletin must show the
# messages.
# Whether kelday reads the board's bases.cfg as the tosser's configuration
# SOURCE, as its check says.
reads_bases() {  # reads_bases NAME BBS LOG SOURCE
  local out
  out=$(PATH="$prefix/bin:$PATH" kelday check "$2/bulletins" "$2/config" "$3" 2>&1 | tr -d '\r') ||
    { echo "the $1 recipe's board fails kelday check:"; echo "$out"; exit 1; }
  grep -q "^the counts come from the message bases that .* names ($4)" <<<"$out"
}

toss_and_sum() {  # toss_and_sum NAME BBS TOTAL AREAS
  local name=$1 bbs=$2 total=$3 areas=$4 out line
  line=$(grep "toss.sh'  # keltos$" "$tmp/$name.crontab" | sed 's/^[^ ]* [^ ]* [^ ]* [^ ]* [^ ]*  *//')
  out=$(cd "$bbs" && env -i PATH=/usr/bin:/bin HOME="$bbs" TZ=KEL+12 sh -c "$line" 2>&1) ||
    { echo "the $name recipe's toss failed:"; tr -d '\r' <<<"$out"; exit 1; }
  [ -z "$out" ] || { echo "the $name recipe's toss was not quiet:"; tr -d '\r' <<<"$out"; exit 1; }
  line=$(grep "daily-event.*# keltos$" "$tmp/$name.crontab" | sed 's/^[^ ]* [^ ]* [^ ]* [^ ]* [^ ]*  *//')
  out=$(cd "$bbs" && env -i PATH=/usr/bin:/bin HOME="$bbs" TZ=KEL-12 sh -c "$line" 2>&1) ||
    { echo "the $name recipe's daily event failed:"; tr -d '\r' <<<"$out"; exit 1; }
  [ -z "$out" ] || { echo "the $name recipe's daily event was not quiet:"; tr -d '\r' <<<"$out"; exit 1; }
  grep -q "The BBS received $total messages in $areas echo areas yesterday" "$bbs/bulletins/DAILY.ASC" ||
    { echo "the $name recipe's board sums wrongly:"; tr -d '\r' <"$bbs/bulletins/DAILY.ASC"; exit 1; }
  echo "  the $name recipe: a board, its crontab once, a quiet toss and event, $total messages summed"
}

echo "recipes:"
if [ ! -x "$packet" ]; then
  echo "  skipped: no packet maker $packet (the tests are off in that build)"
  exit 0
fi

# crashmail: a node with two echo areas, a bad area and netmail in JAM.
if command -v crashmail >/dev/null; then
  node=$tmp/crashmail
  mkdir -p "$node"/{inbound,outbound,temp,msg,log}
  { sed "s#@NODE@#$node#g" "$root/tests/crashmail-node.prefs"
    printf 'AREA "%s" 2:201/329.0 JAM "%s"\nEXPORT %%2:201/100.0\n' \
      FIDO "$node/msg/FIDO" FIDO_SYSOP "$node/msg/FIDO_SYSOP"; } >"$node/crashmail.prefs"
  recipe crashmail "$(dirname "$(command -v crashmail)")" BBS="$node/bbs" \
    PREFS="$node/crashmail.prefs"
  "$packet" "$node/inbound/00000001.pkt" 2:201/100 2:201/329 FIDO/00000001 FIDO/00000002 \
    FIDO_SYSOP/00000003 FIDO/00000001
  reads_bases crashmail "$node/bbs" "$node/log/crashmail.log" crashmail ||
    { echo "kelday does not read the crashmail recipe's bases.cfg as crashmail's prefs"; exit 1; }
  toss_and_sum crashmail "$node/bbs" 3 2
else
  echo "  skipped: the crashmail recipe, crashmail is missing (test.sh installs it)"
fi

# hpt: the shared runs' fido tree, in a folder without blanks, which
# fidoconfig cannot read in a path.
hpt=$build/hpt/hpt
shared=$(sed -n 's/^KEL_SHARED:[^=]*=//p' "$build/CMakeCache.txt")
[ -n "$shared" ] || shared=$root/../shared
config_in=$shared/tossers/hpt/data/fidoconfig/config.in
if [ -x "$hpt" ] && [ -f "$config_in" ]; then
  node=$(mktemp -d /tmp/kel-hpt-recipe.XXXXXX)
  trap 'rm -rf "$tmp" "$node"' EXIT
  mkdir -p "$node"/{in,protin,localin,tmpin,out,tmpout,log,dupes,etc,msg,bin}
  sed "s#@FIDO@#$node#g; s#@LOGLEVELS@#1234567890ABCDEF#" "$config_in" >"$node/etc/config"
  ln -s "$hpt" "$node/bin/hpt"
  recipe hpt "$node/bin" BBS="$node/bbs" FIDOCONFIG="$node/etc/config"
  "$packet" "$node/protin/00000001.pkt" 2:5020/1 2:5020/999 --password SECRET FIDO/00000001 \
    FIDO/00000002 LINUX/00000003 FIDO/00000001
  reads_bases hpt "$node/bbs" "$node/log/hpt.log" fidoconfig ||
    { echo "kelday does not read the hpt recipe's bases.cfg as hpt's fidoconfig"; exit 1; }
  toss_and_sum hpt "$node/bbs" 3 2
else
  echo "  skipped: the hpt recipe, no hpt built in $build/hpt or no shared fido tree"
fi
