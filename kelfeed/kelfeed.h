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
#include "key.h"
#include "pattern.h"

namespace kel::feed {

// The number of a line, from 1, counted only when asked: most matches are
// written with none.
class LineNumber {
 public:
  virtual uint64_t get() = 0;

 protected:
  ~LineNumber() = default;
};

// Calls matched(m, line) for each line of in that one of patterns matches,
// with the match of the first of them that does, whose tag stays in memory
// while matched runs, reading in from where it
// stands to its end: lines as each_line (dos_text.h) gives them, fed to a
// LineMatcher of each pattern whole. A read that fails (in.error) ends the
// lines, and may hand the line it cut to matched, which looks at in.error
// first.
void match_lines(DosInput& in, const std::vector<Pattern>& patterns,
                 const std::function<void(const MatchView&, LineNumber&)>& matched);
inline void match_lines(DosInput& in, const Pattern& pattern,
                        const std::function<void(const MatchView&, LineNumber&)>& matched) {
  match_lines(in, std::vector<Pattern>{pattern}, matched);
}

// Runs the tool on its command line; returns the exit status.
int kelfeed_main(int argc, char** argv);

}  // namespace kel::feed
