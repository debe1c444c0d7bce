/*
 * Settles which vector path the byte scans take, partly by the build's macros and partly by asking
 * the processor, and gives each path a printable name.
 */
#include "simd.h"

#include <cstdio>
#include <cstdlib>

namespace kel {

bool simd_supported(Simd path) {
  switch (path) {
    case Simd::kScalar:
      return true;
    case Simd::kSse2:
      // A build constant, 1 or 0: the compiler's target already settles SSE2, so the processor
      // isn't asked.
      return KEL_SSE2;
    case Simd::kAvx2:
#if KEL_AVX2
      return __builtin_cpu_supports("avx2");
#else
      return false;
#endif
  }
  return false;
}

Simd simd() {
#if defined(KEL_SIMD_SCALAR)
  return Simd::kScalar;
#elif defined(KEL_SIMD_SSE2)
  return Simd::kSse2;
#elif defined(KEL_SIMD_AVX2)
  // A test build of the AVX2 path alone has nothing to fall back on.
  static const bool ok = simd_supported(Simd::kAvx2);
  if (!ok) {
    fputs("This build takes AVX2 alone, which this processor lacks.\r\n", stderr);
    exit(1);
  }
  return Simd::kAvx2;
#else
  // Worked out on the first call and kept; without AVX2 but with KEL_SSE2 at 1 it gives kSse2.
  static const Simd path = simd_supported(Simd::kAvx2)   ? Simd::kAvx2
                           : simd_supported(Simd::kSse2) ? Simd::kSse2
                                                         : Simd::kScalar;
  return path;
#endif
}

const char* simd_name(Simd path) {
  switch (path) {
    case Simd::kScalar: return "scalar";
    case Simd::kSse2: return "sse2";
    case Simd::kAvx2: return "avx2";
  }
  return "";
}

}  // namespace kel
