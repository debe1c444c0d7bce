// kelfeed's walk over a log, in blocks whose size the input chooses, against
// the matcher fed every line whole: the pattern and the log both come from
// the input.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "kelfeed.h"
#include "block_size.h"
#include "memory_input.h"
#include "reference.h"

// Input: a byte for the block size, the pattern up to the first LF, then the
// log. A pattern that does not parse is left alone.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const size_t lf = rest.find('\n');
  if (lf == std::string::npos) return 0;
  const std::string text = rest.substr(0, lf), log = rest.substr(lf + 1);
  kel::Pattern pattern;
  if (!kel::parse_pattern(text, pattern, false).empty()) return 0;

  struct Found {
    uint64_t line;
    std::string tag;
    int64_t count;
    bool long_tag, big_count;
    bool operator!=(const Found& o) const {
      return line != o.line || tag != o.tag || count != o.count || long_tag != o.long_tag ||
             big_count != o.big_count;
    }
  };
  std::vector<Found> want, got;
  kel::LineMatcher matcher(pattern);
  uint64_t n = 0;
  for (const auto& line : kel_test::reference_lines(log)) {
    ++n;
    matcher.feed(line.data(), line.size());
    kel::Match m;
    if (matcher.end_line(m)) want.push_back({n, m.tag, m.count, m.tag_too_long, m.count_too_big});
  }
  kel_test::MemoryInput in(log);
  if (!in.ok) abort();
  in.in.block = fuzz_block_size(data[0]);
  kel::feed::match_lines(in.in, pattern, [&](const kel::Match& m, kel::feed::LineNumber& line) {
    got.push_back({line.get(), m.tag, m.count, m.tag_too_long, m.count_too_big});
  });
  if (got.size() != want.size()) abort();
  for (size_t i = 0; i < got.size(); ++i)
    if (got[i] != want[i]) abort();
  return 0;
}
