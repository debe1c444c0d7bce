#!/bin/sh
# Builds the tosser hpt for the tests that toss with it, from the shared
# folder's sources, and leaves its program at OUT/hpt, and fidoconfig's
# tparser, which shows what a fidoconfig gives, at OUT/tparser.
#   usage: build-hpt.sh HPT_FOLDER OUT
# hpt's build script hands its prefix to the compiler in one unquoted flag,
# so a build tree in a path with a blank (a clone in "my bbs") could not
# build there: the build runs in a folder of its own in /tmp, and only the
# program is copied. A build that fails does not fail the build of the
# tools: its reason is left in OUT/failed, for the tests to skip with, and
# with no OUT/hpt the next build tries again.
set -u
hpt=$1 out=$2
rm -rf "$out"
mkdir -p "$out" || exit 1
work=$(mktemp -d /tmp/kel-hpt.XXXXXX) || { echo "cannot make a folder in /tmp" >"$out/failed"; exit 0; }
trap 'rm -rf "$work"' EXIT
if JOBS=4 sh "$hpt/build.sh" "$work/prefix" "$work/build" >"$out/build.log" 2>&1 &&
   cp "$work/prefix/bin/tparser" "$out/tparser" &&
   cp "$work/prefix/bin/hpt" "$out/hpt.new" && mv "$out/hpt.new" "$out/hpt"; then
  exit 0
fi
{ echo "hpt could not be built by $hpt/build.sh (it needs cmake, ninja-build, a C compiler and git):"
  tail -n 20 "$out/build.log"; } >"$out/failed"
echo "warning: hpt could not be built, its tests are skipped: $out/failed" >&2
exit 0
