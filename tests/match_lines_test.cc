// kelfeed's walk over a log, which passes over lines without the pattern's
// leading bytes and tries the rest at each place they stand, against the
// matcher fed every line whole, as the lines come from the reader.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "kelfeed.h"
#include "memory_input.h"
#include "reference.h"
#include "simd.h"
#include "tool_run.h"

namespace {

using kel::Match;
using kel::Pattern;

struct Found {
  uint64_t line;
  std::string tag;
  int64_t count;
  bool tag_too_long, count_too_big;
  bool operator==(const Found& o) const {
    return line == o.line && tag == o.tag && count == o.count &&
           tag_too_long == o.tag_too_long && count_too_big == o.count_too_big;
  }
};

std::ostream& operator<<(std::ostream& out, const Found& f) {
  return out << "line " << f.line << " '" << f.tag << "' " << f.count
             << (f.tag_too_long ? " long" : "") << (f.count_too_big ? " big" : "");
}

std::vector<Found> walked(const Pattern& p, const std::string& log, size_t block) {
  kel_test::MemoryInput in(log);
  EXPECT_TRUE(in.ok);
  in.in.block = block;
  std::vector<Found> found;
  kel::feed::match_lines(in.in, p, [&](const Match& m, kel::feed::LineNumber& line) {
    found.push_back({line.get(), m.tag, m.count, m.tag_too_long, m.count_too_big});
  });
  return found;
}

std::vector<Found> fed_whole(const Pattern& p, const std::string& log) {
  kel::LineMatcher matcher(p);
  std::vector<Found> found;
  uint64_t n = 0;
  for (const auto& line : kel_test::reference_lines(log)) {
    ++n;
    matcher.feed(line.data(), line.size());
    Match m;
    if (matcher.end_line(m))
      found.push_back({n, m.tag, m.count, m.tag_too_long, m.count_too_big});
  }
  return found;
}

// A pattern without {tag} is one of a line that names no area, as a toss's
// total.
Pattern parsed(const std::string& text) {
  Pattern p;
  EXPECT_EQ(kel::parse_pattern(text, p, text.find("{tag}") != std::string::npos), "")
      << text;
  return p;
}

// Logs over a small alphabet, with CRs, lone ones among them, and the odd
// Ctrl-Z, read in blocks of every size: lines and leading bytes are cut by
// block ends all the time.
TEST(MatchLines, AgreesWithTheMatcherFedEveryLineWhole) {
  std::cout << "vector path: " << kel::simd_name(kel::simd()) << "\n";
  const std::vector<std::string> patterns = {
      "tossed to {tag}", "ab {tag}", "a{tag}:{count}", "^a {tag}",  "^ab{field} {tag}",
      "{tag} ab",        "b",        "a{tag}",         "^{tag}:{count}", "ab:{count} {tag} ",
      "aaa{tag}b",       "^= {field} {field} Area {tag} -- {count} messages"};
  const char alphabet[] = "ab:x. \t12\r\n\n";
  const std::vector<std::string> words = {"tossed", "to", "tossed to", "= 24-Dec-26", "Area",
                                          "--", "messages", "aab", "ab", "a:"};
  std::mt19937 rng(2026);
  for (const auto& text : patterns) {
    const Pattern p = parsed(text);
    for (int round = 0; round < 60; ++round) {
      std::string log;
      const size_t size = rng() % (round % 10 == 0 ? 5000 : 600);
      while (log.size() < size) {
        if (rng() % 4 == 0)
          log += words[rng() % words.size()];
        else
          log += alphabet[rng() % (sizeof alphabet - 1)];
      }
      if (round % 7 == 6) log.insert(rng() % (log.size() + 1), "\x1A");
      const std::vector<Found> want = fed_whole(p, log);
      for (size_t block : {size_t{1}, size_t{2}, size_t{5}, size_t{1} + rng() % 70,
                           kel::kBlockSize})
        ASSERT_EQ(walked(p, log, block), want)
            << text << ", block " << block << ", log:\n" << kel_test::escaped(log);
    }
  }
}

// Lines that make the tries at each place long, which the walk hands to the
// matcher; lines longer than a block; tags and counts beyond their bounds;
// a last line without its LF.
TEST(MatchLines, HardLines) {
  const std::string ts(3000, 't');
  const struct {
    const char* pattern;
    std::string log;
  } cases[] = {
      {"t{tag}x", ts + "\r\n" + ts + "x\r\n"},
      {"t{tag}x", std::string(3 * kel::kBlockSize, 't') + "x\r\nty"},
      {"tt {tag}", "tt " + std::string(300, 'T') + "\r\ntt " + std::string(255, 'T')},
      {"n {count}", "n 1000000\r\nn 1000001\r\nn 99999999999999999999999\r\n"},
      {"ab{tag}", std::string(kel::kBlockSize - 1, ' ') + "ab" + "TAG\r\n"},
      {"^ab{tag}", std::string(kel::kBlockSize - 1, ' ') + "\nab" + "TAG\r\nxabT"},
      {"^ab{tag}", std::string(kel::kBlockSize - 1, 'x') + "\nab" + "TAG\r\nabT"},
  };
  for (const auto& c : cases) {
    const Pattern p = parsed(c.pattern);
    const std::vector<Found> want = fed_whole(p, c.log);
    for (size_t block : {size_t{3}, size_t{64}, kel::kBlockSize})
      EXPECT_EQ(walked(p, c.log, block), want) << c.pattern << ", block " << block;
  }
}

}  // namespace
