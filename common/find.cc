/*
 * Searches with glibc's own routines where they exist, else with portable code that gives the same
 * results.
 */
#include "find.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace kel {

const char* find_bytes(const char* hay, size_t n, std::string_view needle) {
  const size_t m = needle.size();
  if (m == 0) return hay;
  if (m > n) return nullptr;
  if (m == 1) return static_cast<const char*>(memchr(hay, needle[0], n));
#ifdef __GLIBC__
  // glibc's two-way search takes linear time whatever the bytes.
  return static_cast<const char*>(memmem(hay, n, needle.data(), m));
#else
  const char* end = hay + n;
  const char* at = std::search(
      hay, end,
      std::boyer_moore_horspool_searcher(needle.begin(), needle.end()));
  // std::search returns end for no match; m is at least 2 here, so no match can start there.
  return at == end ? nullptr : at;
#endif
}

const char* find_last(const char* hay, size_t n, char c) {
#ifdef __GLIBC__
  return static_cast<const char*>(memrchr(hay, c, n));
#else
  // n drops before it is used, so the scan begins at hay[n - 1].
  while (n > 0)
    if (hay[--n] == c) return hay + n;
  return nullptr;
#endif
}

}  // namespace kel
