#!/usr/bin/env bash
# Builds everything and runs every test, installing what is missing first.
set -euo pipefail
cd "$(dirname "$0")"
scripts/ensure-packages.sh cmake=cmake ninja=ninja-build g++=g++ \
  /usr/include/gtest/gtest.h=libgtest-dev \
  '/usr/lib/*/faketime/libfaketime.so.1=faketime'
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DKEL_WERROR=ON ${CMAKE_ARGS:-} >/dev/null
cmake --build "$build"
ctest --test-dir "$build" --output-on-failure -j"$(nproc)"
