// Which vector instructions the byte scans use. On x86-64 SSE2 is always
// there and AVX2 is taken when the processor has it; elsewhere the scans are
// plain C++. A build may be made to take one path alone, for its tests
// (KEL_SIMD in CMakeLists.txt); nothing a tool reads at run time chooses.
#pragma once

#if defined(KEL_SIMD_SCALAR)
#define KEL_SSE2 0
#define KEL_AVX2 0
#elif defined(KEL_SIMD_SSE2) || defined(KEL_SIMD_AVX2)
#if !defined(__SSE2__)
#error "KEL_SIMD=sse2 and KEL_SIMD=avx2 need an x86 target with SSE2"
#endif
#define KEL_SSE2 1
#if defined(KEL_SIMD_AVX2)
#define KEL_AVX2 1
#else
#define KEL_AVX2 0
#endif
#elif defined(__SSE2__)
#define KEL_SSE2 1
#define KEL_AVX2 1
#else
#define KEL_SSE2 0
#define KEL_AVX2 0
#endif

#if KEL_SSE2
#include <emmintrin.h>
#endif
#if KEL_AVX2
#include <immintrin.h>
// Functions built for AVX2 alone, called only where simd() says so.
#define KEL_TARGET_AVX2 __attribute__((target("avx2")))
#endif

namespace kel {

enum class Simd { kScalar, kSse2, kAvx2 };

// The path this run takes: the widest that both the build and the
// processor have, or the one the build was made to take.
Simd simd();

// Whether the processor can run a path; a build made to take AVX2 on a
// processor without it cannot run at all.
bool simd_supported(Simd path);

const char* simd_name(Simd path);

#if KEL_SSE2
// The bytes of v that are white space, as is_space tells it, as 0xFF.
inline __m128i sse2_spaces(__m128i v) {
  const __m128i off = _mm_sub_epi8(v, _mm_set1_epi8('\t'));  // tab to CR: 0 to 4
  return _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(off, _mm_set1_epi8(4)), off),
                      _mm_cmpeq_epi8(v, _mm_set1_epi8(' ')));
}
#endif

}  // namespace kel
