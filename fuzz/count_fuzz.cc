// Counts a tag in a log, both taken from the input, and checks the count
// against a plain search of whole lines, twice, as the log is rewound.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "keltos.h"
#include "memory_input.h"
#include "reference.h"

// Input: one byte with the tag's length, the tag, then the log.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t m = data[0] % 32;
  if (size < 1 + m) return 0;
  const std::string tag(reinterpret_cast<const char*>(data) + 1, m);
  // An area-list line never holds these.
  if (tag.find_first_of("\r\n\x1A") != std::string::npos) return 0;
  const std::string log(reinterpret_cast<const char*>(data) + 1 + m, size - 1 - m);

  kel_test::MemoryInput in(log);
  if (!in.ok) abort();
  const int64_t expected = kel_test::reference_count(log, tag);
  for (int pass = 0; pass < 2; ++pass)
    if (kel::count_tag_lines(in.in, tag) != expected) abort();
  return 0;
}
