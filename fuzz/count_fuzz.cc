// Tallies an area list over a log, both taken from the input, in batches and
// blocks whose sizes the input chooses, and checks every count against a
// plain search of whole lines.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "keltos.h"
#include "memory_input.h"
#include "reference.h"

// Input: a byte for the batch budget, a byte for the log's block size, two
// bytes with the area list's length, the area list, then the log.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const size_t budget = size_t{data[0]} * 16;
  const size_t block = 1 + data[1] % 64;
  const size_t m = data[2] | data[3] << 8;
  if (size < 4 + m) return 0;
  const std::string areas(reinterpret_cast<const char*>(data) + 4, m);
  const std::string log(reinterpret_cast<const char*>(data) + 4 + m, size - 4 - m);

  std::vector<std::pair<std::string, int64_t>> expected, got;
  for (const auto& tag : kel_test::reference_lines(areas)) {
    if (tag.empty()) continue;
    int64_t n = kel_test::reference_count(log, tag);
    if (n != 0) expected.emplace_back(tag, n);
  }
  kel_test::MemoryInput list(areas), in(log);
  if (!list.ok || !in.ok) abort();
  in.in.block = block;
  kel::tally_tags(list.in, in.in, budget, [&](std::string_view tag, int64_t n) {
    got.emplace_back(std::string(tag), n);
  });
  if (got != expected) abort();
  return 0;
}
