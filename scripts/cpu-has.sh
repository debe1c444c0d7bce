#!/usr/bin/env bash
# Whether this processor can run a build made to take one vector path
# (KEL_SIMD): scalar runs anywhere, sse2 on any x86-64, avx2 where the
# processor says it has it.
# Usage: scripts/cpu-has.sh scalar|sse2|avx2
set -euo pipefail
case ${1:?} in
  scalar) exit 0 ;;
  sse2) [ "$(uname -m)" = x86_64 ] ;;
  avx2) [ "$(uname -m)" = x86_64 ] && grep -qw avx2 /proc/cpuinfo ;;
  *) echo "cpu-has.sh: no path $1" >&2; exit 2 ;;
esac
