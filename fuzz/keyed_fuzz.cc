// Random tag sets with random counts, written as a tosser's summary lines:
// kelfeed's match and keys, fed through keltos's tally in batches and blocks
// whose sizes the input chooses, must give exactly each tag's count, under
// the name field the plain tag would show. With crashmail's anchored pattern,
// each summary line comes after a message's AREA line that copies it whole,
// as crashmail logs it, which only the anchor keeps from matching.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "layout.h"
#include "key.h"
#include "keltos.h"
#include "pattern.h"
#include "block_size.h"
#include "memory_input.h"

// Input: a byte for the batch budget, a byte for the block size (its low 6
// bits) and the pattern (bit 6: crashmail's anchored one), then records
// ended by LF: a count byte and the tag. Tags that cannot be keyed are left
// out.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t budget = size_t{data[0]} * 16;
  const size_t block = fuzz_block_size(data[1]);
  const bool anchored = data[1] & 64;
  std::vector<std::pair<std::string, int64_t>> tags;
  std::string rest(reinterpret_cast<const char*>(data) + 2, size - 2);
  for (size_t at = 0; at < rest.size() && tags.size() < 64;) {
    size_t lf = rest.find('\n', at);
    if (lf == std::string::npos) lf = rest.size();
    if (lf > at) {
      std::string tag = rest.substr(at + 1, lf - at - 1);
      if (kel::check_tag(tag) == kel::TagCheck::kGood)
        tags.emplace_back(tag, static_cast<unsigned char>(rest[at]) % 8);
    }
    at = lf + 1;
  }

  kel::Pattern pattern;
  if (!kel::parse_pattern(anchored ? "^= {field} {field} Area {tag} -- {count} messages"
                                    : "Area {tag} -- {count} messages",
                          pattern)
           .empty())
    abort();
  kel::LineMatcher matcher(pattern);
  std::string log, list;
  std::map<std::string, int64_t> total;
  for (const auto& [tag, count] : tags) {
    const std::string line = (anchored ? "= 24-Dec-26 17:36:21 Area " : "Area ") + tag +
                             " -- " + std::to_string(count) + " messages";
    kel::Match m;
    if (anchored) {
      const std::string fake = "! 24-Dec-26 17:36:21 Unknown area " + line;
      matcher.feed(fake.data(), fake.size());
      if (matcher.end_line(m)) abort();
    }
    matcher.feed(line.data(), line.size());
    if (!matcher.end_line(m) || m.tag != tag || m.count != count) abort();
    for (int64_t i = 0; i < m.count; ++i) log += kel::key_of(m.tag) + "\r\n";
    list += kel::key_of(tag) + "\n";
    total[tag] += count;
  }

  std::vector<std::pair<std::string, int64_t>> expected, got;
  for (const auto& [tag, count] : tags)
    if (total[tag] != 0) expected.emplace_back(kel::area_field(tag), total[tag]);
  kel_test::MemoryInput areas(list), in(log);
  if (!areas.ok || !in.ok) abort();
  in.in.block = block;
  kel::tally_tags(areas.in, in.in, budget, [&](std::string_view key, int64_t n) {
    got.emplace_back(kel::area_field(key), n);
  });
  if (got != expected) abort();
  return 0;
}
