#!/usr/bin/env bash
# Checks that `cmake --install` yields working tools with their manual pages
# (as text too), that the README's recipes set up a board that works with
# them (scripts/check-recipes.sh) and that the uninstall takes it all back;
# then builds the Debian package as a Debian build would (dpkg-buildflags
# with all hardening) and by the README's install parts of
# examples/recipes/install.sh from the release archive, runs the tools of
# each package and checks it with lintian. As root it also runs the parts
# that need root: the packages, the install into /usr/local and dpkg -i,
# each taken back. Each package is built once in build-package/, whichever
# BUILD_DIR the tools of the install come from: neither depends on that
# build's options.
# Usage: scripts/check-package.sh BUILD_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
for tool in cpack dpkg-shlibdeps file lintian readelf; do
  command -v $tool >/dev/null ||
    { echo "check-package: $tool is missing (test.sh installs it on Debian)"; exit 1; }
done
tmp=$(mktemp -d)
# What the check installed on the machine itself goes again however it ends.
installed=()
take_back() {
  local what
  for what in "${installed[@]}"; do
    case $what in
      package) dpkg -r keltos >/dev/null 2>&1 || echo "check-package: could not remove keltos" ;;
      *) cmake -P "$what" >/dev/null 2>&1 || echo "check-package: could not run $what" ;;
    esac
  done
  rm -rf "$tmp"
}
trap take_back EXIT
version=$(sed -n 's/^project([^ ]* VERSION \([0-9.]*\) .*/\1/p' "$root/CMakeLists.txt")
[ -n "$version" ] || { echo "check-package: no project(VERSION) in CMakeLists.txt"; exit 1; }
deb_name=keltos_${version}_$(dpkg --print-architecture).deb

# cpack packs with libarchive, which cannot name a path beyond ASCII (a
# source folder such as ".../kéltos") in a locale whose characters are ASCII,
# the C locale of a fresh system: there cpack runs in C.UTF-8.
pack_locale=()
if [ -n "$(LC_ALL=C tr -d '\0-\177' <<<"$root")" ] && [ "$(locale charmap)" != UTF-8 ] &&
  locale -a | grep -qix 'c\.utf-\?8'; then
  pack_locale=(LC_ALL=C.UTF-8)
fi

# Runs a step whose output matters only when it fails.
quiet() {
  local out
  out=$("$@" 2>&1) || { printf '%s\n' "$out"; echo "check-package: failed: $*"; exit 1; }
}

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
  # A toss belongs to the local day it is reported on, and the event sums the
  # day before: the toss runs 12 hours behind UTC and the event 12 hours
  # ahead, so that the event's day is the next one.
  local tz
  for step in after-toss daily-event; do
    local args=("$bbs/bulletins" "$bbs/config")
    [ $step = daily-event ] || args+=("$bbs/log/TOSS.LOG")
    [ $step = daily-event ] && tz=KEL-12 || tz=KEL+12
    if ! out=$(cd "$bbs" && env -i PATH=/usr/bin:/bin HOME="$bbs" TZ=$tz \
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

# The programs of an install keep their symbols and those of the package are
# stripped, as Debian strips them.
symbols() {  # symbols yes|no ROOT WHAT
  local tool sections
  for tool in keltos kelsum kelfeed kelday; do
    sections=$(readelf -S -W "$2/$tool") || { echo "$3: $2/$tool is not a program"; exit 1; }
    if [ "$1" = yes ] && ! grep -q ' \.symtab ' <<<"$sections"; then
      echo "$3 stripped $tool: only the package is stripped"; exit 1
    elif [ "$1" = no ] && grep -qE ' \.(symtab|comment) ' <<<"$sections"; then
      echo "$3 did not strip $tool"; exit 1
    fi
  done
}

# The manual pages and the sample routine of an install name the folders
# that this install put things in: every path of the tools and of the
# documentation is under PREFIX and exists in it, none other under /usr is
# named but cron's PATH, and the version is CMake's. ROOT is where PREFIX is
# unpacked ("" for an install).
texts_fit() {  # texts_fit PREFIX ROOT WHAT
  local prefix=$1 dest=$2$1 what=$3 f text escaped path all named
  escaped=$(sed 's/[][\.*^$()+?{}|]/\\&/g' <<<"$prefix")
  # The pages as text are rendered from the pages checked here, with the
  # version in their last line.
  for f in keltos kelsum kelfeed kelday; do
    tail -n 1 "$dest/share/doc/keltos/man/$f.txt" 2>/dev/null | grep -q "^ke[a-z]* $version " ||
      { echo "$what: share/doc/keltos/man/$f.txt is missing or not of version $version"; exit 1; }
  done
  for f in share/man/man1/keltos.1.gz share/man/man1/kelsum.1.gz share/man/man1/kelfeed.1.gz \
    share/man/man1/kelday.1.gz share/doc/keltos/examples/toss.sh share/doc/keltos/examples/crontab; do
    if [[ $f == *.gz ]]; then
      # As a reader sees the page: \- is a hyphen, \e a backslash.
      text=$(zcat "$dest/$f" | sed 's/\\-/-/g; s/\\e/\\/g')
      grep -q "^\.TH .* \"ke[a-z]* $version\" " <<<"$text" ||
        { echo "$what: $f does not give the version $version in its .TH line"; exit 1; }
    else
      text=$(<"$dest/$f")
    fi
    grep -qE '@[A-Za-z_]+@|_CPack_Packages' <<<"$text" &&
      { echo "$what: $f holds a placeholder or the package's staging folder:"
        grep -E '@[A-Za-z_]+@|_CPack_Packages' <<<"$text"; exit 1; }
    all=$({ grep -oE 'share/doc/keltos|bin/kel(tos|sum|feed|day)\>' <<<"$text" || true; } | wc -l)
    named=$({ grep -oE "$escaped/(share/doc/keltos|bin/kel(tos|sum|feed|day)\>)" <<<"$text" ||
      true; } | wc -l)
    [ "$all" -eq "$named" ] ||
      { echo "$what: $f names a folder of the tools or their documentation not under $prefix:"
        grep -E 'share/doc/keltos|bin/kel(tos|sum|feed|day)\>' <<<"$text" | grep -vF "$prefix/"
        exit 1; }
    if [ "$prefix" != /usr ] && sed 's#PATH=/usr/bin:/bin##g' <<<"$text" | grep -q '/usr/'; then
      echo "$what: $f names /usr, which is not the prefix $prefix:"
      grep '/usr/' <<<"$text"; exit 1
    fi
    while read -r path; do
      path=${path%.}
      [ -e "$2$path" ] || { echo "$what: $f names $path, which the install does not have"; exit 1; }
    done < <(grep -oE "$escaped/(share/doc/keltos|bin/kel(tos|sum|feed|day)\>)[^ '\\,)]*" <<<"$text")
  done
  # The tosser's script and the crontab's daily event run the kelday they
  # name (of an unpacked package, the one in ROOT), here on folders that do
  # not exist, which it says. Nothing else of them runs: crashmail is a
  # stand-in.
  local run out command status unpacked=""
  run=$(mktemp -d "$tmp/run.XXXXXX")
  mkdir "$run/bin"
  printf '#!/bin/sh\n' >"$run/bin/crashmail"
  chmod +x "$run/bin/crashmail"
  [ -z "$2" ] || unpacked="s#$prefix/bin/kel#$dest/bin/kel#g; "
  sed "${unpacked}s#/bbs/#$run/no-bbs/#g" "$dest/share/doc/keltos/examples/toss.sh" >"$run/toss.sh"
  command=$(sed -n "${unpacked}s#/bbs/#$run/no-bbs/#g
    s/^[0-9*][^ ]* [^ ]* [^ ]* [^ ]* [^ ]*  *\(.*daily-event.*\)/\1/p" \
    "$dest/share/doc/keltos/examples/crontab")
  for f in toss.sh crontab; do
    if [ $f = toss.sh ]; then
      out=$(PATH=$run/bin:/usr/bin:/bin sh "$run/toss.sh" 2>&1) && status=0 || status=$?
    else
      out=$(sh -c "$command" 2>&1) && status=0 || status=$?
    fi
    [ $status -eq 1 ] && grep -qF "kelday: cannot find the bulletin folder '$run/no-bbs/bulletins'" <<<"$out" ||
      { echo "$what: the $f did not run its kelday (status $status):"; echo "$out"; exit 1; }
  done
}

# Tools in /usr/bin would be found on cron's PATH whether kelday looks in its
# own folder or not.
for tool in keltos kelsum; do
  [ ! -e "/usr/bin/$tool" ] && [ ! -e "/bin/$tool" ] ||
    echo "note: $tool is in /usr/bin too: the kelday under cron's PATH may have run that one"
done

# A prefix with a blank, a letter beyond ASCII and a hyphen, which the pages
# write as \-.
prefix="$tmp/a prefix/kél-tos"
quiet cmake --install "$build" --prefix "$prefix"
for f in bin/keltos bin/kelsum bin/kelfeed bin/kelday share/man/man1/keltos.1.gz \
  share/man/man1/kelsum.1.gz share/man/man1/kelfeed.1.gz share/man/man1/kelday.1.gz \
  share/doc/keltos/copyright share/doc/keltos/examples/toss.sh \
  share/doc/keltos/examples/crashmail.pat share/doc/keltos/examples/crontab \
  share/doc/keltos/examples/recipes/crashmail.sh share/doc/keltos/examples/recipes/hpt.sh; do
  [ -f "$prefix/$f" ] || { echo "cmake --install did not install $f"; exit 1; }
done
[ -x "$prefix/share/doc/keltos/examples/toss.sh" ] ||
  { echo "cmake --install did not install toss.sh with its run bit"; exit 1; }
symbols yes "$prefix/bin" "cmake --install"
texts_fit "$prefix" "" "cmake --install"
sample_run "$prefix" installed
cron_run "$prefix" installed
"$root/scripts/check-recipes.sh" "$prefix" "$build"
# The uninstall takes back every file and every folder the install made:
# here all of the prefix.
quiet cmake -P "$build/uninstall.cmake"
[ ! -e "$tmp/a prefix" ] ||
  { echo "cmake -P $build/uninstall.cmake left:"; find "$tmp/a prefix"; exit 1; }

# Both packages are built in trees of their own, one at a time.
packages=$root/build-package
mkdir -p "$packages"
exec 9>"$packages/.lock"
flock 9

# The package build: its own tree, with the flags a Debian build uses. CMake
# takes CXXFLAGS and LDFLAGS only when it first configures a tree, and this
# one is kept, so they are given on its command line too.
pkg=$packages/debian
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)
CXXFLAGS=$cxxflags LDFLAGS=$ldflags quiet cmake -S "$root" -B "$pkg" -G Ninja \
  -DCMAKE_BUILD_TYPE=None -DKEL_TESTS=OFF -DCMAKE_CXX_FLAGS="$cxxflags" \
  -DCMAKE_EXE_LINKER_FLAGS="$ldflags"
quiet cmake --build "$pkg"
rm -f "$pkg"/keltos_*.deb
(cd "$pkg" && quiet env "${pack_locale[@]}" cpack -G DEB)
deb=$pkg/$deb_name
[ -f "$deb" ] || { echo "cpack made no $deb_name of version $version in $pkg"; exit 1; }
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] ||
  { echo "$deb is of version $(dpkg-deb -f "$deb" Version), not $version"; exit 1; }
listing=$(dpkg-deb -c "$deb")
for f in ./usr/bin/keltos ./usr/bin/kelsum ./usr/bin/kelfeed ./usr/bin/kelday \
  ./usr/share/man/man1/keltos.1.gz ./usr/share/man/man1/kelsum.1.gz \
  ./usr/share/man/man1/kelfeed.1.gz ./usr/share/man/man1/kelday.1.gz \
  ./usr/share/doc/keltos/copyright \
  ./usr/share/doc/keltos/changelog.gz ./usr/share/doc/keltos/examples/toss.sh \
  ./usr/share/doc/keltos/examples/areas.cfg ./usr/share/doc/keltos/examples/names.cfg \
  ./usr/share/doc/keltos/man/kelday.txt ./usr/share/doc/keltos/examples/recipes/crashmail.sh; do
  grep -q " $f\$" <<<"$listing" || { echo "$deb lacks $f"; exit 1; }
done
# A copy of the tosser's script must run as it is.
grep -q '^-rwxr-xr-x .* \./usr/share/doc/keltos/examples/toss\.sh$' <<<"$listing" ||
  { echo "$deb has toss.sh without its run bit"; exit 1; }
dpkg-deb -x "$deb" "$tmp/deb"
symbols no "$tmp/deb/usr/bin" "the package"
texts_fit /usr "$tmp/deb" "the package"
zcat "$tmp/deb/usr/share/doc/keltos/changelog.gz" | head -1 | grep -q "^keltos ($version) " ||
  { echo "the package's changelog does not begin with version $version"; exit 1; }
sample_run "$tmp/deb/usr" packaged
cron_run "$tmp/deb/usr" packaged

# Errors, warnings and notes all count; pedantic and experimental tags do not.
# lintian leaves its scratch files in TMPDIR, so it gets one that goes.
lintian_clean() {
  local lint
  mkdir -p "$tmp/lintian"
  if ! lint=$(TMPDIR=$tmp/lintian lintian --display-info --fail-on error,warning,info "$1" 2>&1); then
    echo "lintian on $1:"
    grep -v "running with root privileges" <<<"$lint"
    exit 1
  fi
}
lintian_clean "$deb"

# The package as a sysop makes it, from the release archive: README.md's
# Install parts of examples/recipes/install.sh, run as they stand in the
# unpacked sources (the README quotes them, scripts/check-docs.sh checks
# that). The archive's tree is kept, its sources replaced, so that its build
# is made again only where they changed.
part() { "$root/scripts/recipe-part.sh" "$root/examples/recipes/install.sh" "$1"; }
quiet env "${pack_locale[@]}" cmake --build "$build" --target package_source
archive=$build/keltos-$version.tar.gz
[ -f "$archive" ] || { echo "the target package_source made no $(basename "$archive")"; exit 1; }
listing=$(tar tzf "$archive")
for f in CMakeLists.txt README.md examples/recipes/install.sh man/man1/kelday.1; do
  grep -qx "keltos-$version/$f" <<<"$listing" ||
    { echo "the release archive lacks keltos-$version/$f"; exit 1; }
done
! grep -qE "^keltos-$version/(build[^/]*/|\.git)" <<<"$listing" ||
  { echo "the release archive holds a build tree or git's files:"
    grep -E "^keltos-$version/(build[^/]*/|\.git)" <<<"$listing" | head; exit 1; }
readme=$packages/readme
src=$readme/keltos-$version
mkdir -p "$src"
find "$src" -mindepth 1 -maxdepth 1 ! -name build -exec rm -rf {} +
tar xzf "$archive" -C "$readme"
rm -f "$src"/build/keltos_*.deb
(
  cd "$src"
  unset CXXFLAGS CPPFLAGS LDFLAGS DEB_BUILD_MAINT_OPTIONS
  [ ${#pack_locale[@]} -eq 0 ] || export "${pack_locale[@]}"
  quiet sh -euc "$(part build)"
  quiet sh -euc "$(part package)"
)
readme_deb=$src/build/$deb_name
[ -f "$readme_deb" ] || { echo "the README's commands made no $deb_name in $src/build"; exit 1; }
dpkg-deb -x "$readme_deb" "$tmp/readme-deb"
symbols no "$tmp/readme-deb/usr/bin" "the README's package"
sample_run "$tmp/readme-deb/usr" readme-packaged
lintian_clean "$readme_deb"

# The parts that need root, run as they stand: the packages, the install
# into /usr/local and its uninstall, which must leave /usr/local as it was,
# and the package's install and removal. A machine that has keltos
# installed already is left alone.
if [ "$(id -u)" -ne 0 ]; then
  echo "note: the README's packages, its install into /usr/local and its dpkg -i need root; skipped"
elif dpkg-query -W keltos >/dev/null 2>&1 || [ -e /usr/local/bin/kelday ]; then
  echo "note: keltos is installed on this machine; the README's install and dpkg -i are skipped"
else
  (cd "$src" && quiet sh -euc "$(part packages)")
  before=$(find /usr/local | sort)
  installed=("$src/build/uninstall.cmake")
  (cd "$src" && quiet sh -euc "$(part install)")
  got="$(/usr/local/bin/kelday --version | tr -d '\r'), $(realpath -q "$(man -w kelday 2>&1)" || true)"
  [ "$got" = "kelday (keltos) $version, /usr/local/share/man/man1/kelday.1.gz" ] ||
    { echo "the README's install gave no kelday $version with its page in /usr/local: $got"; exit 1; }
  sample_run /usr/local root-installed
  (cd "$src" && quiet sh -euc "$(part uninstall)")
  installed=()
  after=$(find /usr/local | sort)
  [ "$before" = "$after" ] ||
    { echo "the README's uninstall left /usr/local otherwise than it was (- before, + after):"
      diff <(echo "$before") <(echo "$after") | grep '^[<>]'; exit 1; }
  installed=(package)
  (cd "$src" && quiet sh -euc "$(part package-install)")
  got="$(/usr/bin/kelday --version | tr -d '\r'), $(man -w kelday 2>&1 || true)"
  [ "$got" = "kelday (keltos) $version, /usr/share/man/man1/kelday.1.gz" ] ||
    { echo "the README's dpkg -i gave no kelday $version with its page: $got"; exit 1; }
  (cd "$src" && quiet sh -euc "$(part package-uninstall)")
  installed=()
  [ ! -e /usr/bin/kelday ] && [ ! -e /usr/share/doc/keltos ] ||
    { echo "the README's dpkg -r left keltos's files"; exit 1; }
  echo "the README's install into /usr/local and its dpkg -i, each taken back whole: ok"
fi
echo "install and packages: ok, kelday under cron's PATH, the pages' and examples' paths those" \
  "of each install, lintian clean ($(basename "$deb"), the README's from the release archive too)"
