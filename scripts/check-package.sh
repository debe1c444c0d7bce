#!/usr/bin/env bash
# Checks that `cmake --install` yields working tools with their manual pages,
# then builds the Debian package as a Debian build would (dpkg-buildflags with
# all hardening) and as README.md's Install section says, runs the tools of
# each package and checks it with lintian.
# Usage: scripts/check-package.sh BUILD_DIR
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
  printf 'Area FIDO_SYSOP -- 2 messages\r\n' | "$prefix/bin/kelfeed" 'Area {tag} -- {count} messages' |
    cmp -s - <(printf 'FIDO_SYSOP     |10|\r\nFIDO_SYSOP     |10|\r\n') ||
    { echo "the $2 kelfeed gave wrong lines"; exit 1; }
}

# Runs the kelday of PREFIX as cron runs it, with PATH=/usr/bin:/bin and no
# other way to its tools than its own folder: one toss of the installed
# sample day, then the daily event.
cron_run() {
  local prefix=$1 bbs=$tmp/cron-$2 examples=$1/share/doc/keltos/examples step out
  mkdir -p "$bbs/bulletins" "$bbs/config" "$bbs/log"
  cp "$examples/areas.cfg" "$examples/names.cfg" "$bbs/config/"
  cp "$examples/logs/toss-0905.log" "$bbs/log/TOSS.LOG"
  for step in after-toss daily-event; do
    local args=("$bbs/bulletins" "$bbs/config")
    [ $step = daily-event ] || args+=("$bbs/log/TOSS.LOG")
    if ! out=$(cd "$bbs" && env -i PATH=/usr/bin:/bin HOME="$bbs" TZ=UTC0 \
      "$prefix/bin/kelday" $step "${args[@]}" 2>&1); then
      echo "the $2 kelday, run as cron runs it (PATH=/usr/bin:/bin), failed its $step:"
      tr -d '\r' <<<"$out"
      exit 1
    fi
  done
  grep -q "The BBS received 15 messages in 7 echo areas yesterday" "$bbs/bulletins/DAILY.ASC" ||
    { echo "the $2 kelday, run as cron runs it, gave a wrong summary in $bbs/bulletins/DAILY.ASC"
      exit 1; }
}
# Tools in /usr/bin would be found on cron's PATH whether kelday looks in its
# own folder or not.
for tool in keltos kelsum; do
  [ ! -e "/usr/bin/$tool" ] && [ ! -e "/bin/$tool" ] ||
    echo "note: $tool is in /usr/bin too: the kelday under cron's PATH may have run that one"
done

cmake --install "$build" --prefix "$tmp/prefix" >/dev/null
for f in bin/keltos bin/kelsum bin/kelfeed bin/kelday share/man/man1/keltos.1.gz \
  share/man/man1/kelsum.1.gz share/man/man1/kelfeed.1.gz share/man/man1/kelday.1.gz \
  share/doc/keltos/copyright share/doc/keltos/examples/toss.sh \
  share/doc/keltos/examples/crashmail.pat share/doc/keltos/examples/crontab; do
  [ -f "$tmp/prefix/$f" ] || { echo "cmake --install did not install $f"; exit 1; }
done
[ -x "$tmp/prefix/share/doc/keltos/examples/toss.sh" ] ||
  { echo "cmake --install did not install toss.sh with its run bit"; exit 1; }
sample_run "$tmp/prefix" installed
cron_run "$tmp/prefix" installed

# The package build: its own tree, with the flags a Debian build uses.
pkg=$build/package
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
LDFLAGS="$(dpkg-buildflags --get LDFLAGS)" \
  cmake -S "$root" -B "$pkg" -G Ninja -DCMAKE_BUILD_TYPE=None -DKEL_TESTS=OFF >/dev/null
cmake --build "$pkg" >/dev/null
(cd "$pkg" && cpack -G DEB >/dev/null)
deb=$(ls -t "$pkg"/keltos_*.deb | head -1)
listing=$(dpkg-deb -c "$deb")
for f in ./usr/bin/keltos ./usr/bin/kelsum ./usr/bin/kelfeed ./usr/bin/kelday \
  ./usr/share/man/man1/keltos.1.gz ./usr/share/man/man1/kelsum.1.gz \
  ./usr/share/man/man1/kelfeed.1.gz ./usr/share/man/man1/kelday.1.gz \
  ./usr/share/doc/keltos/copyright \
  ./usr/share/doc/keltos/changelog.gz ./usr/share/doc/keltos/examples/toss.sh \
  ./usr/share/doc/keltos/examples/areas.cfg ./usr/share/doc/keltos/examples/names.cfg; do
  grep -q " $f\$" <<<"$listing" || { echo "$deb lacks $f"; exit 1; }
done
# A copy of the tosser's script must run as it is.
grep -q '^-rwxr-xr-x .* \./usr/share/doc/keltos/examples/toss\.sh$' <<<"$listing" ||
  { echo "$deb has toss.sh without its run bit"; exit 1; }
dpkg-deb -x "$deb" "$tmp/deb"
sample_run "$tmp/deb/usr" packaged
cron_run "$tmp/deb/usr" packaged

# Errors, warnings and notes all count; pedantic and experimental tags do not.
lintian_clean() {
  local lint
  if ! lint=$(lintian --display-info --fail-on error,warning,info "$1" 2>&1); then
    echo "lintian on $1:"
    grep -v "running with root privileges" <<<"$lint"
    exit 1
  fi
}
lintian_clean "$deb"

# The package as a sysop makes it: the Install section's commands, word for
# word but for the folder, which is one of this check's own (@DIR@ here,
# "build" in the README). The build has none of the flags above.
readme_steps=(
  'cmake -S . -B @DIR@ -G Ninja -DCMAKE_BUILD_TYPE=Release'
  'cmake --build @DIR@'
  '(cd @DIR@ && cpack -G DEB)'
)
install_section=$(sed -n '/^## Install$/,/^## /p' "$root/README.md")
for step in "${readme_steps[@]}"; do
  shown=${step//@DIR@/build}
  # A step fills its line, or begins one that goes on with && or a comment.
  awk -v s="$shown" 'index($0, s) == 1 && (length($0) == length(s) ||
      substr($0, length(s) + 1) ~ /^ +(&&|#)/) { found = 1 } END { exit !found }' \
    <<<"$install_section" ||
    { echo "README.md's Install section no longer says: $shown"; exit 1; }
done
readme=$build/readme-install
(
  cd "$root"
  unset CXXFLAGS CPPFLAGS LDFLAGS DEB_BUILD_MAINT_OPTIONS
  for step in "${readme_steps[@]}"; do
    eval "${step//@DIR@/\"\$readme\"}" >/dev/null
  done
)
readme_deb=$(ls -t "$readme"/keltos_*.deb | head -1)
dpkg-deb -x "$readme_deb" "$tmp/readme-deb"
sample_run "$tmp/readme-deb/usr" readme-packaged
lintian_clean "$readme_deb"
echo "install and packages: ok, kelday under cron's PATH, lintian clean ($(basename "$deb"), the README's too)"
