// The tosser's log filter: turns the lines of a tosser's log into one line per
// tossed message, keyed so that keltos counts each area exactly, and turns an
// area list into the keyed list that matches those lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "dos_text.h"

namespace kel::feed {

// The longest tag kelfeed takes, from a log or an area list. Every attempt to
// match holds its tag, so the bound keeps memory fixed; FidoNet tags are a
// few dozen bytes.
inline constexpr size_t kMaxTag = 255;
// The longest pattern: each of its bytes can hold one attempt with its tag.
inline constexpr size_t kMaxPattern = 1024;
// The most messages one log line can stand for; a line that claims more is
// left out.
inline constexpr int64_t kMaxCount = 1000000;
// Closes the tag and its length in a key; no tag holds it.
inline constexpr char kKeyClose = '|';

// A line's pattern, as a list of pieces.
struct Piece {
  enum Kind { kByte, kBlanks, kTag, kCount, kField } kind;
  char byte = 0;  // for kByte
};

struct Pattern {
  std::vector<Piece> pieces;
  bool has_count = false;
  bool anchored = false;  // matches only at the start of a line
};

// Parses a pattern: literal bytes, "{tag}" once, "{count}" at most once,
// "{field}" any number of times, and blanks or tabs, a run of which matches a
// run of one or more blanks or tabs. A "^" that begins the pattern anchors it
// to the start of a line and is not matched itself; every other "^", a second
// one right after it included, is a literal byte. Every "{" must begin a
// field. {field} must not stand right next to another field: both would take
// from one run of bytes, and the split between them would be a guess.
// Returns "" when it is good, else what is wrong with it. A pattern of a
// line that names no area, such as a toss's total, is parsed with need_tag
// false; it still must not be empty.
std::string parse_pattern(std::string_view text, Pattern& pattern, bool need_tag = true);

// What a matching line stands for. A tag or count beyond the bounds is kept
// cut, with its flag set.
struct Match {
  std::string tag;
  bool tag_too_long = false;
  int64_t count = 1;
  bool count_too_big = false;  // over kMaxCount, overflows included
};

// Matches one line at a time against a pattern, fed in pieces of any size,
// and finds the leftmost match: the one that starts first in the line, or
// the one at its start for an anchored pattern. At a given start the match
// is unique: {tag} and {field} each take the longest run of bytes other than
// blank, tab and the byte that follows them in the pattern, {count} the
// longest run of digits, and a blank the longest run of blanks and tabs. So
// each piece ends where the next one must begin, and no piece gives back
// bytes to the next.
class LineMatcher {
 public:
  explicit LineMatcher(const Pattern& pattern);

  // Feeds the next bytes of the current line, without its line end.
  void feed(const char* p, size_t n);
  // Ends the current line; returns whether it matched, with the match in m.
  // The next feed begins a new line.
  bool end_line(Match& m);

  // Whether a match begins at `at`, in a line that ends at `end`, with it
  // in m; the bytes up to limit, the line's and those after it, may be
  // read. scanned tells how many bytes the try looked at. It does not touch
  // the line being fed.
  bool match_at(const char* at, const char* end, const char* limit, Match& m,
                size_t& scanned) const;

 private:
  struct Attempt {
    uint64_t start = 0;  // where in the line it began
    size_t at = 0;       // the piece it is in or before
    bool inside = false; // within the run of that piece
    Match match;
  };
  enum class Step { kDead, kAlive, kDone };
  Step step(Attempt& a, unsigned char c) const;
  void settle();
  bool is_run_byte(size_t piece, unsigned char c) const;
  // Where the run of a {tag} or {field} piece that begins at q ends.
  const char* run_end(size_t piece, const char* q, const char* end, const char* limit) const;

  Pattern pattern_;
  std::vector<Attempt> attempts_;  // [0, live_) are alive, in order of start
  size_t live_ = 0;
  std::vector<char> seen_;         // per state, while settling
  std::vector<int> stop_;          // per piece: the byte that ends its run, or -1
  bool found_ = false;             // best_ is a complete match
  bool decided_ = false;           // nothing fed later can change the line's match
  Attempt best_;
  uint64_t offset_ = 0;            // bytes of the line fed so far
};

// The number of a line, from 1, counted only when asked: most matches are
// written with none.
class LineNumber {
 public:
  virtual uint64_t get() = 0;

 protected:
  ~LineNumber() = default;
};

// Calls matched(m, line) for each line of in that matches pattern, reading
// in from where it stands to its end: lines as each_line (dos_text.h) gives
// them, fed to a LineMatcher whole.
void match_lines(DosInput& in, const Pattern& pattern,
                 const std::function<void(const Match&, LineNumber&)>& matched);

// Whether a tag can be keyed: not empty, at most kMaxTag bytes, and without
// a blank, a tab, kKeyClose or a control byte (0x00 to 0x1F).
enum class TagCheck { kGood, kEmpty, kTooLong, kBadByte };
TagCheck check_tag(std::string_view tag);

// The key of a tag: the tag padded with blanks to the 15 columns of keltos's
// name field, kKeyClose, its length in decimal and kKeyClose again. Its first
// 15 bytes are the tag's name field, and no key lies inside another tag's.
std::string key_of(std::string_view tag);
// The longest key: a tag of kMaxTag bytes, its length and kKeyClose twice.
inline constexpr size_t kMaxKey = kMaxTag + 5;
// Writes the key of a tag of at most kMaxTag bytes to out; returns its
// length.
size_t put_key(std::string_view tag, char* out);

// Runs the tool on its command line; returns the exit status.
int kelfeed_main(int argc, char** argv);

}  // namespace kel::feed
