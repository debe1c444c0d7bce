#!/usr/bin/env bash
# Prints one part of a recipe of examples/recipes: the lines below its
# "# --- PART" line, up to the next "# ---" line or the end, without the
# blank lines around them. README.md quotes each part word for word
# (scripts/check-docs.sh), and scripts/check-package.sh runs them.
# Usage: scripts/recipe-part.sh FILE PART
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: recipe-part.sh FILE PART" >&2; exit 2; }
text=$(awk -v part="$2" '
  /^# ---( |$)/ { on = ($3 == part); found = found || on; next }
  on { print }
  END { exit !found }' "$1") || { echo "recipe-part: $1 has no part $2" >&2; exit 1; }
# Command substitution drops the blank lines at the end; these go at the start.
printf '%s\n' "$text" | sed '/./,$!d'
