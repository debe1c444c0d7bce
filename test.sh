#!/usr/bin/env bash
# Builds the tools and runs the tests, installing what is missing first: the
# unit, end-to-end and fault tests, which must leave nothing behind, the
# manual page lint and the documentation's cross references, the check of
# the script that installs what is missing, and the install and Debian
# package checks with lintian. The sanitizer run, the fuzzers and the
# Windows and ARM builds are in .ci/run. The tests of the tosser hpt build it
# from the shared folder, ../shared beside the clone or the one KEL_SHARED
# names, and are skipped without it.
set -euo pipefail
cd "$(dirname "$0")"
scripts/ensure-packages.sh cmake=cmake ninja=ninja-build g++=g++ gcc=gcc git=git \
  /usr/include/gtest/gtest.h=libgtest-dev \
  '/usr/lib/*/faketime/libfaketime.so.1=faketime' \
  mandoc=mandoc groff=groff-base dpkg-shlibdeps=dpkg-dev file=file lintian=lintian \
  flock=util-linux crashmail=crashmail \
  /sbin/mkfs.btrfs=btrfs-progs /sbin/mkfs.ext4=e2fsprogs
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DKEL_WERROR=ON -DKEL_SHARED="${KEL_SHARED:-}" ${CMAKE_ARGS:-} >/dev/null
cmake --build "$build"
# The suite's files go to a folder of its own, which must be empty after it,
# and it leaves nothing in /dev/shm either: its clocks there carry its name.
suite_tmp=$build/suite-tmp
rm -rf "$suite_tmp"
mkdir -p "$suite_tmp"
export KEL_SUITE=$$
TMPDIR=$(cd "$suite_tmp" && pwd) \
  ctest --test-dir "$build" --output-on-failure --no-tests=error -j"$(nproc)"
left=$(ls -A "$suite_tmp")
[ -z "$left" ] || { echo "the tests left in their temporary folder: $left"; exit 1; }
shm_left=$(ls /dev/shm 2>/dev/null | grep -F -- "kel-clock-$KEL_SUITE-" || true)
[ -z "$shm_left" ] || { echo "the tests left in /dev/shm: $shm_left"; exit 1; }
rmdir "$suite_tmp"

# mandoc's style level only adds that the two pages, not yet installed, cannot
# find each other; groff sees every warning.
lint=$( { mandoc -Tlint -Wwarning man/man1/*.1; for dev in ascii utf8; do
  groff -ww -z -man -T$dev man/man1/*.1; done; } 2>&1 || true)
[ -z "$lint" ] || { echo "manual page lint:"; echo "$lint"; exit 1; }
echo "manual pages: lint clean"

scripts/check-docs.sh
scripts/check-ensure-packages.sh
scripts/check-package.sh "$build"
