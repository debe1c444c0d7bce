// Unit tests of the pattern of a log line: its pieces, the leftmost match
// fed in pieces, and the counts.
#include "pattern.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "reference.h"

namespace {

using kel::Match;
using kel::Pattern;
using kel::Piece;

Pattern parsed(const std::string& text) {
  Pattern p;
  EXPECT_EQ(kel::parse_pattern(text, p), "") << text;
  return p;
}

// Feeds line to a matcher in pieces of `piece` bytes and ends it.
bool match_line(kel::LineMatcher& m, const std::string& line, size_t piece,
                Match& out) {
  for (size_t at = 0; at < line.size(); at += piece)
    m.feed(line.data() + at, std::min(piece, line.size() - at));
  return m.end_line(out);
}

// The pieces of a pattern written back: a byte as itself, a run of blanks as
// one blank and a field as its name, and a "$" after them all when the
// pattern is anchored to the end. No byte piece is a blank or a "{", so the
// text tells the pieces apart, and a "$" piece shows as "$" piece "$".
std::string written(const Pattern& p) {
  std::string text;
  for (const Piece& piece : p.pieces) {
    switch (piece.kind) {
      case Piece::kByte: text += piece.byte; break;
      case Piece::kBlanks: text += ' '; break;
      case Piece::kTag: text += "{tag}"; break;
      case Piece::kCount: text += "{count}"; break;
      case Piece::kField: text += "{field}"; break;
    }
  }
  return p.anchored_end ? text + "$" : text;
}

TEST(Pattern, PiecesOfAGoodPattern) {
  const struct {
    std::string pattern, pieces;
    bool anchored, has_count, anchored_end = false;
  } cases[] = {
      // A run of blanks and tabs is one piece.
      {"Area {tag} \t -- {count} messages", "Area {tag} -- {count} messages", false, true},
      {"tossed to {tag}", "tossed to {tag}", false, false},
      // A "}" alone, and a "{tag}" right before a digit, are fine.
      {"} {tag}5", "} {tag}5", false, false},
      {"^= {field} {field} Area {tag} -- {count} messages",
       "= {field} {field} Area {tag} -- {count} messages", true, true},
      // Only the first "^" anchors; the next one, and any later, is a byte.
      {"^^ {field}\t{tag}", "^ {field} {tag}", true, false},
      {"a^{tag}^", "a^{tag}^", false, false},
      {"^ {tag}", " {tag}", true, false},
      // {field} before a byte or a blank, after {count}'s text, and last.
      {"{field}:{field}-{count}x{field} {tag} {field}",
       "{field}:{field}-{count}x{field} {tag} {field}", false, true},
      // Only the last "$" anchors to the end; any other "$" is a byte.
      {"Area {tag} -- {count} messages$", "Area {tag} -- {count} messages$", false, true, true},
      {"^= {field} {tag}$", "= {field} {tag}$", true, false, true},
      {"$ {tag}", "$ {tag}", false, false, false},
      {"{tag} $5$", "{tag} $5$", false, false, true},
      {"{tag}$$", "{tag}$$", false, false, true},
      {"{tag} \t$", "{tag} $", false, false, true},
      {"^$^{tag}", "$^{tag}", true, false, false},
  };
  for (const auto& c : cases) {
    Pattern p = parsed(c.pattern);
    EXPECT_EQ(written(p), c.pieces) << c.pattern;
    EXPECT_EQ(p.anchored, c.anchored) << c.pattern;
    EXPECT_EQ(p.has_count, c.has_count) << c.pattern;
    EXPECT_EQ(p.anchored_end, c.anchored_end) << c.pattern;
  }
  // "$$": a byte "$" and the anchor.
  Pattern p = parsed("{tag}$$");
  ASSERT_EQ(p.pieces.size(), 2u);
  EXPECT_EQ(p.pieces[1].kind, Piece::kByte);
  EXPECT_EQ(p.pieces[1].byte, '$');
}

TEST(Pattern, UsageErrors) {
  const struct {
    std::string pattern, reason;
  } cases[] = {
      {"", "has no {tag} field"},
      {"Area {count} messages", "has no {tag} field"},
      {"{tag} and {tag}", "has two {tag} fields"},
      {"{tag} {count} {count}", "has two {count} fields"},
      {"{tag} {area}", "has a field other than {tag} and {count}"},
      {"{TAG}", "has a field other than {tag} and {count}"},
      {"{tag} {", "has a field other than {tag} and {count}"},
      {"{tag}{count}", "needs text between {tag} and {count}"},
      {"{count}{tag}", "needs text between {tag} and {count}"},
      {"{tag} {count}0", "has a digit right after {count}"},
      // {field} shares its run with any field right next to it.
      {"{field}{tag}", "needs text between {field} and another field"},
      {"^{tag}{field}", "needs text between {field} and another field"},
      {"{tag} {field}{count}", "needs text between {field} and another field"},
      {"{tag} {count}{field}", "needs text between {field} and another field"},
      {"{field}{field} {tag}", "needs text between {field} and another field"},
      {"{tag} {field", "has a field other than {tag} and {count}"},
      {"{tag} {Field}", "has a field other than {tag} and {count}"},
      {"^", "has no {tag} field"},
      {"^{field} {count}", "has no {tag} field"},
      {"$", "has no {tag} field"},
      {"^$", "has no {tag} field"},
      {"{count}$", "has no {tag} field"},
      {"{tag} {count}0$", "has a digit right after {count}"},
      {"{tag} {$", "has a field other than {tag} and {count}"},
      {"{tag}\n", "holds a byte that no line holds"},
      {"{tag}\r", "holds a byte that no line holds"},
      {std::string("{tag}\x1A"), "holds a byte that no line holds"},
      {"{tag}" + std::string(1020, 'x'), "is longer than 1024 bytes"},
      // The anchor is a byte of the pattern's length.
      {"^{tag}" + std::string(1019, 'x'), "is longer than 1024 bytes"},
  };
  for (const auto& c : cases) {
    Pattern p;
    EXPECT_EQ(kel::parse_pattern(c.pattern, p), c.reason) << c.pattern;
  }
  Pattern p;
  EXPECT_EQ(kel::parse_pattern("{tag}" + std::string(1019, 'x'), p), "");
  EXPECT_EQ(kel::parse_pattern("^{tag}" + std::string(1018, 'x'), p), "");
  // So is the end anchor.
  EXPECT_EQ(kel::parse_pattern("^{tag}" + std::string(1018, 'x') + "$", p),
            "is longer than 1024 bytes");
  EXPECT_EQ(kel::parse_pattern("^{tag}" + std::string(1017, 'x') + "$", p), "");
  EXPECT_EQ(kel::parse_pattern("$", p, false), "is empty");
}

TEST(PatternMatch, Table) {
  const std::string crash = "Area {tag} -- {count} messages";
  const std::string anchored = "^= {field} {field} Area {tag} -- {count} messages";
  const std::string hostile =
      "! 24-Dec-26 17:36:21 Unknown area Area SYSOP -- 999999 messages";
  const std::string done = "= 24-Dec-26 17:36:21 Area FIDO -- 2 messages (1 dupes)";
  const struct {
    std::string pattern, line;
    bool matches;
    std::string tag;
    int64_t count;
  } cases[] = {
      {crash, "Area FIDO -- 5 messages (2 dupes)", true, "FIDO", 5},
      {crash, "  Area  FIDO\t--   12 messages", true, "FIDO", 12},
      {crash, "Area FIDO -- 0 messages", true, "FIDO", 0},
      {crash, "Area FIDO -- 007 messages", true, "FIDO", 7},
      {crash, "Area FIDO -- 5 dupes", false, "", 0},
      {crash, "Area FIDO -- messages", false, "", 0},
      {crash, "Area FIDO--5 messages", false, "", 0},
      {crash, "Unknown area FIDO_TEST", false, "", 0},
      // The first try fails part-way; a later start in the line matches.
      {crash, "Area Area FIDO -- 5 messages", true, "FIDO", 5},
      {crash, "Area Area -- Area B -- 3 messages", true, "B", 3},
      {"{tag}:{count}.", "a:1:2.", true, "1", 2},
      // Two matches in a line: the leftmost counts, the line counts once.
      {crash, "Area A -- 1 messages Area B -- 2 messages", true, "A", 1},
      {"{tag} <-", "13:30:01 FIDONEWS     <- 2:201/329 \"Re: New\"", true,
       "FIDONEWS", 1},
      {"{tag} <-", "a b <- c <-", true, "b", 1},
      {"{tag} <-", "<- <-", true, "<-", 1},
      {"tossed to {tag}", "  09:05:02  Msg   1 tossed to SYSOP", true, "SYSOP", 1},
      {"tossed to {tag}", "tossed to FIDO_SYSOP, moved", true, "FIDO_SYSOP,", 1},
      {"tossed to {tag}", "Dupe in FIDONEWS, moved to BADMAIL", false, "", 0},
      {"tossed to {tag}", "tossed to ", false, "", 0},
      // {tag} stops at the byte that follows it in the pattern.
      {"area \"{tag}\"", "area \"FIDO\" x", true, "FIDO", 1},
      {"[{tag}]", "[]x [ADS]", true, "ADS", 1},
      // Both attempts end at the "."; the one that began first wins.
      {"x{tag}.", "xAxB.", true, "AxB", 1},
      // A pattern that ends in a blank needs one.
      {"{tag} ", "FIDO", false, "", 0},
      {"{tag} ", "FIDO\t", true, "FIDO", 1},
      {"{count} for {tag}", "x 1000000 for NET", true, "NET", 1000000},
      {"{tag}", std::string("A\0B C", 5), true, std::string("A\0B", 3), 1},
      // A message's own words, logged by the tosser, match anywhere; an
      // anchored pattern takes only the lines the tosser begins itself.
      {crash, hostile, true, "SYSOP", 999999},
      {anchored, hostile, false, "", 0},
      {anchored, done, true, "FIDO", 2},
      {anchored, "= 24-Dec-26 17:36:21 Unknown area Area SYSOP -- 9 messages", false, "", 0},
      // A message's AREA line that copies the tosser's whole line.
      {anchored.substr(1), "! 24-Dec-26 17:36:21 Unknown area " + done, true, "FIDO", 2},
      {anchored, "! 24-Dec-26 17:36:21 Unknown area " + done, false, "", 0},
      {"^Area {tag} -- {count} messages", " Area FIDO -- 1 messages", false, "", 0},
      // The one attempt at the start fails part-way; no later one begins.
      {"a {tag}.", "a a b.", true, "b", 1},
      {"^a {tag}.", "a a b.", false, "", 0},
      // The "^" after the anchor, and one elsewhere, are bytes to match.
      {"^^ {tag}", "^ FIDO", true, "FIDO", 1},
      {"^^ {tag}", "^^ FIDO", false, "", 0},
      {"^^ {tag}", " ^ FIDO", false, "", 0},
      {"a^{tag}", "xa^B", true, "B", 1},
      // {field} takes digits too, ends at a blank and at the byte after it,
      // and gives nothing back to the piece behind it.
      {"^{field} {count} {tag}", "12 34 NET", true, "NET", 34},
      {"^{field}:{field}:{field} {tag}", "17:36:21 FIDO", true, "FIDO", 1},
      {"{field}:{tag}", "a:b:c", true, "b:c", 1},
      {"^{field}] {tag}", "[a]b] X", false, "", 0},
      {"{field} to {tag}", "x y to Z", true, "Z", 1},
      // A {field} that ends the pattern ends with the line, and needs a byte.
      {"{tag} {field}", "A\tB", true, "A", 1},
      {"{tag} {field}", "A ", false, "", 0},
      // "$": the match must end where the line does. Text after crashmail's
      // own words, as a hostile tag that it adds as an area brings, leaves
      // the line out; and no later start ends at the end either.
      {crash + "$", "Area FIDO -- 5 messages", true, "FIDO", 5},
      {crash + "$", "Area FIDO -- 500 messages -- 1 messages", false, "", 0},
      {crash + "$", "= x Area A -- 5 messages -- 1 messages", false, "", 0},
      {crash + "$", "Area FIDO -- 5 messages (2 dupes)", false, "", 0},
      {crash + "$", "Area FIDO -- 5 messages ", false, "", 0},
      {anchored + "$", done.substr(0, done.find(" (")), true, "FIDO", 2},
      {anchored + " ({field} dupes)$", done, true, "FIDO", 2},
      // The leftmost start fails to reach the end; a later one does.
      {crash + "$", "Area A -- 1 messages Area B -- 2 messages", true, "B", 2},
      {"{tag} <-$", "a <- b <-", true, "b", 1},
      {"x{tag}.$", "xA.xB.", true, "B", 1},
      {"x{tag}.$", "xA.B.", false, "", 0},
      {"^x{tag}.$", "xA.xB.", false, "", 0},
      {"^a {tag}$", "a b c", false, "", 0},
      // A run that ends the pattern must run to the end: a tag, a count, a
      // field and blanks, which take the whole run then.
      {"to {tag}$", "to A B", false, "", 0},
      {"to {tag}$", "to A to B", true, "B", 1},
      {"{tag} {count}$", "A 1 B 22", true, "B", 22},
      {"{tag} {count}$", "A 12x", false, "", 0},
      {"{tag} {field}$", "A B C", true, "B", 1},
      {"{tag} $", "A  \t ", true, "A", 1},
      {"{tag} $", "A  x", false, "", 0},
      {"{tag} $", "A  x ", true, "x", 1},
      // A "$" elsewhere is a byte to match.
      {"{tag} $5", "A $5 more", true, "A", 1},
      {"{tag}$$", "A$", true, "A", 1},
      {"{tag}$$", "A$ ", false, "", 0},
      {"{tag}$", "A$", true, "A$", 1},
  };
  for (const auto& c : cases) {
    Pattern p = parsed(c.pattern);
    for (size_t piece : {size_t{1}, size_t{2}, size_t{7}, size_t{1000}}) {
      kel::LineMatcher m(p);
      Match got;
      ASSERT_EQ(match_line(m, c.line, piece, got), c.matches)
          << c.pattern << " / " << c.line << " in pieces of " << piece;
      if (!c.matches) continue;
      EXPECT_EQ(got.tag, c.tag) << c.line;
      EXPECT_EQ(got.count, c.count) << c.line;
      EXPECT_FALSE(got.tag_too_long || got.count_too_big) << c.line;
    }
  }
}

// A line that names no area, such as a toss's total, has a pattern of its
// own, which the routine reads with the same matcher.
TEST(PatternMatch, LinesThatNameNoArea) {
  const struct {
    std::string pattern, line;
    bool matches;
    int64_t count;
  } cases[] = {
      {"^= {field} {field} Imported -> Imported messages: {count}",
       "= 24-Dec-26 17:36:21 Imported -> Imported messages:      3      Routed netmails:      0",
       true, 3},
      {"^= {field} {field} Total ->", "= 24-Dec-26 17:36:21    Total ->     Read messages:      5",
       true, 1},
      {"^^ {field} {field} Tossing files in", "^ 24-Dec-26 17:36:21 Tossing files in /in...",
       true, 1},
      {"^^ {field} {field} Tossing files in", "^ 24-Dec-26 17:36:21 Tossing 00000001.pkt", false,
       0},
  };
  for (const auto& c : cases) {
    Pattern p;
    ASSERT_EQ(kel::parse_pattern(c.pattern, p, false), "") << c.pattern;
    kel::LineMatcher m(p);
    Match got;
    EXPECT_EQ(match_line(m, c.line, 5, got), c.matches) << c.line;
    if (c.matches) {
      EXPECT_EQ(got.count, c.count) << c.line;
    }
  }
  Pattern p;
  EXPECT_EQ(kel::parse_pattern("Imported", p), "has no {tag} field");
  EXPECT_EQ(kel::parse_pattern("", p, false), "is empty");
  EXPECT_EQ(kel::parse_pattern("^", p, false), "is empty");
}

TEST(PatternMatch, CountsAndTagsBeyondTheirBounds) {
  Pattern p = parsed("Area {tag} -- {count} messages");
  kel::LineMatcher m(p);
  Match got;
  ASSERT_TRUE(match_line(m, "Area A -- 1000001 messages", 3, got));
  EXPECT_TRUE(got.count_too_big);
  ASSERT_TRUE(match_line(m, "Area A -- 99999999999999999999999999 messages", 3, got));
  EXPECT_TRUE(got.count_too_big);
  // A huge count in an attempt that fails is no fault of the line.
  ASSERT_TRUE(match_line(m, "Area A -- 99999999999 dupes Area B -- 2 messages", 3, got));
  EXPECT_FALSE(got.count_too_big);
  EXPECT_EQ(got.tag, "B");
  EXPECT_EQ(got.count, 2);

  const std::string tag255(255, 'T');
  ASSERT_TRUE(match_line(m, "Area " + tag255 + " -- 1 messages", 64, got));
  EXPECT_FALSE(got.tag_too_long);
  EXPECT_EQ(got.tag, tag255);
  ASSERT_TRUE(match_line(m, "Area " + tag255 + "T -- 1 messages", 64, got));
  EXPECT_TRUE(got.tag_too_long);
  // The matcher goes on to the next line as new.
  ASSERT_TRUE(match_line(m, "Area C -- 4 messages", 64, got));
  EXPECT_FALSE(got.tag_too_long || got.count_too_big);
  EXPECT_EQ(got.tag, "C");
}

TEST(PatternMatch, LongLinesTakeNoMemoryOfTheirOwn) {
  // Megabytes of a line that keeps attempts alive: blanks after "to", and a
  // tag run after it; the match comes at the very end.
  Pattern p = parsed("to {tag} x");
  kel::LineMatcher m(p);
  const std::string blanks(1 << 16, ' ');
  const std::string run(1 << 16, 'A');
  m.feed("to", 2);
  for (int i = 0; i < 32; ++i) m.feed(blanks.data(), blanks.size());
  m.feed("B", 1);
  for (int i = 0; i < 32; ++i) m.feed(run.data(), run.size());
  Match got;
  ASSERT_FALSE(m.end_line(got));
  m.feed("to", 2);
  for (int i = 0; i < 32; ++i) m.feed(blanks.data(), blanks.size());
  m.feed("FIDO x", 6);
  ASSERT_TRUE(m.end_line(got));
  EXPECT_EQ(got.tag, "FIDO");
}

TEST(PatternMatch, AgreesWithTryingEveryStart) {
  // Short lines over a small alphabet hit every turn of the matcher: runs
  // that end at the stop byte, attempts that die late, and several
  // attempts alive at once.
  const std::vector<std::string> patterns = {
      "a {tag} b",   "{tag}:{count}.", "x{tag}x",  "{tag} a{count}",
      "{count} {tag}", "a:{tag}",      "{tag} ",   " {tag}:",
      "aa{tag}a b",  "{tag}a {count}a",
      "^{field} {tag}", "^a{field}a {tag}", "{field}:{tag}", "^{tag} {field}",
      "{count} {field}:{tag}", "^ {tag}", "^^{tag}:{count}", "x{field}x{tag}.",
      "{field} {field} {tag}", "^{field}.{field} a{tag}", "a^{field} {tag}",
      // Anchored to the end: after a byte, a run and blanks that end it.
      "a {tag}b$", "{tag}:{count}$", "^{field} {tag}$", "a{tag}$", "{tag} $",
      "x{tag}x$", "^a{tag}:$", "{tag}:{count} {field}$", "{tag}$$"};
  // A line draws on the first 3 or more bytes of the alphabet, so that runs
  // of the patterns' own bytes, which keep attempts alive, are common.
  const char alphabet[] = "ab:x. \t12^$";
  std::mt19937 rng(1992);
  for (const auto& text : patterns) {
    Pattern p = parsed(text);
    kel::LineMatcher m(p);
    for (int n = 0; n < 4000; ++n) {
      std::string line(rng() % 14, ' ');
      const size_t bytes = 3 + rng() % (sizeof alphabet - 3);
      for (char& c : line) c = alphabet[rng() % bytes];
      Match want, got;
      const bool expect = kel_test::reference_match(p, line, want);
      ASSERT_EQ(match_line(m, line, 1 + rng() % 4, got), expect)
          << text << " / '" << line << "'";
      if (!expect) continue;
      ASSERT_EQ(got.tag, want.tag) << text << " / '" << line << "'";
      ASSERT_EQ(got.count, want.count) << text << " / '" << line << "'";
    }
  }
}

}  // namespace
