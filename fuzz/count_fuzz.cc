// Tallies an area list over a log, both taken from the input, in batches and
// blocks whose sizes the input chooses, and checks every count against a
// plain search of whole lines.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "keltos.h"
#include "block_size.h"
#include "memory_input.h"
#include "reference.h"

namespace {

// Random inputs seldom hold two hundred distinct bytes, which the automaton's
// widest tables need. In the wide mode 0xFF P Q R stands for the bytes a tag
// can hold (all but LF, CR and Ctrl-Z) from P on in steps of 2Q+1, a step
// that meets every byte; the low six bits of R leave that many off the end of
// the 253, and the top two put an LF nowhere (0) or after every byte, every 2
// or every 7 bytes (1 to 3). Anything else stands for itself.
std::string expand(const uint8_t* p, size_t n) {
  static const size_t kSplits[] = {254, 1, 2, 7};  // 254: never
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    if (p[i] != 0xFF || n - i < 4) {
      out += static_cast<char>(p[i]);
      continue;
    }
    unsigned c = p[i + 1];
    const unsigned step = 2 * p[i + 2] + 1;
    const size_t count = 253 - (p[i + 3] & 63), split = kSplits[p[i + 3] >> 6];
    i += 3;
    for (size_t made = 0; made < count; c = (c + step) & 0xFF) {
      if (c == '\n' || c == '\r' || c == 0x1A) continue;
      out += static_cast<char>(c);
      if (++made % split == 0) out += '\n';
    }
  }
  return out;
}

}  // namespace

// Input: a byte for the batch budget, a byte for the log's block size and the
// mode (its top bit), two bytes with the length of the area list's bytes, the
// area list, then the log. The wide mode also takes budgets that fit the
// widest tables.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const bool wide = data[1] & 0x80;
  const size_t budget = wide ? (size_t{data[0]} + 1) << 12 : size_t{data[0]} * 16;
  const size_t block = fuzz_block_size(data[1]);
  const size_t m = data[2] | data[3] << 8;
  if (size < 4 + m) return 0;
  const uint8_t* const list_bytes = data + 4;
  const uint8_t* const log_bytes = data + 4 + m;
  const size_t log_size = size - 4 - m;
  std::string areas, log;
  if (wide) {
    areas = expand(list_bytes, m);
    log = expand(log_bytes, log_size);
    // The plain search takes time in tags times log bytes.
    if (areas.size() > 8192 || log.size() > 16384) return 0;
  } else {
    areas.assign(reinterpret_cast<const char*>(list_bytes), m);
    log.assign(reinterpret_cast<const char*>(log_bytes), log_size);
  }

  const std::vector<std::string> lines = kel_test::reference_lines(log);
  std::vector<std::pair<std::string, int64_t>> expected, got;
  for (const auto& tag : kel_test::reference_lines(areas)) {
    if (tag.empty()) continue;
    int64_t n = 0;
    for (const auto& line : lines) n += line.find(tag) != std::string::npos;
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
