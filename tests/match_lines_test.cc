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

std::vector<Found> walked(const std::vector<Pattern>& ps, const std::string& log, size_t block,
                          bool ctrl_z_ends = true) {
  kel_test::MemoryInput in(log);
  EXPECT_TRUE(in.ok);
  in.in.block = block;
  in.in.ctrl_z_ends = ctrl_z_ends;
  std::vector<Found> found;
  kel::feed::match_lines(in.in, ps, [&](const kel::MatchView& m, kel::feed::LineNumber& line) {
    found.push_back({line.get(), std::string(m.tag), m.count, m.tag_too_long, m.count_too_big});
  });
  return found;
}

// The first pattern's match of each line, by a matcher of each fed the line
// whole, or by the plain reference.
std::vector<Found> fed_whole(const std::vector<Pattern>& ps, const std::string& log,
                             bool ctrl_z_ends = true, bool plain = false) {
  std::vector<kel::LineMatcher> matchers(ps.begin(), ps.end());
  std::vector<Found> found;
  uint64_t n = 0;
  for (const auto& line : kel_test::reference_lines(log, ctrl_z_ends)) {
    ++n;
    Match m;
    bool matched = false;
    if (plain) {
      matched = kel_test::reference_first_match(ps, line, m);
    } else {
      for (auto& matcher : matchers) {
        matcher.feed(line.data(), line.size());
        if (matcher.end_line(m)) {
          matched = true;
          break;
        }
      }
    }
    if (matched) found.push_back({n, m.tag, m.count, m.tag_too_long, m.count_too_big});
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

std::vector<Pattern> parsed(const std::vector<std::string>& texts) {
  std::vector<Pattern> ps;
  for (const auto& text : texts) ps.push_back(parsed(text));
  return ps;
}

// Logs over a small alphabet, with CRs, lone ones among them, and the odd
// Ctrl-Z, read in blocks of every size, with a Ctrl-Z that ends the data
// and one that is a byte of its line: lines and leading bytes are cut by
// block ends all the time. Sets of several patterns, whose leading bytes
// stand in one line in every order, each count a line once.
TEST(MatchLines, AgreesWithTheMatcherFedEveryLineWhole) {
  std::cout << "vector path: " << kel::simd_name(kel::simd()) << "\n";
  const std::vector<std::vector<std::string>> sets = {
      {"tossed to {tag}"}, {"ab {tag}"}, {"a{tag}:{count}"}, {"^a {tag}"}, {"^ab{field} {tag}"},
      {"{tag} ab"}, {"b"}, {"a{tag}"}, {"^{tag}:{count}"}, {"ab:{count} {tag} "},
      {"aaa{tag}b"}, {"^= {field} {field} Area {tag} -- {count} messages"},
      // Anchored to the end.
      {"tossed to {tag}$"}, {"a{tag}$"}, {"^a {tag} $"}, {"a{tag} $"}, {"{tag} ab$"}, {"b$"},
      {"^= {field} {field} Area {tag} -- {count} messages$"},
      // Several.
      {"tossed to {tag}$", "to {tag}", "a{tag}:{count}"},
      {"ab {tag}$", "^a {tag}", "{tag} ab"},
      {"^ab{field} {tag}", "b{tag}", "ab:{count} {tag} "},
      {"{tag}:{count}$", "aab{tag}", "x"},
      {"^{tag}:{count}", "aaa{tag}b", "b$", "a{tag}"}};
  const char alphabet[] = "ab:x. \t12\r\n\n";
  const std::vector<std::string> words = {"tossed", "to", "tossed to", "= 24-Dec-26", "Area",
                                          "--", "messages", "aab", "ab", "a:", "\x1A"};
  std::mt19937 rng(2026);
  for (const auto& texts : sets) {
    const std::vector<Pattern> ps = parsed(texts);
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
      for (bool ctrl_z_ends : {true, false}) {
        const std::vector<Found> want = fed_whole(ps, log, ctrl_z_ends);
        ASSERT_EQ(fed_whole(ps, log, ctrl_z_ends, true), want)
            << texts[0] << ", log:\n" << kel_test::escaped(log);
        for (size_t block : {size_t{1}, size_t{2}, size_t{5}, size_t{1} + rng() % 70,
                             kel::kBlockSize})
          ASSERT_EQ(walked(ps, log, block, ctrl_z_ends), want)
              << texts[0] << ", block " << block << (ctrl_z_ends ? "" : ", Ctrl-Z a byte")
              << ", log:\n" << kel_test::escaped(log);
      }
    }
  }
}

// A pattern anchored to the end, on a line that ends in CR LF, in LF or in
// the end of the data, with the line and its end at every place around the
// ends of small blocks.
TEST(MatchLines, EndAnchorAtLineEndsAndBlockEdges) {
  const std::string crash = "Area {tag} -- {count} messages$";
  const struct {
    std::string pattern, line;
    bool matches;
    std::string tag;
    int64_t count;
  } cases[] = {
      {crash, "Area FIDO -- 5 messages", true, "FIDO", 5},
      {crash, "Area FIDO -- 500 messages -- 1 messages", false, "", 0},
      {crash, "= x Area A -- 5 messages -- 1 messages", false, "", 0},
      {crash, "Area A -- 1 messages Area B -- 2 messages", true, "B", 2},
      {crash, "Area FIDO -- 5 messages (1 dupes)", false, "", 0},
      {"tossed to {tag}$", "tossed to A tossed to B", true, "B", 1},
      // Blanks that end the pattern take every blank up to the line end.
      {"{tag} $", "x A \t ", true, "A", 1},
      {"^x {tag} $", "x A  ", true, "A", 1},
      {"^x {tag} $", "x A  y", false, "", 0},
      // A CR right before the line end is no byte of the line, and a lone
      // one is none anywhere.
      {"to {tag}$", "to A\r", true, "A", 1},
      {"to {tag}$", "to A\rB", true, "AB", 1},
      // A "$" elsewhere is a byte.
      {"a$b {tag}", "a$b A x", true, "A", 1},
      {"{tag}$$", "x A$", true, "A", 1},
      {"{tag}$$", "x A$ ", false, "", 0},
  };
  for (const auto& c : cases) {
    const std::vector<Pattern> ps = {parsed(c.pattern)};
    for (const std::string end : {"\r\n", "\n", ""}) {
      for (size_t pad = 0; pad < 80; ++pad) {
        // A line of pad bytes, the case's line, and one more unless the
        // case's line ends the data.
        const std::string log =
            std::string(pad, 'x') + "\n" + c.line + end + (end.empty() ? "" : "z\r\n");
        std::vector<Found> want;
        if (c.matches) want.push_back({2, c.tag, c.count, false, false});
        for (size_t block : {size_t{1}, size_t{3}, size_t{16}, size_t{64}})
          ASSERT_EQ(walked(ps, log, block), want)
              << c.pattern << " / " << kel_test::escaped(c.line + end) << ", pad " << pad
              << ", block " << block;
      }
    }
  }
}

// A line counts by the first pattern that matches it, wherever in the line
// the others match, and once.
TEST(MatchLines, SeveralPatternsFirstWinsEachLineOnce) {
  const std::string own = "^= {field} {field} Area {tag} -- {count} messages";
  const struct {
    std::vector<std::string> patterns;
    std::string log;
    std::vector<Found> want;
  } cases[] = {
      // crashmail's two kinds of summary line, each to its end.
      {{own + "$", own + " ({field} dupes)$"},
       "= 24-Dec-26 17:36:21 Area FIDO -- 2 messages (1 dupes)\r\n"
       "= 24-Dec-26 17:36:21 Area FIDO -- 500 messages -- 1 messages\r\n"
       "= 24-Dec-26 17:36:21 Area FIDO -- 500 messages (1 dupes) -- 1 messages (1 dupes)\r\n"
       "= 24-Dec-26 17:36:21 Area BAD -- 3 messages\r\n",
       {{1, "FIDO", 2, false, false}, {4, "BAD", 3, false, false}}},
      // The first pattern wins though the second matches further left.
      {{"tossed to {tag}", "Msg {tag}"},
       "Msg 1 tossed to SYSOP\nMsg 2\nMsg 3 tossed to\n",
       {{1, "SYSOP", 1, false, false}, {2, "2", 1, false, false}, {3, "3", 1, false, false}}},
      {{"Area {tag} -- {count}", "Area {tag}"},
       "Area A -- 5 x\nArea B\nx Area C -- 7 Area C -- 8\n",
       {{1, "A", 5, false, false}, {2, "B", 1, false, false}, {3, "C", 7, false, false}}},
      // An anchored pattern's leading bytes in the middle of a line, before
      // the next pattern's.
      {{"^ab {tag}", "x{tag}"}, "zab Q xR\nab Q xR\n",
       {{1, "R", 1, false, false}, {2, "Q", 1, false, false}}},
      // A pattern without leading bytes, which is tried on every line.
      {{"{tag}:{count}$", "to {tag}"}, "to A\nto B x:3\nx:3 to C\n",
       {{1, "A", 1, false, false}, {2, "x", 3, false, false}, {3, "C", 1, false, false}}},
      // Only the first pattern's match is judged: its bounds, not the next
      // one's.
      {{"n {count} {tag}", "{tag} y"}, "n 1000001 T y\n",
       {{1, "T", 1000001, false, true}}},
  };
  for (const auto& c : cases) {
    const std::vector<Pattern> ps = parsed(c.patterns);
    for (size_t block : {size_t{1}, size_t{2}, size_t{7}, size_t{64}, kel::kBlockSize})
      EXPECT_EQ(walked(ps, c.log, block), c.want) << c.patterns[0] << ", block " << block;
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
    const std::vector<Pattern> p = {parsed(c.pattern)};
    const std::vector<Found> want = fed_whole(p, c.log);
    for (size_t block : {size_t{3}, size_t{64}, kel::kBlockSize})
      EXPECT_EQ(walked(p, c.log, block), want) << c.pattern << ", block " << block;
  }
}

}  // namespace
