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
#include "pattern.h"

namespace kel::feed {

// Closes the tag and its length in a key; no tag holds it.
inline constexpr char kKeyClose = '|';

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
