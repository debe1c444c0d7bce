#include "find.h"

#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KEL_X86 1
#endif

namespace kel {

#ifdef KEL_X86

// The vector searches test many positions at once for the needle's first and
// last byte, and compare the rest only where both match, which is rare in
// text. They leave the last stretch, shorter than a vector plus the needle,
// to memmem.
namespace find_impl {

namespace {

#define KEL_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

// Of the 32 positions from p, those where the needle's first and last bytes
// both stand.
KEL_AVX2_INLINE __m256i candidates(const char* p, size_t m, __m256i first,
                                   __m256i last) {
  __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + m - 1));
  return _mm256_and_si256(_mm256_cmpeq_epi8(a, first),
                          _mm256_cmpeq_epi8(b, last));
}

// The first position of mask, counted from p, where the whole needle stands.
inline const char* verify(const char* p, uint64_t mask, const char* needle,
                          size_t m) {
  for (; mask; mask &= mask - 1) {
    const char* at = p + __builtin_ctzll(mask);
    if (memcmp(at + 1, needle + 1, m - 2) == 0) return at;
  }
  return nullptr;
}

}  // namespace

bool have_avx2() {
  __builtin_cpu_init();  // this may run before the constructor that does it
  return __builtin_cpu_supports("avx2");
}

__attribute__((target("avx2"))) const char* find_avx2(const char* hay,
                                                       size_t n,
                                                       const char* needle,
                                                       size_t m) {
  const __m256i first = _mm256_set1_epi8(needle[0]);
  const __m256i last = _mm256_set1_epi8(needle[m - 1]);
  size_t i = 0;
  // Two vectors a round: candidates are rare, so one test covers both.
  for (; i + m + 63 <= n; i += 64) {
    __m256i lo = candidates(hay + i, m, first, last);
    __m256i hi = candidates(hay + i + 32, m, first, last);
    __m256i any = _mm256_or_si256(lo, hi);
    if (_mm256_testz_si256(any, any)) continue;
    uint64_t mask =
        static_cast<uint32_t>(_mm256_movemask_epi8(lo)) |
        uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(hi))} << 32;
    if (const char* hit = verify(hay + i, mask, needle, m)) return hit;
  }
  for (; i + m + 31 <= n; i += 32) {
    uint32_t mask = _mm256_movemask_epi8(candidates(hay + i, m, first, last));
    if (const char* hit = verify(hay + i, mask, needle, m)) return hit;
  }
  return static_cast<const char*>(memmem(hay + i, n - i, needle, m));
}

const char* find_sse2(const char* hay, size_t n, const char* needle, size_t m) {
  const __m128i first = _mm_set1_epi8(needle[0]);
  const __m128i last = _mm_set1_epi8(needle[m - 1]);
  size_t i = 0;
  for (; i + m + 15 <= n; i += 16) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hay + i));
    __m128i b =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(hay + i + m - 1));
    uint32_t mask = static_cast<uint32_t>(_mm_movemask_epi8(
        _mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
    if (const char* hit = verify(hay + i, mask, needle, m)) return hit;
  }
  return static_cast<const char*>(memmem(hay + i, n - i, needle, m));
}

}  // namespace find_impl

namespace {
using Finder = const char* (*)(const char*, size_t, const char*, size_t);
const Finder kFind =
    find_impl::have_avx2() ? find_impl::find_avx2 : find_impl::find_sse2;
}  // namespace

#endif  // KEL_X86

const char* find_bytes(const char* hay, size_t n, std::string_view needle) {
  const size_t m = needle.size();
  if (m == 0) return hay;
  if (m > n) return nullptr;
  if (m == 1) return static_cast<const char*>(memchr(hay, needle[0], n));
#ifdef KEL_X86
  return kFind(hay, n, needle.data(), m);
#else
  return static_cast<const char*>(memmem(hay, n, needle.data(), m));
#endif
}

}  // namespace kel
