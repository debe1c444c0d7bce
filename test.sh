#!/usr/bin/env bash
# Builds the tools and runs the tests, installing what is missing first: the
# unit, end-to-end and fault tests, the manual page lint, the check of the
# script that installs what is missing, and the install and Debian package
# checks with lintian. The sanitizer run, the fuzzers and the
# Windows and ARM builds are in .ci/run.
set -euo pipefail
cd "$(dirname "$0")"
scripts/ensure-packages.sh cmake=cmake ninja=ninja-build g++=g++ \
  /usr/include/gtest/gtest.h=libgtest-dev \
  '/usr/lib/*/faketime/libfaketime.so.1=faketime' \
  mandoc=mandoc groff=groff-base dpkg-shlibdeps=dpkg-dev file=file lintian=lintian \
  flock=util-linux crashmail=crashmail
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DKEL_WERROR=ON ${CMAKE_ARGS:-} >/dev/null
cmake --build "$build"
ctest --test-dir "$build" --output-on-failure --no-tests=error -j"$(nproc)"

# mandoc's style level only adds that the two pages, not yet installed, cannot
# find each other; groff sees every warning.
lint=$( { mandoc -Tlint -Wwarning man/man1/*.1; for dev in ascii utf8; do
  groff -ww -z -man -T$dev man/man1/*.1; done; } 2>&1 || true)
[ -z "$lint" ] || { echo "manual page lint:"; echo "$lint"; exit 1; }
echo "manual pages: lint clean"

scripts/check-ensure-packages.sh
scripts/check-package.sh "$build"
