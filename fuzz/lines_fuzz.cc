// kelfeed's walk over a log, in blocks whose size the input chooses, against
// a matcher of each pattern fed every line whole and against the plain
// reference that tries every start: the patterns and the log both come
// from the input.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "kelfeed.h"
#include "block_size.h"
#include "memory_input.h"
#include "reference.h"

namespace {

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

Found found(uint64_t line, const kel::MatchView& m) {
  return {line, std::string(m.tag), m.count, m.tag_too_long, m.count_too_big};
}

bool differ(const std::vector<Found>& a, const std::vector<Found>& b) {
  if (a.size() != b.size()) return true;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return true;
  return false;
}

}  // namespace

// Input: a byte for the block size, whose top bit makes a Ctrl-Z a byte of
// its line as kelfeed reads a log, the patterns up to the first LF, each
// ended by a CR but the last, then the log. Patterns that do not parse are
// left alone.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const bool ctrl_z_ends = !(data[0] & 0x80);
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const size_t lf = rest.find('\n');
  if (lf == std::string::npos) return 0;
  const std::string texts = rest.substr(0, lf), log = rest.substr(lf + 1);
  std::vector<kel::Pattern> patterns;
  for (size_t at = 0; at <= texts.size() && patterns.size() < 8;) {
    size_t cr = texts.find('\r', at);
    if (cr == std::string::npos) cr = texts.size();
    patterns.emplace_back();
    if (!kel::parse_pattern(texts.substr(at, cr - at), patterns.back(), false).empty())
      return 0;
    at = cr + 1;
  }

  std::vector<Found> want, plain, got;
  std::vector<kel::LineMatcher> matchers(patterns.begin(), patterns.end());
  uint64_t n = 0;
  for (const auto& line : kel_test::reference_lines(log, ctrl_z_ends)) {
    ++n;
    kel::Match m;
    for (auto& matcher : matchers) {
      matcher.feed(line.data(), line.size());
      if (matcher.end_line(m)) {
        want.push_back(found(n, m.view()));
        break;
      }
    }
    if (kel_test::reference_first_match(patterns, line, m)) plain.push_back(found(n, m.view()));
  }
  if (differ(want, plain)) abort();
  kel_test::MemoryInput in(log);
  if (!in.ok) abort();
  in.in.block = fuzz_block_size(data[0]);
  in.in.ctrl_z_ends = ctrl_z_ends;
  kel::feed::match_lines(in.in, patterns,
                         [&](const kel::MatchView& m, kel::feed::LineNumber& line) {
                           got.push_back(found(line.get(), m));
                         });
  if (differ(got, want)) abort();
  return 0;
}
