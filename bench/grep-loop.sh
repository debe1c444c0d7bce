#!/usr/bin/env bash
# The baseline for keltos: what a sysop would write by hand, one grep per tag.
# Usage: grep-loop.sh LOG AREAS
log=$1 areas=$2
while IFS= read -r tag; do
  tag=${tag%$'\r'}
  [ -n "$tag" ] || continue
  printf '%s %s\n' "$tag" "$(grep -cF -- "$tag" "$log")"
done < "$areas"
