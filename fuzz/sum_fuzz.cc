// Sums an area list over a report, both taken from the input, in batches and
// blocks whose sizes the input chooses, and checks every sum against a plain
// walk over the report's list of words.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "kelsum.h"
#include "block_size.h"
#include "memory_input.h"
#include "reference.h"

// Input: a byte for the batch budget, a byte for the report's block size, two
// bytes with the area list's length, the area list, then the report.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const size_t budget = size_t{data[0]} * 8;
  const size_t block = fuzz_block_size(data[1]);
  const size_t m = data[2] | data[3] << 8;
  if (size < 4 + m) return 0;
  const std::string names(reinterpret_cast<const char*>(data) + 4, m);
  const std::string report(reinterpret_cast<const char*>(data) + 4 + m, size - 4 - m);

  std::vector<std::pair<std::string, int64_t>> expected, got;
  for (const auto& name : kel_test::reference_words(names))
    expected.emplace_back(name.size() > kel::kWordMax ? "" : name,
                          kel_test::reference_sum(report, name));
  kel_test::MemoryInput list(names), in(report);
  if (!list.ok || !in.ok) abort();
  in.in.block = block;
  kel::sum_names(list.in, in.in, budget, [&](std::string_view name, int64_t sum) {
    got.emplace_back(std::string(name), sum);
  });
  if (got != expected) abort();
  return 0;
}
