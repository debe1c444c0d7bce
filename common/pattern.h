// The pattern of a tosser's log line and its leftmost match in a line: with
// it kelfeed finds the lines that count an area's messages, and kelday the
// lines that tell how each toss went.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kel {

// The longest tag taken, from a log or an area list. Every attempt to
// match holds its tag, so the bound keeps memory fixed; FidoNet tags are a
// few dozen bytes.
inline constexpr size_t kMaxTag = 255;
// The longest pattern: each of its bytes can hold one attempt with its tag.
inline constexpr size_t kMaxPattern = 1024;
// The most messages one log line can stand for; a line that claims more is
// left out.
inline constexpr int64_t kMaxCount = 1000000;

// A line's pattern, as a list of pieces.
struct Piece {
  enum Kind { kByte, kBlanks, kTag, kCount, kField } kind;
  char byte = 0;  // for kByte
};

struct Pattern {
  std::vector<Piece> pieces;
  bool has_count = false;
  bool anchored = false;  // matches only at the start of a line
  bool anchored_end = false;  // matches only where the line ends
};

// Parses a pattern: literal bytes, "{tag}" once, "{count}" at most once,
// "{field}" any number of times, and blanks or tabs, a run of which matches a
// run of one or more blanks or tabs. A "^" that begins the pattern anchors it
// to the start of a line and is not matched itself; every other "^", a second
// one right after it included, is a literal byte. A "$" that ends the
// pattern anchors it to the end of a line, before its line end, and is not
// matched itself; a "$" anywhere else is a literal byte. Every "{" must
// begin a field. {field} must not stand right next to another field: both
// would take from one run of bytes, and the split between them would be a
// guess.
// Returns "" when it is good, else what is wrong with it. A pattern of a
// line that names no area, such as a toss's total, is parsed with need_tag
// false; it still must not be empty.
std::string parse_pattern(std::string_view text, Pattern& pattern, bool need_tag = true);

// A match whose tag is a view: of the line's own bytes, where a try in
// them found it, as long as they stay.
struct MatchView {
  std::string_view tag;
  bool tag_too_long = false;
  int64_t count = 1;
  bool count_too_big = false;
};

// What a matching line stands for. A tag or count beyond the bounds is kept
// cut, with its flag set.
struct Match {
  std::string tag;
  bool tag_too_long = false;
  int64_t count = 1;
  bool count_too_big = false;  // over kMaxCount, overflows included

  // A view of it, as long as it stays unchanged.
  MatchView view() const { return {tag, tag_too_long, count, count_too_big}; }
};

// Matches one line at a time against a pattern, fed in pieces of any size,
// and finds the leftmost match: the one that starts first in the line, or
// the one at its start for an anchored pattern; for a pattern anchored to
// the end, the leftmost of those that end where the line ends. At a given
// start the match is unique: {tag} and {field} each take the longest run of
// bytes other than blank, tab and the byte that follows them in the
// pattern, {count} the longest run of digits, and a blank the longest run of
// blanks and tabs. So each piece ends where the next one must begin, and no
// piece gives back bytes to the next.
class LineMatcher {
 public:
  explicit LineMatcher(const Pattern& pattern);

  // Feeds the next bytes of the current line, without its line end.
  void feed(const char* p, size_t n);
  // Ends the current line; returns whether it matched, with the match in m.
  // The next feed begins a new line.
  bool end_line(Match& m);

  // Whether a match begins at `at`, where the pattern's leading bytes (those
  // before its first blank or field) stand, in a line that ends at `end`,
  // with it in m; the bytes up to limit, the line's and those after it, may
  // be read. scanned tells how many bytes the try looked at. It does not touch
  // the line being fed.
  bool match_at(const char* at, const char* end, const char* limit, MatchView& m,
                size_t& scanned) const;

 private:
  struct Attempt {
    uint64_t start = 0;  // where in the line it began
    size_t at = 0;       // the piece it is in or before; past the last, it
                         // matched if the line ends here
    bool inside = false; // within the run of that piece
    Match match;
  };
  enum class Step { kDead, kAlive, kDone };
  Step step(Attempt& a, unsigned char c) const;
  bool is_run_byte(size_t piece, unsigned char c) const;
  // Where the run of a {tag} or {field} piece that begins at q ends.
  const char* run_end(size_t piece, const char* q, const char* end, const char* limit) const;

  // The pieces as match_at takes them: a run of literal bytes is one step,
  // so a try does not choose its way once a byte.
  struct Op {
    Piece::Kind kind;
    uint32_t piece;  // the first piece it stands for
    uint32_t lit;    // for kByte: where its bytes begin in literals_
    uint32_t len;    // for kByte: how many
  };

  Pattern pattern_;
  std::vector<Op> ops_;
  std::string literals_;
  std::vector<Attempt> attempts_;  // [0, live_) are alive, in order of start
  size_t live_ = 0;
  std::vector<char> seen_;         // per state, while a byte is fed
  std::vector<int> stop_;          // per piece: the byte that ends its run, or -1
  bool found_ = false;             // best_ is a complete match
  bool decided_ = false;           // nothing fed later can change the line's match
  Attempt best_;
  uint64_t offset_ = 0;            // bytes of the line fed so far
};

}  // namespace kel
