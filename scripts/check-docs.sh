#!/usr/bin/env bash
# Checks what a reader of the documentation relies on: each manual page
# names every other tool in its SEE ALSO, each entry of the README's table
# of contents leads to a heading of it, and each block that the README
# quotes from a recipe of examples/recipes is that recipe's part word for
# word, every part quoted.
set -euo pipefail
cd "$(dirname "$0")/.."
status=0
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
tools=(keltos kelsum kelfeed kelday)
for page in "${tools[@]}"; do
  see_also=$(sed -n '/^\.SH "SEE ALSO"/,/^\.SH/p' "man/man1/$page.1")
  for other in "${tools[@]}"; do
    [ "$other" = "$page" ] && continue
    grep -q "^$other(1)" <<<"$see_also" ||
      { echo "$page(1) does not name $other(1) in its SEE ALSO"; status=1; }
  done
done
# GitHub's anchors: the heading in lower case, its blanks as hyphens, and
# every other byte but letters, digits, hyphens and underscores left out.
anchors=$(grep -E '^#{1,6} ' README.md | sed -E 's/^#+ //' | tr 'A-Z' 'a-z' |
  sed -E 's/[^a-z0-9 _-]//g; s/ /-/g')
while read -r link; do
  grep -qxF "$link" <<<"$anchors" ||
    { echo "README.md's contents lead to #$link, which no heading is"; status=1; }
done < <(sed -n '/^- \[/,/^$/p' README.md | grep -oE '\(#[^)]+\)' | tr -d '()#')
# A quoted block: "<!-- quote: FILE PART -->", then the block's fence on the
# next line. Each is written to a file of its own, numbered as listed.
awk -v dir="$tmp" '
  want == 2 && /^```$/ { want = 0; next }
  want == 2 { print > (dir "/" n); next }
  want == 1 { if ($0 !~ /^```/) print "README.md: no block after the quote of " name; want = 2; next }
  /^<!-- quote: [^ ]+ [^ ]+ -->$/ { n++; name = $3 " " $4; print n, name > (dir "/list");
                                    printf "" > (dir "/" n); want = 1 }
  /<!-- quote:/ && !/^<!-- quote: [^ ]+ [^ ]+ -->$/ { print "README.md: a quote marker not of the form <!-- quote: FILE PART -->: " $0 }
' README.md >"$tmp/wrong"
[ ! -s "$tmp/wrong" ] || { cat "$tmp/wrong"; status=1; }
touch "$tmp/list"
while read -r n file part; do
  if ! scripts/recipe-part.sh "$file" "$part" >"$tmp/part" 2>"$tmp/err"; then
    echo "README.md quotes $file $part: $(cat "$tmp/err")"; status=1
  elif ! diff -u "$tmp/part" "$tmp/$n" >"$tmp/diff"; then
    echo "README.md's quote of $file $part is not the recipe's part (- recipe, + README):"
    tail -n +3 "$tmp/diff"; status=1
  fi
done <"$tmp/list"
for file in examples/recipes/*.sh; do
  for part in $(sed -n 's/^# --- \([^ ]*\)$/\1/p' "$file"); do
    grep -qx "[0-9]* $file $part" "$tmp/list" ||
      { echo "README.md does not quote the part $part of $file"; status=1; }
  done
done
[ $status -eq 0 ] && echo "documentation: every SEE ALSO names every tool, the contents lead to" \
  "headings, the README quotes every recipe's parts as they are"
exit $status
