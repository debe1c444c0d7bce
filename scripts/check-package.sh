#!/usr/bin/env bash
# Checks that `cmake --install` and the Debian package both yield working
# tools with their manual pages. Usage: scripts/check-package.sh BUILD_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Runs the installed tools of PREFIX on one toss of the sample day.
sample_run() {
  local prefix=$1 day=$tmp/day-$2
  mkdir -p "$day"
  "$prefix/bin/keltos" "$root/examples/logs/toss-0905.log" "$day/t.ans" "$day/t.asc" \
    "$root/examples/areas.cfg" >/dev/null
  "$prefix/bin/kelsum" "$day/t.asc" "$day/d.ans" "$day/d.asc" "$root/examples/names.cfg" \
    >/dev/null
  grep -q "The BBS received 15 messages in 7 echo areas yesterday" "$day/d.asc" ||
    { echo "the $2 tools gave a wrong summary"; exit 1; }
}

cmake --install "$build" --prefix "$tmp/prefix" >/dev/null
for f in bin/keltos bin/kelsum share/man/man1/keltos.1.gz share/man/man1/kelsum.1.gz; do
  [ -f "$tmp/prefix/$f" ] || { echo "cmake --install did not install $f"; exit 1; }
done
sample_run "$tmp/prefix" installed

(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls -t "$build"/keltos_*.deb | head -1)
listing=$(dpkg-deb -c "$deb")
for f in ./usr/bin/keltos ./usr/bin/kelsum ./usr/share/man/man1/keltos.1.gz \
  ./usr/share/man/man1/kelsum.1.gz; do
  grep -q " $f\$" <<<"$listing" || { echo "$deb lacks $f"; exit 1; }
done
dpkg-deb -x "$deb" "$tmp/deb"
sample_run "$tmp/deb/usr" packaged
echo "install and package: ok ($(basename "$deb"))"
