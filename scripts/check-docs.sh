#!/usr/bin/env bash
# Checks what a reader of the documentation relies on: each manual page
# names every other tool in its SEE ALSO, and each entry of the README's
# table of contents leads to a heading of it.
set -euo pipefail
cd "$(dirname "$0")/.."
status=0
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
[ $status -eq 0 ] && echo "documentation: every SEE ALSO names every tool, the contents lead to headings"
exit $status
