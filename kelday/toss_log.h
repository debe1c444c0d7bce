// What a tosser's log says of its tosses, read through CONFIG/tosser.pat:
// the line that counts an area's messages, which kelfeed is given, and what
// a toss's own lines give beyond that: the total they add up to, and how a
// toss begins and how one that completed shows it. A log is outside input,
// so its counts are checked against its own total.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "dos_text.h"

namespace kel::day {

struct TosserPattern {
  // kelfeed's patterns, with {tag} and {count}: a line counts by the first
  // that matches it.
  std::vector<std::string> count;
  std::string total;     // a line that gives a toss's total in {count}
  std::vector<std::string> outside;  // areas whose lines the total leaves out
  std::string begin;     // a line that each toss begins with
  std::string complete;  // a line that only a toss that completed writes
  // Lines into which the tosser copies text that another system wrote, and
  // the line that begins its summary of a toss, which it writes only once
  // it has read every message of the toss.
  std::vector<std::string> remote;
  std::string summary;
};

// Reads tosser.pat. Empty lines and lines that begin with '#' are left out.
// The first other line is the count pattern, as it always was, unless it
// begins with one of the words below; each line after it is one of them and
// what follows it:
//     count PATTERN, total PATTERN, outside TAG..., begin PATTERN,
//     complete PATTERN, remote PATTERN, summary PATTERN
// count and remote may come more than once.
// Returns "" when it is good, else what is wrong, with the number of the
// line.
std::string parse_tosser_pattern(DosInput& file, TosserPattern& pattern);

// Reads the log of one or more tosses once, and says to `warn`, for each
// toss, when it began and did not complete, when the counts of its count
// lines do not add up to its total, and when it gives a total but no count
// line at all. Each warning names the line the toss began in. Memory stays
// fixed whatever the log holds.
void check_toss_log(DosInput& log, const TosserPattern& pattern,
                    const std::function<void(const std::string&)>& warn);

// Where a log holds lines of remote text, no line from the first of them
// to the last summary after the last of them can be told from the
// tosser's own, but the last total line before that summary. Writes the
// log `from` with the others emptied to the new file `to` and returns true; says to `warn` of each count line it leaves out. Returns
// false, writing nothing, where the log holds no remote text and counts as
// it stands. Stops the run when a file cannot be read or written.
bool counted_part(const std::string& from, const std::string& to, const TosserPattern& pattern,
                  const std::function<void(const std::string&)>& warn);

}  // namespace kel::day
