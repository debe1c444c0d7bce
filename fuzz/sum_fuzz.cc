// Sums an area name over a report, both taken from the input, and checks the
// sum against a plain walk over the report's list of words.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "kelsum.h"
#include "memory_input.h"
#include "reference.h"

// Input: two bytes with the name's length (up to 511, so that names too long
// to match are reached), the name, then the report.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t m = (data[0] | (data[1] & 1) << 8);
  if (m == 0 || size < 2 + m) return 0;
  const std::string name(reinterpret_cast<const char*>(data) + 2, m);
  // A name is a word: no white space, and no Ctrl-Z.
  for (char c : name)
    if (kel_test::reference_space(c) || c == '\x1A') return 0;
  const std::string report(reinterpret_cast<const char*>(data) + 2 + m, size - 2 - m);

  kel::Word word;
  word.len = std::min(m, kel::kWordMax);
  word.too_long = m > kel::kWordMax;
  name.copy(word.text, word.len);

  kel_test::MemoryInput in(report);
  if (!in.ok) abort();
  const int64_t expected = kel_test::reference_sum(report, name);
  for (int pass = 0; pass < 2; ++pass) {
    if (kel::sum_area(in.in, word) != expected) abort();
    kel::rewind_input(in.in);
  }
  return 0;
}
