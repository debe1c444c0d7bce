#include <gtest/gtest.h>

#include <random>
#include <string>

#include "find.h"

namespace {

// The search must find the first occurrence at every length of the haystack
// and of the needle, also with NUL and high bytes in both.
TEST(FindBytes, FindsTheFirstOccurrenceAtEveryLength) {
  std::mt19937 rng(7);
  std::string hay(300, ' ');
  for (char& c : hay) c = "ab\0\xFE"[rng() % 4];
  for (size_t m = 0; m <= 70; ++m) {
    std::string needle = hay.substr(rng() % (hay.size() - m), m);
    for (size_t n = 0; n <= hay.size(); ++n) {
      size_t want = std::string_view(hay.data(), n).find(needle);
      const char* got = kel::find_bytes(hay.data(), n, needle);
      ASSERT_EQ(got ? static_cast<size_t>(got - hay.data()) : std::string::npos, want)
          << "needle length " << m << " haystack length " << n;
    }
  }
}

}  // namespace
